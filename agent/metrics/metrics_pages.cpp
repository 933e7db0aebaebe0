#include "metrics_pages.h"

#include "agent/metrics/metrics_text.h"
#include "agent/metrics/report_json.h"

namespace {

constexpr const char* kLandingPage =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Quorvel Agent</title></head>\n"
    "<body><h1>Quorvel Agent</h1><ul>\n"
    "<li><a href=\"/metrics\">/metrics</a>: the figures for Prometheus</li>\n"
    "<li><a href=\"/api/report\">/api/report</a>: the report as JSON</li>\n"
    "<li><a href=\"/api/days\">/api/days?from=YYYY-MM-DD&amp;to=YYYY-MM-DD</a>: "
    "hourly traffic of each day as JSON</li>\n"
    "<li><a href=\"/api/users\">/api/users?from=YYYY-MM-DD&amp;to=YYYY-MM-DD</a>: "
    "traffic per user (&amp;by=client: per client) as JSON</li>\n"
    "</ul></body></html>\n";

}  // namespace

platform::HttpReply MetricsPages::Serve(const platform::HttpRequest& request) {
  if (request.path == "/metrics") {
    MetricsFormat format = NegotiateFormat(request.accept);
    return {200, std::string(ContentTypeOf(format)),
            RenderMetrics(*figures_.Get(), format, version_)};
  }
  if (request.path == "/api/report")
    return {200, "application/json", RenderReportJson(*figures_.Get(), showNames_, version_)};
  if (request.path == "/api/days") return days_.Serve(request.query);
  if (request.path == "/api/users") return peers_.Serve(request.query);
  if (request.path == "/") return {200, "text/html; charset=utf-8", kLandingPage};
  return {404, "text/plain; charset=utf-8",
          "not found: this agent serves /, /metrics, /api/report, /api/days and /api/users\n"};
}
