// Events and shared blocks as the request port uses them, natively and under Wine.
#include "platform/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "support/ipc_namespace.h"

namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFF;
// Only bounds a wait that should end at once; never reached when all is well.
constexpr uint32_t kBoundMs = 10000;

// Names no other test or run holds. On Linux the test's objects sit in a namespace of their
// own, removed afterwards; on Windows they go with their last handle.
class EventsTest : public ::testing::Test {
 protected:
  std::string Name(const std::string& what) const {
    return "QuorvelTest-" + names_.unique() + "-" + what;
  }

  std::unique_ptr<platform::Event> NamedEvent(const std::string& what, bool manualReset,
                                              bool initiallySet) {
    return platform::OpenNamedEvent(Name(what).c_str(), manualReset, initiallySet, true);
  }

 private:
  ScopedIpcNamespace names_;
};

enum class Kind { kLocal, kNamed };

struct EventCase {
  const char* label;
  Kind kind;
  bool manualReset;
};

const EventCase kEventCases[] = {
    {"local auto-reset", Kind::kLocal, false},
    {"local manual-reset", Kind::kLocal, true},
    {"named auto-reset", Kind::kNamed, false},
    {"named manual-reset", Kind::kNamed, true},
};

class EventKindTest : public EventsTest {
 protected:
  // Names tell the cases of one test apart: named objects outlive their handles on Linux.
  std::unique_ptr<platform::Event> Make(Kind kind, bool manualReset, bool initiallySet,
                                        const std::string& what) {
    if (kind == Kind::kLocal) return platform::CreateLocalEvent(manualReset, initiallySet);
    return NamedEvent(what, manualReset, initiallySet);
  }
};

TEST_F(EventKindTest, InitialStateShowsInAWaitOfZero) {
  for (const EventCase& c : kEventCases) {
    SCOPED_TRACE(c.label);
    auto unset = Make(c.kind, c.manualReset, false, std::string(c.label) + " unset");
    auto set = Make(c.kind, c.manualReset, true, std::string(c.label) + " set");
    ASSERT_TRUE(unset && set);
    EXPECT_FALSE(unset->Wait(0));
    EXPECT_TRUE(set->Wait(0));
  }
}

TEST_F(EventKindTest, AutoResetWaitTakesTheSignalAndManualResetKeepsIt) {
  for (const EventCase& c : kEventCases) {
    SCOPED_TRACE(c.label);
    auto event = Make(c.kind, c.manualReset, false, c.label);
    ASSERT_TRUE(event);
    event->Set();
    event->Set();  // a second Set adds nothing
    EXPECT_TRUE(event->Wait(0));
    EXPECT_EQ(event->Wait(0), c.manualReset);
    event->Set();
    event->Reset();
    EXPECT_FALSE(event->Wait(0));
  }
}

TEST_F(EventKindTest, WaitOnAnUnsetEventTimesOut) {
  for (const EventCase& c : kEventCases) {
    SCOPED_TRACE(c.label);
    auto event = Make(c.kind, c.manualReset, false, c.label);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->Wait(30));
  }
}

TEST_F(EventKindTest, SetFromAnotherThreadEndsAWaitWithoutLimit) {
  for (const EventCase& c : kEventCases) {
    SCOPED_TRACE(c.label);
    auto event = Make(c.kind, c.manualReset, false, c.label);
    ASSERT_TRUE(event);
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      event->Set();
    });
    EXPECT_TRUE(event->Wait(kInfinite));
    setter.join();
    EXPECT_EQ(event->Wait(0), c.manualReset);
  }
}

struct PairCase {
  const char* label;
  Kind first;
  Kind second;
};

const PairCase kPairCases[] = {
    {"local and local", Kind::kLocal, Kind::kLocal},
    {"local and named", Kind::kLocal, Kind::kNamed},
    {"named and local", Kind::kNamed, Kind::kLocal},
    {"named and named", Kind::kNamed, Kind::kNamed},
};

class EitherTest : public EventKindTest {
 protected:
  // Two auto-reset events; `round` keeps the names of one test's pairs apart.
  bool MakePair(const PairCase& c, bool firstSet, bool secondSet, int round = 0) {
    std::string prefix = std::string(c.label) + " " + std::to_string(round);
    first_ = Make(c.first, false, firstSet, prefix + " first");
    second_ = Make(c.second, false, secondSet, prefix + " second");
    return first_ && second_;
  }

  std::unique_ptr<platform::Event> first_;
  std::unique_ptr<platform::Event> second_;
};

TEST_F(EitherTest, FirstWinsWhenBothAreSetAndOnlyItsSignalIsTaken) {
  for (const PairCase& c : kPairCases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(MakePair(c, true, true));
    EXPECT_EQ(platform::WaitForEither(*first_, *second_, kBoundMs), 0);
    EXPECT_FALSE(first_->Wait(0));
    EXPECT_TRUE(second_->Wait(0));
  }
}

TEST_F(EitherTest, SecondAloneIsReportedAndTaken) {
  for (const PairCase& c : kPairCases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(MakePair(c, false, true));
    EXPECT_EQ(platform::WaitForEither(*first_, *second_, kBoundMs), 1);
    EXPECT_FALSE(second_->Wait(0));
  }
}

TEST_F(EitherTest, NeitherSetTimesOut) {
  for (const PairCase& c : kPairCases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(MakePair(c, false, false));
    EXPECT_EQ(platform::WaitForEither(*first_, *second_, 0), platform::kWaitTimeout);
    EXPECT_EQ(platform::WaitForEither(*first_, *second_, 30), platform::kWaitTimeout);
  }
}

TEST_F(EitherTest, SetFromAnotherThreadEndsTheWait) {
  for (const PairCase& c : kPairCases) {
    for (int which : {0, 1}) {
      SCOPED_TRACE(std::string(c.label) + ", setting " + (which ? "second" : "first"));
      ASSERT_TRUE(MakePair(c, false, false, which));
      platform::Event& target = which ? *second_ : *first_;
      std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        target.Set();
      });
      EXPECT_EQ(platform::WaitForEither(*first_, *second_, kBoundMs), which);
      setter.join();
      EXPECT_FALSE(target.Wait(0));
    }
  }
}

TEST_F(EitherTest, WaitsAgainAfterAnotherWaiterTookTheSignal) {
  for (const PairCase& c : kPairCases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(MakePair(c, false, false));
    std::thread rival([&] { EXPECT_TRUE(second_->Wait(kBoundMs)); });
    second_->Set();
    rival.join();
    EXPECT_EQ(platform::WaitForEither(*first_, *second_, 30), platform::kWaitTimeout);
  }
}

TEST_F(EventsTest, OpenWithoutCreateFindsNothingForANewName) {
  EXPECT_EQ(platform::OpenNamedEvent(Name("event").c_str(), false, false, false), nullptr);
  EXPECT_EQ(platform::OpenSharedBlock(Name("block").c_str(), 524, false), nullptr);
}

TEST_F(EventsTest, SecondOpenerSharesTheBlockAndTheEvent) {
  auto block = platform::OpenSharedBlock(Name("block").c_str(), 524, true);
  auto event = NamedEvent("event", false, false);
  ASSERT_TRUE(block && event);
  auto otherBlock = platform::OpenSharedBlock(Name("block").c_str(), 524, false);
  auto otherEvent = platform::OpenNamedEvent(Name("event").c_str(), false, false, false);
  ASSERT_TRUE(otherBlock && otherEvent);

  EXPECT_EQ(block->data()[523], 0) << "a new block starts zeroed";
  memcpy(otherBlock->data() + 520, "ping", 4);
  otherEvent->Set();
  EXPECT_TRUE(event->Wait(0));
  EXPECT_EQ(memcmp(block->data() + 520, "ping", 4), 0);
  EXPECT_FALSE(otherEvent->Wait(0)) << "one auto-reset event behind both";
}

TEST_F(EventsTest, CreatingExistingObjectsUsesThemAsFound) {
  auto block = platform::OpenSharedBlock(Name("block").c_str(), 524, true);
  auto manual = NamedEvent("manual", true, true);
  auto automatic = NamedEvent("auto", false, false);
  ASSERT_TRUE(block && manual && automatic);
  block->data()[7] = 42;

  // Another agent starts while these are still there, asking for other states and kinds.
  auto againBlock = platform::OpenSharedBlock(Name("block").c_str(), 524, true);
  auto againManual = NamedEvent("manual", false, false);
  auto againAuto = NamedEvent("auto", true, true);
  ASSERT_TRUE(againBlock && againManual && againAuto);
  EXPECT_EQ(againBlock->data()[7], 42);
  EXPECT_TRUE(againManual->Wait(0));
  EXPECT_TRUE(againManual->Wait(0)) << "still manual-reset";
  EXPECT_FALSE(againAuto->Wait(0));
  againAuto->Set();
  EXPECT_TRUE(againAuto->Wait(0));
  EXPECT_FALSE(againAuto->Wait(0)) << "still auto-reset";
}

TEST_F(EventsTest, ABlockIsNoEventAndASmallBlockIsNoLargeOne) {
  auto block = platform::OpenSharedBlock(Name("object").c_str(), 16, true);
  ASSERT_TRUE(block);
  EXPECT_EQ(NamedEvent("object", false, false), nullptr);
  EXPECT_EQ(platform::OpenSharedBlock(Name("object").c_str(), 65536, false), nullptr);
}

}  // namespace
