#include "svg_bar_chart.h"

#include <algorithm>
#include <cmath>

#include "agent/metrics/byte_units.h"
#include "agent/metrics/html_text.h"

namespace {

// The drawing's units: a plot of kPlotWidth by kPlotHeight right of the scale,
// the axis labels below it.
constexpr int kScaleWidth = 64;
constexpr int kPlotWidth = 720;
constexpr int kRightMargin = 24;  // room for the last axis label
constexpr int kPlotTop = 8;
constexpr int kPlotHeight = 150;
constexpr int kHeight = kPlotTop + kPlotHeight + 22;

// One decimal, whatever the locale's decimal sign; never negative here.
std::string Number(double value) {
  long long tenths = std::llround(value * 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string Exact(int64_t bytes) {
  return std::to_string(bytes) + " B (" + ByteUnitsText(bytes) + ")";
}

void AppendBar(std::string& out, const char* side, const ChartBar& bar, int64_t bytes, double x,
               double width, int64_t largest) {
  double height = largest > 0 && bytes > 0
                      ? static_cast<double>(bytes) / static_cast<double>(largest) * kPlotHeight
                      : 0;
  out += "<rect class=\"";
  out += side[0];
  out += "\" x=\"" + Number(x) + "\" y=\"" + Number(kPlotTop + kPlotHeight - height) +
         "\" width=\"" + Number(width) + "\" height=\"" + Number(height) + "\"><title>";
  AppendHtmlText(out, bar.label);
  out += std::string(" ") + side + " " + Exact(bytes) + "</title></rect>";
}

void AppendSvg(std::string& out, const std::vector<ChartBar>& bars) {
  int64_t largest = 0;
  for (const ChartBar& bar : bars)
    largest = std::max({largest, bar.traffic.sent, bar.traffic.received});
  out += "<svg viewBox=\"0 0 " + std::to_string(kScaleWidth + kPlotWidth + kRightMargin) + " " +
         std::to_string(kHeight) + "\" aria-hidden=\"true\">";
  out += "<text class=\"scale\" x=\"" + std::to_string(kScaleWidth - 6) + "\" y=\"" +
         std::to_string(kPlotTop + 10) + "\">" + ByteUnitsText(largest) + "</text>";
  out += "<text class=\"scale\" x=\"" + std::to_string(kScaleWidth - 6) + "\" y=\"" +
         std::to_string(kPlotTop + kPlotHeight) + "\">0 B</text>";
  out += "<line x1=\"" + std::to_string(kScaleWidth) + "\" y1=\"" +
         std::to_string(kPlotTop + kPlotHeight) + "\" x2=\"" +
         std::to_string(kScaleWidth + kPlotWidth) + "\" y2=\"" +
         std::to_string(kPlotTop + kPlotHeight) + "\"/>";
  double slot =
      bars.empty() ? 0 : static_cast<double>(kPlotWidth) / static_cast<double>(bars.size());
  for (size_t i = 0; i < bars.size(); ++i) {
    double left = kScaleWidth + slot * static_cast<double>(i);
    AppendBar(out, "sent", bars[i], bars[i].traffic.sent, left + slot * 0.1, slot * 0.4, largest);
    AppendBar(out, "received", bars[i], bars[i].traffic.received, left + slot * 0.5, slot * 0.4,
              largest);
    if (bars[i].tick.empty()) continue;
    out += "<text class=\"tick\" x=\"" + Number(left + slot / 2) + "\" y=\"" +
           std::to_string(kHeight - 4) + "\">";
    AppendHtmlText(out, bars[i].tick);
    out += "</text>";
  }
  out += "</svg>";
}

void AppendTable(std::string& out, std::string_view caption, std::string_view labelHeading,
                 const std::vector<ChartBar>& bars) {
  out += "<table class=\"hidden\"><caption>";
  AppendHtmlText(out, caption);
  out += "</caption><thead><tr><th scope=\"col\">";
  AppendHtmlText(out, labelHeading);
  out += "</th><th scope=\"col\">Sent</th><th scope=\"col\">Received</th></tr></thead><tbody>";
  for (const ChartBar& bar : bars) {
    out += "<tr><th scope=\"row\">";
    AppendHtmlText(out, bar.label);
    out += "</th><td>" + Exact(bar.traffic.sent) + "</td><td>" + Exact(bar.traffic.received) +
           "</td></tr>";
  }
  out += "</tbody></table>";
}

}  // namespace

void AppendBarChart(std::string& out, std::string_view caption, std::string_view labelHeading,
                    const std::vector<ChartBar>& bars) {
  out += "<figure><figcaption>";
  AppendHtmlText(out, caption);
  out += "</figcaption>";
  AppendSvg(out, bars);
  AppendTable(out, caption, labelHeading, bars);
  out += "</figure>";
}
