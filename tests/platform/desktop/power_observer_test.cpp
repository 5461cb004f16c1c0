// Sleep, wake and power-off from a scripted login manager on a private system bus, and the
// delay inhibitor the observer holds meanwhile.

#include "platform/desktop/power_observer.h"

#include <gtest/gtest.h>

#include <QTest>
#include <functional>

#include "tests/harness/desktop_bus_peer_process.h"
#include "tests/support/private_bus.h"

namespace velmorine::platform {
namespace {

using testing::BusPeer;
using testing::Json;

// Runs a scripted logind peer on a private bus and gives the observer its own connection to it.
// The handlers record the event and keep the pause callback without calling it, so each test
// decides when the program counts as paused.
class PowerOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.start()) << "dbus-daemon cannot run";
    logind = std::make_unique<BusPeer>("logind", bus.address());
    ASSERT_TRUE(logind->start());
    observer = std::make_unique<PowerObserver>(bus.connect(), "Velmorine", "Pausing");
    observer->onSleep = [this](std::function<void()> paused) {
      seen.push_back("sleep");
      pauses.push_back(std::move(paused));
    };
    observer->onWake = [this] { seen.push_back("wake"); };
    observer->onPowerOff = [this](std::function<void()> paused) {
      seen.push_back("powerOff");
      pauses.push_back(std::move(paused));
    };
    // Every test starts once the observer holds its first inhibitor; setup fails after 20 s
    // without one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return observer->holdsInhibitor(); }, 20000));
  }

  // Has the peer announce the event, with start false meaning it is over. It then waits until at
  // least events handler calls are recorded. With events 0 the wait ends at once, and a missing
  // event shows in the checks that follow, since the wait's result is ignored.
  void announce(const char* op, bool start, size_t events) {
    logind->send({{"op", op}, {"start", start}});
    [[maybe_unused]] const bool heard =
        QTest::qWaitFor([&] { return seen.size() >= events; }, 20000);
  }

  testing::PrivateBus bus;
  std::unique_ptr<BusPeer> logind;
  std::unique_ptr<PowerObserver> observer;
  std::vector<std::string> seen;
  // What the handlers were given to call once paused.
  std::vector<std::function<void()>> pauses;
};

TEST_F(PowerOnBus, TakesADelayInhibitorForSleepAndShutdown) {
  const auto asked = logind->events("inhibit");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["what"], "sleep:shutdown");
  EXPECT_EQ(asked[0]["mode"], "delay");
  EXPECT_EQ(asked[0]["who"], "Velmorine");
  // The peer is asked about held inhibitors with the count this test expects, here one.
  EXPECT_EQ(logind->inhibitorsHeld(1), 1);
}

TEST_F(PowerOnBus, SleepWaitsForThePauseToReleaseTheInhibitorAndWakeTakesItAgain) {
  announce("sleep", true, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"sleep"}));
  // The handler has run, but the program has not paused yet: the system still waits.
  EXPECT_TRUE(observer->holdsInhibitor());
  EXPECT_EQ(logind->inhibitorsHeld(1), 1);
  ASSERT_EQ(pauses.size(), 1u);
  // Calling the kept callback is what lets the observer release the inhibitor.
  pauses[0]();
  EXPECT_EQ(logind->inhibitorsHeld(0), 0);
  EXPECT_FALSE(observer->holdsInhibitor());

  // The end of sleep is the wake: the observer asks for a new inhibitor, so the peer sees a second
  // inhibit request.
  announce("sleep", false, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"sleep", "wake"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return observer->holdsInhibitor(); }, 20000));
  EXPECT_EQ(logind->inhibitorsHeld(1), 1);
  EXPECT_EQ(logind->events("inhibit").size(), 2u);
}

// The late pause belongs to the sleep already over; it must not release the inhibitor taken after
// the wake.
TEST_F(PowerOnBus, APauseReportedOnlyAfterTheWakeKeepsTheInhibitor) {
  announce("sleep", true, 1);
  announce("sleep", false, 2);
  ASSERT_EQ(pauses.size(), 1u);
  pauses[0]();
  EXPECT_TRUE(observer->holdsInhibitor());
  EXPECT_EQ(logind->inhibitorsHeld(1), 1);
}

TEST_F(PowerOnBus, PowerOffReleasesTheInhibitorOncePaused) {
  announce("shutdown", true, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"powerOff"}));
  EXPECT_TRUE(observer->holdsInhibitor());
  ASSERT_EQ(pauses.size(), 1u);
  pauses[0]();
  EXPECT_EQ(logind->inhibitorsHeld(0), 0);
}

TEST_F(PowerOnBus, WithoutAHandlerTheSleepIsLetGoAtOnce) {
  // With no sleep handler nothing is recorded, hence 0 events to wait for, and the observer lets
  // the sleep go without waiting.
  observer->onSleep = nullptr;
  announce("sleep", true, 0);
  EXPECT_EQ(logind->inhibitorsHeld(0), 0);
  EXPECT_FALSE(observer->holdsInhibitor());
}

}  // namespace
}  // namespace velmorine::platform
