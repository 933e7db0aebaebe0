/*
 * Parses JSON text into the loose JsonValue tree with a recursive-descent Parser that walks a
 * string_view with one cursor, pos_. ParseValue picks the object, array, string, literal or number
 * reader by the first character; each reader advances pos_ past what it took and returns false at
 * the first thing it cannot take, and that false goes straight back up to ParseJson.
 */
#include "file_server/json_value.h"

#include <cstdint>

namespace platform {
namespace {

// Deep enough for smbstatus (about 5 levels), shallow enough for the stack.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool ParseDocument(JsonValue* value) {
    if (!ParseValue(value, 0)) return false;
    SkipSpace();
    // Whitespace may trail the value, but anything else after it makes the whole text fail.
    return pos_ == text_.size();
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool ParseValue(JsonValue* value, int depth) {
    // depth is 0 for the top value and one more for each container around a value, so a value
    // inside 65 containers fails.
    if (depth > kMaxDepth) return false;
    SkipSpace();
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    if (c == '{') return ParseObject(value, depth);
    if (c == '[') return ParseArray(value, depth);
    if (c == '"') {
      value->kind = JsonValue::Kind::kString;
      return ParseString(&value->text);
    }
    if (Consume("true") || Consume("false")) {
      value->kind = JsonValue::Kind::kBoolean;
      // Consume has already moved past whichever word matched, so only the first character tells
      // the two apart.
      value->boolean = c == 't';
      return true;
    }
    // kind is left as it was, which is kNull for the fresh values every caller passes.
    if (Consume("null")) return true;
    return ParseNumber(value);
  }

  bool ParseNumber(JsonValue* value) {
    size_t start = pos_;
    // Takes the longest run of these characters as the literal; its form is not checked here, and
    // reading a value from it is left to the users of Scalar.
    while (pos_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    if (pos_ == start) return false;
    value->kind = JsonValue::Kind::kNumber;
    value->text = text_.substr(start, pos_ - start);
    return true;
  }

  bool ParseObject(JsonValue* value, int depth) {
    value->kind = JsonValue::Kind::kObject;
    ++pos_;
    SkipSpace();
    if (Consume("}")) return true;
    for (;;) {
      SkipSpace();
      std::string key;
      if (pos_ >= text_.size() || text_[pos_] != '"' || !ParseString(&key)) return false;
      SkipSpace();
      if (!Consume(":")) return false;
      JsonValue member;
      if (!ParseValue(&member, depth + 1)) return false;
      // The key is stored only after its value parsed, so keys and values stay the same length and
      // Find can index both with one i; a repeated key is kept twice.
      value->keys.push_back(std::move(key));
      value->values.push_back(std::move(member));
      SkipSpace();
      if (Consume("}")) return true;
      if (!Consume(",")) return false;
    }
  }

  bool ParseArray(JsonValue* value, int depth) {
    value->kind = JsonValue::Kind::kArray;
    ++pos_;
    SkipSpace();
    if (Consume("]")) return true;
    for (;;) {
      JsonValue item;
      if (!ParseValue(&item, depth + 1)) return false;
      value->values.push_back(std::move(item));
      SkipSpace();
      if (Consume("]")) return true;
      if (!Consume(",")) return false;
    }
  }

  bool ParseHex4(uint32_t* unit) {
    // pos_ moves with each digit read, so a failure leaves it mid-escape; that does not matter,
    // since the whole parse then fails.
    if (text_.size() - pos_ < 4) return false;
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      *unit = *unit << 4 | digit;
    }
    return true;
  }

  // A \u escape, with its low surrogate when it has one; a lone surrogate
  // becomes U+FFFD so that the result stays valid UTF-8.
  bool ParseEscapedCodePoint(std::string* out) {
    uint32_t cp;
    if (!ParseHex4(&cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      size_t mark = pos_;
      pos_ += 2;
      uint32_t low;
      if (!ParseHex4(&low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else {
        // The second escape is no low surrogate: rewinding lets ParseString read it as an escape
        // of its own, and the high one alone becomes U+FFFD.
        pos_ = mark;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    AppendUtf8(cp, out);
    return true;
  }

  static void AppendUtf8(uint32_t cp, std::string* out) {
    // One to four bytes by range; for example 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F 98 80.
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | cp >> 6));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | cp >> 12));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | cp >> 18));
      out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool ParseString(std::string* out) {
    // Skips the opening quote; every byte but the backslash, control characters and non-ASCII
    // bytes included, is copied as it is.
    ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      char escape = text_[pos_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out->push_back(escape);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u':
          if (!ParseEscapedCodePoint(out)) return false;
          break;
        default:
          // Any other escape letter fails the parse.
          return false;
      }
    }
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

const JsonValue* JsonValue::Find(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  // A linear search in document order, so with repeated keys the first wins.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

std::string_view JsonValue::Scalar() const {
  return kind == Kind::kString || kind == Kind::kNumber ? std::string_view(text)
                                                        : std::string_view();
}

std::optional<JsonValue> ParseJson(std::string_view text) {
  JsonValue value;
  // Any failure discards the partly built value.
  if (!Parser(text).ParseDocument(&value)) return std::nullopt;
  return value;
}

}  // namespace platform
