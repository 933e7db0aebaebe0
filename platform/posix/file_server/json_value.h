#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A parsed JSON document, kept loose: numbers stay as their text so that large
// ids lose no digits, and lookups of absent members give null rather than fail.
struct JsonValue {
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;               // a string's value or a number's literal
  std::vector<std::string> keys;  // an object's member names, in document order
  std::vector<JsonValue> values;  // an object's member values or an array's items

  // The member with this name, or nullptr.
  const JsonValue* Find(std::string_view key) const;
  // A string's value or a number's literal; empty for anything else.
  std::string_view Scalar() const;
};

// Nothing when the text is not one well-formed JSON value (or nests too deeply).
std::optional<JsonValue> ParseJson(std::string_view text);

}  // namespace platform
