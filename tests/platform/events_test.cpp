// Events as the main loop uses them, natively and under Wine.
#include "platform/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::Waited;

// Only bounds a wait that should end at once; never reached when all is well.
constexpr std::chrono::milliseconds kBound = 10s;

// One kind of event to run each case against, with the label naming it in the trace.
struct EventCase {
  const char* label;
  bool manualReset;
};

const EventCase kEventCases[] = {{"auto-reset", false}, {"manual-reset", true}};

class EventKindTest : public ::testing::Test {
 protected:
  // Gives an event that may be null, so each case first asserts that creation worked.
  std::unique_ptr<platform::Event> Make(bool manualReset, bool initiallySet) {
    return platform::CreateLocalEvent(manualReset, initiallySet);
  }
};

TEST_F(EventKindTest, InitialStateShowsInAWaitOfZero) {
  for (const EventCase& c : kEventCases) {
    SCOPED_TRACE(c.label);
    auto unset = Make(c.manualReset, false);
    auto set = Make(c.manualReset, true);
    ASSERT_TRUE(unset && set);
    // A zero wait only reports the current state and blocks for no time.
    EXPECT_FALSE(unset->Wait(0ms));
    EXPECT_TRUE(set->Wait(0ms));
  }
}

// An auto-reset event loses its signal to the first wait that succeeds, while a manual-reset event
// stays set. Reset clears the signal for both kinds.
TEST_F(EventKindTest, AutoResetWaitTakesTheSignalAndManualResetKeepsIt) {
  for (const EventCase& c : kEventCases) {
    SCOPED_TRACE(c.label);
    auto event = Make(c.manualReset, false);
    ASSERT_TRUE(event);
    event->Set();
    event->Set();  // a second Set adds nothing
    EXPECT_TRUE(event->Wait(0ms));
    // Expected true only for manual reset; the auto-reset signal went to the wait above.
    EXPECT_EQ(event->Wait(0ms), c.manualReset);
    event->Set();
    event->Reset();
    EXPECT_FALSE(event->Wait(0ms));
  }
}

TEST_F(EventKindTest, WaitOnAnUnsetEventTimesOut) {
  for (const EventCase& c : kEventCases) {
    SCOPED_TRACE(c.label);
    auto event = Make(c.manualReset, false);
    ASSERT_TRUE(event);
    // A short limit keeps the run fast; the unset event must report the timeout as false.
    EXPECT_FALSE(event->Wait(30ms));
  }
}

TEST_F(EventKindTest, SetFromAnotherThreadEndsAWaitWithoutLimit) {
  for (const EventCase& c : kEventCases) {
    SCOPED_TRACE(c.label);
    auto event = Make(c.manualReset, false);
    ASSERT_TRUE(event);
    // The thread holds the event by reference, so it is joined before the next loop pass replaces
    // the event. If Set comes before the wait starts, the signal waits in the event and the wait
    // still ends.
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      event->Set();
    });
    EXPECT_TRUE(event->Wait(platform::kForever));
    setter.join();
    // The other thread's single Set is kept only by a manual-reset event.
    EXPECT_EQ(event->Wait(0ms), c.manualReset);
  }
}

class EitherTest : public EventKindTest {
 protected:
  // Two auto-reset events.
  bool MakePair(bool firstSet, bool secondSet) {
    // Each call replaces both events, so a loop can start from fresh ones.
    first_ = Make(false, firstSet);
    second_ = Make(false, secondSet);
    return first_ && second_;
  }

  std::unique_ptr<platform::Event> first_;
  std::unique_ptr<platform::Event> second_;
};

TEST_F(EitherTest, FirstWinsWhenBothAreSetAndOnlyItsSignalIsTaken) {
  ASSERT_TRUE(MakePair(true, true));
  // With both set the first is reported, and only its auto-reset signal is used up. The second
  // stays set.
  EXPECT_EQ(platform::WaitForEither(*first_, *second_, kBound), Waited::kFirst);
  EXPECT_FALSE(first_->Wait(0ms));
  EXPECT_TRUE(second_->Wait(0ms));
}

TEST_F(EitherTest, SecondAloneIsReportedAndTaken) {
  ASSERT_TRUE(MakePair(false, true));
  EXPECT_EQ(platform::WaitForEither(*first_, *second_, kBound), Waited::kSecond);
  EXPECT_FALSE(second_->Wait(0ms));
}

TEST_F(EitherTest, NeitherSetTimesOut) {
  ASSERT_TRUE(MakePair(false, false));
  // A zero limit checks once; 30ms checks an actual timed wait.
  EXPECT_EQ(platform::WaitForEither(*first_, *second_, 0ms), Waited::kTimedOut);
  EXPECT_EQ(platform::WaitForEither(*first_, *second_, 30ms), Waited::kTimedOut);
}

TEST_F(EitherTest, SetFromAnotherThreadEndsTheWait) {
  for (Waited which : {Waited::kFirst, Waited::kSecond}) {
    SCOPED_TRACE(which == Waited::kSecond ? "setting second" : "setting first");
    ASSERT_TRUE(MakePair(false, false));
    // Picks which event the other thread sets, so each result can be matched against the one
    // reported.
    platform::Event& target = which == Waited::kSecond ? *second_ : *first_;
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      target.Set();
    });
    EXPECT_EQ(platform::WaitForEither(*first_, *second_, kBound), which);
    setter.join();
    // The wait that reported the event took its auto-reset signal.
    EXPECT_FALSE(target.Wait(0ms));
  }
}

// The rival thread takes the signal before WaitForEither starts, because join waits for it.
// WaitForEither must then not report an event whose signal is gone, and it times out. If Set comes
// first, the rival still finds the event set.
TEST_F(EitherTest, WaitsAgainAfterAnotherWaiterTookTheSignal) {
  ASSERT_TRUE(MakePair(false, false));
  std::thread rival([&] { EXPECT_TRUE(second_->Wait(kBound)); });
  second_->Set();
  rival.join();
  EXPECT_EQ(platform::WaitForEither(*first_, *second_, 30ms), Waited::kTimedOut);
}

}  // namespace
