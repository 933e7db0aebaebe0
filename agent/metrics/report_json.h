#pragma once

#include <string>
#include <string_view>

#include "agent/traffic/sample_figures.h"

// The report as JSON: the four periods' five columns (current first), sent and
// received; the agent's totals; the last 10 seconds; the active users; the
// open files only with showNames. What is not known yet, or could not be
// listed, is null.
std::string RenderReportJson(const SampleFigures& figures, bool showNames,
                             std::string_view version);
