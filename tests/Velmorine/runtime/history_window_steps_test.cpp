// A snapshot trims the window only when what the trim reads changed. After any run of changes
// and snapshots the window, its order and its caches must be what a full trim at every
// snapshot leaves: one runtime trims when changed, the other always, given the same changes.

#include <gtest/gtest.h>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

// One change of the window, then a snapshot's trim.
struct Step {
  // Each of these messages is acknowledged and takes the next order number in the order it is
  // made, so every count here adds messages newer than any placed before.
  size_t selected = 0;  // messages of the selected contact, newer than all before
  size_t others = 0;    // messages of two other contacts
  size_t queued = 0;    // queued messages of another contact
  bool browse = false;  // the selected conversation goes back in time
  // Switches the selected contact between the two candidates before this step's messages are made,
  // so that this step's selected messages go to the newly selected contact.
  bool reselect = false;
  // The renumbered messages take numbers after this step's fresh ones, so they become newer than
  // everything else in the window.
  size_t renumber = 0;  // the oldest messages of the window become the newest
  // The outbox rows are rebuilt at every step from the newest messages added so far, of any
  // contact, so a step with none leaves no rows at all.
  size_t pending = 0;   // this many of the newest other messages have outbox rows
};

// The name becomes the test's name, and the steps run in order against both runtimes.
struct StepsCase {
  const char* name;
  std::vector<Step> steps;
};

class HistoryWindowSteps : public ::testing::TestWithParam<StepsCase> {
 protected:
  RuntimeWorld world;
};

// The state the two runtimes are compared on after each snapshot. The defaulted equality compares
// all four members, so any difference in the window, its order, or either cache fails the step.
struct WindowState {
  std::vector<RuntimeMessage> messages;
  std::map<std::string, int64_t> order;
  std::set<std::string> savedMessages;
  std::set<std::string> transfers;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

TEST_P(HistoryWindowSteps, EndsAsAFullTrimAtEverySnapshotDoes) {
  // Both runtimes share one world and get identical inputs at every step; only the kind of trim
  // differs.
  TestRuntime changed(world);
  TestRuntime full(world);
  ASSERT_TRUE(changed.start());
  ASSERT_TRUE(full.start());
  const std::string first = testing::newID();
  const std::string second = testing::newID();
  const std::vector<std::string> others{testing::newID(), testing::newID()};
  const std::string queuedContact = testing::newID();
  std::string selected = first;
  bool browsing = false;
  // One counter serves both runtimes: the numbers are made once per step and handed to each, so
  // both see the same numbers.
  int64_t order = 0;
  std::vector<RuntimeMessage> added;  // every message, oldest first
  std::vector<store::ConversationOutboxEntry> pending;

  // Runs one step inside the runtime's queue: it shows the selected contact, sets browsing, adds
  // and notes the fresh messages, places the numbers, notes the transfer, trims, and reads the
  // state back. `always` chooses a full trim over a trim only on change.
  auto apply = [&](TestRuntime& runtime, const std::vector<RuntimeMessage>& fresh,
                   const std::map<std::string, int64_t>& numbers,
                   const std::optional<transfer::RuntimeTransfer>& transfer, bool always) {
    return runtime.onQueue([&] {
      auto self = inside(runtime);
      self.window.showContact(selected);
      if (browsing) {
        self.window.browse(selected, true);
      } else {
        // When not browsing, both candidates are set back, so a contact that was browsing before a
        // reselect stops browsing too.
        for (const auto& contact : {first, second}) self.window.browse(contact, false);
      }
      for (const auto& message : fresh) {
        self.window.addMessage(message);
        self.window.noteMessage(messageKey(message), {}, message, message.contact.id());
      }
      for (const auto& [key, number] : numbers) self.window.placeItem(key, number);
      if (transfer) {
        // `order` is read by reference here, after it was raised for the transfer, so the transfer
        // is newest. For example, a first step of five selected messages numbers them 1 to 5 and
        // gives the transfer 6.
        self.window.noteTransfer(transferKey(*transfer), *transfer, transfer->contact.id(), order);
      }
      if (always) {
        self.trimHistoryWindow(pending);
      } else {
        self.trimHistoryWindowIfChanged(pending);
      }
      WindowState state{*self.window.messages(), *self.window.historyOrder(), {}, {}};
      // Every message ever added is checked, trimmed ones included, so a cache one runtime kept
      // and the other dropped shows up as a difference.
      for (const auto& message : added) {
        const auto key = messageKey(message);
        if (self.window.holdsMessage(key, message)) state.savedMessages.insert(key);
      }
      for (const auto& [key, held] : self.window.historyTransfers()) state.transfers.insert(key);
      return state;
    });
  };

  size_t index = 0;
  for (const auto& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    if (step.reselect) selected = selected == first ? second : first;
    if (step.browse) browsing = !browsing;
    std::vector<RuntimeMessage> fresh;
    auto make = [&](const std::string& contact, MessageDelivery delivery) {
      fresh.push_back(testing::outgoingMessage(contact, delivery));
      added.push_back(fresh.back());
    };
    for (size_t i = 0; i < step.selected; ++i) make(selected, MessageDelivery::acknowledged);
    for (size_t i = 0; i < step.others; ++i) make(others[i % 2], MessageDelivery::acknowledged);
    for (size_t i = 0; i < step.queued; ++i) make(queuedContact, MessageDelivery::queued);
    std::map<std::string, int64_t> numbers;
    for (const auto& message : fresh) numbers[messageKey(message)] = ++order;
    // For example, after {others = 250} (numbers 1 to 250, transfer 251) and an empty step,
    // {renumber = 30} gives the 30 oldest messages numbers 252 to 281.
    for (size_t i = 0; i < step.renumber && i < added.size(); ++i) {
      numbers[messageKey(added[i])] = ++order;
    }
    pending.clear();
    for (size_t i = 0; i < step.pending && i < added.size(); ++i) {
      store::ConversationOutboxEntry row;
      // The record is read from the full runtime, newest message first, and the same rows go to
      // both runtimes.
      row.record =
          full.onQueue([&] { return inside(full).historyRecord(added[added.size() - 1 - i]); });
      pending.push_back(row);
    }
    std::optional<transfer::RuntimeTransfer> transfer;
    // Queued messages alone bring no transfer. Otherwise the transfer goes to the first other
    // contact if this step has other messages, and to the selected contact if not.
    if (step.selected + step.others > 0) {
      transfer = testing::transferOf(step.others > 0 ? others[0] : selected,
                                     transfer::TransferState::committed);
      ++order;
    }
    // The first step whose states differ stops the run, and the scoped trace names that step.
    const auto trimmedWhenChanged = apply(changed, fresh, numbers, transfer, false);
    const auto trimmedAlways = apply(full, fresh, numbers, transfer, true);
    ASSERT_EQ(trimmedWhenChanged, trimmedAlways);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HistoryWindowSteps,
    ::testing::Values(
        StepsCase{"NothingChangesBetweenSnapshots", {{.selected = 5}, {}, {}, {}}},
        StepsCase{"TheSelectedWindowOverflowsInSmallSteps",
                  {{.selected = 600}, {.selected = 300}, {}, {.selected = 150}, {}}},
        StepsCase{"OtherWindowsOverflow", {{.others = 150}, {}, {.others = 100}, {.others = 1}}},
        StepsCase{"QueuedMessagesStayWhileTheirContactsWindowFills",
                  {{.others = 210, .queued = 3}, {}, {.others = 20}, {}}},
        StepsCase{"ReorderingAloneMovesTheWindow",
                  {{.others = 250}, {}, {.renumber = 30}, {}, {.renumber = 30}}},
        StepsCase{"BrowsingAloneMovesTheWindow",
                  {{.selected = 1100}, {.browse = true}, {}, {.browse = true}, {}}},
        StepsCase{"SelectingAnotherContactAloneMovesTheWindow",
                  {{.selected = 300, .others = 250}, {.reselect = true}, {}, {.reselect = true}}},
        StepsCase{
            "OutboxRowsAloneKeepMessages",
            {{.others = 200}, {.pending = 5}, {.others = 10, .pending = 5}, {}, {.pending = 0}}}),
    [](const ::testing::TestParamInfo<StepsCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
