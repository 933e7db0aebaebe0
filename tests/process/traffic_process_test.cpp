// The real agent counting the traffic of a private smbd, shown by a real reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_process.h"
#include "support/child_process.h"
#include "support/private_smbd.h"
#include "support/request_socket.h"
#include "support/temp_directory.h"

namespace {

using namespace std::chrono_literals;

const char* kSettingsHeader = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvarden\\Quorvel\\agent]\n";
const std::string kNotStarted =
    "Error: NetStatisticsGet=2114 ..The Server service is not started\n";

constexpr int64_t kFileSize = 3'000'000;
// smbd counts SMB2 requests and responses: up to 2 KB per command more than
// the file's bytes. A get of the file and its session take far fewer than 64.
constexpr int64_t kTolerance = 2048 * 64;

struct TenSecondLine {
  int64_t figure = 0;
  bool negative = false;
  std::string rest;  // the session list, with its leading space
};

std::vector<TenSecondLine> TenSecondLines(const std::string& console) {
  std::vector<TenSecondLine> lines;
  static const std::regex line(R"(10sec : *(-?[0-9,]+)([^\n]*)\n)");
  for (std::sregex_iterator it(console.begin(), console.end(), line), end; it != end; ++it) {
    TenSecondLine parsed;
    for (char c : (*it)[1].str()) {
      if (c >= '0' && c <= '9') parsed.figure = parsed.figure * 10 + (c - '0');
      if (c == '-') parsed.negative = true;
    }
    parsed.rest = (*it)[2];
    lines.push_back(parsed);
  }
  return lines;
}

int64_t SumOfFigures(const std::vector<TenSecondLine>& lines, size_t from = 0) {
  int64_t sum = 0;
  for (size_t i = from; i < lines.size(); ++i) sum += lines[i].figure;
  return sum;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// "YYYY-MM-DD HH" to sent and received, from work.log.
std::map<std::string, std::pair<int64_t, int64_t>> HourRecords(const std::string& file) {
  std::map<std::string, std::pair<int64_t, int64_t>> records;
  std::string text = ReadFileBytes(file);
  static const std::regex record(R"((\d{4}-\d\d-\d\d \d\d)=(-?\d+) (-?\d+))");
  for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it)
    records[(*it)[1]] = {std::stoll((*it)[2]), std::stoll((*it)[3])};
  return records;
}

// "YYYY-MM-DD" to its integers, from RidiZorivoz.log.
std::map<std::string, std::vector<int64_t>> DayRecords(const std::string& file) {
  std::map<std::string, std::vector<int64_t>> records;
  std::string text = ReadFileBytes(file);
  static const std::regex record(R"((\d{4}-\d\d-\d\d)=([^\r\n]*))");
  static const std::regex number(R"(-?\d+)");
  for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it) {
    std::string values = (*it)[2];
    std::vector<int64_t>& slots = records[(*it)[1]];
    for (std::sregex_iterator n(values.begin(), values.end(), number); n != end; ++n)
      slots.push_back(std::stoll(n->str()));
  }
  return records;
}

// The byte counters as smbstatus -P prints them: the sums of the outbytes
// (sent) and inbytes (received) lines.
std::pair<int64_t, int64_t> PrintedCounters(const std::string& conf) {
  int status = -1;
  std::string text = RunAndCapture({"/usr/bin/env", "smbstatus", "-s", conf, "-P"}, &status);
  EXPECT_EQ(status, 0) << text;
  std::pair<int64_t, int64_t> sums;
  static const std::regex line(R"(_(in|out)bytes: *(\d+))");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    ((*it)[1] == "out" ? sums.first : sums.second) += std::stoll((*it)[2]);
  }
  return sums;
}

// Sets QUORVEL_CONSOLE_PORT for the readers this test starts.
class ConsolePortVariable {
 public:
  explicit ConsolePortVariable(int port) {
    setenv("QUORVEL_CONSOLE_PORT", std::to_string(port).c_str(), 1);
  }
  ~ConsolePortVariable() { unsetenv("QUORVEL_CONSOLE_PORT"); }
  ConsolePortVariable(const ConsolePortVariable&) = delete;
  ConsolePortVariable& operator=(const ConsolePortVariable&) = delete;
};

class TrafficProcess : public testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = PrivateSmbdUnavailable()) GTEST_SKIP() << *why;
  }

  // A reader attached to the agent; the agent answers it with a full report.
  std::unique_ptr<ChildProcess> AttachReader() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto reader = std::make_unique<ChildProcess>(
          std::vector<std::string>{QUORVEL_REMOTE_PATH, "."}, Input::kSocket,
          directory_.Path("console" + std::to_string(attempt)));
      if (reader->WaitForOutput("hour  : ", 15s)) return reader;
      // Started before the agent's console opened: it said so and ended.
      std::this_thread::sleep_for(200ms);
    }
    return nullptr;
  }

  // Until the condition holds for the reader's output; false after the timeout.
  template <typename Condition>
  static bool WaitFor(const ChildProcess& reader, Condition condition,
                      std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition(reader.Output())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  static int64_t HourTotalSent(const AgentProcess& agent) {
    int64_t total = 0;
    for (const auto& [key, value] : HourRecords(agent.FilePath("work.log"))) total += value.first;
    return total;
  }

  // Every hour record has the same figures in its day record's slot, none negative.
  static void ExpectDaySlotsMatchHours(const AgentProcess& agent) {
    auto hours = HourRecords(agent.FilePath("work.log"));
    auto days = DayRecords(agent.FilePath("RidiZorivoz.log"));
    EXPECT_FALSE(hours.empty());
    for (const auto& [key, value] : hours) {
      EXPECT_GE(value.first, 0) << key;
      EXPECT_GE(value.second, 0) << key;
      const std::vector<int64_t>& slots = days[key.substr(0, 10)];
      size_t hour = static_cast<size_t>(std::stoi(key.substr(11)));
      ASSERT_GT(slots.size(), 2 * hour + 1) << key;
      EXPECT_EQ(slots[2 * hour], value.first) << key;
      EXPECT_EQ(slots[2 * hour + 1], value.second) << key;
    }
    for (const auto& [key, slots] : days) {
      for (int64_t value : slots) EXPECT_GE(value, 0) << key;
    }
  }

  TempDirectory directory_;
};

TEST_F(TrafficProcess, CountsSambaTrafficAcrossAStopAndARestart) {
  ScopedRequestSocket place;
  PrivateSmbd smbd("count");
  ASSERT_TRUE(smbd.Start()) << "smbd did not answer; see its log in the temp directory";
  std::string file = smbd.SharePath() + "/file";
  WriteFileBytes(file, std::string(kFileSize, 'q'));
  chmod(file.c_str(), 0644);
  const std::vector<std::string> get = smbd.Client("get file /dev/null");

  AgentProcess agent(kSettingsHeader, {{"QUORVEL_SMB_CONF", smbd.Conf()}});
  ASSERT_TRUE(agent.WaitForNotification("READY=1"));
  ConsolePortVariable port(agent.consolePort());
  std::unique_ptr<ChildProcess> reader = AttachReader();
  ASSERT_TRUE(reader) << "no full report came to a reader";

  // 1. A get is counted: in the 10-second lines, the hour record and the day's slot.
  // The figures are read only after the first sample (the full report above).
  ASSERT_EQ(RunToEnd(get), 0) << "smbclient could not get the file";
  ASSERT_TRUE(WaitFor(
      *reader,
      [](const std::string& out) { return SumOfFigures(TenSecondLines(out)) >= kFileSize; }, 25s))
      << reader->Output();
  int64_t shown = SumOfFigures(TenSecondLines(reader->Output()));
  EXPECT_LE(shown, kFileSize + kTolerance) << reader->Output();
  int64_t stored = HourTotalSent(agent);
  EXPECT_GE(stored, kFileSize);
  EXPECT_LE(stored, kFileSize + kTolerance);
  ExpectDaySlotsMatchHours(agent);

  // 2. While a session is busy, the 10-second line names its user (the guest).
  {
    ChildProcess session(smbd.Client(""), Input::kSocket);
    ASSERT_TRUE(session.started());
    bool named = false;
    for (int attempt = 0; attempt < 3 && !named; ++attempt) {
      ASSERT_TRUE(session.Send("get file /dev/null\n")) << "the client ended";
      size_t before = TenSecondLines(reader->Output()).size();
      named = WaitFor(
          *reader,
          [before](const std::string& out) {
            std::vector<TenSecondLine> lines = TenSecondLines(out);
            for (size_t i = before; i < lines.size(); ++i) {
              if (lines[i].rest.find(" nobody") != std::string::npos) return true;
            }
            return false;
          },
          12s);
    }
    EXPECT_TRUE(named) << reader->Output();
  }

  // 3. smbd stopped: errors on the console, the history left as it is.
  smbd.Stop();
  ASSERT_TRUE(WaitFor(
      *reader, [](const std::string& out) { return Count(out, kNotStarted) >= 1; }, 15s))
      << reader->Output();
  std::string hours = ReadFileBytes(agent.FilePath("work.log"));
  std::string days = ReadFileBytes(agent.FilePath("RidiZorivoz.log"));
  size_t linesWhileStopped = TenSecondLines(reader->Output()).size();
  ASSERT_TRUE(WaitFor(
      *reader, [](const std::string& out) { return Count(out, kNotStarted) >= 2; }, 15s))
      << reader->Output();
  EXPECT_EQ(ReadFileBytes(agent.FilePath("work.log")), hours);
  EXPECT_EQ(ReadFileBytes(agent.FilePath("RidiZorivoz.log")), days);
  EXPECT_EQ(TenSecondLines(reader->Output()).size(), linesWhileStopped);
  int64_t beforeRestart = HourTotalSent(agent);

  // 4. smbd restarted: its counters begin at 0 again; the hour keeps what it
  // had and grows by the new traffic only.
  ASSERT_TRUE(smbd.Start()) << "smbd did not start again";
  ASSERT_TRUE(WaitFor(
      *reader,
      [linesWhileStopped](const std::string& out) {
        return TenSecondLines(out).size() > linesWhileStopped;
      },
      15s))
      << "no sample after the restart\n"
      << reader->Output();
  EXPECT_EQ(HourTotalSent(agent), beforeRestart) << "the counters' fall is not traffic";
  size_t linesAfterRestart = TenSecondLines(reader->Output()).size();
  ASSERT_EQ(RunToEnd(get), 0) << "smbclient could not get the file";
  ASSERT_TRUE(WaitFor(
      *reader,
      [linesAfterRestart](const std::string& out) {
        return SumOfFigures(TenSecondLines(out), linesAfterRestart) >= kFileSize;
      },
      25s))
      << reader->Output();
  EXPECT_LE(SumOfFigures(TenSecondLines(reader->Output()), linesAfterRestart),
            kFileSize + kTolerance);
  int64_t afterRestart = HourTotalSent(agent);
  EXPECT_GE(afterRestart - beforeRestart, kFileSize);
  EXPECT_LE(afterRestart - beforeRestart, kFileSize + kTolerance);
  ExpectDaySlotsMatchHours(agent);
  for (const TenSecondLine& line : TenSecondLines(reader->Output()))
    EXPECT_FALSE(line.negative) << reader->Output();
}

// A name made on the server's disk to forge a report line and colour the
// terminal. Samba gives clients a short name for it, by which one opens it.
TEST_F(TrafficProcess, HostileFileNameReachesTheReaderEscaped) {
  ScopedRequestSocket place;
  PrivateSmbd smbd("count");
  ASSERT_TRUE(smbd.Start()) << "smbd did not answer; see its log in the temp directory";
  const std::string hostile = "evil\n10sec : 999,999,999 root\x1b[31m";
  WriteFileBytes(smbd.SharePath() + "/" + hostile, "data");
  chmod((smbd.SharePath() + "/" + hostile).c_str(), 0644);
  // RunAndCapture takes a program's path: env finds the Samba tools.
  std::vector<std::string> list{"/usr/bin/env"};
  for (const std::string& argument : smbd.Client("ls")) list.push_back(argument);
  int status = -1;
  std::string listing = RunAndCapture(list, &status);
  ASSERT_EQ(status, 0) << listing;
  std::smatch shortName;
  ASSERT_TRUE(std::regex_search(listing, shortName, std::regex(R"(  ([A-Z0-9_]+~[A-Z0-9]+) )")))
      << listing;

  ChildProcess session(smbd.Client(""), Input::kSocket);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.Send("open " + shortName[1].str() + "\n")) << "the client ended";
  const std::vector<std::string> smbstatus{"/usr/bin/env", "smbstatus", "-s", smbd.Conf(), "-j"};
  bool open = false;
  for (int attempt = 0; attempt < 100 && !open; ++attempt) {
    open = RunAndCapture(smbstatus, &status).find("evil") != std::string::npos;
    if (!open) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(open) << "the client did not open " << shortName[1];

  AgentProcess agent(kSettingsHeader, {{"QUORVEL_SMB_CONF", smbd.Conf()}});
  ASSERT_TRUE(agent.WaitForNotification("READY=1"));
  ConsolePortVariable port(agent.consolePort());
  std::unique_ptr<ChildProcess> reader = AttachReader();
  ASSERT_TRUE(reader) << "no full report came to a reader";

  const std::string out = reader->Output();
  EXPECT_NE(
      out.find(" nobody " + smbd.SharePath() + "/evil\\x0a10sec : 999,999,999 root\\x1b[31m\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("\n10sec : 999,999,999"), std::string::npos) << "a forged line: " << out;
  auto unprintable = [](unsigned char byte) {
    return byte != '\n' && (byte < 0x20 || byte > 0x7E);
  };
  EXPECT_EQ(std::count_if(out.begin(), out.end(), unprintable), 0) << out;
}

// Many short connections come and go while the agent samples; each one's
// record is merged into the main smbd's when it ends, and a read overlapping
// that merge can come out low. The days hold exactly what Samba counted.
TEST_F(TrafficProcess, ChurnOfShortConnectionsIsCountedExactly) {
  ScopedRequestSocket place;
  PrivateSmbd smbd("count");
  ASSERT_TRUE(smbd.Start()) << "smbd did not answer; see its log in the temp directory";
  std::string file = smbd.SharePath() + "/file";
  WriteFileBytes(file, std::string(200'000, 'q'));
  chmod(file.c_str(), 0644);
  WriteFileBytes(directory_.Path("payload"), std::string(100'000, 'p'));
  const std::pair<int64_t, int64_t> before = PrintedCounters(smbd.Conf());

  AgentProcess agent(kSettingsHeader, {{"QUORVEL_SMB_CONF", smbd.Conf()}});
  ASSERT_TRUE(agent.WaitForNotification("READY=1"));
  ConsolePortVariable port(agent.consolePort());
  std::unique_ptr<ChildProcess> reader = AttachReader();
  ASSERT_TRUE(reader) << "no full report came to a reader";

  std::atomic<int> connections = 0;
  auto churn = [&](int client) {
    auto end = std::chrono::steady_clock::now() + 50s;
    for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
      std::string name = "put" + std::to_string(client) + "_" + std::to_string(n % 20);
      if (RunToEnd(smbd.Client("put " + directory_.Path("payload") + " " + name +
                               "; get file /dev/null")) == 0) {
        ++connections;
      }
    }
  };
  std::thread first(churn, 0), second(churn, 1);
  first.join();
  second.join();
  ASSERT_GT(connections, 20);

  // Workers publish about a second after their last request and are merged as they end.
  std::pair<int64_t, int64_t> after = PrintedCounters(smbd.Conf());
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::this_thread::sleep_for(1500ms);
    std::pair<int64_t, int64_t> again = PrintedCounters(smbd.Conf());
    if (again == after) break;
    after = again;
  }
  auto daySums = [&] {
    std::pair<int64_t, int64_t> sums;
    for (const auto& [key, slots] : DayRecords(agent.FilePath("RidiZorivoz.log"))) {
      for (size_t slot = 0; slot < slots.size(); ++slot) {
        (slot % 2 ? sums.second : sums.first) += slots[slot];
      }
    }
    return sums;
  };
  const std::pair<int64_t, int64_t> counted{after.first - before.first,
                                            after.second - before.second};
  EXPECT_GE(counted.second, connections * 100'000LL);
  auto deadline = std::chrono::steady_clock::now() + 25s;
  while (daySums() != counted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
  }
  // A later sample must not count anything again.
  size_t lines = TenSecondLines(reader->Output()).size();
  ASSERT_TRUE(WaitFor(
      *reader, [lines](const std::string& out) { return TenSecondLines(out).size() > lines; },
      15s));
  EXPECT_EQ(daySums(), counted) << connections << " connections; Samba counted " << counted.first
                                << " sent, " << counted.second << " received";
  ExpectDaySlotsMatchHours(agent);
  for (const TenSecondLine& line : TenSecondLines(reader->Output())) EXPECT_FALSE(line.negative);
  std::printf("churn: %d connections over %zu samples, %lld bytes sent, %lld received\n",
              connections.load(), TenSecondLines(reader->Output()).size() + 1,
              static_cast<long long>(counted.first), static_cast<long long>(counted.second));
}

// smbstatus -j as slow as on a server with ten thousand open files: the lists
// come from the last listing, and neither the samples nor the port wait for it.
class SlowListingProcess : public TrafficProcess {};

TEST_F(SlowListingProcess, SamplesStayTenSecondsApartAndThePortAnswers) {
  ScopedRequestSocket place;
  PrivateSmbd smbd("count");
  ASSERT_TRUE(smbd.Start()) << "smbd did not answer; see its log in the temp directory";
  std::string file = smbd.SharePath() + "/file";
  WriteFileBytes(file, std::string(100'000, 'q'));
  chmod(file.c_str(), 0644);

  // Samba's own programs, smbstatus 12 s slower when it lists.
  const std::string bin = directory_.Path("bin");
  const std::string listings = directory_.Path("listings");
  std::filesystem::create_directory(bin);
  chmod(bin.c_str(), 0755);
  WriteFileBytes(bin + "/testparm", "#!/bin/sh\nexec " + ProgramPath("testparm") + " \"$@\"\n");
  WriteFileBytes(bin + "/smbstatus", "#!/bin/sh\ncase \" $* \" in *\" -j \"*) echo run >> " +
                                         listings + "; sleep 12;; esac\nexec " +
                                         ProgramPath("smbstatus") + " \"$@\"\n");
  chmod((bin + "/testparm").c_str(), 0755);
  chmod((bin + "/smbstatus").c_str(), 0755);

  AgentProcess agent(kSettingsHeader,
                     {{"QUORVEL_SMB_CONF", smbd.Conf()}, {"QUORVEL_SAMBA_BIN", bin}});
  ASSERT_TRUE(agent.WaitForNotification("READY=1"));
  ConsolePortVariable port(agent.consolePort());
  ChildProcess session(smbd.Client(""), Input::kSocket);
  ASSERT_TRUE(session.started());
  std::unique_ptr<ChildProcess> reader = AttachReader();
  ASSERT_TRUE(reader) << "no full report came to a reader";

  // The log read through the request port all along, as a follower reads it.
  std::atomic<bool> reading = true;
  std::mutex portMutex;
  std::vector<int> portStatuses;
  std::thread portReads([&] {
    while (reading) {
      int status = -1;
      RunAndCapture({QUORVEL_PORT_READER_PATH, "--once"}, &status);
      {
        std::lock_guard lock(portMutex);
        portStatuses.push_back(status);
      }
      std::this_thread::sleep_for(1s);
    }
  });

  // When each 10-second line was complete, with traffic all along so that
  // each one lists the sessions.
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  bool named = false;
  auto end = std::chrono::steady_clock::now() + 65s;
  auto nextGet = std::chrono::steady_clock::now();
  size_t seen = TenSecondLines(reader->Output()).size();
  while (std::chrono::steady_clock::now() < end) {
    auto now = std::chrono::steady_clock::now();
    if (now >= nextGet) {
      session.Send("get file /dev/null\n");
      nextGet = now + 2s;
    }
    std::vector<TenSecondLine> lines = TenSecondLines(reader->Output());
    for (; seen < lines.size(); ++seen) {
      arrivals.push_back(now);
      named = named || lines[seen].rest.find(" nobody") != std::string::npos;
    }
    std::this_thread::sleep_for(50ms);
  }
  reading = false;
  portReads.join();

  ASSERT_GE(arrivals.size(), 5u) << reader->Output();
  for (size_t i = 1; i < arrivals.size(); ++i) {
    double gap = std::chrono::duration<double>(arrivals[i] - arrivals[i - 1]).count();
    EXPECT_GT(gap, 5) << "line " << i;
    EXPECT_LT(gap, 15) << "line " << i << ": the sample slipped";
  }
  EXPECT_TRUE(named) << "the slow listing never reached a line\n" << reader->Output();
  std::lock_guard lock(portMutex);
  EXPECT_GE(portStatuses.size(), 10u);
  for (size_t i = 0; i < portStatuses.size(); ++i) EXPECT_EQ(portStatuses[i], 0) << "read " << i;
  std::printf("slow listing: %zu lines, %zu port reads, %zu listings\n", arrivals.size(),
              portStatuses.size(), FileLines(listings).size());
}

}  // namespace
