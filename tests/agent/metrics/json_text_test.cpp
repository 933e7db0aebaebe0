#include "agent/metrics/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonTextTest, NamesBecomeValidUtf8WithJsonEscapes) {
  struct Case {
    std::u16string name;
    std::string json;
  } cases[] = {
      {u"", "\"\""},
      {u"plain", "\"plain\""},
      {u"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {u"\n\t\x01\x1f\x7f", "\"\\u000a\\u0009\\u0001\\u001f\\u007f\""},
      // DEL and C1 controls would drive a terminal that shows the text.
      {u"\u0080a\u009b2J\u009f\u00a0", "\"\\u0080a\\u009b2J\\u009f\xc2\xa0\""},
      {u"r\u00e9s\u20ac", "\"r\xc3\xa9s\xe2\x82\xac\""},
      {u"\U0001F600", "\"\xf0\x9f\x98\x80\""},
      // Lone surrogates, as a byte that is not UTF-8 arrives from Linux.
      {u"a\xdc80z", "\"a\xef\xbf\xbdz\""},
      {u"\xd83d", "\"\xef\xbf\xbd\""},
      {u"\xde00\xd83d", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, c.name);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonTextTest, OwnTextIsEscapedToo) {
  std::string out;
  AppendJsonString(out, std::string_view("1.0\"\\\n\x7f\xc3\xa9"));
  EXPECT_EQ(out, "\"1.0\\\"\\\\\\u000a\\u007f\xc3\xa9\"");
}

}  // namespace
