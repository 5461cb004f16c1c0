// The stamp that lets the views skip comparing an unchanged message window: an equal stamp must
// mean equal messages and history order, for the same runtime's later snapshots.

#include "Velmorine/runtime/messages_stamp.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmorine::runtime {
namespace {

// Every message differs only by its id, so each case below changes exactly one field or one
// position and shows that the stamp sees that change alone.
RuntimeMessage messageOf(std::string id) {
  RuntimeMessage made;
  made.id = std::move(id);
  made.contact = DeviceContact::ownOf(DeviceID("contact-a"));
  made.text = "Hello";
  made.outgoing = true;
  made.delivery = MessageDelivery::sending;
  made.date = store::Date{1000.0};
  return made;
}

// The stamp reads both parts. A message's place in the history counts as much as its content.
struct Window {
  std::vector<RuntimeMessage> messages;
  std::map<std::string, std::int64_t> historyOrder;
};

// The history order names only m1 and m2. Calling this again builds an equal window from scratch,
// which the ACopyOfTheSameWindow case relies on.
Window threeMessages() {
  Window window;
  for (const char* id : {"m1", "m2", "m3"}) window.messages.push_back(messageOf(id));
  window.historyOrder = {{"message:contact-a:m1", 1}, {"message:contact-a:m2", 2}};
  return window;
}

// `change` is applied to a fresh three-message window between two stamps. `keepsStamp` says
// whether the second stamp must equal the first.
struct StampCase {
  const char* name;
  std::function<void(Window&)> change;
  bool keepsStamp;
};

class MessagesStampTest : public ::testing::TestWithParam<StampCase> {};

// Both stamps come from one MessagesStamp, as a runtime's later snapshots would. Zero is never a
// stamp, whatever the window.
TEST_P(MessagesStampTest, AStampIsKeptOnlyForAnEqualWindow) {
  MessagesStamp stamps;
  Window window = threeMessages();
  const auto before = stamps.stamp(window.messages, window.historyOrder);
  EXPECT_NE(before, 0u);
  GetParam().change(window);
  const auto after = stamps.stamp(window.messages, window.historyOrder);
  EXPECT_NE(after, 0u);
  EXPECT_EQ(after == before, GetParam().keepsStamp);
}

// Each row's name becomes the test's suffix. Every row but the first two changes a message or a
// position, and must change the stamp.
INSTANTIATE_TEST_SUITE_P(
    Changes, MessagesStampTest,
    ::testing::Values(
        StampCase{"Unchanged", [](Window&) {}, true},
        StampCase{"ACopyOfTheSameWindow", [](Window& w) { w = threeMessages(); }, true},
        StampCase{"DeliveryMoved",
                  [](Window& w) { w.messages[1].delivery = MessageDelivery::acknowledged; }, false},
        StampCase{"TextEdited", [](Window& w) { w.messages[2].text = "Hello!"; }, false},
        StampCase{"DateMoved", [](Window& w) { w.messages[0].date = store::Date{1001.0}; }, false},
        StampCase{"Appended", [](Window& w) { w.messages.push_back(messageOf("m4")); }, false},
        StampCase{"InsertedInTheMiddle",
                  [](Window& w) { w.messages.insert(w.messages.begin() + 1, messageOf("m9")); },
                  false},
        StampCase{"RemovedFromTheMiddle",
                  [](Window& w) { w.messages.erase(w.messages.begin() + 1); }, false},
        StampCase{"Reordered", [](Window& w) { std::swap(w.messages[0], w.messages[2]); }, false},
        StampCase{"Trimmed", [](Window& w) { w.messages.clear(); }, false},
        StampCase{"PositionMoved", [](Window& w) { w.historyOrder["message:contact-a:m2"] = 5; },
                  false},
        StampCase{"PositionAdded", [](Window& w) { w.historyOrder["transfer:contact-a:t1"] = 3; },
                  false},
        StampCase{"PositionDropped",
                  [](Window& w) { w.historyOrder.erase("message:contact-a:m1"); }, false}),
    [](const ::testing::TestParamInfo<StampCase>& row) { return std::string(row.param.name); });

// Going A, then B, then A again yields three different stamps. An equal stamp is kept only against
// the window stamped just before, not against any earlier one that matched.
TEST(MessagesStamp, AWindowThatChangedAndCameBackIsStampedAnew) {
  MessagesStamp stamps;
  const Window window = threeMessages();
  const auto first = stamps.stamp(window.messages, window.historyOrder);
  Window changed = window;
  changed.messages.pop_back();
  const auto second = stamps.stamp(changed.messages, changed.historyOrder);
  const auto third = stamps.stamp(window.messages, window.historyOrder);
  EXPECT_NE(second, first);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
}

// The same window stamped by two instances differs, so one runtime's stamp never matches
// another's.
TEST(MessagesStamp, TwoRuntimesNeverShareAStamp) {
  MessagesStamp first;
  MessagesStamp second;
  const Window window = threeMessages();
  EXPECT_NE(first.stamp(window.messages, window.historyOrder),
            second.stamp(window.messages, window.historyOrder));
}

// An empty window gets a nonzero stamp, and stamping it again unchanged keeps that stamp.
TEST(MessagesStamp, AnEmptyWindowIsStampedToo) {
  MessagesStamp stamps;
  const auto first = stamps.stamp({}, {});
  EXPECT_NE(first, 0u);
  EXPECT_EQ(stamps.stamp({}, {}), first);
}

}  // namespace
}  // namespace velmorine::runtime
