#include "traffic_page.h"

#include <cstdio>
#include <memory>

#include "agent/metrics/byte_units.h"
#include "agent/metrics/date_range.h"
#include "agent/metrics/html_text.h"
#include "agent/metrics/peer_section.h"
#include "agent/metrics/traffic_history.h"
#include "agent/metrics/traffic_page_assets.h"
#include "common/civil_date.h"

namespace {

// A CSP hash source of a SHA-256 given in hex: 'sha256-' and its 32 bytes in base64.
std::string HashSource(std::string_view hex) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  std::string text = "'sha256-";
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    text += kDigits[group >> 18 & 63];
    text += kDigits[group >> 12 & 63];
    text += i + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return text + "'";
}

std::string LocalText(const platform::LocalTime& local) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month,
                local.day, local.hour, local.minute, local.second);
  return text;
}

void AppendStatus(std::string& out, const SampleFigures& figures, platform::Clock& clock) {
  if (figures.up) {
    out += "<p>The last counter read succeeded at " +
           LocalText(clock.ToLocalTime(figures.sampleTime)) + ".</p>";
  } else if (figures.sampled) {
    out += "<p class=\"down\">The last counter read failed; the last that succeeded was at " +
           LocalText(clock.ToLocalTime(figures.sampleTime)) + ".</p>";
  } else {
    out += "<p class=\"down\">No counter read has succeeded yet.</p>";
  }
}

void AppendRow(std::string& out, const char* name, const std::string& sent,
               const std::string& received) {
  out += std::string("<tr><th scope=\"row\">") + name + "</th><td>" + sent + "</td><td>" +
         received + "</td></tr>";
}

void AppendNow(std::string& out, const SampleFigures& figures) {
  out += "<h2>Now</h2>";
  if (!figures.sampled) {
    out += "<p>No figures yet.</p>";
    return;
  }
  static constexpr const char* kNames[kPeriodCount] = {"This hour", "Today", "This week",
                                                       "This month"};
  out +=
      "<table><thead><tr><th scope=\"col\">Period</th><th scope=\"col\">Sent</th>"
      "<th scope=\"col\">Received</th></tr></thead><tbody>";
  for (int period = 0; period < kPeriodCount; ++period) {
    TrafficPair current = figures.periods[period][0];
    AppendRow(out, kNames[period], ByteUnitsText(current.sent), ByteUnitsText(current.received));
  }
  if (figures.lastTenSeconds) {
    AppendRow(out, "Last 10 seconds", ByteUnitsText(figures.lastTenSeconds->sent / 10) + "/s",
              ByteUnitsText(figures.lastTenSeconds->received / 10) + "/s");
  }
  out += "</tbody></table>";
}

void AddDay(PeerDay& sum, const PeerDay& day) {
  for (const auto& [name, traffic] : day.users) AddToTable(sum.users, name, traffic);
  for (const auto& [name, traffic] : day.clients) AddToTable(sum.clients, name, traffic);
}

constexpr const char* kLinks =
    "<h2>For programs</h2><ul>"
    "<li><a href=\"/metrics\">/metrics</a>: the figures for Prometheus</li>"
    "<li><a href=\"/api/report\">/api/report</a>: the report as JSON</li>"
    "<li><a href=\"/api/days\">/api/days</a>?from=YYYY-MM-DD&amp;to=YYYY-MM-DD: "
    "hourly traffic of each day as JSON</li>"
    "<li><a href=\"/api/users\">/api/users</a>?from=YYYY-MM-DD&amp;to=YYYY-MM-DD: "
    "traffic per user (&amp;by=client: per client) as JSON</li></ul>";

}  // namespace

TrafficPage::TrafficPage(const LatestFigures& figures, const TrafficStore& store,
                         const PeerDayStore& peerStore, platform::Clock& clock, bool showNames,
                         std::string version, std::string serverName)
    : figures_(figures),
      store_(store),
      peerStore_(peerStore),
      clock_(clock),
      showNames_(showNames),
      version_(std::move(version)),
      serverName_(std::move(serverName)),
      policy_("default-src 'none'; script-src " + HashSource(kTrafficPageScriptSha256) +
              "; style-src " + HashSource(kTrafficPageStyleSha256) +
              "; connect-src 'self'; base-uri 'none'; form-action 'none'; "
              "frame-ancestors 'none'") {}

platform::HttpReply TrafficPage::Serve() {
  return {200, "text/html; charset=utf-8", Render(), policy_};
}

std::string TrafficPage::Render() {
  std::shared_ptr<const SampleFigures> figures = figures_.Get();
  int64_t nowTime = clock_.Now();
  platform::LocalTime now = clock_.ToLocalTime(nowTime);
  int64_t today = DaysFromCivil(now.year, now.month, now.day);
  TrafficHistory history;
  PeerDay todays;
  PeerDay months;
  {
    std::lock_guard lock(reading_);
    history = ReadTrafficHistory(store_, nowTime, now);
    todays = peerStore_.Day(DateText(today));
    if (monthBeforeToday_ != today) {
      monthBefore_ = {};
      for (int64_t day = DaysFromCivil(now.year, now.month, 1); day < today; ++day)
        AddDay(monthBefore_, peerStore_.Day(DateText(day)));
      monthBeforeToday_ = today;
    }
    months = monthBefore_;
  }
  AddDay(months, todays);

  std::string title = "Quorvel Agent";
  if (!serverName_.empty()) title += " on " + HtmlText(serverName_);
  std::string out;
  out.reserve(96 * 1024);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
      title + "</title><style>";
  out += kTrafficPageStyle;
  out += "</style></head>\n<body><main id=\"page\"><h1>" + title + "</h1><p>Version " +
         HtmlText(version_) + ". Page of " + LocalText(now) + ", local time.</p>";
  AppendStatus(out, *figures, clock_);
  AppendNow(out, *figures);
  out +=
      "<h2>History</h2><p><span class=\"ks\">&#9632;</span> sent "
      "<span class=\"kr\">&#9632;</span> received</p>";
  AppendBarChart(out, "The last 48 hours", "Hour", history.hours);
  AppendBarChart(out, "The last 31 days", "Day", history.days);
  AppendBarChart(out, "The last 13 months", "Month", history.months);
  out += "<h2>Largest users and clients</h2><div class=\"peers\">";
  AppendPeerTable(out, "Users today", todays.users, showNames_);
  AppendPeerTable(out, "Clients today", todays.clients, showNames_);
  AppendPeerTable(out, "Users this month", months.users, showNames_);
  AppendPeerTable(out, "Clients this month", months.clients, showNames_);
  out += "</div>";
  out += kLinks;
  out += "</main><script>";
  out += kTrafficPageScript;
  out += "</script></body></html>\n";
  return out;
}
