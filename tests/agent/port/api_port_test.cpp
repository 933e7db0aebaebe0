/*
 * Checks the agent's log-reading port from a client's side: SetUp opens the port, then opens its
 * shared block and events again by name. Ask runs one round trip on the test thread: it writes the
 * command and capacity into the block, sets and takes the request event, calls ApiPortServeRequest
 * itself, and reads the reply only when it was acknowledged. Drain asks until a reply comes back
 * empty.
 */
#include "agent/port/api_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "agent/log/activity_log.h"
#include "fake_clock.h"
#include "fake_file_streams.h"
#include "fake_registry.h"
#include "support/ipc_namespace.h"

namespace {

// The agent's side opened for real, and a client holding the same objects by name.
class ApiPortTest : public testing::Test {
 protected:
  void SetUp() override {
    registry.SetDword(kAgentSettingsKey, "log_yes", 0);
    // LogInit comes first so the "API open ok" entry written by ApiPortOpen is there to drain.
    LogInit(clock, files, registry);
    request = ApiPortOpen();
    ASSERT_NE(request, nullptr);
    block = platform::OpenSharedBlock(kApiPortBlockName, kApiPortBlockSize, false);
    requestAck = platform::OpenNamedEvent(kApiPortRequestAckEventName, false, false, false);
    signal = platform::OpenNamedEvent(kApiPortSignalEventName, true, false, false);
    signalAck = platform::OpenNamedEvent(kApiPortSignalAckEventName, true, true, false);
    ASSERT_TRUE(block && requestAck && signal && signalAck);
  }
  void TearDown() override {
    ApiPortClose();
    LogTerm();
  }

  // One served request; the reply, or "<no ack>".
  std::string Ask(uint32_t command, uint32_t capacity) {
    WriteBlockWord(block->data(), kApiPortCommandOffset, command);
    WriteBlockWord(block->data(), kApiPortCapacityOffset, capacity);
    request->Set();
    // The request event resets when taken, as RequestSetTwiceIsOneRequest shows; taking it here
    // stands in for the agent's own wait.
    if (!request->Wait(0)) return "<request lost>";
    ApiPortServeRequest();
    if (!requestAck->Wait(0)) return "<no ack>";
    return Reply();
  }
  std::string Reply() {
    // strnlen stops at kApiPortReplySize, so an area with no terminator, like the '#' fill below,
    // is read only to its end.
    const char* reply = reinterpret_cast<const char*>(block->data() + kApiPortReplyOffset);
    return std::string(reply, strnlen(reply, kApiPortReplySize));
  }
  std::string Drain(uint32_t capacity) {
    std::string all, piece;
    while (!(piece = Ask(kApiCommandReadLog, capacity)).empty()) all += piece;
    return all;
  }

  ScopedIpcNamespace ipcNamespace;
  platform::FakeClock clock;
  platform::FakeFileStreams files;
  platform::FakeRegistry registry;
  platform::Event* request = nullptr;
  std::unique_ptr<platform::SharedBlock> block;
  std::unique_ptr<platform::Event> requestAck, signal, signalAck;
};

TEST_F(ApiPortTest, OpeningLogsAndSignalsAtOnce) {
  EXPECT_TRUE(signal->Wait(0));
  EXPECT_FALSE(signalAck->Wait(0));
  EXPECT_EQ(Drain(500), "\n1970-01-01 00:00:00    0 API open ok");
}

TEST_F(ApiPortTest, RepliesWithinTheCapacity) {
  Drain(500);
  std::string text(2000, 'x');
  LogEvent(text.c_str());
  struct Case {
    uint32_t capacity;
    size_t length;
  } cases[] = {{1, 0}, {2, 1}, {500, 499}, {501, 499}, {4000000000u, 499}};
  for (const Case& c : cases) {
    // Reset first, so the wait after the read proves the signal rose again for the text still
    // waiting.
    signal->Reset();
    EXPECT_EQ(Ask(kApiCommandReadLog, c.capacity).size(), c.length) << c.capacity;
    EXPECT_TRUE(signal->Wait(0)) << "text still waits: " << c.capacity;
  }
  EXPECT_EQ(block->data()[kApiPortBlockSize - 1], 0) << "reply ends inside the block";
}

TEST_F(ApiPortTest, CapacityZeroWritesNothingAndMovesNothing) {
  Drain(500);
  LogEvent("abc");
  std::memset(block->data() + kApiPortReplyOffset, '#', kApiPortReplySize);
  // The area stays untouched, yet the request is acknowledged, or Ask would return "<no ack>".
  EXPECT_EQ(Ask(kApiCommandReadLog, 0), std::string(kApiPortReplySize, '#'));
  EXPECT_EQ(Drain(500), "abc");
}

TEST_F(ApiPortTest, OtherCommandsAreAcknowledgedAndChangeNothing) {
  Drain(500);
  LogEvent("kept");
  std::memcpy(block->data() + kApiPortReplyOffset, "old", 4);
  for (uint32_t command : {0u, 224u, 226u, 0xFFFFFFFFu}) EXPECT_EQ(Ask(command, 500), "old");
  EXPECT_EQ(Drain(500), "kept");
}

TEST_F(ApiPortTest, DeliversLongLogsInOrderWithoutLossOrRepetition) {
  Drain(500);
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    std::string text = "entry " + std::to_string(i) + ";";
    LogEvent(text.c_str());
    expected += text;
  }
  EXPECT_EQ(Drain(500), expected);
  // Nothing is left for a second drain: the first took every byte.
  EXPECT_EQ(Drain(37), "");
}

TEST_F(ApiPortTest, SignalAckIsResetOnlyWhenTheSignalRises) {
  Drain(500);
  // The client marks the signal taken; a new entry clears that mark only when it raises the signal
  // from reset.
  signalAck->Set();
  LogEvent("one");  // signal already set: the acknowledgement stays
  EXPECT_TRUE(signalAck->Wait(0));
  signal->Reset();
  LogEvent("two");
  EXPECT_TRUE(signal->Wait(0));
  EXPECT_FALSE(signalAck->Wait(0));
}

TEST_F(ApiPortTest, RequestSetTwiceIsOneRequest) {
  request->Set();
  request->Set();
  EXPECT_TRUE(request->Wait(0));
  EXPECT_FALSE(request->Wait(0));
}

TEST_F(ApiPortTest, ClientThatNeverTakesTheAckDoesNotHoldTheAgent) {
  WriteBlockWord(block->data(), kApiPortCommandOffset, kApiCommandReadLog);
  WriteBlockWord(block->data(), kApiPortCapacityOffset, 500);
  // The acknowledgement is never taken between serves, yet the second serve returns and the event
  // holds one set, not two.
  ApiPortServeRequest();
  ApiPortServeRequest();
  EXPECT_TRUE(requestAck->Wait(0));
  EXPECT_FALSE(requestAck->Wait(0));
}

TEST_F(ApiPortTest, ClosedPortSignalsNothing) {
  ApiPortClose();
  signal->Reset();
  // After ApiPortClose, entries are still logged but the signal stays down.
  LogEvent("after");
  EXPECT_FALSE(signal->Wait(0));
}

}  // namespace
