#include "landing_page.h"

namespace {

constexpr const char* kLanding =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Quorvel Agent</title></head>\n"
    "<body><h1>Quorvel Agent</h1>\n"
    "<ul>\n"
    "<li><a href=\"/metrics\">/metrics</a>: the figures for Prometheus</li>\n"
    "<li><a href=\"/api/report\">/api/report</a>: the report as JSON</li>\n"
    "<li><a href=\"/api/days\">/api/days</a>: the day records as JSON</li>\n"
    "</ul></body></html>\n";

}  // namespace

platform::HttpReply LandingPage::Serve(const platform::HttpRequest& request) const {
  if (request.path == "/") return {200, "text/html; charset=utf-8", kLanding};
  return {404, "text/plain; charset=utf-8", "404 Not Found\n"};
}
