#include "http_server/http_target.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpTarget, DecodesPathAndQueryOrRefusesTheTarget) {
  using Query = std::map<std::string, std::string>;
  struct Case {
    const char* target;
    bool decoded;
    const char* path;
    Query query;
  } cases[] = {
      {"/", true, "/", {}},
      {"/api/days?from=2026-12-01&to=2026-12-13",
       true,
       "/api/days",
       {{"from", "2026-12-01"}, {"to", "2026-12-13"}}},
      {"/a%20b+c?x=1+2%2B3&&flag&x=second", true, "/a b+c", {{"x", "1 2+3"}, {"flag", ""}}},
      {"/%C3%A9?", true, "/\xC3\xA9", {}},
      {"", false, "", {}},
      {"metrics", false, "", {}},
      {"http://host/metrics", false, "", {}},
      {"/bad%2", false, "", {}},
      {"/bad%zz", false, "", {}},
      {"/nul%00", false, "", {}},
      {"/?x=%4", false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    platform::HttpRequest request;
    ASSERT_EQ(platform::http::DecodeTarget(c.target, &request), c.decoded);
    if (!c.decoded) continue;
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
  }
}

}  // namespace
