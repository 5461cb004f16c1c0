/*
 * Tests SerialQueue: async work runs in posting order on the queue's own thread, sync waits for
 * the work and runs inline when called from the queue, and a caller-run queue runs work only
 * inside run_ready on the calling thread. async_after timers fire by an uptime clock that tests
 * replace with ManualUptimeClock. Uncaught failures of posted work are reported under the queue's
 * label while the queue goes on, and a Handle posts only while its queue lives. The clock
 * functions are checked at the end.
 */
#include "platform/dispatch/serial_queue.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/timer.h"
#include "tests/support/reported_failures.h"

namespace velmorine::platform {
namespace {

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThread) {
  SerialQueue queue("test.order");
  std::vector<int> seen;
  bool off_queue_inside = false;
  for (int i = 0; i < 100; ++i) {
    queue.async([&, i] {
      seen.push_back(i);
      if (!queue.is_current()) off_queue_inside = true;
    });
  }
  // The queue is serial, so an empty sync returns only after all 100 earlier items ran; that is
  // what makes reading seen safe here.
  queue.sync([] {});
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(off_queue_inside);
  EXPECT_FALSE(queue.is_current());
  EXPECT_EQ(queue.label(), "test.order");
}

TEST(SerialQueue, SyncFromTheQueueRunsInline) {
  SerialQueue queue("test.inline");
  int depth = 0;
  // A nested sync from the queue's own thread runs inline; waiting for the queue's next turn would
  // block forever.
  queue.sync([&] { queue.sync([&] { depth = 2; }); });
  EXPECT_EQ(depth, 2);
}

TEST(SerialQueue, ACallerRunQueueRunsWorkOnlyWhenAndWhereItsCallerSays) {
  auto clock = std::make_shared<ManualUptimeClock>(100.0);
  // A caller-run queue has no thread: work runs only inside run_ready, on whichever thread calls
  // it.
  SerialQueue home("test.home", clock, SerialQueue::Runner::caller);
  SerialQueue io("test.io", clock, SerialQueue::Runner::caller);
  const auto caller = std::this_thread::get_id();
  std::vector<std::string> seen;
  bool elsewhere = false;
  auto note = [&](SerialQueue& queue, std::string what) {
    if (!queue.is_current() || std::this_thread::get_id() != caller) elsewhere = true;
    seen.push_back(std::move(what));
  };
  // A round trip as file work makes one: home hands work to io, io answers on home.
  home.async([&] {
    note(home, "asked");
    io.async([&] {
      note(io, "worked");
      home.async([&] { note(home, "answered"); });
    });
  });
  home.async_after(1.0, [&] { note(home, "timer"); });
  // Posting runs nothing.
  EXPECT_TRUE(seen.empty());

  // Trace: home runs "asked", which posts to io; io runs "worked", which posts back to home; home
  // runs "answered". Then both report 0 items run, and the timer is not due, since the clock stays
  // at 100 < 101.
  EXPECT_GT(home.run_ready(), 0u);
  EXPECT_EQ(seen, std::vector<std::string>{"asked"});
  EXPECT_GT(io.run_ready(), 0u);
  EXPECT_GT(home.run_ready(), 0u);
  EXPECT_EQ(io.run_ready(), 0u);
  EXPECT_EQ(home.run_ready(), 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"asked", "worked", "answered"}));

  // The clock now reads 101, so run_ready fires the timer. sync on a caller-run queue runs its
  // work right there on the calling thread.
  clock->advance(1.0);
  home.run_ready();
  home.sync([&] { note(home, "synced"); });
  EXPECT_EQ(seen, (std::vector<std::string>{"asked", "worked", "answered", "timer", "synced"}));
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(home.is_current());
}

TEST(SerialQueue, AsyncAfterWaitsForTheClock) {
  auto clock = std::make_shared<ManualUptimeClock>(100.0);
  SerialQueue queue("test.after", clock);
  std::vector<int> fired;
  // Posted in reverse: timers fire by due time, not by posting order.
  queue.async_after(2.0, [&] { fired.push_back(2); });
  queue.async_after(1.0, [&] { fired.push_back(1); });
  queue.sync([] {});
  EXPECT_TRUE(fired.empty());

  // At 101.5 only the 1.0 timer is due; at 111.5 the other one is too.
  clock->advance(1.5);
  queue.sync([] {});
  EXPECT_EQ(fired, std::vector<int>{1});

  clock->advance(10.0);
  queue.sync([] {});
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

// A step's bug that nothing caught is reported at the thread's top, and the queue goes on: the
// work after it runs, a timer after a throwing one still fires, and sync hands its work's
// exception back to the caller instead of leaving it waiting.
TEST(SerialQueue, AStepsUncaughtFailureIsReportedAndTheQueueGoesOn) {
  // Collects the reports made while the test runs.
  const velmorine::testing::ReportedFailures reports;
  auto clock = std::make_shared<ManualUptimeClock>(100.0);
  SerialQueue queue("test.failing", clock);
  queue.async([] { throw std::logic_error("a posted step's bug"); });
  queue.async_after(1.0, [] { throw std::logic_error("a timer's bug"); });
  bool later = false;
  queue.async_after(1.0, [&] { later = true; });
  queue.sync([] {});  // the timers are armed
  clock->advance(1.0);
  // Work run by sync throws back to its caller and is not reported, so only the posted step and
  // the first timer appear below.
  EXPECT_THROW(queue.sync([] { throw std::out_of_range("a waited step's bug"); }),
               std::out_of_range);
  queue.sync([] {});
  // The second timer, due at the same moment as the throwing one, still ran.
  EXPECT_TRUE(later);
  EXPECT_EQ(reports.places(), (std::vector<std::string>{"test.failing", "test.failing"}));
}

TEST(SerialQueue, AsyncAfterOnTheSystemClockFires) {
  SerialQueue queue("test.after.system");
  std::promise<double> fired;
  // On the system clock, now() gives real uptime; the firing time minus the asking time must be at
  // least the 0.01 s delay.
  const double asked = queue.now();
  queue.async_after(0.01, [&] { fired.set_value(queue.now()); });
  auto future = fired.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GE(future.get() - asked, 0.01);
}

TEST(SerialQueue, AHandlePostsWhileTheQueueLivesAndDropsWorkAfter) {
  auto queue = std::make_unique<SerialQueue>("test.handle");
  const SerialQueue::Handle handle = queue->handle();
  bool ran = false;
  // async returns true when the queue took the work.
  EXPECT_TRUE(handle.async([&] { ran = queue->is_current(); }));
  queue->sync([] {});
  EXPECT_TRUE(ran);

  // The handle outlives its queue.
  queue.reset();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  // The token is moved into the work, so only the refused work holds it.
  EXPECT_FALSE(handle.async([token = std::move(token)] { FAIL() << "ran after its queue"; }));
  // The refused work is let go at once, with what it held.
  EXPECT_TRUE(held.expired());
  // A default Handle has no queue and refuses everything.
  EXPECT_FALSE(SerialQueue::Handle().async([] {}));
}

TEST(UptimeClock, SystemUptimeIsTheMonotonicClockInSeconds) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The reference time is read first, so the uptime read after it is no smaller and only seconds
  // later.
  const double before = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  const double uptime = system_uptime();
  EXPECT_GE(uptime, before);
  EXPECT_LT(uptime - before, 60.0);
  EXPECT_TRUE(system_uptime_clock()->advances_by_itself());
}

TEST(UptimeClock, ManualClockNeverGoesBack) {
  ManualUptimeClock clock(50.0);
  // A set to an earlier time is ignored: the clock stays at 50.
  clock.set(40.0);
  EXPECT_EQ(clock.now(), 50.0);
  clock.advance(2.5);
  EXPECT_EQ(clock.now(), 52.5);
}

}  // namespace
}  // namespace velmorine::platform
