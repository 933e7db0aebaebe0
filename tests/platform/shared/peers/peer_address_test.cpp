// Client addresses read from the file server's names and written as text.
#include "peers/peer_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::ParsePeerAddress;
using platform::PeerAddressText;

TEST(PeerAddress, ReadsAsTheServerNamesClientsAndWritesAsInetNtop) {
  struct Case {
    const char* name;  // as the server gives it
    const char* text;  // written back
  };
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.5"},
      {"\\\\10.0.0.5", "10.0.0.5"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"::FFFF:c0a8:0114", "192.168.1.20"},
      {"\\\\[fe80::1%12]", "fe80::1"},
      {"fe80::1%12", "fe80::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"::1.2.3.4", "::1.2.3.4"},
      {"fd00::a:b", "fd00::a:b"},
  };
  for (const Case& c : cases) {
    std::optional<platform::PeerAddress> address = ParsePeerAddress(c.name);
    ASSERT_TRUE(address) << c.name;
    EXPECT_EQ(PeerAddressText(*address), c.text) << c.name;
  }
}

TEST(PeerAddress, ANameThatIsNoAddressIsNone) {
  for (const char* name :
       {"", "\\\\WS-JUERGEN", "10.0.0", "10.0.0.256", "10.0.0.05", "1.2.3.4.5", "1:2:3:4:5:6:7",
        "1::2::3", "12345::", ":::", "1:2:3:4:5:6:7:8:9", "::1.2.3", "g::1"})
    EXPECT_FALSE(ParsePeerAddress(name)) << name;
}

}  // namespace
