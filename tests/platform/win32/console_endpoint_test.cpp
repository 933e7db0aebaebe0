#include "platform/console_endpoint.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using platform::ConsoleEndpoint;
using platform::ConsoleStream;

constexpr const char* kVariable = "QUORVEL_CONSOLE_PIPE";

// Each test serves a pipe name of its own, so a running agent is not disturbed.
class ConsoleEndpointTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* before = std::getenv(kVariable);
    previous_ = before ? before : "";
    static int counter = 0;
    path_ = "\\\\.\\pipe\\quorvel-console-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    _putenv_s(kVariable, path_.c_str());
  }
  void TearDown() override { _putenv_s(kVariable, previous_.c_str()); }

  std::unique_ptr<ConsoleStream> Open(platform::ConsoleOpenError* error) {
    return platform::OpenConsole(".", error);
  }
  std::unique_ptr<ConsoleStream> OpenAttached() {
    platform::ConsoleOpenError error;
    std::unique_ptr<ConsoleStream> reader = Open(&error);
    EXPECT_TRUE(reader) << error.systemStatus;
    return reader;
  }

  std::string path_;
  std::string previous_;
};

TEST_F(ConsoleEndpointTest, WithoutReaderWriteGivesListening) {
  std::unique_ptr<ConsoleEndpoint> endpoint = platform::CreateConsoleEndpoint({});
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->Write("x", 1), platform::ConsoleWrite::kNoReader);
}

TEST_F(ConsoleEndpointTest, AttachedReaderGetsTheBytes) {
  std::unique_ptr<ConsoleEndpoint> endpoint = platform::CreateConsoleEndpoint({});
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> reader = OpenAttached();
  ASSERT_TRUE(reader);
  EXPECT_EQ(endpoint->Write("", 0), platform::ConsoleWrite::kWritten);
  ASSERT_EQ(endpoint->Write("hello\n", 6), platform::ConsoleWrite::kWritten);
  char buffer[16] = {};
  uint32_t received = 0;
  ASSERT_TRUE(reader->Read(buffer, sizeof buffer, &received));
  EXPECT_EQ(std::string(buffer, received), "hello\n");
}

TEST_F(ConsoleEndpointTest, SecondReaderIsBusy) {
  std::unique_ptr<ConsoleEndpoint> endpoint = platform::CreateConsoleEndpoint({});
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> first = OpenAttached();
  ASSERT_TRUE(first);
  platform::ConsoleOpenError error;
  EXPECT_FALSE(platform::OpenConsole(".", &error));
  EXPECT_EQ(error.reason, platform::ConsoleRefusal::kBusy);
  EXPECT_EQ(error.systemStatus, 231u) << "ERROR_PIPE_BUSY";
}

TEST_F(ConsoleEndpointTest, ReaderGoneGivesNoData) {
  std::unique_ptr<ConsoleEndpoint> endpoint = platform::CreateConsoleEndpoint({});
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> reader = OpenAttached();
  ASSERT_TRUE(reader);
  ASSERT_EQ(endpoint->Write("a", 1), platform::ConsoleWrite::kWritten);
  reader.reset();
  EXPECT_EQ(endpoint->Write("b", 1), platform::ConsoleWrite::kReaderGone);
}

TEST_F(ConsoleEndpointTest, DestroyingTheEndpointEndsTheStream) {
  std::unique_ptr<ConsoleEndpoint> endpoint = platform::CreateConsoleEndpoint({});
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> reader = OpenAttached();
  ASSERT_TRUE(reader);
  ASSERT_EQ(endpoint->Write("abc", 3), platform::ConsoleWrite::kWritten);
  endpoint.reset();
  // Bytes still queued may come first; then the stream ends.
  char buffer[16];
  uint32_t received = 0;
  bool ended = false;
  for (int read = 0; read < 4 && !ended; ++read)
    ended = !reader->Read(buffer, sizeof buffer, &received);
  EXPECT_TRUE(ended);
}

TEST_F(ConsoleEndpointTest, ReaderThatDoesNotReadTimesOut) {
  std::unique_ptr<ConsoleEndpoint> endpoint = platform::CreateConsoleEndpoint({});
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> reader = OpenAttached();
  ASSERT_TRUE(reader);
  // Four times the pipe's buffer: some write must wait for the reader.
  const std::string chunk(4096, 'x');
  platform::ConsoleWrite code = platform::ConsoleWrite::kWritten;
  for (int write = 0; write < 64 && code == platform::ConsoleWrite::kWritten; ++write)
    code = endpoint->Write(chunk.data(), static_cast<uint32_t>(chunk.size()));
  EXPECT_EQ(code, platform::ConsoleWrite::kReaderGone);
}

TEST_F(ConsoleEndpointTest, NameNobodyServesGivesFileNotFound) {
  platform::ConsoleOpenError error;
  EXPECT_FALSE(Open(&error));
  EXPECT_EQ(error.reason, platform::ConsoleRefusal::kNoAgent);
  EXPECT_EQ(error.systemStatus, 2u) << "ERROR_FILE_NOT_FOUND";
}

}  // namespace
