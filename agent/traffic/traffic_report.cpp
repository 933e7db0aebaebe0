#include "traffic_report.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/traffic/name_escape.h"
#include "common/string_convert.h"

namespace {

char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

constexpr int64_t kGroupBase = 1000;
constexpr int kColumns = kPeriodColumns;
constexpr int kPeriodGroups = 5;
constexpr int kPeriodScale = 2;
constexpr int kTenSecondGroups = 3;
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

}  // namespace

bool IsPipePath(std::u16string_view path) {
  constexpr std::u16string_view kPipePrefix = u"\\pipe\\";
  if (path.size() < kPipePrefix.size()) return false;
  for (size_t i = 0; i < kPipePrefix.size(); ++i)
    if (FoldAscii(path[i]) != kPipePrefix[i]) return false;
  return true;
}

void TrafficReport::WriteWide(const std::u16string& list) {
  HeapText text = ToMultiByte(list.c_str());
  if (text) console_.Write(text.get());
}

void TrafficReport::WriteCount(int64_t value, int groups, int scale) {
  value = DropGroups(value, scale);
  const int printed = groups - scale;
  bool leading = true;
  for (int i = 1; i <= printed; ++i) {
    auto group = static_cast<int32_t>(DropGroups(value, printed - i) % kGroupBase);
    int32_t magnitude = group < 0 ? -group : group;
    // "%3d" of a three-digit negative group is four wide: its minus takes the
    // blank before it, or, first in the field, the place of its highest digit.
    bool minusApart = leading && group <= -100;
    if (i > 1) console_.Write(!leading ? "," : minusApart ? "-" : " ");
    if (!leading)
      console_.WriteNumber("%03d", magnitude);
    else if (group == 0 && i < printed)
      console_.Write("   ");
    else if (minusApart && i == 1)
      console_.WriteNumber("-%02d", magnitude % 100);
    else
      console_.WriteNumber("%3d", minusApart ? magnitude : group);
    if (group != 0) leading = false;
  }
  console_.Write(UnitOf(scale));
}

void TrafficReport::PeriodLine(const char* label, Period period, int64_t now) {
  for (int column = 0; column < kColumns; ++column) {
    console_.Write(column == 0 ? label : " ");
    WriteCount(PeriodTotal(store_, period, now, column).sent, kPeriodGroups, kPeriodScale);
  }
  console_.Write("\n");
}

void TrafficReport::MonthLine(int64_t now) { PeriodLine("month : ", Period::kMonth, now); }

void TrafficReport::WeekLine(int64_t now) { PeriodLine("week  : ", Period::kWeek, now); }

void TrafficReport::DayLine(int64_t now) { PeriodLine("day   : ", Period::kDay, now); }

void TrafficReport::HourLine(int64_t now) { PeriodLine("hour  : ", Period::kHour, now); }

void TrafficReport::OpenFiles() {
  std::vector<platform::OpenFile> files;
  if (!server_.ListOpenFiles(&files)) return;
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
void TrafficReport::Sessions() {
  std::vector<platform::Session> sessions;
  if (!server_.ListSessions(&sessions)) return;
  SessionList list;
  // Widens the idle limit until the list settles or holds enough users.
  for (uint32_t idleLimit = 1; idleLimit <= kActiveIdleLimit; ++idleLimit) {
    size_t previousLength = list.text.size();
    list = ListActiveSessions(sessions, idleLimit);
    if (list.count == 0) return;
    if (list.count >= kEnoughSessions || list.text.size() == previousLength) break;
  }
  list.text.resize(WholeEscapePrefix(list.text, kSessionListWidth));
  WriteWide(list.text);
}

void TrafficReport::TenSecondLine(TrafficPair current, TrafficPair previous) {
  console_.Write("10sec : ");
  WriteCount((current - previous).sent, kTenSecondGroups, 0);
  // Listing costs the server work; nobody would see it without a reader.
  if (current != previous && console_.Attached()) Sessions();
  console_.Write("\n");
}

void TrafficReport::Full(int64_t now) {
  if (console_.Attached()) OpenFiles();
  console_.Write(kHeaderLine1);
  console_.Write(kHeaderLine2);
  MonthLine(now);
  WeekLine(now);
  DayLine(now);
  HourLine(now);
}
