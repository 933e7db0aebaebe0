/*
 * Renders a HistoryTable either as aligned terminal text or as JSON. For text, a first pass
 * escapes each label through TerminalName, measures widths in terminal columns and finds the
 * largest row total. Those results then fix the label column and the bar scale for every line. The
 * JSON form writes the labels unescaped and adds the same sums after the rows.
 */
#include "history_table.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "agent/metrics/json_writer.h"
#include "byte_units.h"
#include "display_width.h"
#include "terminal_name.h"

namespace {

constexpr size_t kBarWidth = 30;
// Right-aligned figures get ten columns; a longer text is appended whole and pushes the rest of
// the line right.
constexpr size_t kFigureWidth = 10;

int64_t TotalOf(TrafficPair traffic) { return AddWrapping(traffic.sent, traffic.received); }

TrafficPair SumOf(const HistoryTable& table) {
  TrafficPair sum;
  for (const HistoryRow& row : table.rows) sum = sum + row.traffic;
  return sum;
}

// Padded to width terminal columns.
void AppendPadded(std::string& line, const std::string& text, size_t width, bool right) {
  size_t columns = DisplayWidth(text);
  // Text already as wide as the field, or wider, gets no padding and is not cut.
  std::string padding(width > columns ? width - columns : 0, ' ');
  line += right ? padding + text : text + padding;
}

std::string Line(const std::string& label, size_t labelWidth, const std::string& sent,
                 const std::string& received, const std::string& total) {
  std::string line;
  AppendPadded(line, label, labelWidth, false);
  for (const std::string* figure : {&sent, &received, &total}) {
    line += "  ";
    AppendPadded(line, *figure, kFigureWidth, true);
  }
  return line;
}

// Hashes in proportion to the largest total; any bytes at all show one.
std::string Bar(int64_t total, int64_t largest) {
  if (total <= 0 || largest <= 0) return {};
  // Scales linearly with truncation: a total of 50 against a largest of 200 gives 0.25 × 30 = 7.5,
  // which is 7 hashes. A tiny nonzero share truncates to 0 and is raised to 1; the largest row
  // gets all 30.
  auto width = static_cast<size_t>(static_cast<double>(total) / static_cast<double>(largest) *
                                   static_cast<double>(kBarWidth));
  return std::string(std::clamp<size_t>(width, 1, kBarWidth), '#');
}

}  // namespace

std::string TableText(const HistoryTable& table) {
  // The label column is at least as wide as its heading and the word "total" of the last line.
  size_t labelWidth = std::max(table.column.size(), std::string("total").size());
  int64_t largest = 0;
  std::vector<std::string> labels;
  for (const HistoryRow& row : table.rows) {
    // Labels are escaped once and kept, so the width measured here is the width printed later.
    labels.push_back(TerminalName(row.label));
    labelWidth = std::max(labelWidth, DisplayWidth(labels.back()));
    largest = std::max(largest, TotalOf(row.traffic));
  }
  std::string text = Line(table.column, labelWidth, "sent", "received", "total") + "\n";
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const HistoryRow& row = table.rows[i];
    std::string line = Line(labels[i], labelWidth, FormatBytes(row.traffic.sent),
                            FormatBytes(row.traffic.received), FormatBytes(TotalOf(row.traffic)));
    std::string bar = Bar(TotalOf(row.traffic), largest);
    // Rows with no positive total get no bar and no trailing spaces.
    text += line + (bar.empty() ? "" : "  " + bar) + "\n";
  }
  TrafficPair sum = SumOf(table);
  text += Line("total", labelWidth, FormatBytes(sum.sent), FormatBytes(sum.received),
               FormatBytes(TotalOf(sum))) +
          "\n";
  return text;
}

std::string TableJson(const HistoryTable& table) {
  JsonWriter json;
  json.BeginObject();
  json.Key("view").String(std::string_view(table.view));
  json.Key("from").String(std::string_view(table.from));
  json.Key("to").String(std::string_view(table.to));
  json.Key("rows").BeginArray();
  for (const HistoryRow& row : table.rows) {
    json.BeginObject();
    // Labels are written as they are, without TerminalName, and the JSON writer does the escaping.
    json.Key("label").String(std::string_view(row.label));
    json.Key("sent").Number(row.traffic.sent);
    json.Key("received").Number(row.traffic.received);
    json.Key("total").Number(TotalOf(row.traffic));
    json.EndObject();
  }
  json.EndArray();
  TrafficPair sum = SumOf(table);
  // The sums follow the rows array as top-level keys; as in the text form, they are sums of the
  // rows shown, with wrapping totals.
  json.Key("sent").Number(sum.sent);
  json.Key("received").Number(sum.received);
  json.Key("total").Number(TotalOf(sum));
  json.EndObject();
  return json.Finish();
}
