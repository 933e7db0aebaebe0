#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/traffic_pair.h"

// One period of a chart: its full name ("2026-12-13 14:00"), the axis label
// below it (often empty, so that labels do not crowd) and its bytes.
struct ChartBar {
  std::string label;
  std::string tick;
  TrafficPair traffic;
};

// A chart of the periods' sent and received bytes, side by side and scaled to
// the largest, as inline SVG whose bars carry their exact bytes in a <title>;
// then the same figures as a table for screen readers, which the page's style
// keeps out of sight. The caption names both; labelHeading heads the table's
// first column. The drawing needs no script and no style attribute.
void AppendBarChart(std::string& out, std::string_view caption, std::string_view labelHeading,
                    const std::vector<ChartBar>& bars);
