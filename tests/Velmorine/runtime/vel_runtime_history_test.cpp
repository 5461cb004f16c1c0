// The runtime's window onto the conversation history: pages of a selected conversation, the
// limits of what stays in memory, and records it cannot read.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

// Collects pointers to one contact's messages in snapshot order; they stay valid only as long as
// the snapshot they point into.
std::vector<const RuntimeMessage*> messagesOf(const RuntimeSnapshot& snapshot,
                                              const std::string& contact) {
  std::vector<const RuntimeMessage*> result;
  for (const auto& message : snapshot.messages) {
    if (message.contact.id() == contact) result.push_back(&message);
  }
  return result;
}

// Which items of a window survive a trim: the selected contact's items are numbered 1 to
// `selected` in history order, the other contacts' after them.
struct WindowCase {
  // Case name, also used as the instance's test name suffix.
  const char* name;
  // Chooses whether the window is filled with committed transfers or with acknowledged messages.
  bool transfers;  // else messages
  // Number of items for the selected contact, which get history numbers 1 to selected.
  size_t selected;
  // Number of items for the other contacts, numbered after the selected ones and alternating
  // between two contacts.
  size_t others;
  // Whether the selected conversation is being browsed back in time before the trim.
  bool browsing;
  // The selected contact's items kept, as the first and last history number and the count.
  int64_t firstKept;
  int64_t lastKept;
  // How many of the other contacts' items survive, counted without regard to which ones.
  size_t othersKept;
};

class HistoryWindow : public ::testing::TestWithParam<WindowCase> {
 protected:
  RuntimeWorld world;
};

// The window is filled on the runtime's queue, trimmed once with an empty outbox list, and then
// read back on the queue to see which items survived.
TEST_P(HistoryWindow, KeepsWhatTheLimitsAllow) {
  const auto& c = GetParam();
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  const std::string selected = testing::newID();
  std::vector<std::string> otherContacts{testing::newID(), testing::newID()};
  std::map<std::string, int64_t> orderOf;  // history key to number
  std::vector<RuntimeMessage> added;

  runtime.onQueue([&] {
    auto self = inside(runtime);
    self.window.showContact(selected);
    if (c.browsing) self.window.browse(selected, true);
    int64_t order = 0;
    auto add = [&](const std::string& contact) {
      ++order;
      // Transfers are given their history number directly; messages are added, placed at their
      // number and noted, and are also remembered in added so the cache check can look them up.
      if (c.transfers) {
        auto transfer = testing::transferOf(contact, transfer::TransferState::committed);
        const std::string key = transferKey(transfer);
        self.window.noteTransfer(key, transfer, contact, order);
        orderOf[key] = order;
      } else {
        auto message = testing::outgoingMessage(contact, MessageDelivery::acknowledged);
        self.window.addMessage(message);
        const std::string key = messageKey(message);
        self.window.placeItem(key, order);
        self.window.noteMessage(key, {}, message, contact);
        added.push_back(message);
        orderOf[key] = order;
      }
    };
    // Adding the selected contact's items first gives them numbers 1 to selected, so the expected
    // bounds in each case read directly as history numbers.
    for (size_t i = 0; i < c.selected; ++i) add(selected);
    for (size_t i = 0; i < c.others; ++i) add(otherContacts[i % 2]);
    self.trimHistoryWindow(std::vector<store::ConversationOutboxEntry>{});
  });

  std::vector<int64_t> kept;
  size_t othersKept = 0;
  size_t cached = 0;
  runtime.onQueue([&] {
    auto self = inside(runtime);
    // Survivors of the selected contact are recorded by their history number; the others are only
    // counted.
    auto count = [&](const std::string& contact, const std::string& key) {
      if (contact == selected) {
        kept.push_back(orderOf.at(key));
      } else {
        ++othersKept;
      }
    };
    if (c.transfers) {
      for (const auto& [key, transfer] : self.window.historyTransfers()) {
        count(transfer.contact.id(), key);
      }
    } else {
      for (const auto& message : self.window.messages()) {
        count(message.contact.id(), messageKey(message));
      }
    }
    // For transfer cases added stays empty, so cached is zero and the cache check below is
    // skipped.
    cached = static_cast<size_t>(std::ranges::count_if(added, [&](const RuntimeMessage& message) {
      return self.window.holdsMessage(messageKey(message), message);
    }));
  });
  // After sorting, matching front, back and size prove the kept numbers form one unbroken run, not
  // just the right endpoints.
  std::ranges::sort(kept);
  if (c.firstKept == 0) {
    EXPECT_TRUE(kept.empty());
  } else {
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front(), c.firstKept);
    EXPECT_EQ(kept.back(), c.lastKept);
    EXPECT_EQ(kept.size(), static_cast<size_t>(c.lastKept - c.firstKept + 1));
  }
  EXPECT_EQ(othersKept, c.othersKept);
  // The caches hold nothing of what fell out.
  if (!c.transfers) {
    // Every message the caches still hold is one the window still lists, so nothing trimmed
    // lingers in a cache.
    EXPECT_EQ(cached, kept.size() + othersKept);
  }
}

// For example, 1001 selected messages without browsing keep 2 to 1001, while browsing keeps 1 to
// 1000; 201 messages of others keep 200; browsing keeps all 10 selected messages and still cuts
// the 250 others to 200; transfers stop at 201 selected and 50 others.
INSTANTIATE_TEST_SUITE_P(
    Limits, HistoryWindow,
    ::testing::Values(
        WindowCase{"SelectedMessagesKeepTheNewest", false, 1001, 0, false, 2, 1001, 0},
        WindowCase{"BrowsedMessagesKeepTheOldest", false, 1001, 0, true, 1, 1000, 0},
        WindowCase{"SelectedMessagesWithinTheLimit", false, 1000, 0, false, 1, 1000, 0},
        WindowCase{"OtherMessagesKeepTheNewest200", false, 0, 201, false, 0, 0, 200},
        WindowCase{"BrowsingLeavesOtherMessagesAlone", false, 10, 250, true, 1, 10, 200},
        WindowCase{"SelectedTransfersKeepTheNewest", true, 201, 0, false, 2, 201, 0},
        WindowCase{"BrowsedTransfersKeepTheOldest", true, 201, 0, true, 1, 200, 0},
        WindowCase{"OtherTransfersKeepTheNewest50", true, 0, 51, false, 0, 0, 50}),
    [](const ::testing::TestParamInfo<WindowCase>& row) { return std::string(row.param.name); });

// Fixture for tests that seed a history file in folder before starting the runtime, all about one
// contact.
class RuntimeHistory : public ::testing::Test {
 protected:
  RuntimeWorld world;
  velmorine::testing::TemporaryFolder folder;
  const std::string contact = testing::newID();
};

// The queued message is the oldest of 251 from the same contact, yet it survives the trim: the
// window keeps the newest 200 plus the pending one, 201 in all.
TEST_F(RuntimeHistory, PendingMessagesStayWhateverTheWindow) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  const std::string other = testing::newID();
  const auto queued = testing::outgoingMessage(other, MessageDelivery::queued);
  runtime.onQueue([&] {
    auto self = inside(runtime);
    self.window.addMessage(queued);
    self.window.placeItem(messageKey(queued), 1);
    for (int64_t i = 0; i < 250; ++i) {
      const auto message = testing::outgoingMessage(other, MessageDelivery::acknowledged);
      self.window.addMessage(message);
      self.window.placeItem(messageKey(message), 2 + i);
    }
    self.trimHistoryWindow(std::vector<store::ConversationOutboxEntry>{});
  });
  const auto kept = runtime.onQueue([&] { return inside(runtime).window.messages(); });
  EXPECT_EQ(kept.size(), 201u);
  EXPECT_TRUE(std::ranges::any_of(kept, [&](const RuntimeMessage& m) { return m == queued; }));
}

// Of 150 seeded messages, the first selection shows the newest 100, indices 50 to 149, and marks
// earlier history; browsing loads the rest, clears that mark and sets browsing.
TEST_F(RuntimeHistory, PagesLoadNewestFirstAndBrowsingGoesBackInTime) {
  std::vector<RuntimeMessage> seeded;
  {
    auto history = testing::openSeedHistory(folder.path());
    std::vector<store::ConversationHistoryRecord> records;
    for (int i = 0; i < 150; ++i) {
      seeded.push_back(testing::outgoingMessage(contact, MessageDelivery::acknowledged));
      records.push_back(testing::recordOf(seeded.back()));
    }
    testing::saveSeedRecords(*history, records);
  }
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  auto shownIDs = [&] {
    std::set<std::string> ids;
    for (const auto* message : messagesOf(runtime.latest(), contact)) ids.insert(message->id);
    return ids;
  };
  auto idsOf = [&](size_t from, size_t to) {
    std::set<std::string> ids;
    for (size_t i = from; i < to; ++i) ids.insert(seeded[i].id);
    return ids;
  };

  runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), false);
  runtime.settle();
  EXPECT_EQ(shownIDs(), idsOf(50, 150));
  EXPECT_TRUE(runtime.latest().earlierHistory.contains(contact));
  EXPECT_FALSE(runtime.latest().browsingHistory.contains(contact));

  runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), true);
  runtime.settle();
  EXPECT_EQ(shownIDs(), idsOf(0, 150));
  EXPECT_FALSE(runtime.latest().earlierHistory.contains(contact));
  EXPECT_TRUE(runtime.latest().browsingHistory.contains(contact));
  const auto cursor =
      runtime.onQueue([&] { return inside(runtime).window.historyCursor().at(contact); });

  // Nothing older: the cursor stays and the contact has no earlier history.
  runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), true);
  runtime.settle();
  EXPECT_EQ(runtime.onQueue([&] { return inside(runtime).window.historyCursor().at(contact); }),
            cursor);
  EXPECT_FALSE(runtime.latest().earlierHistory.contains(contact));

  // A fresh selection returns to the newest page and ends browsing.
  runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), false);
  runtime.settle();
  EXPECT_EQ(shownIDs(), idsOf(50, 150));
  EXPECT_FALSE(runtime.latest().browsingHistory.contains(contact));
  // The history order of every shown message is its record's.
  const auto& order = runtime.latest().historyOrder;
  // Starting at 51 keeps both i-1 and i inside the shown range 50 to 149; order.at throws if a
  // shown message has no history order.
  for (size_t i = 51; i < 150; ++i) {
    EXPECT_LT(order.at(messageKey(seeded[i - 1])), order.at(messageKey(seeded[i])));
  }
}

// Transfers followed by a thousand messages: after a restart, and after the conversation is
// chosen, the transfers are still listed, as many as the windows keep.
TEST_F(RuntimeHistory, TransfersOlderThanThePagesStillShowAsTheWindowsKeepThem) {
  // The contact's five transfers are the oldest records, followed by more than a window of the
  // other contact's transfers and 1000 messages split between the two contacts.
  const std::string other = testing::newID();
  std::set<std::string> mine, others;
  {
    auto history = testing::openSeedHistory(folder.path());
    std::vector<store::ConversationHistoryRecord> records;
    for (int i = 0; i < 5; ++i) {
      const auto transfer = testing::transferOf(contact, transfer::TransferState::committed);
      mine.insert(transfer.id);
      records.push_back(testing::recordOf(transfer));
    }
    // More of another contact's than the window for others keeps.
    for (size_t i = 0; i < kOtherTransferWindow + 5; ++i) {
      const auto transfer = testing::transferOf(other, transfer::TransferState::cancelled);
      others.insert(transfer.id);
      records.push_back(testing::recordOf(transfer));
    }
    for (int i = 0; i < 1000; ++i) {
      records.push_back(testing::recordOf(
          testing::outgoingMessage(i % 2 ? contact : other, MessageDelivery::acknowledged)));
    }
    testing::saveSeedRecords(*history, records);
  }
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  // Counts how many of the given transfer IDs the latest snapshot lists.
  const auto listed = [&](const std::set<std::string>& ids) {
    return static_cast<std::size_t>(std::ranges::count_if(
        runtime.latest().transfers, [&](const auto& t) { return ids.contains(t.id); }));
  };
  // The newest fifty of all: the other contact's, which came last.
  EXPECT_EQ(listed(others), kOtherTransferWindow);
  EXPECT_EQ(runtime.latest().transfers.size(), kOtherTransferWindow);

  runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), false);
  runtime.settle();
  // Selecting the contact brings its five transfers into the list without displacing the other
  // contact's window.
  EXPECT_EQ(listed(mine), mine.size());
  EXPECT_EQ(listed(others), kOtherTransferWindow);
}

// Five transfers among the first messages, then a thousand messages: after a restart, the
// conversation starts where the pages loaded start, each earlier page coming before what it
// showed, in the history's order with its cards between the right messages. A card from before
// the pages loaded waits for its page; the transfers overview lists it all along.
TEST_F(RuntimeHistory, EachEarlierPageComesFirstWithItsCardsAmongItsMessages) {
  const std::string other = testing::newID();
  std::vector<std::string> seeded;  // the contact's items in the history's order
  std::set<std::string> cards;
  {
    std::vector<store::ConversationHistoryRecord> records;
    // Each record gets a date one higher than the one before, so the history's order matches the
    // order the records are built in here.
    double date = 800000000;
    const auto addMessage = [&](const std::string& to) {
      auto message = testing::outgoingMessage(to, MessageDelivery::acknowledged);
      message.date = store::Date{date += 1};
      records.push_back(testing::recordOf(message));
      if (to == contact) seeded.push_back("message:" + message.id);
    };
    // Each of the five blocks has 30 messages, of which i = 3, 10, 17 and 24 go to the other
    // contact, so 26 messages and one card per block reach seeded: 5 × 27 + 1000 = 1135 items.
    for (int card = 0; card < 5; ++card) {
      for (int i = 0; i < 30; ++i) addMessage(i % 7 == 3 ? other : contact);
      auto transfer = testing::transferOf(contact, transfer::TransferState::committed);
      transfer.createdAt = store::Date{date += 1};
      records.push_back(testing::recordOf(transfer));
      seeded.push_back("transfer:" + transfer.id);
      cards.insert(transfer.id);
    }
    for (int i = 0; i < 1000; ++i) addMessage(contact);
    testing::saveSeedRecords(*testing::openSeedHistory(folder.path()), records);
  }
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());

  // What the conversation shows: the contact's messages and the transfers it shows, in the
  // history's order.
  const auto conversation = [&] {
    const auto& snapshot = runtime.latest();
    const auto positionOf = [&](const std::string& key) {
      const auto found = snapshot.historyOrder->find(key);
      EXPECT_NE(found, snapshot.historyOrder->end()) << key;
      return found == snapshot.historyOrder->end() ? int64_t{0} : found->second;
    };
    std::vector<std::pair<int64_t, std::string>> items;
    for (const auto& message : snapshot.messages) {
      if (message.contact.id() != contact) continue;
      items.emplace_back(positionOf(messageKey(message)), "message:" + message.id);
    }
    for (const auto& transfer : snapshot.transfers) {
      if (transfer.contact.id() != contact) continue;
      const int64_t position = positionOf(transferKey(transfer));
      if (snapshot.conversationShows(contact, position)) {
        items.emplace_back(position, "transfer:" + transfer.id);
      }
    }
    std::ranges::sort(items);
    std::vector<std::string> ids;
    for (auto& [position, id] : items) ids.push_back(std::move(id));
    return ids;
  };
  const auto listedCards = [&] {
    return static_cast<size_t>(std::ranges::count_if(
        runtime.latest().transfers, [&](const auto& t) { return cards.contains(t.id); }));
  };

  runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), false);
  runtime.settle();
  std::vector<std::string> shown = conversation();
  // The newest page holds only messages: every card waits, and the overview lists them all.
  EXPECT_EQ(shown, std::vector<std::string>(seeded.end() - kHistoryPageSize, seeded.end()));
  EXPECT_EQ(listedCards(), cards.size());

  // loaded counts the contact's items, cards included, so each earlier page is expected to add
  // kHistoryPageSize of them until all 1135 are in.
  size_t loaded = kHistoryPageSize;
  // The second condition ends the loop even if earlierHistory stayed set after everything was
  // loaded.
  while (runtime.latest().earlierHistory.contains(contact) && loaded < seeded.size()) {
    const std::string wasFirst = shown.front();
    const size_t before = loaded;
    runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), true);
    runtime.settle();
    loaded = std::min(before + kHistoryPageSize, seeded.size());
    shown = conversation();
    ASSERT_FALSE(shown.empty());
    // One run of the history from the first item the pages hold: no card from before it, and
    // none missing between the messages shown.
    const auto start = seeded.end() - static_cast<std::ptrdiff_t>(loaded);
    // shown must start exactly loaded items from the end of seeded, so a card older than the pages
    // never appears early.
    ASSERT_EQ(shown.front(), *start) << loaded;
    ASSERT_LE(shown.size(), static_cast<size_t>(seeded.end() - start));
    EXPECT_EQ(shown,
              std::vector<std::string>(start, start + static_cast<std::ptrdiff_t>(shown.size())))
        << loaded;
    // The page came before what was shown first.
    const auto was = std::ranges::find(shown, wasFirst);
    ASSERT_NE(was, shown.end()) << loaded;
    // The previous first item now sits loaded − before places in, so the whole new page came
    // before it.
    EXPECT_EQ(static_cast<size_t>(was - shown.begin()), loaded - before) << loaded;
    EXPECT_EQ(listedCards(), cards.size()) << loaded;
  }
  // Everything loaded: nothing waits.
  EXPECT_EQ(loaded, seeded.size());
  EXPECT_FALSE(runtime.latest().earlierHistory.contains(contact));
  EXPECT_TRUE(runtime.latest().loadedHistoryStart.empty());
  EXPECT_EQ(
      std::ranges::count_if(shown, [](const auto& id) { return id.starts_with("transfer:"); }),
      static_cast<std::ptrdiff_t>(cards.size()));
}

// Asking for an earlier page of a conversation that has no page loaded publishes no snapshot.
TEST_F(RuntimeHistory, AnEarlierPageBeforeAnyPageDoesNothing) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.start());
  const size_t published = runtime.snapshots.size();
  runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), true);
  runtime.settle();
  EXPECT_EQ(runtime.snapshots.size(), published);
}

TEST_F(RuntimeHistory, AHistoryCopyNeverReplacesALiveMessage) {
  const auto message = testing::outgoingMessage(contact, MessageDelivery::queued);
  testing::enqueueSeed(*testing::openSeedHistory(folder.path()), message);
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  // Handed to a session since: the live copy says sending, the history still queued.
  runtime.onQueue([&] {
    // settle with handedOver moves the window's live copy of the seeded message from queued to
    // sending while the history still holds it as queued.
    inside(runtime).window.settle(
        runtime::HistoryWindow::Settle::handedOver, [](const RuntimeMessage&) { return true; },
        [](const RuntimeMessage&) { return false; });
  });
  // Selecting twice reloads the page from the history each time; both rounds must show one
  // message, still sending.
  for (int round = 0; round < 2; ++round) {
    runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), false);
    runtime.settle();
    const auto shown = messagesOf(runtime.latest(), contact);
    ASSERT_EQ(shown.size(), 1u) << round;
    EXPECT_EQ(shown[0]->delivery, MessageDelivery::sending) << round;
  }
}

// The stored error key content.disconnected is shown under transfer.error.disconnected.
TEST_F(RuntimeHistory, AnOldDisconnectedTransferShowsTodaysErrorKey) {
  auto transfer = testing::transferOf(contact, transfer::TransferState::failed);
  transfer.error = "content.disconnected";
  testing::saveSeedRecords(*testing::openSeedHistory(folder.path()), {testing::recordOf(transfer)});
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  ASSERT_EQ(runtime.latest().transfers.size(), 1u);
  EXPECT_EQ(runtime.latest().transfers[0].error, "transfer.error.disconnected");
}

// An unreadable record sits between the second and third good messages; it is reported at least
// once on start, then exactly once more when the page is loaded, and the three good messages still
// show.
TEST_F(RuntimeHistory, AnUnreadableRecordInAPageIsSkippedAndReported) {
  std::vector<RuntimeMessage> good;
  {
    auto history = testing::openSeedHistory(folder.path());
    std::vector<store::ConversationHistoryRecord> records;
    for (int i = 0; i < 3; ++i) {
      good.push_back(testing::outgoingMessage(contact, MessageDelivery::acknowledged));
      records.push_back(testing::recordOf(good.back()));
      if (i == 1) {
        records.push_back(store::ConversationHistoryRecord{
            "message", contact, testing::newID(), {'?'}, false, std::nullopt});
      }
    }
    testing::saveSeedRecords(*history, records);
  }
  TestRuntime runtime(world, testing::RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.start());
  // The count is taken as a baseline because start may already read the bad record, and only the
  // increase caused by selecting is checked.
  const size_t reported = runtime.diagnosticCount("history.invalidRecord");
  EXPECT_GE(reported, 1u);
  runtime->selectConversation(DeviceContact::ownOf(DeviceID(contact)), false);
  runtime.settle();
  EXPECT_EQ(messagesOf(runtime.latest(), contact).size(), 3u);
  EXPECT_EQ(runtime.diagnosticCount("history.invalidRecord"), reported + 1);
  // The runtime was started without networking, so paused is its status; the bad record does not
  // turn it into storage.unavailable.
  EXPECT_EQ(runtime.latest().status, "network.paused");
}

}  // namespace
}  // namespace velmorine::runtime
