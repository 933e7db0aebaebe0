/*
 * Runs RunRemote against a scripted fake platform and checks what it prints, returns and asks of
 * that platform. Script holds what the fake open and reads do, and records the host that was
 * opened and whether the reader waited. ScriptedPlatform wraps a Script in a RemotePlatform of two
 * lambdas. RunWith feeds typed text through a temporary input file and gathers out, err and the
 * status. The tables cover how the host is chosen, how bytes are shown, how refusals are reported
 * and the host name's length limit.
 */
#include "remote/remote_reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace {

// What the fake platform saw and does.
struct Script {
  std::optional<platform::ConsoleOpenError> openError;  // none: the open succeeds
  std::deque<std::string> reads;  // each one read; the stream ends after the last
  std::string openedHost;
  bool waited = false;
};

// Hands out the script's reads in order and returns nullopt once they are used up, after which the
// reader prints its stop lines. It also checks that each piece fits the limit the reader asked
// for.
class ScriptedStream final : public platform::ConsoleStream {
 public:
  explicit ScriptedStream(Script& script) : script_(script) {}
  std::optional<std::string> Read(size_t limit) override {
    if (script_.reads.empty()) return std::nullopt;
    std::string piece = script_.reads.front();
    script_.reads.pop_front();
    // EXPECT rather than ASSERT, so an oversized piece is still returned and the run goes on.
    EXPECT_LE(piece.size(), limit);
    return piece;
  }

 private:
  // The Script must outlive the stream; each Read pops from the very deque the test filled.
  Script& script_;
};

// The platform as the script has it.
RemotePlatform ScriptedPlatform(Script& script) {
  // Captures the script by reference and records the host before looking at openError, so a
  // refused open still shows which host was asked for.
  auto open = [&script](const char* host)
      -> platform::Result<std::unique_ptr<platform::ConsoleStream>, platform::ConsoleOpenError> {
    script.openedHost = host;
    if (script.openError) return *script.openError;
    return std::unique_ptr<platform::ConsoleStream>(std::make_unique<ScriptedStream>(script));
  };
  // The second member is the wait callback; waited tells whether the reader waited after the
  // stream ended.
  return {open, [&script] { script.waited = true; }};
}

struct RunResult {
  std::string out;
  std::string err;
  int status;
};

// Rewinds first because the writes left the position at the end, then appends 4096-byte chunks
// until fread returns 0.
std::string Contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  return text;
}

// The input file is written and then rewound, so RunRemote reads typed from its start. The argv
// pointers point into arguments, which lives across the call.
RunResult RunWith(Script& s, const std::vector<std::string>& arguments, const std::string& typed) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fwrite(typed.data(), 1, typed.size(), in);
  std::rewind(in);
  std::vector<const char*> argv{"QuorvelRemote"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  RunResult run;
  run.status =
      RunRemote(static_cast<int>(argv.size()), argv.data(), in, out, err, ScriptedPlatform(s));
  run.out = Contents(out);
  run.err = Contents(err);
  for (std::FILE* file : {in, out, err}) std::fclose(file);
  return run;
}

struct HostCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string typed;
  std::string host;
  bool prompted;
};

// With no argument the host comes from the typed line and the prompt is shown. An empty line or
// end of input gives "."; a tab, carriage return or byte above 127 ends the name, so
// "caf\xC3\xA9-x" gives "caf". With arguments the last one wins and nothing is prompted.
const HostCase kHostCases[] = {
    {"enter at once", {}, "\n", ".", true},
    {"typed name", {}, "server7\n", "server7", true},
    {"tab ends the name", {}, "server7\tmore text\n", "server7", true},
    {"leading blanks stay", {}, "  server7\n", "  server7", true},
    {"end of input before a line", {}, "", ".", true},
    {"bytes above 127 end the name", {}, "caf\xC3\xA9-x\n", "caf", true},
    {"carriage return ends the name", {}, "server7\r\n", "server7", true},
    {"last of two arguments", {"alpha", "beta"}, "", "beta", false},
    {"empty argument stays empty", {""}, "", "", false},
};

class RemoteHost : public testing::TestWithParam<HostCase> {};

TEST_P(RemoteHost, OpensThePipeOfTheChosenHost) {
  const HostCase& c = GetParam();
  Script s;
  // Every host case is refused with kNoAgent, so the run stops at the error line with code 2 and
  // never waits.
  s.openError = platform::ConsoleOpenError{platform::ConsoleRefusal::kNoAgent};
  RunResult run = RunWith(s, c.arguments, c.typed);
  EXPECT_EQ(s.openedHost, c.host);
  std::string path = "\\\\" + c.host + "\\pipe\\ridiZorivoz_read_console";
  EXPECT_EQ(run.out, "error: Host not ready : " + path + " 2\n");
  // A refused open still returns status 0.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, c.prompted ? std::string(kRemoteBanner) + kRemotePrompt : "");
  EXPECT_FALSE(s.waited);
}

INSTANTIATE_TEST_SUITE_P(Table, RemoteHost, testing::ValuesIn(kHostCases), CaseName());

TEST(RemoteReader, CopiesEveryByteUnchangedThenWaits) {
  Script s;
  // Holds an empty piece, a line split over two reads, and percent signs and backslashes; all come
  // out byte for byte, followed by the two stop lines.
  s.reads = {"\n", "Files open: 100% of C:\\x %d %s\n", "", "part", "ial line\n"};
  RunResult run = RunWith(s, {"."}, "");
  EXPECT_EQ(run.out,
            "\nFiles open: 100% of C:\\x %d %s\npartial line\n"
            "The host agent stopped.\nCtrl-C to exit.\n");
  EXPECT_TRUE(s.waited);
}

// shown is what appears before the stop lines. A control byte other than newline appears as \x and
// two lowercase hex digits (ESC as \x1b, NUL as \x00), also when it is split across reads.
struct FilterCase {
  const char* name;
  std::deque<std::string> reads;
  std::string shown;
};

// Bytes alike in every ANSI code page.
const FilterCase kFilterCases[] = {
    {"text and newlines pass", {"10sec :           7 a\n", "\n"}, "10sec :           7 a\n\n"},
    {"terminal commands are shown, not run",
     {"\x1b[31mred\x1b]0;owned\x07\x1b[2J"},
     "\\x1b[31mred\\x1b]0;owned\\x07\\x1b[2J"},
    {"other controls", {std::string("a\rb\tc\x7f\0d\x01", 9)}, "a\\x0db\\x09c\\x7f\\x00d\\x01"},
    {"the agent's own escapes pass as text", {"a\\x1b \\\\ C:\\x"}, "a\\x1b \\\\ C:\\x"},
    {"controls at the edges of reads", {"\x1b", "[1m", "\x7f"}, "\\x1b[1m\\x7f"},
};

class RemoteFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(RemoteFilter, PassesOnlyPrintableTextAndNewlines) {
  Script s;
  s.reads = GetParam().reads;
  RunResult run = RunWith(s, {"."}, "");
  EXPECT_EQ(run.out, GetParam().shown + "The host agent stopped.\nCtrl-C to exit.\n");
}

INSTANTIATE_TEST_SUITE_P(Table, RemoteFilter, testing::ValuesIn(kFilterCases), CaseName());

// The numbers Windows gives for its pipes, whichever platform refused.
TEST(RemoteReader, RefusalIsReportedWithItsCode) {
  using platform::ConsoleRefusal;
  // With code 0 each kind prints its own number: kNoAgent 2, kNotAdmitted 5, kUnreachable 53,
  // kBusy 231. A nonzero code is printed as it is, even over the kind's number, so {kNoAgent, 67}
  // prints 67.
  struct Case {
    platform::ConsoleOpenError error;
    const char* number;
  };
  for (const Case& c :
       {Case{{ConsoleRefusal::kNoAgent, 0}, "2"}, Case{{ConsoleRefusal::kNotAdmitted, 0}, "5"},
        Case{{ConsoleRefusal::kUnreachable, 0}, "53"}, Case{{ConsoleRefusal::kBusy, 0}, "231"},
        Case{{ConsoleRefusal::kBusy, 231}, "231"}, Case{{ConsoleRefusal::kOther, 1326}, "1326"},
        Case{{ConsoleRefusal::kNoAgent, 67}, "67"}}) {
    Script s;
    s.openError = c.error;
    RunResult run = RunWith(s, {"."}, "");
    EXPECT_EQ(run.out,
              std::string("error: Host not ready : \\\\.\\pipe\\ridiZorivoz_read_console ") +
                  c.number + "\n");
  }
}

TEST(RemoteReader, HostNameTooLongForThePipePathIsRefused) {
  Script s;
  s.openError = platform::ConsoleOpenError{platform::ConsoleRefusal::kNoAgent};
  // 487 bytes is the longest host that still reaches open.
  std::string longest(487, 'h');
  RunWith(s, {longest}, "");
  EXPECT_EQ(s.openedHost, longest);

  // A fresh script, so openedHost starts empty; at 488 bytes the name is refused before open and
  // the message gives both lengths.
  Script refused;
  RunResult run = RunWith(refused, {longest + "h"}, "");
  EXPECT_EQ(refused.openedHost, "") << "nothing was opened";
  EXPECT_EQ(run.out, "error: Host name too long : 488 bytes, at most 487\n");
  EXPECT_EQ(run.status, 0);
}

TEST(RemoteReader, TypedLineIsReadUpTo499Bytes) {
  Script s;
  // 600 bytes are typed but 499 are reported, so the typed line is cut at 499 bytes before its
  // length is checked.
  RunResult run = RunWith(s, {}, std::string(600, 'x') + "\n");
  EXPECT_EQ(run.out, "error: Host name too long : 499 bytes, at most 487\n");
}

}  // namespace
