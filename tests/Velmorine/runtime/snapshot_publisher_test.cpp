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
#include <vector>

#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/uptime_clock.h"

namespace velmorine::runtime {
namespace {

// A publisher alone on a queue its test runs, with a clock that moves only when told: each
// build is noted as "w" (whole) or "f" (figures only) and the milliseconds of uptime it ran at.
class Publisher {
 public:
  Publisher() {
    SnapshotPublisher::Delegate delegate;
    delegate.later = [this](double seconds, std::function<void()> work) {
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
    delegate.gather = [this](bool figuresOnly, const SnapshotReads& reads) {
      builds.push_back((figuresOnly ? "f" : "w") +
                       std::to_string(std::lround(clock->now() * 1000)));
      RuntimeSnapshot snapshot;
      snapshot.status = builds.back();
      for (const auto& row : reads.pendingMessages) snapshot.queuedMessageIDs.insert(row.record.id);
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
  platform::SerialQueue queue{"test.snapshots", clock, platform::SerialQueue::Runner::caller};
  std::vector<std::function<void()>> main;
  std::vector<std::string> builds;
  int rowReads = 0;
  std::optional<SnapshotPublisher> publisher;
};

// One turn per step: "publish", "figures", "turn" (publishOnNextTurn), "shown" and "quiet"
// (a change heard in discovery that shows, or does not), several in one turn apart by spaces;
// "+<seconds>" moves the clock.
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
      if (word == "publish") {
        publisher.publish();
      } else if (word == "figures") {
        publisher.publishFigures();
      } else if (word == "turn") {
        publisher.publishOnNextTurn();
      } else if (word == "shown" || word == "quiet") {
        publisher.publishHeard(word == "shown");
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
                   {"publish", "figures", "figures figures", "+0.049", "+0.001"},
                   {"w0", "f50"}},
        PacingCase{"FiguresWaitForTheIntervalFromTheLastSnapshotOnly",
                   {"publish", "+0.03", "figures", "+0.02"},
                   {"w0", "f50"}},
        PacingCase{"ASnapshotOfAnotherCauseCarriesTheWaitingFigures",
                   {"publish", "figures", "+0.01", "publish", "+0.04", "+1"},
                   {"w0", "w10"}},
        PacingCase{"FiguresAfterTheirSnapshotWaitAgain",
                   {"publish", "figures", "+0.05", "figures", "+0.049", "+0.001"},
                   {"w0", "f50", "f100"}},
        // Reports of one turn.
        PacingCase{"ReportsOfOneTurnMakeOneSnapshot", {"turn turn turn", "turn"}, {"w0", "w0"}},
        PacingCase{"FiguresWithAReportOfTheTurnGoInItsSnapshot",
                   {"publish", "turn figures", "+1"},
                   {"w0", "w0"}},
        // Discovery.
        PacingCase{"ChangesHeardThatShowNothingWaitAsFigures",
                   {"publish", "quiet", "+0.05"},
                   {"w0", "f50"}},
        PacingCase{"TwentyShownChangesInASecondGoAtOnceAndTheNextWaits",
                   joined({repeated("shown", 21), {"+0.05"}}),
                   joined({repeated("w0", 20), {"f50"}})},
        PacingCase{"TheSecondIsCountedFromItsFirstChange",
                   joined({{"shown", "+0.9"},
                           repeated("shown", 19),
                           {"+0.05", "shown", "+0.05", "shown"}}),
                   joined({{"w0"}, repeated("w900", 19), {"f950", "w1000"}})}),
    [](const ::testing::TestParamInfo<PacingCase>& row) { return std::string(row.param.name); });

// The pending message rows are read for each whole snapshot; one of figures reads what the last
// whole one read.
TEST(SnapshotPublisher, ASnapshotOfFiguresReusesThePendingRowsOfTheLastOne) {
  Publisher world;
  std::vector<RuntimeSnapshot> taken;
  world.turn([&](SnapshotPublisher& publisher) {
    publisher.deliverTo([&](RuntimeSnapshot snapshot) { taken.push_back(std::move(snapshot)); });
    publisher.publish();
  });
  world.runMain();
  world.turn([](SnapshotPublisher& publisher) { publisher.publishFigures(); });
  world.advance(kFigurePublishInterval);
  world.runMain();
  world.turn([](SnapshotPublisher& publisher) { publisher.publish(); });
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
    publisher.publish();
  });
  ASSERT_EQ(world.main.size(), 1u);
  world.queue.sync([&] { world.publisher.reset(); });
  world.runMain();
  EXPECT_EQ(received, 0);
}

}  // namespace
}  // namespace velmorine::runtime
