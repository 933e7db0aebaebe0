#include "agent/metrics/metrics_textfile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/metrics/example_figures.h"
#include "agent/metrics/metrics_settings.h"
#include "agent/metrics/metrics_text.h"
#include "agent/settings/registry_settings.h"
#include "fake_clock.h"
#include "fake_file_streams.h"
#include "fake_registry.h"
#include "support/log_text.h"

namespace {

constexpr const char* kNotWritten = " metrics textfile not written: ";

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class MetricsTextfileTest : public testing::Test {
 protected:
  void Publish(int64_t sent) {
    SampleFigures figures = ExampleFigures();
    figures.total.sent = sent;
    latest.Publish(std::make_shared<const SampleFigures>(figures));
  }

  std::string Written() { return streams.files[kPath].content; }

  static constexpr const char* kPath = "/data/prom/quorvel.prom";
  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeFileStreams streams;
  LatestFigures latest;
  MetricsTextfile textfile{latest, streams, log.log, "/data/prom", "1.0.1"};
};

TEST_F(MetricsTextfileTest, EachNewSampleReplacesTheFileWithThePrometheusText) {
  textfile.Update();
  EXPECT_EQ(Written(), RenderMetrics(SampleFigures{}, MetricsFormat::kPrometheus, "1.0.1"))
      << "before the first sample: not up";
  Publish(100);
  textfile.Update();
  EXPECT_EQ(Written(), RenderMetrics(*latest.Get(), MetricsFormat::kPrometheus, "1.0.1"));
  EXPECT_NE(Written().find("\nquorvel_sent_bytes_total 100\n"), std::string::npos);
  streams.now = 77;
  textfile.Update();
  EXPECT_NE(streams.files[kPath].modified, 77) << "no new sample, no write";
  Publish(200);
  textfile.Update();
  EXPECT_NE(Written().find("\nquorvel_sent_bytes_total 200\n"), std::string::npos);
  EXPECT_EQ(streams.files.count("/data/prom/quorvel.prom.tmp"), 0u);
}

TEST_F(MetricsTextfileTest, AFailureIsLoggedOnceUntilAWriteSucceeds) {
  streams.failOpen.insert(kPath);
  for (int sample = 1; sample <= 3; ++sample) {
    Publish(sample);
    textfile.Update();
  }
  EXPECT_EQ(Occurrences(log.Drain(), std::string(kNotWritten) + kPath), 1);
  streams.failOpen.clear();
  Publish(4);
  textfile.Update();
  EXPECT_NE(Written().find("\nquorvel_sent_bytes_total 4\n"), std::string::npos);
  streams.failOpen.insert(kPath);
  Publish(5);
  textfile.Update();
  Publish(6);
  textfile.Update();
  EXPECT_EQ(Occurrences(log.Drain(), kNotWritten), 1) << "a new failure is told again, once";
}

TEST_F(MetricsTextfileTest, TheFileGoesIntoTheDirectoryAsGivenOrNowhere) {
  struct Case {
    const char* directory;
    const char* path;
  } cases[] = {
      {"/var/lib/node_exporter", "/var/lib/node_exporter/quorvel.prom"},
      {"/var/lib/node_exporter/", "/var/lib/node_exporter/quorvel.prom"},
      {"C:\\exporter\\textfile_inputs\\", "C:\\exporter\\textfile_inputs\\quorvel.prom"},
      {"C:\\exporter", "C:\\exporter/quorvel.prom"},
  };
  for (const Case& c : cases) {
    platform::FakeFileStreams files;
    MetricsTextfile placed{latest, files, log.log, c.directory, "1"};
    placed.Update();
    EXPECT_EQ(files.files.count(c.path), 1u) << c.directory;
  }
  platform::FakeFileStreams files;
  MetricsTextfile off{latest, files, log.log, "", "1"};
  off.Update();
  EXPECT_TRUE(files.files.empty());
}

TEST(MetricsSettingsTest, BothAreOffUnlessSet) {
  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeRegistry registry;
  MetricsSettings none = ReadMetricsSettings(registry, log.log);
  EXPECT_FALSE(none.showNames);
  EXPECT_EQ(none.textfileDirectory, "");

  registry.SetDword(kAgentSettingsKey, "metrics_show_names", 1);
  registry.SetString(kAgentSettingsKey, "metrics_textfile_dir", "/var/lib/prom");
  MetricsSettings set = ReadMetricsSettings(registry, log.log);
  EXPECT_TRUE(set.showNames);
  EXPECT_EQ(set.textfileDirectory, "/var/lib/prom");

  registry.SetDword(kAgentSettingsKey, "metrics_textfile_dir", 1);
  EXPECT_EQ(ReadMetricsSettings(registry, log.log).textfileDirectory, "");
  EXPECT_NE(log.Drain().find("metrics_textfile_dir ignored"), std::string::npos);
}

}  // namespace
