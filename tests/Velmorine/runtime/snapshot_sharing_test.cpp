// Snapshots share the window's messages and history order with the one before while they are
// unchanged, and a change never shows through a snapshot already built.

#include <gtest/gtest.h>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

// What happens between two snapshots, and whether the second shares the first's parts.
struct SharingCase {
  const char* name;
  // Whether the second snapshot is built with next(true), as one of figures only.
  bool figuresOnly;
  // Whether a second message is added to the window and placed at 2 between the two snapshots.
  bool addMessage;
  // Whether the first message's place moves from 1 to 5 between the two snapshots.
  bool reorder;
  // The expected result of sameAs between the two snapshots' messages; the next field is the same
  // for their history orders.
  bool messagesShared;
  bool orderShared;
};

class SnapshotSharing : public ::testing::TestWithParam<SharingCase> {
 protected:
  RuntimeWorld world;
};

// Both snapshots are built by calling next directly on the runtime's queue, so pacing and delivery
// play no part. Only the window's edits between the two calls decide what is shared.
TEST_P(SnapshotSharing, SharesWhatDidNotChange) {
  const auto& c = GetParam();
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  const std::string contact = testing::newID();
  const auto first = testing::outgoingMessage(contact, MessageDelivery::acknowledged);
  const auto second = testing::outgoingMessage(contact, MessageDelivery::acknowledged);
  runtime.onQueue([&] {
    auto self = inside(runtime);
    self.window.addMessage(first);
    self.window.placeItem(messageKey(first), 1);
    // Built before any edit, so it shows whether the later edits reach a snapshot already built.
    const auto before = inside(self.snapshots).next(false);
    if (c.addMessage) {
      self.window.addMessage(second);
      self.window.placeItem(messageKey(second), 2);
    }
    // Moving a placed item touches only the order, which is why AnOrderMoved still expects the
    // messages to be shared.
    if (c.reorder) self.window.placeItem(messageKey(first), 5);
    const auto after = inside(self.snapshots).next(c.figuresOnly);
    EXPECT_EQ(after.messages.sameAs(before.messages), c.messagesShared);
    EXPECT_EQ(after.historyOrder.sameAs(before.historyOrder), c.orderShared);
    // The earlier snapshot keeps what it showed.
    EXPECT_EQ(*before.messages, std::vector<RuntimeMessage>{first});
    EXPECT_EQ(before.historyOrder.at(messageKey(first)), 1);
    EXPECT_EQ(after.messages.size(), c.addMessage ? 2u : 1u);
    EXPECT_EQ(after.historyOrder.at(messageKey(first)), c.reorder ? 5 : 1);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SnapshotSharing,
    ::testing::Values(SharingCase{"NothingChanged", false, false, false, true, true},
                      SharingCase{"OnlyFiguresChanged", true, false, false, true, true},
                      SharingCase{"AMessageCame", false, true, false, false, false},
                      SharingCase{"AnOrderMoved", false, false, true, true, false}),
    [](const ::testing::TestParamInfo<SharingCase>& row) { return std::string(row.param.name); });

// The snapshot is edited off the runtime's queue, as a receiver would edit one it was handed.
TEST(SnapshotSharingEdits, AnEditOfAReceivedSnapshotLeavesTheRuntimesWindowAlone) {
  RuntimeWorld world;
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  const auto message = testing::outgoingMessage(testing::newID(), MessageDelivery::acknowledged);
  auto snapshot = runtime.onQueue([&] {
    inside(runtime).window.addMessage(message);
    return inside(inside(runtime).snapshots).next(false);
  });
  // The window still shares this part, so the edit must land in the snapshot's own copy and leave
  // the window's untouched.
  snapshot.messages.edit().front().text = "changed by a reader";
  snapshot.messages.clear();
  // The window is read back on the queue and dereferenced into a plain vector for the comparison.
  const auto held = runtime.onQueue([&] { return *inside(runtime).window.messages(); });
  EXPECT_EQ(held, std::vector<RuntimeMessage>{message});
}

}  // namespace
}  // namespace velmorine::runtime
