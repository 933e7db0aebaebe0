// --url: the agent's pages read instead of its files, with the same output.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent/metrics/day_history.h"
#include "agent/metrics/peer_history.h"
#include "history/agent_url.h"
#include "history_fixture.h"
#include "support/case_name.h"
#include "support/recording_log.h"

namespace {

constexpr const char* kUrl = "http://127.0.0.1:8080";

// The agent's /api/days and /api/users over the fixture's files, as the agent
// serves them.
class FakeAgent {
 public:
  // Builds the agent's stores over the fixture's own files, so pages and files come from the same
  // data.
  explicit FakeAgent(HistoryFixture& fixture)
      : store_(fixture.profileFiles, fixture.clock,
               std::string(HistoryFixture::kDirectory) + "RidiZorivoz.log",
               std::string(HistoryFixture::kDirectory) + "work.log", log_),
        peerStore_(fixture.profileFiles, std::string(HistoryFixture::kDirectory) + "users.log"),
        days_(store_),
        peers_(peerStore_, true) {
    // The handler captures this, so the FakeAgent must outlive every Run that goes through the
    // fixture's HTTP client.
    fixture.httpClient.reply = [this](const platform::HttpGet& get) { return Serve(get); };
  }

 private:
  // Splits the target at '?' and each '&', then hands the query map to the handler for the path.
  // For example, "/api/users?from=2026-10-26&to=2026-10-26&by=client" gives path "/api/users" and
  // three entries; any other path gets 404.
  platform::Result<platform::HttpResponse> Serve(const platform::HttpGet& get) {
    size_t question = get.target.find('?');
    // With no '?' the find gives npos, so the whole target is the path and the query stays empty.
    std::string path = get.target.substr(0, question);
    std::map<std::string, std::string> query;
    std::string rest = question == std::string::npos ? "" : get.target.substr(question + 1);
    while (!rest.empty()) {
      std::string pair = rest.substr(0, rest.find('&'));
      // On the last pair there is no '&', so the pair is the whole rest and rest empties, ending
      // the loop.
      rest = pair.size() < rest.size() ? rest.substr(pair.size() + 1) : "";
      size_t equals = pair.find('=');
      // emplace keeps the first value when a key repeats.
      query.emplace(pair.substr(0, equals), pair.substr(equals + 1));
    }
    platform::HttpReply reply = path == "/api/days" ? days_.Serve(query)
                                : path == "/api/users"
                                    ? peers_.Serve(query)
                                    : platform::HttpReply{404, "", "not found\n"};
    // Only the status and the body reach the client; the reply's middle field is not passed on.
    return platform::HttpResponse{reply.status, reply.body};
  }

  // Declared before store_ because store_ is constructed with it, and members are built in
  // declaration order.
  RecordingLog log_;
  TrafficStore store_;
  PeerDayStore peerStore_;
  // days_ and peers_ are built over the stores, so they must come after them.
  DayHistory days_;
  PeerHistory peers_;
};

// Takes the arguments by value and puts --url and kUrl after them.
std::vector<std::string> WithUrl(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--url", kUrl});
  return arguments;
}

struct SameCase {
  const char* name;
  std::vector<std::string> arguments;
};

// Each row runs once from the files and once through the fake agent, over day, month, year, top,
// user, client and alert views, in text and JSON.
const SameCase kSameCases[] = {
    {"days", {"--days", "--from", "2025-12-29", "--to", "2026-01-02"}},
    {"default days", {"--days"}},
    {"days as json", {"--days", "--from", "2026-03-01", "--to", "2026-10-31", "--json"}},
    {"days over two years", {"--days", "--from", "2025-01-01", "--to", "2026-12-14"}},
    {"months", {"--months"}},
    {"months from", {"--months", "--from", "2025-12-01", "--json"}},
    {"years", {"--years"}},
    {"top", {"--top", "3"}},
    {"users", {"--users", "--from", "2026-10-25"}},
    {"clients as json", {"--clients", "--from", "2026-10-25", "--to", "2026-10-26", "--json"}},
    {"alert day", {"--alert", "day", "80kB", "--warn", "1kB"}},
    {"alert year", {"--alert", "year", "20TB", "--warn", "10TB"}},
};

class HistoryUrlSame : public testing::TestWithParam<SameCase> {};

// Both runs use 2026-12-14 as today. The output must be non-empty, so two empty outputs cannot
// pass as equal.
TEST_P(HistoryUrlSame, PrintsWhatTheFilesGive) {
  HistoryFixture fixture;
  FakeAgent agent(fixture);
  HistoryOutcome files = fixture.Run(GetParam().arguments, 2026, 12, 14);
  HistoryOutcome pages = fixture.Run(WithUrl(GetParam().arguments), 2026, 12, 14);
  EXPECT_EQ(pages.err, "");
  EXPECT_EQ(pages.status, files.status);
  EXPECT_EQ(pages.out, files.out);
  EXPECT_FALSE(pages.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryUrlSame, testing::ValuesIn(kSameCases), CaseName());

// The range 2025-10-01 to 2026-12-14 is split: the first request covers 2025-10-01 through
// 2026-10-01, which is 366 days counting both ends. The second starts on the next day.
TEST(HistoryUrl, SplitsALongRangeAtTheAgentsLimitAndJoinsTheParts) {
  HistoryFixture fixture;
  FakeAgent agent(fixture);
  HistoryOutcome outcome =
      fixture.Run(WithUrl({"--users", "--from", "2025-10-01", "--to", "2026-12-14"}));
  EXPECT_EQ(outcome.status, 0);
  std::vector<std::string> targets;
  for (const platform::HttpGet& get : fixture.httpClient.requests) {
    EXPECT_EQ(get.host, "127.0.0.1");
    EXPECT_EQ(get.port, 8080);
    targets.push_back(get.target);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/api/users?from=2025-10-01&to=2026-10-01",
                         "/api/users?from=2026-10-02&to=2026-12-14",
                     }));
  // The joined output must match a plain file run from the same start date.
  EXPECT_EQ(outcome.out, fixture.Run({"--users", "--from", "2025-10-01"}).out);
}

// 2025-10-25 through 2026-10-25 is 366 days counting both ends, so the second request holds 26
// October alone, with by=client added for --clients.
TEST(HistoryUrl, SplitsAtTheBoundaryOfTheUsersDays) {
  HistoryFixture fixture;
  FakeAgent agent(fixture);
  // 25 October in one request, 26 October in the next: the sums join by name.
  std::vector<std::string> arguments = {"--clients", "--from", "2025-10-25", "--to", "2026-10-26"};
  HistoryOutcome outcome = fixture.Run(WithUrl(arguments));
  ASSERT_EQ(fixture.httpClient.requests.size(), 2u);
  EXPECT_EQ(fixture.httpClient.requests[1].target,
            "/api/users?from=2026-10-26&to=2026-10-26&by=client");
  EXPECT_EQ(outcome.out, fixture.Run(arguments).out);
  EXPECT_NE(outcome.out.find("10.0.0.7     3.00 kB"), std::string::npos) << outcome.out;
}

TEST(HistoryUrl, TheHoursAreTheLastDayRecordsSlots) {
  HistoryFixture fixture;
  FakeAgent agent(fixture);
  // The agent serves no hour file: its 04 hour is not there.
  EXPECT_EQ(fixture.Run(WithUrl({"--hours"})).out,
            "hour                 sent    received       total\n"
            "2026-10-26 00       999 B         1 B     1.00 kB  #\n"
            "2026-10-26 01     1.00 kB         0 B     1.00 kB  #\n"
            "2026-10-26 02         0 B         0 B         0 B\n"
            "2026-10-26 03     5.00 TB     7.00 TB     12.0 TB  ##############################\n"
            "total             5.00 TB     7.00 TB     12.0 TB\n");
}

// status is the tool's expected exit status, httpStatus the status of the canned reply.
struct FailureCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  const char* body;  // of a 200 reply, or with the status below
  int httpStatus;
  const char* reason;  // after "<url><target>: "
};

// Rows with status 3 are --alert runs, which also print the error on stdout. The others exit 1
// with nothing on stdout. A multi-line body contributes only its first line to the reason.
// 9223372036854775808 is 2^63, one past the largest signed 64-bit value.
const FailureCase kFailureCases[] = {
    {"bad status",
     {"--days"},
     1,
     "at most 366 days per request\nmore\n",
     400,
     "HTTP 400: at most 366 days per request"},
    {"bad status alert", {"--alert", "day", "1GB"}, 3, "", 503, "HTTP 503: (no text)"},
    {"not json", {"--days"}, 1, "{\"days\": [", 200, "the reply is not JSON"},
    {"not json alert", {"--alert", "month", "1GB"}, 3, "<html>", 200, "the reply is not JSON"},
    {"no days", {"--days"}, 1, "[]", 200, "not the days expected: no list of days"},
    {"days not a list",
     {"--days"},
     1,
     "{\"days\":{}}",
     200,
     "not the days expected: no list of days"},
    {"date outside the range",
     {"--days"},
     1,
     "{\"days\":[{\"date\":\"2020-01-01\",\"hours\":[]}]}",
     200,
     "not the days expected: a day without a date of the range"},
    {"hour not a pair",
     {"--days"},
     1,
     "{\"days\":[{\"date\":\"2026-12-14\",\"hours\":[[1]]}]}",
     200,
     "not the days expected: a day without its hours as pairs of bytes"},
    {"figure past 63 bits",
     {"--days"},
     1,
     "{\"days\":[{\"date\":\"2026-12-14\",\"hours\":[[9223372036854775808,0]]}]}",
     200,
     "not the days expected: a day without its hours as pairs of bytes"},
    {"fraction",
     {"--alert", "day", "1GB"},
     3,
     "{\"days\":[{\"date\":\"2026-12-14\",\"hours\":[[1.5,0]]}]}",
     200,
     "not the days expected: a day without its hours as pairs of bytes"},
    {"no names",
     {"--users"},
     1,
     "{\"count\":2,\"sent\":5,\"received\":0}",
     200,
     "not the users expected: no rows: the agent is set to show no names"},
    {"row without bytes",
     {"--clients"},
     1,
     "{\"rows\":[{\"name\":\"a\",\"sent\":\"5\"}]}",
     200,
     "not the users expected: a row without its name and bytes"},
};

class HistoryUrlFailure : public testing::TestWithParam<FailureCase> {};

// Every request gets the same canned reply. Exactly one request is expected, so the tool must stop
// at the first bad reply.
TEST_P(HistoryUrlFailure, NamesTheRequestAndWhatIsWrong) {
  HistoryFixture fixture;
  const FailureCase& failure = GetParam();
  fixture.httpClient.reply = [&](const platform::HttpGet&) {
    return platform::Result<platform::HttpResponse>(
        platform::HttpResponse{failure.httpStatus, failure.body});
  };
  HistoryOutcome outcome = fixture.Run(WithUrl(failure.arguments));
  ASSERT_EQ(fixture.httpClient.requests.size(), 1u);
  std::string line =
      std::string(kUrl) + fixture.httpClient.requests[0].target + ": " + failure.reason + "\n";
  EXPECT_EQ(outcome.status, failure.status);
  EXPECT_EQ(outcome.err, "QuorvelHistory: " + line);
  EXPECT_EQ(outcome.out, failure.status == 3 ? "QUORVEL UNKNOWN - " + line : "");
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryUrlFailure, testing::ValuesIn(kFailureCases), CaseName());

// A failure of the client itself, not an HTTP status, also ends the run after one request. --years
// asks from 1970-01-01, 366 days counting both ends.
TEST(HistoryUrl, TellsTheClientsFailureAndStopsThere) {
  HistoryFixture fixture;
  fixture.httpClient.reply = [](const platform::HttpGet&) {
    return platform::Result<platform::HttpResponse>(platform::Failure::kUnusable,
                                                    "the reply's body is over 16777216 bytes");
  };
  HistoryOutcome outcome = fixture.Run(WithUrl({"--years"}));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(fixture.httpClient.requests.size(), 1u);
  EXPECT_EQ(outcome.err,
            "QuorvelHistory: http://127.0.0.1:8080/api/days?from=1970-01-01&to=1971-01-01: the "
            "reply's body is over 16777216 bytes\n");
}

// The --days run must still succeed and report nothing on stderr after the fixture's file streams
// are emptied.
TEST(HistoryUrl, ReadsNoFile) {
  HistoryFixture fixture;
  FakeAgent agent(fixture);
  fixture.fileStreams.files.clear();
  HistoryOutcome outcome = fixture.Run(WithUrl({"--days"}));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
}

// host is null for a text that must be refused; port and base are then unused.
struct UrlCase {
  const char* name;
  const char* text;
  const char* host;  // none when the text is refused
  uint16_t port;
  const char* base;
};

// The accepted forms cover an upper-case scheme, port 80 by default, a single trailing "/", and an
// IPv6 host whose brackets are dropped from host but kept in base. Everything else is refused:
// https and other schemes, an empty host, port 0 or above 65535, a path, or a login.
const UrlCase kUrlCases[] = {
    {"address and port", "http://127.0.0.1:8080", "127.0.0.1", 8080, "http://127.0.0.1:8080"},
    {"name without port", "HTTP://agent.example/", "agent.example", 80, "http://agent.example:80"},
    {"ipv6 in brackets", "http://[::1]:9100/", "::1", 9100, "http://[::1]:9100"},
    {"https", "https://agent:443", nullptr, 0, nullptr},
    {"another scheme", "ftp://agent:21", nullptr, 0, nullptr},
    {"no host", "http://:80", nullptr, 0, nullptr},
    {"port zero", "http://agent:0", nullptr, 0, nullptr},
    {"port too large", "http://agent:65536", nullptr, 0, nullptr},
    {"unclosed bracket", "http://[::1:80", nullptr, 0, nullptr},
    {"ipv6 without brackets", "http://::1:80", nullptr, 0, nullptr},
    {"a path", "http://agent:80/api/days", nullptr, 0, nullptr},
    {"a login", "http://me@agent:80", nullptr, 0, nullptr},
};

class AgentUrlParse : public testing::TestWithParam<UrlCase> {};

// Fails at once if acceptance disagrees with the table; the fields are checked only for accepted
// texts.
TEST_P(AgentUrlParse, TakesHttpHostAndPortOnly) {
  platform::Result<AgentUrl, std::string> url = ParseAgentUrl(GetParam().text);
  ASSERT_EQ(bool(url), GetParam().host != nullptr);
  if (!url) return;
  EXPECT_EQ(url->host, GetParam().host);
  EXPECT_EQ(url->port, GetParam().port);
  EXPECT_EQ(url->base, GetParam().base);
}

INSTANTIATE_TEST_SUITE_P(Table, AgentUrlParse, testing::ValuesIn(kUrlCases), CaseName());

// rfind with position 0 tests that err starts with the https message followed by the usage text.
// No request may be sent.
TEST(HistoryUrl, SaysHttpsIsNotSupported) {
  HistoryFixture fixture;
  HistoryOutcome outcome = fixture.Run({"--days", "--url", "https://agent:9100"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.rfind("QuorvelHistory: --url: https is not supported; give the agent's "
                              "http://HOST:PORT\nusage:",
                              0),
            0u);
  EXPECT_TRUE(fixture.httpClient.requests.empty());
}

}  // namespace
