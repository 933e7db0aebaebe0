#include "metrics_textfile.h"

#include <utility>

#include "agent/metrics/metrics_text.h"

namespace {

std::string PathIn(const std::string& directory) {
  if (directory.empty()) return "";
  char last = directory.back();
  return directory + (last == '/' || last == '\\' ? "" : "/") + kTextfileName;
}

}  // namespace

MetricsTextfile::MetricsTextfile(const LatestFigures& figures, platform::FileStreams& streams,
                                 EventLog& log, const std::string& directory, std::string version)
    : figures_(figures),
      streams_(streams),
      log_(log),
      path_(PathIn(directory)),
      version_(std::move(version)) {}

void MetricsTextfile::Update() {
  if (path_.empty()) return;
  std::shared_ptr<const SampleFigures> latest = figures_.Get();
  if (latest == written_) return;
  written_ = latest;
  std::string text = RenderMetrics(*latest, MetricsFormat::kPrometheus, version_);
  bool replaced = streams_.ReplaceAtomically(path_, text);
  if (!replaced && !failing_) log_.Log("metrics textfile not written: " + path_);
  failing_ = !replaced;
}
