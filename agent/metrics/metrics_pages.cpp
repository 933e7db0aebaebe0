#include "metrics_pages.h"

#include "agent/metrics/metrics_text.h"
#include "agent/metrics/report_json.h"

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
  if (request.path == "/") return traffic_.Serve();
  return {404, "text/plain; charset=utf-8",
          "not found: this agent serves /, /metrics, /api/report, /api/days and /api/users\n"};
}
