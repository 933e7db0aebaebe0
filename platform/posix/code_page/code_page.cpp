#include "platform/code_page.h"

#include <string>

#include "io/text.h"

// The ANSI code page here is UTF-8. Ill-formed input becomes U+FFFD, as the
// Windows conversions do without their strict flag.
namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point and advances; a maximal ill-formed prefix counts as one.
char32_t DecodeUtf8(const unsigned char*& p) {
  unsigned char lead = *p++;
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  for (int i = 0; i < extra; ++i) {
    if (*p < low || *p > high) return kReplacement;
    cp = (cp << 6) | (*p++ & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return cp;
}

char32_t DecodeUtf16(const char16_t*& p) {
  char16_t unit = *p++;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && *p >= 0xDC00 && *p <= 0xDFFF)
    return 0x10000 + ((unit - 0xD800) << 10) + (*p++ - 0xDC00);
  return kReplacement;
}

void EncodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <typename Char>
int Deliver(const std::basic_string<Char>& converted, Char* out, int capacity) {
  int needed = static_cast<int>(converted.size()) + 1;
  if (capacity == 0) return needed;
  if (needed > capacity) return 0;
  converted.copy(out, converted.size());
  out[converted.size()] = Char();
  return needed;
}

}  // namespace

int MultiByteToWide(const char* text, char16_t* out, int outCount) {
  std::u16string converted;
  for (auto p = reinterpret_cast<const unsigned char*>(text); *p;)
    posix::AppendUtf16(DecodeUtf8(p), converted);
  return Deliver(converted, out, outCount);
}

int WideToMultiByte(const char16_t* text, char* out, int outSize) {
  std::string converted;
  for (const char16_t* p = text; *p;) EncodeUtf8(DecodeUtf16(p), converted);
  return Deliver(converted, out, outSize);
}

}  // namespace platform
