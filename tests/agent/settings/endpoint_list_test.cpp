#include "agent/settings/endpoint_list.h"

#include <gtest/gtest.h>

namespace {

ListenEndpoint At(const char* address, uint16_t port) {
  return {ParseIpAddress(address).value(), port};
}

TEST(EndpointList, ParsesAddressesAndPortsOrSaysWhichEntryIsWrong) {
  struct Case {
    const char* text;
    std::vector<ListenEndpoint> endpoints;
    const char* error;  // "" when none
  } cases[] = {
      {"", {}, ""},
      {" , ", {}, ""},
      {"127.0.0.1:9464", {At("127.0.0.1", 9464)}, ""},
      {"0.0.0.0:1, [::]:65535", {At("0.0.0.0", 1), At("::", 65535)}, ""},
      {"[::1]:80\t192.0.2.7:8080", {At("::1", 80), At("192.0.2.7", 8080)}, ""},
      {"[::ffff:192.0.2.7]:80", {At("192.0.2.7", 80)}, ""},
      {"127.0.0.1", {At("127.0.0.1", 7)}, ""},
      {"0.0.0.0 [::]", {At("0.0.0.0", 7), At("::", 7)}, ""},
      {"[::1], 127.0.0.1:80", {At("::1", 7), At("127.0.0.1", 80)}, ""},
      {"::1", {}, "'::1' is not ADDRESS[:PORT] or [IPV6][:PORT]"},
      {"[::1]x", {}, "'[::1]x'"},
      {"[::1", {}, "'[::1'"},
      {"[]", {}, "'[]'"},
      {"127.0.0.1:0", {}, "'127.0.0.1:0'"},
      {"127.0.0.1:65536", {}, "'127.0.0.1:65536'"},
      {"127.0.0.1:+80", {}, "'127.0.0.1:+80'"},
      {"127.0.0.1:", {}, "'127.0.0.1:'"},
      {"::1:80", {}, "'::1:80'"},
      {"[127.0.0.1]:80", {}, "'[127.0.0.1]:80'"},
      {"[::1]80", {}, "'[::1]80'"},
      {"localhost:80", {}, "'localhost:80'"},
      {"127.0.0.1:80, :80", {}, "':80'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EndpointListParse parse = ParseEndpointList(c.text, 7);
    EXPECT_EQ(parse.endpoints, c.endpoints);
    if (*c.error)
      EXPECT_NE(parse.error.find(c.error), std::string::npos) << parse.error;
    else
      EXPECT_EQ(parse.error, "");
  }
}

}  // namespace
