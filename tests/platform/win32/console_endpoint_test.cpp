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

  std::unique_ptr<ConsoleStream> Open(uint32_t* error) { return platform::OpenConsole(".", error); }
  std::unique_ptr<ConsoleStream> OpenAttached() {
    uint32_t error = 0;
    std::unique_ptr<ConsoleStream> reader = Open(&error);
    EXPECT_TRUE(reader) << error;
    return reader;
  }

  std::string path_;
  std::string previous_;
};

TEST_F(ConsoleEndpointTest, WithoutReaderWriteGivesListening) {
  std::unique_ptr<ConsoleEndpoint> endpoint = platform::CreateConsoleEndpoint({});
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->Write("x", 1), platform::kConsoleListening);
}

TEST_F(ConsoleEndpointTest, AttachedReaderGetsTheBytes) {
  std::unique_ptr<ConsoleEndpoint> endpoint = platform::CreateConsoleEndpoint({});
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> reader = OpenAttached();
  ASSERT_TRUE(reader);
  EXPECT_EQ(endpoint->Write("", 0), 0u);
  ASSERT_EQ(endpoint->Write("hello\n", 6), 0u);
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
  uint32_t error = 0;
  EXPECT_FALSE(platform::OpenConsole(".", &error));
  EXPECT_EQ(error, platform::kConsolePipeBusy);
}

TEST_F(ConsoleEndpointTest, ReaderGoneGivesNoData) {
  std::unique_ptr<ConsoleEndpoint> endpoint = platform::CreateConsoleEndpoint({});
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> reader = OpenAttached();
  ASSERT_TRUE(reader);
  ASSERT_EQ(endpoint->Write("a", 1), 0u);
  reader.reset();
  EXPECT_EQ(endpoint->Write("b", 1), platform::kConsoleNoData);
}

TEST_F(ConsoleEndpointTest, DestroyingTheEndpointEndsTheStream) {
  std::unique_ptr<ConsoleEndpoint> endpoint = platform::CreateConsoleEndpoint({});
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> reader = OpenAttached();
  ASSERT_TRUE(reader);
  ASSERT_EQ(endpoint->Write("abc", 3), 0u);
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
  uint32_t code = 0;
  for (int write = 0; write < 64 && code == 0; ++write)
    code = endpoint->Write(chunk.data(), static_cast<uint32_t>(chunk.size()));
  EXPECT_EQ(code, platform::kConsoleNoData);
}

TEST_F(ConsoleEndpointTest, NameNobodyServesGivesFileNotFound) {
  uint32_t error = 0;
  EXPECT_FALSE(Open(&error));
  EXPECT_EQ(error, platform::kConsoleFileNotFound);
}

}  // namespace
