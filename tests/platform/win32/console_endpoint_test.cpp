#include "platform/console_endpoint.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "agent/console/console.h"
#include "fake_clock.h"
#include "support/log_text.h"

namespace {

using platform::ConsoleEndpoint;
using platform::ConsoleStream;

constexpr const char* kVariable = "QUORVEL_CONSOLE_PIPE";

// The endpoint, or null with the reason in `error`.
std::unique_ptr<ConsoleEndpoint> Make(std::string* error = nullptr) {
  platform::Result<std::unique_ptr<ConsoleEndpoint>> made = platform::CreateConsoleEndpoint({});
  if (made) return *std::move(made);
  if (error) *error = made.error().reason;
  return nullptr;
}

// An instance of the pipe name made as another program would make it, with
// the agent's former parameters; invalid when refused.
HANDLE OtherInstance(const std::string& path, DWORD instances) {
  return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, instances, 65536, 65536,
                          3000, nullptr);
}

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

  std::unique_ptr<ConsoleStream> OpenAttached() {
    auto opened = platform::OpenConsole(".");
    if (!opened) {
      ADD_FAILURE() << opened.error().systemStatus;
      return nullptr;
    }
    return *std::move(opened);
  }

  std::string path_;
  std::string previous_;
};

TEST_F(ConsoleEndpointTest, WithoutReaderWriteGivesListening) {
  std::unique_ptr<ConsoleEndpoint> endpoint = Make();
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->Write("x", 1), platform::ConsoleWrite::kNoReader);
}

TEST_F(ConsoleEndpointTest, AttachedReaderGetsTheBytes) {
  std::unique_ptr<ConsoleEndpoint> endpoint = Make();
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> reader = OpenAttached();
  ASSERT_TRUE(reader);
  EXPECT_EQ(endpoint->Write("", 0), platform::ConsoleWrite::kWritten);
  ASSERT_EQ(endpoint->Write("hello\n", 6), platform::ConsoleWrite::kWritten);
  EXPECT_EQ(reader->Read(16), "hello\n");
}

TEST_F(ConsoleEndpointTest, SecondReaderIsBusy) {
  std::unique_ptr<ConsoleEndpoint> endpoint = Make();
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> first = OpenAttached();
  ASSERT_TRUE(first);
  auto second = platform::OpenConsole(".");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().reason, platform::ConsoleRefusal::kBusy);
  EXPECT_EQ(second.error().systemStatus, 231u) << "ERROR_PIPE_BUSY";
}

TEST_F(ConsoleEndpointTest, ReaderGoneGivesNoData) {
  std::unique_ptr<ConsoleEndpoint> endpoint = Make();
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> reader = OpenAttached();
  ASSERT_TRUE(reader);
  ASSERT_EQ(endpoint->Write("a", 1), platform::ConsoleWrite::kWritten);
  reader.reset();
  EXPECT_EQ(endpoint->Write("b", 1), platform::ConsoleWrite::kReaderGone);
}

TEST_F(ConsoleEndpointTest, DestroyingTheEndpointEndsTheStream) {
  std::unique_ptr<ConsoleEndpoint> endpoint = Make();
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> reader = OpenAttached();
  ASSERT_TRUE(reader);
  ASSERT_EQ(endpoint->Write("abc", 3), platform::ConsoleWrite::kWritten);
  endpoint.reset();
  // Bytes still queued may come first; then the stream ends.
  bool ended = false;
  for (int read = 0; read < 4 && !ended; ++read) ended = !reader->Read(16);
  EXPECT_TRUE(ended);
}

TEST_F(ConsoleEndpointTest, ReaderThatDoesNotReadTimesOut) {
  std::unique_ptr<ConsoleEndpoint> endpoint = Make();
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
  auto opened = platform::OpenConsole(".");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().reason, platform::ConsoleRefusal::kNoAgent);
  EXPECT_EQ(opened.error().systemStatus, 2u) << "ERROR_FILE_NOT_FOUND";
}

// A name another program serves is refused, not shared: readers could reach
// either server.
TEST_F(ConsoleEndpointTest, NameServedElsewhereIsRefused) {
  for (DWORD instances : {DWORD{1}, DWORD{10}, DWORD{PIPE_UNLIMITED_INSTANCES}}) {
    SCOPED_TRACE(instances);
    HANDLE other = OtherInstance(path_, instances);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
    std::string error;
    EXPECT_FALSE(Make(&error));
    EXPECT_EQ(error, "CreateNamedPipe error");
    CloseHandle(other);
  }
  EXPECT_TRUE(Make()) << "once the name is free";
}

TEST_F(ConsoleEndpointTest, SecondEndpointIsRefused) {
  std::unique_ptr<ConsoleEndpoint> first = Make();
  ASSERT_TRUE(first);
  std::string error;
  EXPECT_FALSE(Make(&error));
  EXPECT_EQ(error, "CreateNamedPipe error");
}

TEST_F(ConsoleEndpointTest, NobodyAddsAnInstanceToTheName) {
  std::unique_ptr<ConsoleEndpoint> endpoint = Make();
  ASSERT_TRUE(endpoint);
  for (DWORD instances : {DWORD{1}, DWORD{10}, DWORD{PIPE_UNLIMITED_INSTANCES}}) {
    SCOPED_TRACE(instances);
    HANDLE other = OtherInstance(path_, instances);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }
}

// Readers come and go on the one instance: made anew after each, the name
// would be free for a moment for another program to take.
TEST_F(ConsoleEndpointTest, FiftyReadersComeAndGoWithTheNameKept) {
  platform::FakeClock clock;
  FakeLog log{clock};
  Console console{log.log, clock, {}};
  console.Open();
  for (int reader = 0; reader < 50; ++reader) {
    SCOPED_TRACE(reader);
    std::unique_ptr<ConsoleStream> stream = OpenAttached();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(console.Probe());
    ASSERT_EQ(console.Write("report"), Console::WriteResult::kWritten);
    std::string text;
    while (text.size() < 7) {
      std::optional<std::string> bytes = stream->Read(16);
      if (!bytes) break;
      text += *bytes;
    }
    ASSERT_EQ(text, "\nreport");
    stream.reset();
    ASSERT_EQ(console.Write("after"), Console::WriteResult::kNotWritten);
    ASSERT_FALSE(console.Attached());
    HANDLE other = OtherInstance(path_, PIPE_UNLIMITED_INSTANCES);
    ASSERT_EQ(other, INVALID_HANDLE_VALUE) << "another program took the name";
  }
  console.Close();
  EXPECT_TRUE(Make()) << "the name is free once the console is closed";
}

// A reader that stopped reading is dropped and the next one attaches.
TEST_F(ConsoleEndpointTest, ReaderAfterOneThatTimedOutAttaches) {
  std::unique_ptr<ConsoleEndpoint> endpoint = Make();
  ASSERT_TRUE(endpoint);
  std::unique_ptr<ConsoleStream> idle = OpenAttached();
  ASSERT_TRUE(idle);
  const std::string chunk(4096, 'x');
  platform::ConsoleWrite code = platform::ConsoleWrite::kWritten;
  for (int write = 0; write < 64 && code == platform::ConsoleWrite::kWritten; ++write)
    code = endpoint->Write(chunk.data(), static_cast<uint32_t>(chunk.size()));
  ASSERT_EQ(code, platform::ConsoleWrite::kReaderGone);
  EXPECT_EQ(endpoint->Write("x", 1), platform::ConsoleWrite::kNoReader);
  std::unique_ptr<ConsoleStream> next = OpenAttached();
  ASSERT_TRUE(next);
  ASSERT_EQ(endpoint->Write("next", 4), platform::ConsoleWrite::kWritten);
  EXPECT_EQ(next->Read(8), "next");
}

}  // namespace
