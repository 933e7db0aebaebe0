#include "string_convert.h"

#include "platform/code_page.h"

size_t WideLength(const char16_t* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

WideText ToWide(const char* text) {
  int count = platform::MultiByteToWide(text, nullptr, 0);
  WideText wide(static_cast<char16_t*>(std::malloc(2 * static_cast<size_t>(count) + 2)));
  if (!wide) return wide;
  wide[0] = u'\0';
  platform::MultiByteToWide(text, wide.get(), count);
  return wide;
}

// Sized by the conversion itself: a fixed two bytes per wide character cannot
// hold UTF-8, where one may need three.
HeapText ToMultiByte(const char16_t* text) {
  int size = platform::WideToMultiByte(text, nullptr, 0);
  HeapText narrow(static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1)));
  if (!narrow) return narrow;
  narrow[0] = '\0';
  platform::WideToMultiByte(text, narrow.get(), size);
  return narrow;
}
