/*
 * Tests RequestPortServer at two depths. ApiPortAnswerTest calls Answer directly: a missing
 * optional means the request was not served, and an empty string means the log is drained.
 * ApiPortThroughTheSystem opens the platform's real request port and runs the agent's
 * wait-and-serve loop on a thread, so a real client drains the log through the system. Opener
 * decides whether each Open attempt succeeds and counts the attempts.
 */
#include "agent/port/request_port_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "fake_clock.h"
#include "support/log_text.h"
#include "support/request_socket.h"

namespace {

// What each entry starts with: the fake clock stands still at its start.
constexpr std::string_view kStamp = "\n1970-01-01 00:00:00    0 ";

// A port that opens only when told to.
struct Opener {
  int attempts = 0;
  bool opens = false;
  std::string remark;

  // The lambda keeps this, so the Opener must outlive the server it is given to.
  RequestPortOpener Function() {
    return [this]() -> platform::Result<std::unique_ptr<platform::RequestPort>> {
      ++attempts;
      if (!opens) return {platform::Failure::kSystem, remark};
      return platform::OpenRequestPort();
    };
  }
};

// What the agent answers, without any transport.
class ApiPortAnswerTest : public testing::Test {
 protected:
  std::optional<std::string> Ask(uint32_t command, uint32_t capacity) {
    return server.Answer({command, capacity});
  }
  std::string Drain(uint32_t capacity) {
    std::string all;
    while (std::optional<std::string> piece = Ask(kApiCommandReadLog, capacity)) {
      if (piece->empty()) break;
      all += *piece;
    }
    return all;
  }

  std::string DrainLog() { return log.Drain(); }

  platform::FakeClock clock;
  FakeLog log{clock};
  Opener opener;
  // Declared after log and opener, which its initialiser reads, so both are built before it and
  // destroyed after it.
  RequestPortServer server{log.log, opener.Function()};
};

TEST_F(ApiPortAnswerTest, RepliesWithinTheCapacity) {
  std::string text(2000, 'x');
  log.log.Log(text);
  struct Case {
    uint32_t capacity;
    size_t length;
  } cases[] = {{1, 0}, {2, 1}, {7, 6}, {500, 499}, {501, 499}, {4000000000u, 499}};
  size_t taken = 0;
  for (const Case& c : cases) {
    std::optional<std::string> reply = Ask(kApiCommandReadLog, c.capacity);
    ASSERT_TRUE(reply) << c.capacity;
    EXPECT_EQ(reply->size(), c.length) << c.capacity;
    taken += reply->size();
  }
  // The entry is 26 stamp bytes and 2000 'x's; the cases take 0+1+6+499+499+499 = 1504, so 522
  // must remain.
  EXPECT_EQ(Drain(500).size(), kStamp.size() + text.size() - taken)
      << "nothing lost, nothing repeated";
}

TEST_F(ApiPortAnswerTest, CapacityZeroAndOtherCommandsAreNotServedAndMoveNothing) {
  log.log.Log("kept");
  // Neither a zero capacity nor a foreign command is served, and neither consumes any of "kept".
  EXPECT_EQ(Ask(kApiCommandReadLog, 0), std::nullopt);
  for (uint32_t command : {0u, 224u, 226u, 0xFFFFFFFFu}) EXPECT_EQ(Ask(command, 500), std::nullopt);
  EXPECT_EQ(Drain(500), std::string(kStamp) + "kept");
}

TEST_F(ApiPortAnswerTest, DeliversLongLogsInOrderWithoutLossOrRepetition) {
  std::string expected;
  // Within the 10,000 bytes the log keeps in memory.
  for (int i = 0; i < 200; ++i) {
    std::string text = "entry " + std::to_string(i) + ";";
    log.log.Log(text);
    expected += std::string(kStamp) + text;
  }
  // The 200 entries are 5200 stamp bytes and 1890 text bytes, 7090 in all, and come back intact in
  // 36-byte pieces.
  EXPECT_EQ(Drain(37), expected);
  EXPECT_EQ(Drain(500), "");
}

TEST_F(ApiPortAnswerTest, AFailedOpeningIsLoggedOnceUntilThePortOpens) {
  ScopedRequestSocket place;
  opener.remark = "name taken";
  // Both failures go to the opener, but only the first is logged.
  EXPECT_FALSE(server.Open());
  EXPECT_FALSE(server.Open());
  EXPECT_EQ(DrainLog(), "\n1970-01-01 00:00:00    0 API open ng: name taken");
  opener.opens = true;
  EXPECT_TRUE(server.Open());
  // An open port makes Open return true without asking the opener, so there are three attempts in
  // all.
  EXPECT_TRUE(server.Open()) << "open already: not opened again";
  EXPECT_EQ(opener.attempts, 3);
  EXPECT_EQ(WithoutGroupNote(DrainLog()), "\n1970-01-01 00:00:00    0 API open ok");
  server.Close();
}

// The real port on this platform and a real client, with the agent's loop on a thread.
class ApiPortThroughTheSystem : public ApiPortAnswerTest {
 protected:
  void SetUp() override {
    opener.opens = true;
    ASSERT_TRUE(server.Open());
    wake = platform::CreateLocalEvent(false, false);
    ASSERT_TRUE(wake);
    loop = std::thread([this] {
      // Only kFirst, the wake event, ends the loop; any other outcome, a 10 s timeout included,
      // leads to ServeRequest.
      while (server.Wait(*wake, std::chrono::milliseconds(10000)) != platform::Waited::kFirst)
        server.ServeRequest();
    });
  }
  void TearDown() override {
    if (loop.joinable()) {
      // Setting wake is what ends the loop; joinable is false when a test has already joined it.
      wake->Set();
      loop.join();
    }
    server.Close();
  }
  std::string DrainThroughClient(uint32_t capacity) {
    auto client = platform::ConnectRequestPort();
    EXPECT_TRUE(client) << client.error().text;
    if (!client) return "<no port>";
    std::string all;
    for (;;) {
      platform::Result<std::string, platform::PortError> piece =
          (*client)->Ask({kApiCommandReadLog, capacity}, 10000);
      // A failure becomes the compared string, so the expectation shows its text.
      if (!piece) return "<" + piece.error().text + ">";
      if (piece->empty()) return all;
      all += *piece;
    }
  }

  ScopedRequestSocket place;
  std::unique_ptr<platform::Event> wake;
  std::thread loop;
};

TEST_F(ApiPortThroughTheSystem, AClientDrainsTheLogInPiecesAndAgainFindsNothing) {
  std::string expected = "\n1970-01-01 00:00:00    0 API open ok";
  for (int i = 0; i < 40; ++i) {
    std::string text = "entry " + std::to_string(i) + ";";
    log.log.Log(text);
    expected += std::string(kStamp) + text;
  }
  // The opening entry from SetUp leads, and capacity 7 splits the log over many requests.
  EXPECT_EQ(WithoutGroupNote(DrainThroughClient(7)), expected);
  EXPECT_EQ(DrainThroughClient(500), "");
}

TEST_F(ApiPortThroughTheSystem, ClosedPortTurnsClientsAway) {
  wake->Set();
  loop.join();
  server.Close();
  auto client = platform::ConnectRequestPort();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, platform::PortFailure::kNotRunning) << client.error().text;
  EXPECT_FALSE(client.error().text.empty());
}

}  // namespace
