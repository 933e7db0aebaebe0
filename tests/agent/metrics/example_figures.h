#pragma once

#include "agent/traffic/sample_figures.h"

// Figures as a busy server's sample would publish them, with names that
// must never reach a label.
inline SampleFigures ExampleFigures() {
  SampleFigures figures;
  figures.up = true;
  figures.sampled = true;
  figures.sampleTime = 1'796'636'400;
  figures.sampleSeconds = 0.012;
  figures.total = {9'876'543'210, 1'234'567'890};
  figures.lastTenSeconds = TrafficPair{3'000'000, 40'000};
  figures.counterResets = 2;
  for (int period = 0; period < kPeriodCount; ++period)
    for (int back = 0; back < kPeriodColumns; ++back)
      figures.periods[period][back] = {(period + 1) * 1'000'000'000LL + back,
                                       (period + 1) * 1'000'000LL + back};
  figures.sessions =
      std::vector<platform::Session>{{u"anna", 0}, {u"b\"o\\b\n", 3}, {u"anna", 1}, {u"idle", 600}};
  figures.openFiles = std::vector<platform::OpenFile>{{u"D:\\share\\r\u00e9sum\u00e9.txt", u"anna"},
                                                      {u"/srv/x\xdc80y", u"b\"o\\b\n"}};
  return figures;
}
