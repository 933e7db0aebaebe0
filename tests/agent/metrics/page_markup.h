#pragma once

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "text/utf.h"

// What the tests read back from the traffic page.

// One period of a chart as its hidden table gives it, and as its bars' titles do.
struct ChartRow {
  std::string label;
  int64_t sent = 0;
  int64_t received = 0;
  bool operator==(const ChartRow&) const = default;
};

struct PageChart {
  std::string caption;
  std::vector<ChartRow> table;
  std::vector<ChartRow> bars;
};

inline int64_t PageNumber(const std::string& text) { return std::stoll(text); }

// Each piece of text from an opening to the closing after it. The pieces
// stay short: the regular expressions below recurse once per character, and
// a whole chart would overflow a Windows thread's stack.
inline std::vector<std::string> Pieces(const std::string& text, const std::string& open,
                                       const std::string& close) {
  std::vector<std::string> pieces;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    pieces.push_back(text.substr(at, end + close.size() - at));
    at = end + close.size();
  }
  return pieces;
}

// Each <figure>'s table rows and bar titles, in page order.
inline std::vector<PageChart> ReadCharts(const std::string& page) {
  static const std::regex kTitle("<title>([^<]*) (sent|received) (-?\\d+) B \\([^)]*\\)</title>");
  static const std::regex kRow(
      "<tr><th scope=\"row\">([^<]*)</th><td>(-?\\d+) B \\([^)]*\\)</td><td>(-?\\d+) B "
      "\\([^)]*\\)</td></tr>");
  std::vector<PageChart> charts;
  for (const std::string& figure : Pieces(page, "<figure><figcaption>", "</figure>")) {
    size_t captionEnd = figure.find("</figcaption>");
    PageChart chart{figure.substr(20, captionEnd - 20), {}, {}};
    std::smatch match;
    for (const std::string& row : Pieces(figure, "<tr><th scope=\"row\">", "</tr>")) {
      if (std::regex_match(row, match, kRow))
        chart.table.push_back({match[1], PageNumber(match[2]), PageNumber(match[3])});
    }
    for (const std::string& title : Pieces(figure, "<title>", "</title>")) {
      if (!std::regex_match(title, match, kTitle)) continue;
      if (match[2] == "sent") {
        chart.bars.push_back({match[1], PageNumber(match[3]), 0});
      } else if (!chart.bars.empty() && chart.bars.back().label == match[1]) {
        chart.bars.back().received = PageNumber(match[3]);
      } else {
        chart.bars.push_back({"received without sent: " + std::string(match[1]), 0, 0});
      }
    }
    charts.push_back(std::move(chart));
  }
  return charts;
}

// The text between the first <tag> and its </tag>, e.g. of "script".
inline std::string ElementText(const std::string& page, const std::string& tag) {
  size_t open = page.find("<" + tag + ">");
  if (open == std::string::npos) return {};
  open += tag.size() + 2;
  size_t close = page.find("</" + tag + ">", open);
  return close == std::string::npos ? std::string() : page.substr(open, close - open);
}

// Why the page is not the markup the traffic page writes: a tag or a
// character reference of another kind, text that is not UTF-8, a bidi
// control, a second script; empty when it is. The style and script are
// skipped.
inline std::string MarkupFault(const std::string& page) {
  static const std::set<std::string> kTags = {
      "html", "head",  "meta",    "title", "style", "body", "main", "h1",  "h2",     "p",
      "span", "table", "caption", "thead", "tbody", "tr",   "th",   "td",  "figure", "figcaption",
      "svg",  "rect",  "text",    "line",  "ul",    "li",   "a",    "div", "script"};
  static const std::set<std::string> kReferences = {"&amp;",  "&lt;",  "&gt;",
                                                    "&quot;", "&#39;", "&#9632;"};
  int scripts = 0;
  for (size_t at = 0; at < page.size();) {
    char c = page[at];
    if (c == '<') {
      if (page.compare(at, 15, "<!DOCTYPE html>") == 0) {
        at += 15;
        continue;
      }
      size_t nameStart = at + 1 + (page[at + 1] == '/');
      size_t nameEnd = page.find_first_of(" >/", nameStart);
      std::string name = page.substr(nameStart, nameEnd - nameStart);
      if (!kTags.count(name)) return "tag <" + name + "> at " + std::to_string(at);
      size_t close = page.find('>', at);
      std::string tag = page.substr(at, close + 1 - at);
      if (tag.find('<', 1) != std::string::npos) return "'<' inside " + tag;
      at = close + 1;
      // The style and script hold no markup of their own: skipped whole.
      if ((name == "style" || name == "script") && page[nameStart - 1] == '<') {
        if (name == "script") ++scripts;
        at = page.find("</" + name + ">", at);
        if (at == std::string::npos) return "unclosed " + name;
      }
      continue;
    }
    if (c == '>') return "'>' in text at " + std::to_string(at);
    if (c == '&') {
      size_t end = page.find(';', at);
      std::string reference = page.substr(at, end + 1 - at);
      if (!kReferences.count(reference)) return "reference " + reference;
      at = end + 1;
      continue;
    }
    text::Utf8Character character = text::FirstUtf8Character(std::string_view(page).substr(at));
    if (!character.wellFormed) return "not UTF-8 at " + std::to_string(at);
    char32_t point = character.codePoint;
    if ((point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069))
      return "bidi control at " + std::to_string(at);
    at += character.length;
  }
  return scripts == 1 ? "" : std::to_string(scripts) + " scripts";
}
