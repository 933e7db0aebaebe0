#include "agent/metrics/metrics_text.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/metrics/example_figures.h"

namespace {

TEST(MetricsTextTest, NegotiatesOpenMetricsOnlyWhenTheScraperPrefersIt) {
  struct Case {
    const char* accept;
    MetricsFormat format;
  } cases[] = {
      {"", MetricsFormat::kPrometheus},
      {"*/*", MetricsFormat::kPrometheus},
      {"text/plain;version=0.0.4", MetricsFormat::kPrometheus},
      {"application/openmetrics-text", MetricsFormat::kOpenMetrics},
      {"Application/OpenMetrics-Text; Version=1.0.0; charset=utf-8", MetricsFormat::kOpenMetrics},
      // What a Prometheus server sends.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       MetricsFormat::kOpenMetrics},
      {"text/plain;version=0.0.4;q=1, application/openmetrics-text;q=0.5",
       MetricsFormat::kPrometheus},
      {"application/openmetrics-text;q=0", MetricsFormat::kPrometheus},
      {"application/openmetrics-text;version=0.0.1", MetricsFormat::kPrometheus},
      {"application/openmetrics-text;q=oops", MetricsFormat::kOpenMetrics},
      {"application/json", MetricsFormat::kPrometheus},
      {",,;;=,", MetricsFormat::kPrometheus},
  };
  for (const Case& c : cases) EXPECT_EQ(NegotiateFormat(c.accept), c.format) << c.accept;
  EXPECT_EQ(ContentTypeOf(MetricsFormat::kPrometheus), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(ContentTypeOf(MetricsFormat::kOpenMetrics),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
}

TEST(MetricsTextTest, BeforeTheFirstSampleOnlyWhatIsTrueIsShown) {
  SampleFigures none;
  EXPECT_EQ(RenderMetrics(none, MetricsFormat::kPrometheus, "1.2.3"),
            "# HELP quorvel_up 1 when the last read of the file server's counters succeeded.\n"
            "# TYPE quorvel_up gauge\n"
            "quorvel_up 0\n"
            "# HELP quorvel_source_resets_total Times the file server's byte counters "
            "went back, as when it restarted.\n"
            "# TYPE quorvel_source_resets_total counter\n"
            "quorvel_source_resets_total 0\n"
            "# HELP quorvel_build_info The agent's version.\n"
            "# TYPE quorvel_build_info gauge\n"
            "quorvel_build_info{version=\"1.2.3\"} 1\n");
  EXPECT_EQ(RenderMetrics(none, MetricsFormat::kOpenMetrics, "1.2.3"),
            "# HELP quorvel_up 1 when the last read of the file server's counters succeeded.\n"
            "# TYPE quorvel_up gauge\n"
            "quorvel_up 0\n"
            "# HELP quorvel_source_resets Times the file server's byte counters "
            "went back, as when it restarted.\n"
            "# TYPE quorvel_source_resets counter\n"
            "quorvel_source_resets_total 0\n"
            "# HELP quorvel_build_info The agent's version.\n"
            "# TYPE quorvel_build_info gauge\n"
            "quorvel_build_info{version=\"1.2.3\"} 1\n"
            "# EOF\n");
}

TEST(MetricsTextTest, ASampledPageHoldsEveryFigureAndNoName) {
  std::string page = RenderMetrics(ExampleFigures(), MetricsFormat::kPrometheus, "1.0.1");
  for (const char* line : {
           "\nquorvel_sent_bytes_total 9876543210\n",
           "\nquorvel_received_bytes_total 1234567890\n",
           "\nquorvel_hour_sent_bytes 1000000000\n",
           "\nquorvel_hour_received_bytes 1000000\n",
           "\nquorvel_day_sent_bytes 2000000000\n",
           "\nquorvel_week_received_bytes 3000000\n",
           "\nquorvel_month_sent_bytes 4000000000\n",
           "\nquorvel_month_received_bytes 4000000\n",
           "\nquorvel_sessions 4\n",
           "\nquorvel_open_files 2\n",
           "\nquorvel_up 1\n",
           "\nquorvel_last_sample_timestamp_seconds 1796636400\n",
           "\nquorvel_sample_duration_seconds 0.012\n",
           "\nquorvel_source_resets_total 2\n",
           "\n# TYPE quorvel_sent_bytes_total counter\n",
           "\n# TYPE quorvel_day_sent_bytes gauge\n",
       })
    EXPECT_NE(page.find(line), std::string::npos) << line << "\nin:\n" << page;
  for (const char* name : {"anna", "share", "srv", "idle"})
    EXPECT_EQ(page.find(name), std::string::npos) << name;
  EXPECT_EQ(page.find("# EOF"), std::string::npos);
  EXPECT_EQ(page.find("# UNIT"), std::string::npos);
}

TEST(MetricsTextTest, OpenMetricsNamesCounterFamiliesWithoutTotalAndEndsWithEof) {
  std::string page = RenderMetrics(ExampleFigures(), MetricsFormat::kOpenMetrics, "1.0.1");
  for (const char* line : {
           "\n# TYPE quorvel_sent_bytes counter\n# UNIT quorvel_sent_bytes bytes\n"
           "quorvel_sent_bytes_total 9876543210\n",
           "\n# TYPE quorvel_month_received_bytes gauge\n# UNIT quorvel_month_received_bytes "
           "bytes\nquorvel_month_received_bytes 4000000\n",
           "\n# TYPE quorvel_sample_duration_seconds gauge\n"
           "# UNIT quorvel_sample_duration_seconds seconds\n",
           "\n# TYPE quorvel_source_resets counter\nquorvel_source_resets_total "
           "2\n",
       })
    EXPECT_NE(page.find(line), std::string::npos) << line << "\nin:\n" << page;
  ASSERT_GE(page.size(), 6u);
  EXPECT_EQ(page.substr(page.size() - 6), "# EOF\n");
  EXPECT_EQ(page.find("# EOF"), page.size() - 6) << "one end only";
}

TEST(MetricsTextTest, TheVersionLabelIsEscaped) {
  std::string page = RenderMetrics(SampleFigures{}, MetricsFormat::kPrometheus, "1\"\\\n");
  EXPECT_NE(page.find("quorvel_build_info{version=\"1\\\"\\\\\\n\"} 1\n"), std::string::npos)
      << page;
}

TEST(MetricsTextTest, ACountersHighBitNeverMakesItNegative) {
  SampleFigures figures = ExampleFigures();
  figures.total = {INT64_MIN, -1};
  std::string page = RenderMetrics(figures, MetricsFormat::kPrometheus, "1");
  EXPECT_NE(page.find("\nquorvel_sent_bytes_total 9223372036854775808\n"), std::string::npos);
  EXPECT_NE(page.find("\nquorvel_received_bytes_total 18446744073709551615\n"), std::string::npos);
}

}  // namespace
