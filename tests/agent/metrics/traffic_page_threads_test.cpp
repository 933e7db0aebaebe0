// The traffic page served on several threads at once while the sampler's
// writes go on, over the system's profile files, as the endpoint serves it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/metrics/page_markup.h"
#include "agent/metrics/traffic_page.h"
#include "fake_clock.h"
#include "support/log_text.h"
#include "support/temp_directory.h"

namespace {

TEST(TrafficPageThreads, RequestsAtOnceEachGetAWholePageWhileTheDaysAreWritten) {
  TempDirectory directory;
  platform::FakeClock clock;
  // The fixed time makes every write below fall on 2026-12-14, the current day.
  clock.now = platform::UtcTime(2026, 12, 14, 12, 0, 0);
  FakeLog log{clock};
  // Uses the real profile files in a temporary directory rather than the fakes.
  std::unique_ptr<platform::ProfileFiles> files = platform::CreateSystemProfileFiles();
  TrafficStore store{*files, clock, directory.Path(kDayFileName), directory.Path(kHourFileName),
                     log.log};
  PeerDayStore peerStore{*files, directory.Path(kPeerDayFileName)};
  LatestFigures figures;
  TrafficPage page{figures, store, peerStore, clock, true, "1.0.1", "fs1"};

  std::atomic<int> whole{0};
  std::vector<std::thread> readers;
  // Four readers make ten requests each and count only replies with status 200 and all three
  // charts. A page that a concurrent write cut short or failed lowers the count below 40.
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&] {
      for (int request = 0; request < 10; ++request) {
        platform::HttpReply reply = page.Serve();
        if (reply.status == 200 && ReadCharts(reply.body).size() == 3) ++whole;
      }
    });
  }
  // Meanwhile this thread writes hours 0 to 12 of today and publishes new figures, racing the
  // readers.
  for (int hour = 0; hour <= 12; ++hour) {
    store.WriteDaySlot("2026-12-14", hour, {hour * 1000LL, hour});
    peerStore.WriteDay("2026-12-14", {{{"anna", {hour * 1000LL, 0}}}, {}});
    figures.Publish(std::make_shared<const SampleFigures>());
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(whole.load(), 40);
  std::vector<PageChart> charts = ReadCharts(page.Serve().body);
  ASSERT_EQ(charts.size(), 3u);
  // After the joins, the last hourly row is hour 12 as written: 12*1000 sent and 12 received.
  EXPECT_EQ(charts[0].table.back(), (ChartRow{"2026-12-14 12:00", 12000, 12}));
}

}  // namespace
