#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// JSON text written in order, the writer placing the commas and colons. By
// hand, as the figures need escapes no library writes: DEL and the C1
// controls, and lone surrogates (the Linux backend's stand-in for a byte of a
// name that is not UTF-8) as U+FFFD.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // A member's name; its value comes next.
  JsonWriter& Key(std::string_view name);

  // The name in UTF-8, quote, backslash and controls escaped.
  JsonWriter& String(std::u16string_view text);
  // Text of our own, UTF-8 already.
  JsonWriter& String(std::string_view text);
  JsonWriter& Number(int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // The text written, ended by a line feed.
  std::string Finish();

 private:
  void BeforeValue();
  JsonWriter& Close(char bracket);

  std::string out_;
  std::vector<bool> empty_;  // of each open object or array: no value in it yet
  bool afterKey_ = false;
};
