#include "sample_figures.h"

#include <algorithm>
#include <utility>

#include "agent/traffic/report_lines.h"

void LatestFigures::Publish(std::shared_ptr<const SampleFigures> figures) {
  std::lock_guard lock(mutex_);
  figures_ = std::move(figures);
}

std::shared_ptr<const SampleFigures> LatestFigures::Get() const {
  std::lock_guard lock(mutex_);
  return figures_;
}

void FigureRecorder::ReadFailed() {
  if (!latest_) return;
  figures_.up = false;
  Publish();
}

void FigureRecorder::Sampled(int64_t now, TrafficPair counters, std::optional<TrafficPair> moved,
                             uint32_t startTick) {
  if (!latest_) return;
  figures_.total = moved ? figures_.total + *moved : counters;
  figures_.lastTenSeconds = moved;
  // Within an hour only the running hour grows, by what moved; summing every
  // period from the files again is left for the hour's end.
  std::string hourKey = store_.HourKey(now);
  if (moved && hourKey == periodsHourKey_) {
    for (PeriodColumns& columns : figures_.periods) columns[0] = columns[0] + *moved;
  } else {
    for (int period = 0; period < kPeriodCount; ++period)
      figures_.periods[period] = PeriodTotals(store_, static_cast<Period>(period), now);
    periodsHourKey_ = std::move(hourKey);
  }

  figures_.sessions = server_.ListSessions();
  // Files open and close all the time on a busy server, and each change costs
  // the server a listing: once a minute is enough for the figures.
  if (--openFilesCountdown_ <= 0) {
    openFilesCountdown_ = kSamplesPerOpenFilesListing;
    figures_.openFiles = server_.ListOpenFiles();
    if (figures_.openFiles) {
      std::erase_if(*figures_.openFiles,
                    [](const platform::OpenFile& file) { return IsPipePath(file.path); });
    }
  }

  figures_.topUsers = peers_.TopUsers(topUsers_);
  figures_.up = true;
  figures_.sampled = true;
  figures_.sampleTime = now;
  figures_.sampleSeconds = (clock_.TickCount() - startTick) / 1000.0;
  Publish();
}

void FigureRecorder::Publish() {
  latest_->Publish(std::make_shared<const SampleFigures>(figures_));
}
