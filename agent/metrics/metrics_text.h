#pragma once

#include <string>
#include <string_view>

#include "agent/traffic/sample_figures.h"

// The figures for monitoring stacks: the Prometheus text format 0.0.4, or
// OpenMetrics 1.0.0 for scrapers that ask for it.
enum class MetricsFormat { kPrometheus, kOpenMetrics };

// OpenMetrics 1.0.0 when the Accept header ranks it at least as high as
// anything the Prometheus text would answer; that text otherwise.
MetricsFormat NegotiateFormat(std::string_view accept);

std::string_view ContentTypeOf(MetricsFormat format);

// Before the first sample only what is true then: not up, no byte figures.
// Names of clients and files never become labels, nor users' unless the
// figures carry today's largest users.
std::string RenderMetrics(const SampleFigures& figures, MetricsFormat format,
                          std::string_view version);
