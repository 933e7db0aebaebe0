#pragma once

#include <memory>
#include <string>

#include "agent/traffic/sample_figures.h"
#include "common/event_log.h"
#include "platform/file_streams.h"

inline constexpr const char* kTextfileName = "quorvel.prom";

// quorvel.prom for the textfile collectors of the node and Windows exporters,
// replaced whole after each sample.
class MetricsTextfile {
 public:
  // directory: where the file goes; empty writes none.
  MetricsTextfile(const LatestFigures& figures, platform::FileStreams& streams, EventLog& log,
                  const std::string& directory, std::string version);

  // Writes the latest figures when a sample has published new ones. A failure
  // is logged once, until a write succeeds again.
  void Update();

 private:
  const LatestFigures& figures_;
  platform::FileStreams& streams_;
  EventLog& log_;
  const std::string path_;
  const std::string version_;
  std::shared_ptr<const SampleFigures> written_;
  bool failing_ = false;
};
