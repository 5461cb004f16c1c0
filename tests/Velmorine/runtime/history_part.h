#pragma once

// A history part alone, for the tests of the parts that hold it: on a queue its test runs and a
// clock it moves by hand, over a history of its own, with the snapshots it asks for counted and
// the codes it says kept.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/runtime/history_desk.h"
#include "Velmorine/runtime/snapshot_publisher.h"
#include "Velmorine/store/history/conversation_history.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/uptime_clock.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_queue_test_key.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::runtime::testing {

// What a part's snapshots ask of a runtime that has no other parts: timers on `queue`, no pending
// texts, nothing settled, every device waited on (each change is a snapshot at once), and the
// snapshot `gather` makes.
inline SnapshotPublisher::Delegate publishingAlone(platform::SerialQueue& queue,
                                                   std::function<RuntimeSnapshot()> gather) {
  SnapshotPublisher::Delegate publishing;
  publishing.later = [&queue](double seconds, std::function<void()> work) {
    queue.async_after(seconds, std::move(work));
  };
  publishing.pendingMessages = [] { return std::vector<store::ConversationOutboxEntry>{}; };
  publishing.settle = [](bool, const std::vector<store::ConversationOutboxEntry>&) {
    return SnapshotHandover{};
  };
  publishing.gather = [gather = std::move(gather)](const SnapshotReads&) { return gather(); };
  publishing.awaited = [](const network::DeviceContact&) { return true; };
  return publishing;
}

class HistoryPart {
 public:
  HistoryPart() {
    snapshots.emplace(
        queue, [](std::function<void()>) {}, publishingAlone(queue, [this] {
          ++published;
          return RuntimeSnapshot{};
        }));
    history.emplace(queue, *snapshots, [this](const std::string& code) { said.push_back(code); });
    queue.sync([&] { history->open(file); });
  }
  ~HistoryPart() {
    queue.sync([&] { history->close(); });
  }
  HistoryPart(const HistoryPart&) = delete;
  HistoryPart& operator=(const HistoryPart&) = delete;

  // Runs `step` on the part's queue, then whatever it left ready there.
  void onQueue(const std::function<void()>& step) {
    queue.sync(step);
    queue.run_ready();
  }
  size_t saidTimes(const std::string& code) const {
    return static_cast<size_t>(std::ranges::count(said, code));
  }

  velmorine::testing::TemporaryFolder data;
  std::shared_ptr<platform::ManualUptimeClock> clock =
      std::make_shared<platform::ManualUptimeClock>(1000.0);
  RuntimeQueue queue{RuntimeQueueTestKey::key(), "test.history", clock,
                     platform::SerialQueue::Runner::caller};
  // The history the part works against; the tests also read and write it as the store would.
  std::shared_ptr<store::ConversationHistory> file = openSeedHistory(data.path());
  std::optional<SnapshotPublisher> snapshots;
  std::optional<HistoryDesk> history;
  // How many snapshots were built, and the codes the part said.
  int published = 0;
  std::vector<std::string> said;
};

}  // namespace velmorine::runtime::testing
