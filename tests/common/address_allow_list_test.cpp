/*
 * Checks how IP text becomes a sixteen-byte address, with IPv4 held in the IPv4-mapped form
 * ::ffff:a.b.c.d, and how it is written back as the shortest usual text. It also checks lists of
 * plain addresses and allow lists of addresses or prefixes. Each table is run case by case, and
 * every failure message carries the input that failed. PrivateNetworks is checked at the edges of
 * each range it allows.
 */
#include "common/address_allow_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Parses text the cases take to be valid. A failed parse is reported with the text, and a
// value-initialized address is returned so the case can go on to its own check.
IpAddress Address(const char* text) {
  std::optional<IpAddress> address = ParseIpAddress(text);
  EXPECT_TRUE(address) << text;
  return address.value_or(IpAddress{});
}

// Fills the address from its first byte on and leaves the rest zero. So Bytes({0xfe, 0x80}) is
// fe80:: and Bytes({}) is ::.
IpAddress Bytes(std::initializer_list<int> bytes) {
  IpAddress address{};
  size_t i = 0;
  for (int byte : bytes) address[i++] = static_cast<uint8_t>(byte);
  return address;
}

// Plain IPv4 and its ::ffff: spelling must give the same bytes. Hex digits may be upper case, "::"
// fills the missing groups with zeros, and a dotted quad may stand for the last four bytes.
TEST(ParseIpAddress, GivesSixteenBytesWithIpv4Mapped) {
  struct Case {
    const char* text;
    IpAddress bytes;
  } cases[] = {
      {"192.0.2.7", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 7})},
      {"0.0.0.0", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0})},
      {"255.255.255.255", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 255, 255, 255, 255})},
      {"::ffff:192.0.2.7", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 7})},
      {"::", Bytes({})},
      {"::1", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
      {"2001:DB8::a:1", Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 1})},
      {"fe80::", Bytes({0xfe, 0x80})},
      {"1:2:3:4:5:6:7:8", Bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8})},
      {"1:2:3:4:5:6:1.2.3.4", Bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4})},
      {"1::8", Bytes({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8})},
  };
  // ASSERT ends the case before *parsed would be read from an empty optional.
  for (const Case& c : cases) {
    std::optional<IpAddress> parsed = ParseIpAddress(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.bytes) << c.text;
  }
}

// Octets with a leading zero or over 255 are refused, as are surrounding spaces, a "%" zone, a
// second "::", too few or too many groups, and a group of more than four hex digits. A dotted quad
// is refused anywhere but at the end, and also after seven groups, where it would make nine.
TEST(ParseIpAddress, RefusesWhatIsNoAddress) {
  for (const char* text : {"",
                           "1.2.3",
                           "1.2.3.4.5",
                           "256.1.1.1",
                           "1.2.3.04",
                           "1..2.3",
                           "1.2.3.",
                           "a.b.c.d",
                           "-1.2.3.4",
                           " 1.2.3.4",
                           "1:2:3:4:5:6:7",
                           "1:2:3:4:5:6:7:8:9",
                           "1::2::3",
                           ":::",
                           ":1::",
                           "1:::2",
                           "12345::",
                           "g::",
                           "::1.2.3",
                           "1.2.3.4::",
                           "fe80::1%eth0",
                           "1:2:3:4:5:6:7::8:9",
                           "::ffff:1.2.3.4:5",
                           "1:2:3:4:5:6:7:1.2.3.4",
                           "localhost"}) {
    // The quotes make the empty input and the one led by a space visible in the message.
    EXPECT_FALSE(ParseIpAddress(text)) << "'" << text << "'";
  }
}

// Every text in the list must come back unchanged. The longest run of zero groups is shortened,
// the first one winning a tie: "::1:0:0:0:2" has two runs of three. Single zero groups stay as
// they are, and ::fffe:0:1, being no mapped address, stays IPv6.
TEST(FormatIpAddress, WritesIpv4DottedAndIpv6Shortest) {
  for (const char* text :
       {"192.0.2.7", "0.0.0.0", "::", "::1", "fe80::1", "2001:db8::a:1", "1:2:3:4:5:6:7:8", "1::8",
        "1:0:0:2::3", "::1:0:0:0:2", "1:0:2:0:3:0:4:0", "::fffe:0:1"}) {
    EXPECT_EQ(FormatIpAddress(Address(text)), text);
  }
  // A mapped address is written in dotted IPv4 form.
  EXPECT_EQ(FormatIpAddress(Address("::ffff:10.1.2.3")), "10.1.2.3");
  // Upper-case hex and leading zeros are not kept, and the trailing zero groups become "::".
  EXPECT_EQ(FormatIpAddress(Address("2001:0DB8:0:0:0:0:0:0")), "2001:db8::");
}

TEST(ParseAddressList, TakesCommasAndSpacesAndNamesABadEntry) {
  // Spaces and tabs around entries are dropped, and the addresses keep their order.
  AddressListParse two = ParseAddressList(" 127.0.0.1,::1\t");
  EXPECT_EQ(two.error, "");
  ASSERT_EQ(two.addresses.size(), 2u);
  EXPECT_EQ(two.addresses[0], Address("::ffff:127.0.0.1"));
  EXPECT_EQ(two.addresses[1], Address("::1"));

  // One bad entry fails the whole list, which then holds no addresses. A prefix counts as a bad
  // entry here, unlike in AddressAllowList::Parse.
  AddressListParse bad = ParseAddressList("127.0.0.1, 10.0.0.0/8");
  EXPECT_EQ(bad.error, "'10.0.0.0/8' is not an IP address");
  EXPECT_TRUE(bad.addresses.empty());

  // Entries made only of separators and spaces give no addresses.
  EXPECT_TRUE(ParseAddressList(" , ").addresses.empty());
}

TEST(AddressAllowList, PrivateNetworksAllowLoopbackAndPrivateRangesOnly) {
  AddressAllowList list = AddressAllowList::PrivateNetworks();
  struct Case {
    const char* peer;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"::1", true},
      {"10.0.0.1", true},
      {"10.255.255.255", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"192.168.44.9", true},
      {"fc00::1", true},
      {"fdff:ffff::1", true},
      {"fe80::1", true},
      {"febf:ffff::1", true},
      {"::ffff:10.1.2.3", true},
      {"9.255.255.255", false},
      {"11.0.0.0", false},
      {"172.15.255.255", false},
      {"172.32.0.0", false},
      {"192.167.1.1", false},
      {"192.0.2.2", false},
      {"8.8.8.8", false},
      {"::2", false},
      {"fec0::1", false},
      {"fbff::1", false},
      {"2001:db8::1", false},
      {"::", false},
      {"0.0.0.0", false},
      {"::10.1.2.3", false},
      {"::ffff:192.0.2.2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(list.Allows(Address(c.peer)), c.allowed) << c.peer;
}

TEST(AddressAllowList, ParsedListsAllowTheirPrefixes) {
  struct Case {
    const char* list;
    const char* peer;
    bool allowed;
  } cases[] = {
      {"192.0.2.0/24", "192.0.2.200", true},
      {"192.0.2.0/24", "192.0.3.1", false},
      {"192.0.2.77/24", "192.0.2.1", true},  // host bits are dropped
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"192.0.2.7/32", "::ffff:192.0.2.7", true},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"::/0", "2001:db8::1", true},
      {"::/0", "203.0.113.9", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"::ffff:198.51.100.0/120", "198.51.100.9", true},
      {"10.0.0.0/9", "10.127.0.1", true},
      {"10.0.0.0/9", "10.128.0.1", false},
      {"::1, 198.51.100.0/24\n203.0.113.5", "203.0.113.5", true},
      {"::1, 198.51.100.0/24\n203.0.113.5", "198.51.100.255", true},
      {"::1, 198.51.100.0/24\n203.0.113.5", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<AddressAllowList> list = AddressAllowList::Parse(c.list, &error);
    ASSERT_TRUE(list) << c.list << ": " << error;
    EXPECT_EQ(list->Allows(Address(c.peer)), c.allowed) << c.list << " / " << c.peer;
  }
}

// Parse gives no list and writes the reason into error. The reason quotes the whole bad entry, and
// an empty list has a reason of its own. A prefix length needs digits with no leading zero, within
// 0 to 32 for IPv4 and 0 to 128 for IPv6, and an address before the slash.
TEST(AddressAllowList, MalformedListIsNoListAndSaysWhy) {
  struct Case {
    const char* list;
    const char* error;
  } cases[] = {
      {"", "the list is empty"},
      {" ,, ", "the list is empty"},
      {"10.0.0.0/8 any", "'any' is not an IP address or prefix"},
      {"10.0.0.0/33", "'10.0.0.0/33' is not an IP address or prefix"},
      {"::/129", "'::/129' is not an IP address or prefix"},
      {"10.0.0.0/", "'10.0.0.0/' is not an IP address or prefix"},
      {"10.0.0.0/08", "'10.0.0.0/08' is not an IP address or prefix"},
      {"10.0.0.0/-1", "'10.0.0.0/-1' is not an IP address or prefix"},
      {"10.0.0.0/8/8", "'10.0.0.0/8/8' is not an IP address or prefix"},
      {"10.0.0.0;192.168.0.0/16", "'10.0.0.0;192.168.0.0/16' is not an IP address or prefix"},
      {"*", "'*' is not an IP address or prefix"},
      {"/0", "'/0' is not an IP address or prefix"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(AddressAllowList::Parse(c.list, &error)) << c.list;
    EXPECT_EQ(error, c.error) << c.list;
  }
}

}  // namespace
