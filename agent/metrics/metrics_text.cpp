#include "metrics_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "text/ascii.h"
#include "text/utf.h"

namespace {

constexpr std::string_view kPrometheusType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kOpenMetricsType =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";

std::string_view Trim(std::string_view text) { return text::Trim(text, " \t"); }

using text::SameLetters;

struct MediaRange {
  std::string_view type;
  std::string_view version;  // empty when not given
  double quality = 1;
};

// "type/subtype; name=value; ..." with an optional quality "q=0.5"; a
// quality that cannot be read counts as none given.
MediaRange ParseRange(std::string_view text) {
  MediaRange range;
  size_t semicolon = text.find(';');
  range.type = Trim(text.substr(0, semicolon));
  while (semicolon != std::string_view::npos) {
    text = text.substr(semicolon + 1);
    semicolon = text.find(';');
    std::string_view parameter = Trim(text.substr(0, semicolon));
    size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = Trim(parameter.substr(0, equals));
    std::string_view value = Trim(parameter.substr(equals + 1));
    if (SameLetters(name, "version")) range.version = value;
    if (SameLetters(name, "q")) {
      double quality = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), quality);
      if (error == std::errc() && end == value.data() + value.size() && quality >= 0 &&
          quality <= 1)
        range.quality = quality;
    }
  }
  return range;
}

// Counters carry "_total" on their samples, and in OpenMetrics only there.
enum class Kind { kCounter, kGauge };

class Page {
 public:
  explicit Page(MetricsFormat format) : open_(format == MetricsFormat::kOpenMetrics) {}

  // family: the name without "_total"; unit: its last word, or empty.
  void Family(std::string_view family, Kind kind, std::string_view unit, std::string_view help) {
    std::string name(family);
    if (kind == Kind::kCounter && !open_) name += "_total";
    Line("# HELP ", name, " ", help);
    Line("# TYPE ", name, kind == Kind::kCounter ? " counter" : " gauge");
    if (open_ && !unit.empty()) Line("# UNIT ", name, " ", unit);
    sample_ = std::string(family) + (kind == Kind::kCounter ? "_total" : "");
  }

  void Value(std::string_view labels, std::string_view value) { Line(sample_, labels, " ", value); }

  void Integer(int64_t value, std::string_view labels = {}) { Value(labels, Text(value)); }
  void Unsigned(uint64_t value) { Value("", Text(value)); }
  void Real(double value) {
    char digits[32];
    Value("", {digits, std::to_chars(digits, digits + sizeof digits, value).ptr});
  }

  std::string Finish() {
    if (open_) text_ += "# EOF\n";
    return std::move(text_);
  }

 private:
  template <typename Number>
  static std::string Text(Number value) {
    char digits[24];
    return {digits, std::to_chars(digits, digits + sizeof digits, value).ptr};
  }

  template <typename... Parts>
  void Line(const Parts&... parts) {
    ((text_ += parts), ...);
    text_ += '\n';
  }

  const bool open_;
  std::string sample_;
  std::string text_;
};

// A label value's text: backslash, double quote and line feed escaped, and
// bytes that are not UTF-8 as U+FFFD, which the format requires.
std::string LabelValue(std::string_view value) {
  std::string text;
  while (!value.empty()) {
    text::Utf8Character character = text::FirstUtf8Character(value);
    if (!character.wellFormed) {
      text::AppendUtf8(text::kReplacementCharacter, text);
      value.remove_prefix(std::max<size_t>(character.illFormedLength, 1));
      continue;
    }
    char c = value[0];
    if (c == '\\' || c == '"') text += '\\';
    if (c == '\n') {
      text += "\\n";
    } else {
      text.append(value.substr(0, character.length));
    }
    value.remove_prefix(character.length);
  }
  return text;
}

// Today's largest users, each a series of its own; rare by choice.
void UserFigures(Page& page, const std::vector<PeerRow>& users) {
  page.Family("quorvel_user_day_sent_bytes", Kind::kGauge, "bytes",
              "Bytes sent to each of the current local day's largest users; (other) for the rest.");
  for (const PeerRow& user : users)
    page.Integer(user.traffic.sent, "{user=\"" + LabelValue(user.name) + "\"}");
  page.Family("quorvel_user_day_received_bytes", Kind::kGauge, "bytes",
              "Bytes received from each of the current local day's largest users; (other) for the "
              "rest.");
  for (const PeerRow& user : users)
    page.Integer(user.traffic.received, "{user=\"" + LabelValue(user.name) + "\"}");
}

void ByteFigures(Page& page, const SampleFigures& figures) {
  page.Family("quorvel_sent_bytes", Kind::kCounter, "bytes",
              "Bytes the file server sent to the network, counted on over its counter resets.");
  page.Unsigned(static_cast<uint64_t>(figures.total.sent));
  page.Family("quorvel_received_bytes", Kind::kCounter, "bytes",
              "Bytes the file server received from the network, counted on over its counter "
              "resets.");
  page.Unsigned(static_cast<uint64_t>(figures.total.received));
  for (int period = 0; period < kPeriodCount; ++period) {
    const std::string name = "quorvel_" + std::string(kPeriodNames[period]);
    const TrafficPair current = figures.periods[period][0];
    page.Family(name + "_sent_bytes", Kind::kGauge, "bytes",
                "Bytes sent in the current local " + std::string(kPeriodNames[period]) + ".");
    page.Integer(current.sent);
    page.Family(name + "_received_bytes", Kind::kGauge, "bytes",
                "Bytes received in the current local " + std::string(kPeriodNames[period]) + ".");
    page.Integer(current.received);
  }
}

}  // namespace

MetricsFormat NegotiateFormat(std::string_view accept) {
  double openQuality = 0;
  double textQuality = 0;
  while (!accept.empty()) {
    size_t comma = accept.find(',');
    MediaRange range = ParseRange(accept.substr(0, comma));
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    if (SameLetters(range.type, "application/openmetrics-text")) {
      if (range.version.empty() || range.version == "1.0.0")
        openQuality = std::max(openQuality, range.quality);
    } else if (SameLetters(range.type, "text/plain") || SameLetters(range.type, "text/*") ||
               SameLetters(range.type, "*/*")) {
      textQuality = std::max(textQuality, range.quality);
    }
  }
  return openQuality > 0 && openQuality >= textQuality ? MetricsFormat::kOpenMetrics
                                                       : MetricsFormat::kPrometheus;
}

std::string_view ContentTypeOf(MetricsFormat format) {
  return format == MetricsFormat::kOpenMetrics ? kOpenMetricsType : kPrometheusType;
}

std::string RenderMetrics(const SampleFigures& figures, MetricsFormat format,
                          std::string_view version) {
  Page page(format);
  if (figures.sampled) ByteFigures(page, figures);
  if (figures.sampled && !figures.topUsers.empty()) UserFigures(page, figures.topUsers);
  if (figures.sessions) {
    page.Family("quorvel_sessions", Kind::kGauge, "", "Sessions open on the file server.");
    page.Integer(static_cast<int64_t>(figures.sessions->size()));
  }
  if (figures.openFiles) {
    page.Family("quorvel_open_files", Kind::kGauge, "",
                "Files open on the file server, named pipes left out.");
    page.Integer(static_cast<int64_t>(figures.openFiles->size()));
  }
  page.Family("quorvel_up", Kind::kGauge, "",
              "1 when the last read of the file server's counters succeeded.");
  page.Integer(figures.up ? 1 : 0);
  if (figures.sampled) {
    page.Family("quorvel_last_sample_timestamp_seconds", Kind::kGauge, "seconds",
                "Unix time of the last successful sample.");
    page.Integer(figures.sampleTime);
    page.Family("quorvel_sample_duration_seconds", Kind::kGauge, "seconds",
                "How long the last successful sample took.");
    page.Real(figures.sampleSeconds);
  }
  page.Family("quorvel_source_resets", Kind::kCounter, "",
              "Times the file server's byte counters went back, as when it restarted.");
  page.Integer(figures.counterResets);
  page.Family("quorvel_build_info", Kind::kGauge, "", "The agent's version.");
  page.Value("{version=\"" + LabelValue(version) + "\"}", "1");
  return page.Finish();
}
