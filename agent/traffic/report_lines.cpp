#include "report_lines.h"

#include <cstdio>

#include "agent/traffic/name_escape.h"
#include "platform/code_page.h"

namespace {

char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

constexpr int64_t kGroupBase = 1000;
constexpr int kPeriodGroups = 5;
constexpr int kPeriodScale = 2;
constexpr int kTenSecondGroups = 3;
constexpr int kEnoughSessions = 5;
constexpr size_t kSessionListWidth = 58;

// Truncates toward zero, so every group keeps the sign of the value; no
// quotient by 1000 can overflow, not even of the smallest value.
int64_t DropGroups(int64_t value, int count) {
  for (int i = 0; i < count && value != 0; ++i) value /= kGroupBase;
  return value;
}

const char* UnitOf(int scale) { return scale == 1 ? "K" : scale == 2 ? "M" : ""; }

// The value formatted with a printf-style format of one directive.
std::string Printed(const char* format, int32_t value) {
  int length = std::snprintf(nullptr, 0, format, value);
  if (length < 0) return "";
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, value);
  return text;
}

const char* LabelOf(Period period) {
  switch (period) {
    case Period::kMonth:
      return "month : ";
    case Period::kWeek:
      return "week  : ";
    case Period::kDay:
      return "day   : ";
    case Period::kHour:
      return "hour  : ";
  }
  return "";
}

// The console takes the ANSI code page; text it cannot take is left out.
std::string Narrow(const std::u16string& wide) { return platform::WideToAnsi(wide).value_or(""); }

struct SessionList {
  std::u16string text;  // " user" for each session active within the idle limit
  int count = 0;
};

SessionList ListActiveSessions(const std::vector<platform::Session>& sessions, uint32_t idleLimit) {
  SessionList list;
  for (const platform::Session& session : sessions) {
    if (!IsActiveUser(session, idleLimit)) continue;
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

std::string CountText(int64_t value, int groups, int scale) {
  value = DropGroups(value, scale);
  const int printed = groups - scale;
  std::string text;
  bool leading = true;
  for (int i = 1; i <= printed; ++i) {
    auto group = static_cast<int32_t>(DropGroups(value, printed - i) % kGroupBase);
    int32_t magnitude = group < 0 ? -group : group;
    // "%3d" of a three-digit negative group is four wide: its minus takes the
    // blank before it, or, first in the field, the place of its highest digit.
    bool minusApart = leading && group <= -100;
    if (i > 1) text += !leading ? "," : minusApart ? "-" : " ";
    if (!leading)
      text += Printed("%03d", magnitude);
    else if (group == 0 && i < printed)
      text += "   ";
    else if (minusApart && i == 1)
      text += Printed("-%02d", magnitude % 100);
    else
      text += Printed("%3d", minusApart ? magnitude : group);
    if (group != 0) leading = false;
  }
  return text + UnitOf(scale);
}

std::string PeriodText(Period period, const PeriodColumns& columns) {
  std::string text = LabelOf(period);
  for (size_t column = 0; column < columns.size(); ++column) {
    if (column > 0) text += ' ';
    text += CountText(columns[column].sent, kPeriodGroups, kPeriodScale);
  }
  return text + "\n";
}

std::array<std::string, 2> HeaderLines() {
  return {"Disk traffic over network                          Quorvel 1.0.1\n",
          "DISK->NET--(current)---------(-1)---------(-2)---------(-3)---------(-4)\n"};
}

std::string OpenFilesText(const std::vector<platform::OpenFile>& files) {
  std::u16string list;
  for (const platform::OpenFile& file : files) {
    if (IsPipePath(file.path)) continue;
    list += u' ';
    AppendEscapedName(file.user, list);
    list += u' ';
    AppendEscapedName(file.path, list);
    list += u'\n';
  }
  return list.empty() ? "" : Narrow(list);
}

std::string SessionsText(const std::vector<platform::Session>& sessions) {
  SessionList list;
  // Widens the idle limit until the list settles or holds enough users.
  for (uint32_t idleLimit = 1; idleLimit <= kActiveIdleLimit; ++idleLimit) {
    size_t previousLength = list.text.size();
    list = ListActiveSessions(sessions, idleLimit);
    if (list.count == 0) return "";
    if (list.count >= kEnoughSessions || list.text.size() == previousLength) break;
  }
  list.text.resize(WholeEscapePrefix(list.text, kSessionListWidth));
  return Narrow(list.text);
}

std::string TenSecondText(int64_t sent, std::string_view users) {
  std::string text = "10sec : " + CountText(sent, kTenSecondGroups, 0);
  text += users;
  return text + "\n";
}

std::string ReadErrorText(int32_t number, platform::CounterRead result) {
  std::string text = Printed("Error: NetStatisticsGet=%d", number);
  if (result == platform::CounterRead::kServerStopped)
    text += " ..The Server service is not started";
  if (result == platform::CounterRead::kNotCounting) {
    text +=
        " ..Samba counts no bytes: set \"smbd profiling level = count\" in smb.conf and restart "
        "smbd";
  }
  return text + "\n";
}
