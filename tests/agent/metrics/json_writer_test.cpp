#include "agent/metrics/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonWriterTest, NamesBecomeValidUtf8WithJsonEscapes) {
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
  for (const Case& c : cases) EXPECT_EQ(JsonWriter().String(c.name).Finish(), c.json + "\n");
}

TEST(JsonWriterTest, OwnTextIsEscapedToo) {
  EXPECT_EQ(JsonWriter().String(std::string_view("1.0\"\\\n\x7f\xc3\xa9")).Finish(),
            "\"1.0\\\"\\\\\\u000a\\u007f\xc3\xa9\"\n");
}

TEST(JsonWriterTest, PlacesCommasAndColonsAtEveryDepth) {
  struct Case {
    const char* name;
    std::string (*write)();
    std::string json;
  } cases[] = {
      {"empty object", [] { return JsonWriter().BeginObject().EndObject().Finish(); }, "{}\n"},
      {"empty array in an object",
       [] {
         return JsonWriter().BeginObject().Key("a").BeginArray().EndArray().EndObject().Finish();
       },
       "{\"a\":[]}\n"},
      {"members",
       [] {
         return JsonWriter()
             .BeginObject()
             .Key("a")
             .Number(-1)
             .Key("b")
             .Bool(true)
             .Key("c")
             .Null()
             .EndObject()
             .Finish();
       },
       "{\"a\":-1,\"b\":true,\"c\":null}\n"},
      {"nested arrays",
       [] {
         JsonWriter json;
         json.BeginArray();
         for (int row = 0; row < 2; ++row) json.BeginArray().Number(row).Number(row + 1).EndArray();
         return json.BeginObject().EndObject().EndArray().Finish();
       },
       "[[0,1],[1,2],{}]\n"},
      {"an object after an object",
       [] {
         return JsonWriter()
             .BeginArray()
             .BeginObject()
             .Key("x")
             .String(std::string_view("y"))
             .EndObject()
             .BeginObject()
             .EndObject()
             .EndArray()
             .Finish();
       },
       "[{\"x\":\"y\"},{}]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.write(), c.json) << c.name;
}

}  // namespace
