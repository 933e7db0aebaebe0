/*
 * Checks the text record a peer table is stored as. EncodePeerTable and DecodePeerTable must
 * round-trip names of any bytes, and decoding skips unreadable rows while keeping the rest.
 * AddToTable caps the named rows and sends further names to the other row. Encoding folds the
 * smallest rows to fit its byte bound without losing totals, and LargestFirst orders rows by total
 * and then by name.
 */
#include "agent/peers/peer_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PeerTable, NamesOfAnyBytesComeBackAsTheyWere) {
  const std::string names[] = {
      "alice",
      "DOMAIN\\bob",
      "name with blanks",
      "comma,and;semicolon",
      "percent%41",
      "equals=sign",
      "line\nfeed",
      std::string("nul\0byte", 8),
      "\xC3\xA9t\xC3\xA9",
      "\xFF\xFE bad",
      "(other)x",
      "[section]",
  };
  PeerTable table;
  int64_t count = 1;
  // Each name gets distinct figures, so a swapped or merged row would show.
  for (const std::string& name : names) AddToTable(table, name, {count, 2 * count}), ++count;
  AddToTable(table, kUnattributedRow, {7, 8});
  AddToTable(table, kOtherRow, {9, 10});

  std::string record = EncodePeerTable(table);
  // The record must fit in one profile value, so none of these bytes may appear in it.
  for (char c : record) {
    // One profile value: no line break, nothing the file's syntax reads.
    EXPECT_NE(c, '\n');
    EXPECT_NE(c, '\0');
    EXPECT_NE(c, '=');
  }
  EXPECT_EQ(DecodePeerTable(record), table);
}

TEST(PeerTable, RowsThatCannotBeReadAreLeftOutAndTheRestKept) {
  struct Case {
    const char* record;
    PeerTable expected;
  };
  // Rows are separated by spaces, and each is name,sent,received. "alice,1" lacks a field and is
  // dropped. "%4" and "%zz" are incomplete or non-hex escapes, while "%41" reads as "A". A raw
  // '=', a negative count or a count past int64 drops its row. Doubled and trailing spaces are
  // skipped.
  const Case cases[] = {
      {"", {}},
      {"alice,1,2", {{"alice", {1, 2}}}},
      {"alice,1,2 bob,x,3 carol,4,5", {{"alice", {1, 2}}, {"carol", {4, 5}}}},
      {"alice,1 bob,2,3", {{"bob", {2, 3}}}},
      {"al ice,1,2", {{"ice", {1, 2}}}},  // "al" is no row
      {"%4,1,2 %zz,1,2 %41,3,4", {{"A", {3, 4}}}},
      {"bad=name,1,2 ok,-1,2 ok2,1,99999999999999999999", {}},
      {"alice,1,2 alice,3,4", {{"alice", {4, 6}}}},  // the same name twice adds up
      {"alice,1,2  bob,3,4 ", {{"alice", {1, 2}}, {"bob", {3, 4}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodePeerTable(c.record), c.expected) << c.record;
}

TEST(PeerTable, ATableStopsGrowingAtItsBoundAndTheRestGoesToOther) {
  PeerTable table;
  for (size_t i = 0; i < kMostPeerRows + 5; ++i)
    AddToTable(table, "user" + std::to_string(i), {1, 1});
  // user0 was added first, so it holds a row and adding to it needs no new one.
  AddToTable(table, "user0", {1, 0});  // a name it holds still grows
  EXPECT_EQ(table.size(), kMostPeerRows + 1);
  // The five names past the bound each gave 1/1 to the other row.
  EXPECT_EQ(table.at(kOtherRow), (TrafficPair{5, 5}));
  EXPECT_EQ(table.at("user0"), (TrafficPair{2, 1}));
  EXPECT_EQ(DecodePeerTable(EncodePeerTable(table)), table);
}

TEST(PeerTable, ARecordOfLongNamesStaysWithinItsBytesAndLosesNoBytes) {
  PeerTable table;
  TrafficPair total;
  for (size_t i = 0; i < kMostPeerRows; ++i) {
    // Every byte escaped: three bytes of record for each.
    std::string name(200, '\x01');
    name += std::to_string(i);
    TrafficPair traffic{static_cast<int64_t>(i) * 1000, 1};
    AddToTable(table, name, traffic);
    total = total + traffic;
  }
  std::string record = EncodePeerTable(table);
  // Each name escapes to over 600 bytes, so the encoder must fold rows to stay within
  // kMostPeerRecordBytes, as the checks below show.
  EXPECT_LE(record.size(), kMostPeerRecordBytes);
  PeerTable back = DecodePeerTable(record);
  TrafficPair backTotal;
  for (const auto& [name, traffic] : back) backTotal = backTotal + traffic;
  EXPECT_EQ(backTotal, total);
  // The largest keep their rows; the smallest were folded.
  std::string largest(200, '\x01');
  EXPECT_EQ(back.count(largest + std::to_string(kMostPeerRows - 1)), 1u);
  EXPECT_EQ(back.count(largest + "0"), 0u);
  // Row 0 sent nothing, so a positive sent count in the other row shows that later rows were
  // folded too.
  EXPECT_GT(back.at(kOtherRow).sent, 0);
}

TEST(PeerTable, LargestFirstOrdersByTotalThenName) {
  // Totals are b 10, a 10, c 21 and d 1, so c comes first, then the tie with a before b by name,
  // then d.
  PeerTable table{{"b", {5, 5}}, {"a", {5, 5}}, {"c", {1, 20}}, {"d", {0, 1}}};
  std::vector<PeerRow> rows = LargestFirst(table);
  std::vector<std::string> names;
  for (const PeerRow& row : rows) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b", "d"}));
}

}  // namespace
