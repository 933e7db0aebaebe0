// --json, read back by a JSON library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history_fixture.h"

namespace {

TEST(HistoryJson, ReadsBackAsTheTable) {
  HistoryFixture fixture;
  HistoryOutcome outcome =
      fixture.Run({"--days", "--json", "--from", "2026-03-28", "--to", "2026-03-29"});
  ASSERT_EQ(outcome.status, 0);
  nlohmann::json json = nlohmann::json::parse(outcome.out);
  EXPECT_EQ(json["view"], "days");
  EXPECT_EQ(json["from"], "2026-03-28");
  EXPECT_EQ(json["to"], "2026-03-29");
  ASSERT_EQ(json["rows"].size(), 2u);
  EXPECT_EQ(json["rows"][1]["label"], "2026-03-29");
  EXPECT_EQ(json["rows"][1]["sent"], 30'000);
  EXPECT_EQ(json["rows"][1]["received"], 3);
  EXPECT_EQ(json["rows"][1]["total"], 30'003);
  EXPECT_EQ(json["total"], 70'007);
}

TEST(HistoryJson, KeepsFiguresPastThirtyTwoBits) {
  HistoryFixture fixture;
  nlohmann::json json = nlohmann::json::parse(fixture.Run({"--hours", "--json"}).out);
  EXPECT_EQ(json["rows"][3]["label"], "2026-10-26 03");
  EXPECT_EQ(json["rows"][3]["total"].get<int64_t>(), 12'000'000'000'000);
}

TEST(HistoryJson, GivesNamesAsTheyAre) {
  HistoryFixture fixture;
  HistoryOutcome outcome = fixture.Run({"--users", "--json", "--from", "2026-10-25"});
  nlohmann::json json = nlohmann::json::parse(outcome.out);
  EXPECT_EQ(json["view"], "users");
  ASSERT_EQ(json["rows"].size(), 3u);
  EXPECT_EQ(json["rows"][2]["label"], "bob\nevil");
  EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1);
}

}  // namespace
