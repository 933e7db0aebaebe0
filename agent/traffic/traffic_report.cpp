#include "traffic_report.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/console/console_pipe.h"
#include "agent/service/agent_state.h"
#include "agent/traffic/join_halves.h"
#include "agent/traffic/name_escape.h"
#include "agent/traffic/traffic_store.h"
#include "common/string_convert.h"

namespace {

constexpr int64_t kGroupBase = 1000;
constexpr int kColumns = 5;
constexpr int kPeriodGroups = 5;
constexpr int kPeriodScale = 2;
constexpr int kTenSecondGroups = 3;
constexpr int64_t kWeekSeconds = 604800;
constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kHourSeconds = 3600;
constexpr uint32_t kLongestIdleLimit = 10;
constexpr int kEnoughSessions = 5;
constexpr size_t kSessionListWidth = 58;

constexpr const char* kHeaderLine1 =
    "Disk traffic over network                          Quorvel 1.0.1\n";
constexpr const char* kHeaderLine2 =
    "DISK->NET--(current)---------(-1)---------(-2)---------(-3)---------(-4)\n";

// Truncates toward zero, so every group keeps the sign of the value; no
// quotient by 1000 can overflow, not even of the smallest value.
int64_t DropGroups(int64_t value, int count) {
  for (int i = 0; i < count && value != 0; ++i) value /= kGroupBase;
  return value;
}

const char* UnitOf(int scale) { return scale == 1 ? "K" : scale == 2 ? "M" : ""; }

template <typename SentOfColumn>
void WritePeriodLine(const char* label, SentOfColumn sentOfColumn) {
  for (int column = 0; column < kColumns; ++column) {
    ConsoleWrite(column == 0 ? label : " ");
    ConsoleWriteCount(sentOfColumn(column), kPeriodGroups, kPeriodScale);
  }
  ConsoleWrite("\n");
}

char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool IsPipePath(const std::u16string& path) {
  constexpr std::u16string_view kPipePrefix = u"\\pipe\\";
  if (path.size() < kPipePrefix.size()) return false;
  for (size_t i = 0; i < kPipePrefix.size(); ++i)
    if (FoldAscii(path[i]) != kPipePrefix[i]) return false;
  return true;
}

void WriteWide(const std::u16string& list) {
  HeapText text = ToMultiByte(list.c_str());
  if (text) ConsoleWrite(text.get());
}

struct SessionList {
  std::u16string text;  // " user" for each session active within the idle limit
  int count = 0;
};

SessionList ListActiveSessions(const std::vector<platform::Session>& sessions, uint32_t idleLimit) {
  SessionList list;
  for (const platform::Session& session : sessions) {
    if (session.idleSeconds > idleLimit || session.user.empty()) continue;
    list.text += u' ';
    AppendEscapedName(session.user, list.text);
    ++list.count;
  }
  return list;
}

int64_t BytesSent(const platform::STAT_SERVER_0& statistics) {
  return JoinHalves(statistics.sts0_bytessent_low, statistics.sts0_bytessent_high);
}

int64_t BytesReceived(const platform::STAT_SERVER_0& statistics) {
  return JoinHalves(statistics.sts0_bytesrcvd_low, statistics.sts0_bytesrcvd_high);
}

}  // namespace

void ConsoleWriteCount(int64_t value, int groups, int scale) {
  value = DropGroups(value, scale);
  const int printed = groups - scale;
  bool leading = true;
  for (int i = 1; i <= printed; ++i) {
    auto group = static_cast<int32_t>(DropGroups(value, printed - i) % kGroupBase);
    int32_t magnitude = group < 0 ? -group : group;
    // "%3d" of a three-digit negative group is four wide: its minus takes the
    // blank before it, or, first in the field, the place of its highest digit.
    bool minusApart = leading && group <= -100;
    if (i > 1) ConsoleWrite(!leading ? "," : minusApart ? "-" : " ");
    if (!leading)
      ConsoleWriteNumber("%03d", magnitude);
    else if (group == 0 && i < printed)
      ConsoleWrite("   ");
    else if (minusApart && i == 1)
      ConsoleWriteNumber("-%02d", magnitude % 100);
    else
      ConsoleWriteNumber("%3d", minusApart ? magnitude : group);
    if (group != 0) leading = false;
  }
  ConsoleWrite(UnitOf(scale));
}

void ReportMonthLine(int64_t now) {
  const TrafficStore& store = TheAgentState().store;
  platform::LocalTime local = store.clock->ToLocalTime(now);
  const int monthsSinceYearZero = local.year * 12 + local.month - 1;
  WritePeriodLine("month : ", [&](int column) {
    int months = monthsSinceYearZero - column;
    return SumMonth(store, months / 12, months % 12 + 1).sent;
  });
}

void ReportWeekLine(int64_t now) {
  const TrafficStore& store = TheAgentState().store;
  WritePeriodLine("week  : ",
                  [&](int column) { return SumWeek(store, now - column * kWeekSeconds).sent; });
}

void ReportDayLine(int64_t now) {
  const TrafficStore& store = TheAgentState().store;
  WritePeriodLine("day   : ", [&](int column) {
    return SumDay(store, kDaySection, FormatDayKey(store, now - column * kDaySeconds)).sent;
  });
}

void ReportHourLine(int64_t now) {
  const TrafficStore& store = TheAgentState().store;
  WritePeriodLine("hour  : ", [&](int column) {
    return ReadHourRecord(store, kHourSection, FormatHourKey(store, now - column * kHourSeconds))
        .sent;
  });
}

void ReportOpenFiles() {
  platform::FileServer* server = TheAgentState().fileServer;
  std::vector<platform::OpenFile> files;
  if (!server || !server->ListOpenFiles(&files)) return;
  std::u16string list;
  for (const platform::OpenFile& file : files) {
    if (IsPipePath(file.path)) continue;
    list += u' ';
    AppendEscapedName(file.user, list);
    list += u' ';
    AppendEscapedName(file.path, list);
    list += u'\n';
  }
  if (!list.empty()) WriteWide(list);
}

// One listing, so every pass sees the same sessions.
void ReportSessions() {
  platform::FileServer* server = TheAgentState().fileServer;
  std::vector<platform::Session> sessions;
  if (!server || !server->ListSessions(&sessions)) return;
  SessionList list;
  // Widens the idle limit until the list settles or holds enough users.
  for (uint32_t idleLimit = 1; idleLimit <= kLongestIdleLimit; ++idleLimit) {
    size_t previousLength = list.text.size();
    list = ListActiveSessions(sessions, idleLimit);
    if (list.count == 0) return;
    if (list.count >= kEnoughSessions || list.text.size() == previousLength) break;
  }
  list.text.resize(WholeEscapePrefix(list.text, kSessionListWidth));
  WriteWide(list.text);
}

void WriteTenSecondLine(const platform::STAT_SERVER_0& current, platform::STAT_SERVER_0& previous,
                        bool first) {
  if (!first) {
    bool changed = BytesSent(current) != BytesSent(previous) ||
                   BytesReceived(current) != BytesReceived(previous);
    // The counters wrap modulo 2^64; unsigned subtraction keeps that defined.
    auto sent = static_cast<int64_t>(static_cast<uint64_t>(BytesSent(current)) -
                                     static_cast<uint64_t>(BytesSent(previous)));
    ConsoleWrite("10sec : ");
    ConsoleWriteCount(sent, kTenSecondGroups, 0);
    if (changed) ReportSessions();
    ConsoleWrite("\n");
  }
  previous = current;
}

void ReportFull(int64_t now) {
  ReportOpenFiles();
  ConsoleWrite(kHeaderLine1);
  ConsoleWrite(kHeaderLine2);
  ReportMonthLine(now);
  ReportWeekLine(now);
  ReportDayLine(now);
  ReportHourLine(now);
}
