// Snapshots on their way to a main queue that falls behind: a few wait, in order; past them the
// newest replaces the last, and no message that arrived live is lost with a replaced one.

#include "Velmorine/runtime/snapshot_mailbox.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velmorine::runtime {
namespace {

RuntimeSnapshot numbered(int number, std::set<std::string> live = {}) {
  RuntimeSnapshot snapshot;
  snapshot.status = std::to_string(number);
  snapshot.liveIncoming = std::move(live);
  return snapshot;
}

TEST(SnapshotMailbox, AFewWaitInOrderAndPastThemTheNewestReplacesTheLast) {
  SnapshotMailbox mailbox;
  const int built = static_cast<int>(SnapshotMailbox::kCapacity) + 3;
  for (int number = 1; number <= built; ++number) {
    // Only the first put finds the mailbox empty and asks for a taking.
    EXPECT_EQ(mailbox.put(numbered(number, {"m" + std::to_string(number)})), number == 1);
  }
  std::vector<std::string> statuses;
  std::set<std::string> live;
  while (auto snapshot = mailbox.take()) {
    statuses.push_back(snapshot->status);
    live.insert(snapshot->liveIncoming->begin(), snapshot->liveIncoming->end());
  }
  ASSERT_EQ(statuses.size(), SnapshotMailbox::kCapacity);
  EXPECT_EQ(statuses.front(), "1");
  EXPECT_EQ(statuses.back(), std::to_string(built));
  EXPECT_EQ(live.size(), static_cast<size_t>(built));
  // Emptied, the next put asks for a taking again.
  EXPECT_TRUE(mailbox.put(numbered(0)));
}

}  // namespace
}  // namespace velmorine::runtime
