#include "Velmorine/runtime/snapshot_publisher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/uptime_clock.h"
#include "tests/Velmorine/runtime/runtime_queue_test_key.h"

namespace velmorine::runtime {
namespace {

// A publisher alone on a queue its test runs, with a clock that moves only when told: each
// build is noted as "w" (whole) or "f" (figures only) and the milliseconds of uptime it ran at.
// The parts' settling hands each build the number of the settle before it, and may run a step of
// the test's.
class Publisher {
 public:
  Publisher() {
    SnapshotPublisher::Delegate delegate;
    delegate.later = [this](double seconds, std::function<void()> given) {
      // Nothing runs once the publisher is gone, as with its owner.
      auto work = [this, given = std::move(given)] {
        if (publisher) given();
      };
      if (seconds > 0) {
        queue.async_after(seconds, std::move(work));
      } else {
        queue.async(std::move(work));
      }
    };
    delegate.pendingMessages = [this] {
      ++rowReads;
      store::ConversationOutboxEntry row;
      row.record.id = "row " + std::to_string(rowReads);
      return std::vector<store::ConversationOutboxEntry>{row};
    };
    delegate.settle = [this](bool figuresOnly, const std::vector<store::ConversationOutboxEntry>&) {
      settledFigures = figuresOnly;
      if (whileSettling) whileSettling(*publisher);
      SnapshotHandover handover;
      handover.liveIncoming.insert("settle " + std::to_string(++settles));
      return handover;
    };
    delegate.awaited = [](const network::DeviceContact& contact) {
      return contact.id() == "contact";
    };
    delegate.gather = [this](const SnapshotReads& reads) {
      ++gathering;
      EXPECT_EQ(gathering, 1) << "gathered within a gathering";
      builds.push_back((settledFigures ? "f" : "w") +
                       std::to_string(std::lround(clock->now() * 1000)));
      RuntimeSnapshot snapshot;
      snapshot.status = builds.back();
      for (const auto& row : reads.pendingMessages) snapshot.queuedMessageIDs.insert(row.record.id);
      snapshot.liveIncoming = reads.handover.liveIncoming;
      --gathering;
      return snapshot;
    };
    publisher.emplace(
        queue, [this](std::function<void()> work) { main.push_back(std::move(work)); },
        std::move(delegate));
  }

  // Runs `step` as one turn of the queue, then whatever it left ready.
  void turn(const std::function<void(SnapshotPublisher&)>& step) {
    queue.sync([&] { step(*publisher); });
    queue.run_ready();
  }
  void advance(double seconds) {
    clock->advance(seconds);
    queue.run_ready();
  }
  void runMain() {
    auto posted = std::move(main);
    main.clear();
    for (auto& work : posted) work();
  }

  std::shared_ptr<platform::ManualUptimeClock> clock =
      std::make_shared<platform::ManualUptimeClock>(0.0);
  RuntimeQueue queue{RuntimeQueueTestKey::key(), "test.snapshots", clock,
                     platform::SerialQueue::Runner::caller};
  std::vector<std::function<void()>> main;
  std::vector<std::string> builds;
  int rowReads = 0;
  int settles = 0;
  bool settledFigures = false;
  int gathering = 0;
  std::function<void(SnapshotPublisher&)> whileSettling;
  std::optional<SnapshotPublisher> publisher;
};

// One turn per step: "due", "figures", "shown" and "quiet" (a change heard in discovery that
// shows, or does not), "contact" and "stranger" (a change by a device the user waits on, or by
// another), "dialled" (by another, on a session this device dialled), "nobody" (by no device),
// several in one turn apart by spaces; "+<seconds>" moves the clock. A turn's marks are
// built on the turns that follow it before the next step.
struct PacingCase {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> builds;
};

void PrintTo(const PacingCase& pacing, std::ostream* out) { *out << pacing.name; }

void run(Publisher& world, const std::string& step) {
  if (step.starts_with("+")) {
    world.advance(std::stod(step.substr(1)));
    return;
  }
  world.turn([&](SnapshotPublisher& publisher) {
    std::istringstream words(step);
    for (std::string word; words >> word;) {
      if (word == "due") {
        publisher.markDue();
      } else if (word == "figures") {
        publisher.markFiguresChanged();
      } else if (word == "shown" || word == "quiet") {
        publisher.markHeard(word == "shown");
      } else if (word == "contact" || word == "stranger") {
        publisher.markChangedBy(network::DeviceContact::ownOf(network::DeviceID(word)), false);
      } else if (word == "dialled") {
        publisher.markChangedBy(network::DeviceContact::ownOf(network::DeviceID("stranger")), true);
      } else if (word == "nobody") {
        publisher.markChangedBy(std::nullopt, false);
      } else {
        FAIL() << "no such step: " << word;
      }
    }
  });
}

std::vector<std::string> repeated(const std::string& step, int times) {
  return std::vector<std::string>(times, step);
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class SnapshotPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(SnapshotPacing, BuildsAsThePolicySays) {
  Publisher world;
  for (const auto& step : GetParam().steps) run(world, step);
  EXPECT_EQ(world.builds, GetParam().builds);
}

INSTANTIATE_TEST_SUITE_P(
    Policy, SnapshotPacing,
    ::testing::Values(
        // Figures.
        PacingCase{"FiguresLongAfterTheLastSnapshotGoOnTheNextTurn", {"figures"}, {"f0"}},
        PacingCase{"FiguresWithinTheIntervalWaitForItsEnd",
                   {"due", "figures", "figures figures", "+0.049", "+0.001"},
                   {"w0", "f50"}},
        PacingCase{"FiguresWaitForTheIntervalFromTheLastSnapshotOnly",
                   {"due", "+0.03", "figures", "+0.02"},
                   {"w0", "f50"}},
        PacingCase{"ASnapshotOfAnotherCauseCarriesTheWaitingFigures",
                   {"due", "figures", "+0.01", "due", "+0.04", "+1"},
                   {"w0", "w10"}},
        PacingCase{"FiguresAfterTheirSnapshotWaitAgain",
                   {"due", "figures", "+0.05", "figures", "+0.049", "+0.001"},
                   {"w0", "f50", "f100"}},
        // Reports of one turn.
        PacingCase{"MarksOfOneTurnMakeOneSnapshot", {"due due due", "due"}, {"w0", "w0"}},
        PacingCase{
            "FiguresWithAMarkOfTheTurnGoInItsSnapshot", {"due", "due figures", "+1"}, {"w0", "w0"}},
        // Discovery.
        PacingCase{
            "ChangesHeardThatShowNothingWaitAsFigures", {"due", "quiet", "+0.05"}, {"w0", "f50"}},
        PacingCase{"TwentyShownChangesInASecondGoAtOnceAndTheNextWaits",
                   joined({repeated("shown", 21), {"+0.05"}}),
                   joined({repeated("w0", 20), {"f50"}})},
        PacingCase{"TheSecondIsCountedFromItsFirstChange",
                   joined({{"shown", "+0.9"},
                           repeated("shown", 19),
                           {"+0.05", "shown", "+0.05", "shown"}}),
                   joined({{"w0"}, repeated("w900", 19), {"f950", "w1000"}})},
        // A shown change that rides on a snapshot already due takes no turn of the bound.
        PacingCase{"ShownChangesOfOneTurnCountOnce",
                   joined({{"shown shown shown due"}, repeated("shown", 19), {"shown", "+0.05"}}),
                   joined({repeated("w0", 20), {"f50"}})},
        // Devices: anyone's sessions and texts share the bound with discovery, and past it wait
        // for a whole paced snapshot; those of a device the user waits on never wait.
        PacingCase{"ShownChangesAndStrangersShareTheBoundAndTheRestWaitForAWholeSnapshot",
                   joined({repeated("shown", 10), repeated("stranger", 11), {"+0.049", "+0.001"}}),
                   joined({repeated("w0", 20), {"w50"}})},
        PacingCase{"AStrangersChangeWithFiguresMakesOneWholeSnapshot",
                   joined({repeated("stranger", 20), {"figures stranger", "figures", "+0.05"}}),
                   joined({repeated("w0", 20), {"w50"}})},
        PacingCase{"TheAwaitedDevicesChangesGoAtOncePastTheBound",
                   joined({repeated("stranger", 21), {"contact", "+0.05", "contact"}}),
                   joined({repeated("w0", 21), {"w50"}})},
        PacingCase{"ASessionThisDeviceDialledGoesAtOncePastTheBound",
                   joined({repeated("stranger", 21), {"dialled"}}), repeated("w0", 21)},
        PacingCase{"AChangeOfNoDeviceSharesTheBound",
                   joined({repeated("nobody", 21), {"+0.05"}}),
                   joined({repeated("w0", 20), {"w50"}})}),
    [](const ::testing::TestParamInfo<PacingCase>& row) { return std::string(row.param.name); });

// Delivers into `taken` a whole snapshot, then one of figures alone.
void aWholeSnapshotThenOneOfFigures(Publisher& world, std::vector<RuntimeSnapshot>& taken) {
  world.turn([&](SnapshotPublisher& publisher) {
    publisher.deliverTo([&](RuntimeSnapshot snapshot) { taken.push_back(std::move(snapshot)); });
    publisher.markDue();
  });
  world.runMain();
  world.turn([](SnapshotPublisher& publisher) { publisher.markFiguresChanged(); });
  world.advance(kFigurePublishInterval);
  world.runMain();
}

// The pending message rows are read for each whole snapshot; one of figures reads what the last
// whole one read.
TEST(SnapshotPublisher, ASnapshotOfFiguresReusesThePendingRowsOfTheLastOne) {
  Publisher world;
  std::vector<RuntimeSnapshot> taken;
  aWholeSnapshotThenOneOfFigures(world, taken);
  world.turn([](SnapshotPublisher& publisher) { publisher.markDue(); });
  world.runMain();
  EXPECT_EQ(world.rowReads, 2);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].queuedMessageIDs, std::set<std::string>{"row 1"});
  EXPECT_EQ(taken[1].queuedMessageIDs, std::set<std::string>{"row 1"});
  EXPECT_EQ(taken[2].queuedMessageIDs, std::set<std::string>{"row 2"});
}

TEST(SnapshotPublisher, TheReceiverIsGivenOnce) {
  Publisher world;
  world.turn([](SnapshotPublisher& publisher) {
    publisher.deliverTo([](RuntimeSnapshot) {});
    EXPECT_THROW(publisher.deliverTo([](RuntimeSnapshot) {}), std::logic_error);
  });
}

// A taking still on the main queue when the publisher goes hands nothing on.
TEST(SnapshotPublisher, ATakingThatOutlivesThePublisherHandsNothingOn) {
  Publisher world;
  int received = 0;
  world.turn([&](SnapshotPublisher& publisher) {
    publisher.deliverTo([&](RuntimeSnapshot) { ++received; });
    publisher.markDue();
  });
  ASSERT_EQ(world.main.size(), 1u);
  world.queue.sync([&] { world.publisher.reset(); });
  world.runMain();
  EXPECT_EQ(received, 0);
}

// Marks only mark: nothing is built in the turn that makes them, and the turn after builds one
// snapshot for all of them, figures and discovery's changes among them.
TEST(SnapshotPublisher, MarksOfATurnBuildOneSnapshotOnTheNextTurn) {
  Publisher world;
  world.queue.sync([&] {
    auto& publisher = *world.publisher;
    publisher.markDue();
    publisher.markFiguresChanged();
    publisher.markHeard(true);
    publisher.markHeard(false);
    publisher.markDue();
    EXPECT_TRUE(world.builds.empty()) << "built within the turn that marked it";
  });
  EXPECT_TRUE(world.builds.empty());
  world.queue.run_ready();
  world.advance(1);
  EXPECT_EQ(world.builds, std::vector<std::string>{"w0"});
  EXPECT_EQ(world.settles, 1);
}

// What the parts do while they settle before a build may mark the snapshot due again: that mark
// is carried by the snapshot being built and builds nothing more, within it or after it. A mark
// made while a snapshot of figures settles asks for a whole one after it.
struct SettleMark {
  const char* name;
  const char* steps;
  std::vector<std::string> builds;
};

void PrintTo(const SettleMark& row, std::ostream* out) { *out << row.name; }

class MarkWhileSettling : public ::testing::TestWithParam<SettleMark> {};

TEST_P(MarkWhileSettling, NeverBuildsWithinABuild) {
  Publisher world;
  bool marked = false;
  world.whileSettling = [&](SnapshotPublisher& publisher) {
    if (std::exchange(marked, true)) return;
    publisher.markDue();
    publisher.markFiguresChanged();
    publisher.markHeard(true);
  };
  run(world, GetParam().steps);
  world.advance(1);
  EXPECT_EQ(world.builds, GetParam().builds);
  EXPECT_EQ(world.settles, static_cast<int>(GetParam().builds.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Settling, MarkWhileSettling,
    ::testing::Values(SettleMark{"WhileAWholeSnapshotSettles", "due", {"w0"}},
                      SettleMark{"WhileFiguresSettle", "figures", {"f0", "w0"}}),
    [](const ::testing::TestParamInfo<SettleMark>& row) { return std::string(row.param.name); });

// What the parts hand over while they settle reaches the build after it, and only that one.
TEST(SnapshotPublisher, EachBuildReadsWhatWasHandedOverForIt) {
  Publisher world;
  std::vector<RuntimeSnapshot> taken;
  aWholeSnapshotThenOneOfFigures(world, taken);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].liveIncoming, std::set<std::string>{"settle 1"});
  EXPECT_EQ(taken[1].liveIncoming, std::set<std::string>{"settle 2"});
}

// A completion posted after a mark runs on the main queue once the snapshot carrying the change
// was taken; with no snapshot due it goes at once; and one whose snapshot never comes, since the
// publisher went first, still runs.
TEST(SnapshotPublisher, ACompletionFollowsTheSnapshotDueBeforeIt) {
  Publisher world;
  std::vector<std::string> order;
  world.turn([&](SnapshotPublisher& publisher) {
    publisher.deliverTo([&](RuntimeSnapshot snapshot) { order.push_back(snapshot.status); });
    publisher.postBehindDue([&] { order.push_back("at once"); });
    publisher.markDue();
    publisher.postBehindDue([&] { order.push_back("behind"); });
    publisher.postBehindDue([&] { order.push_back("behind too"); });
  });
  world.runMain();
  EXPECT_EQ(order, (std::vector<std::string>{"at once", "w0", "behind", "behind too"}));

  order.clear();
  world.queue.sync([&] {
    world.publisher->markDue();
    world.publisher->postBehindDue([&] { order.push_back("without its snapshot"); });
    world.publisher.reset();
  });
  world.runMain();
  EXPECT_EQ(order, std::vector<std::string>{"without its snapshot"});
}

}  // namespace
}  // namespace velmorine::runtime
