// The history window's caches: what counts as already stored, what goes with a contact, and
// what a trim keeps; and the one rule by which a message's delivery state changes.

#include "Velmorine/runtime/history_window.h"

#include <gtest/gtest.h>

#include "Velmorine/runtime/history_keys.h"
#include "tests/Velmorine/runtime/history_seed.h"

namespace velmorine::runtime {
namespace {

// Builds a committed transfer with a fresh identifier, owned by the given contact's device.
transfer::RuntimeTransfer endedTransfer(const std::string& contact) {
  transfer::RuntimeTransfer transfer;
  transfer.id = testing::newID();
  transfer.contact = DeviceContact::ownOf(DeviceID(contact));
  transfer.state = transfer::TransferState::committed;
  return transfer;
}

TEST(HistoryWindow, AMessageCountsAsStoredOnlyAsItWasWrittenOrReadBack) {
  HistoryWindow window;
  const auto message = testing::outgoingMessage("contact-a", MessageDelivery::acknowledged);
  const std::string key = messageKey(message);
  const std::vector<uint8_t> payload{1, 2, 3};
  EXPECT_FALSE(window.holdsMessage(key, message));
  EXPECT_FALSE(window.holdsPayload(key, payload, message));

  // The last argument places the key in the history order with the number 7, which the next check
  // reads back.
  window.noteMessage(key, payload, message, "contact-a", 7);
  EXPECT_TRUE(window.holdsMessage(key, message));
  EXPECT_EQ(window.historyOrder()->at(key), 7);
  EXPECT_TRUE(window.historyPeers().contains("contact-a"));

  auto edited = message;
  edited.text = "edited";
  // A message is held only as it was noted: a change to its text makes it differ.
  EXPECT_FALSE(window.holdsMessage(key, edited));
  EXPECT_FALSE(window.holdsPayload(key, {9}, edited)) << "another payload is not stored";
  // A matching payload counts as stored even for the edited message, and this call makes the
  // window remember the edited message as well, which the next check shows.
  EXPECT_TRUE(window.holdsPayload(key, payload, edited)) << "the same payload is";
  EXPECT_TRUE(window.holdsMessage(key, edited)) << "and the message is remembered with it";
}

TEST(HistoryWindow, TransferProgressIsRecentOnlyInTheSameStateWithinTheInterval) {
  HistoryWindow window;
  auto transfer = endedTransfer("contact-a");
  transfer.state = transfer::TransferState::transferring;
  const std::string key = transferKey(transfer);
  // Noting the transfer with a write time of 100.0 is what lets its progress count as recent
  // later.
  window.noteTransfer(key, transfer, "contact-a", std::nullopt, /*written=*/100.0);
  EXPECT_TRUE(window.holdsTransfer(key, transfer));
  auto moved = transfer;
  moved.bytes = 10;
  EXPECT_FALSE(window.holdsTransfer(key, moved));
  // At 100.9 only 0.9 has passed, less than the interval of 1.0, so the progress is recent. At
  // 101.0 the full interval has passed, so it is not.
  EXPECT_TRUE(window.progressRecent(key, moved, 100.9, 1.0));
  EXPECT_FALSE(window.progressRecent(key, moved, 101.0, 1.0));
  moved.state = transfer::TransferState::committed;
  EXPECT_FALSE(window.progressRecent(key, moved, 100.5, 1.0)) << "a new state is written at once";

  // A transfer only read back was never written here: its progress is not recent.
  const auto read = endedTransfer("contact-b");
  // Noted with no write time, as a transfer that was only read back.
  window.noteTransfer(transferKey(read), read, "contact-b");
  EXPECT_FALSE(window.progressRecent(transferKey(read), read, 0, 1.0));
}

TEST(HistoryWindow, ForgettingAContactTakesAllOfItsAndNothingOfAnother) {
  HistoryWindow window;
  // One contact's identifier is the start of the other's.
  for (const std::string contact : {"contact", "contact-b"}) {
    const auto message = testing::outgoingMessage(contact, MessageDelivery::acknowledged);
    window.addMessage(message);
    window.noteMessage(messageKey(message), {1}, message, contact, 1);
    const auto transfer = endedTransfer(contact);
    window.noteTransfer(transferKey(transfer), transfer, contact, 2, 5.0);
    window.browse(contact, true);
    // Both contacts end up in every per-contact cache, so each cache is checked after one contact
    // is forgotten.
    window.endPage(contact, 3, true);
  }
  window.forgetContact("contact");
  ASSERT_EQ(window.messages().size(), 1u);
  EXPECT_EQ(window.messages()[0].contact.id(), "contact-b");
  EXPECT_EQ(window.historyTransfers().size(), 1u);
  // Two entries remain, the message's key and the transfer's key for the contact that stayed.
  EXPECT_EQ(window.historyOrder().size(), 2u);
  EXPECT_EQ(window.historyPeers(), std::set<std::string>{"contact-b"});
  EXPECT_EQ(window.earlierHistory(), std::set<std::string>{"contact-b"});
  EXPECT_EQ(window.browsingHistory(), std::set<std::string>{"contact-b"});
  EXPECT_EQ(window.historyCursor().size(), 1u);
  EXPECT_TRUE(window.holdsMessage(messageKey(window.messages()[0]), window.messages()[0]));
}

TEST(HistoryWindow, ATrimKeepsTheCachesOfWhatStaysLiveOrQueuedInTheOutbox) {
  HistoryWindow window;
  window.showContact("shown");
  // Live in the engine: written, then not read back with the newest page.
  const auto live = endedTransfer("other");
  window.noteTransfer(transferKey(live), live, "other", std::nullopt, 1.0);
  window.makeWayForNewestPage("other");
  // More messages of another contact than its window keeps, each numbered in order.
  std::vector<RuntimeMessage> others;
  // The messages are numbered 0 to kOtherMessageWindow + 1. The trim keeps the newest
  // kOtherMessageWindow of them, so numbers 0 and 1 go.
  for (size_t i = 0; i < kOtherMessageWindow + 2; ++i) {
    auto message = testing::outgoingMessage("other", MessageDelivery::acknowledged);
    window.addMessage(message);
    window.noteMessage(messageKey(message), {1}, message, "other", static_cast<int64_t>(i));
    others.push_back(message);
  }
  // The outbox key is placed at 1000, newer than every message, and is handed to the trim with
  // that same place.
  const std::string outboxKey = "transfer:other:queued";
  window.placeItem(outboxKey, 1000);

  // The live transfer's key and the outbox key's place are passed in, and their caches and order
  // entries survive the trim.
  window.trim({}, {transferKey(live)}, {{outboxKey, 1000}});
  EXPECT_EQ(window.messages().size(), kOtherMessageWindow);
  EXPECT_FALSE(window.holdsMessage(messageKey(others[0]), others[0])) << "the oldest went";
  EXPECT_FALSE(window.historyOrder().contains(messageKey(others[1])));
  EXPECT_TRUE(window.holdsMessage(messageKey(others.back()), others.back()));
  EXPECT_TRUE(window.holdsTransfer(transferKey(live), live)) << "a live transfer's stays";
  EXPECT_TRUE(window.historyOrder().contains(outboxKey)) << "the outbox's place stays";
}

// Each way of settling, from each state, with and without a pending outbox row.
struct SettleCase {
  HistoryWindow::Settle how;
  MessageDelivery from;
  bool pendingRow;
  bool outboxKeepsSending;
  MessageDelivery to;
};

TEST(HistoryWindow, SettlingMovesOnlyMessagesUnderWayAndLeavesTheOutboxItsOwn) {
  using enum MessageDelivery;
  using Settle = HistoryWindow::Settle;
  // For example, failQueued fails a queued message only when it has no pending row, and giveUp
  // keeps a sending message sending only when a row is pending and the outbox keeps sending.
  const std::vector<SettleCase> cases{
      {Settle::requeue, sending, false, false, queued},
      {Settle::requeue, sending, true, false, queued},
      {Settle::requeue, queued, false, false, queued},
      {Settle::failQueued, queued, false, false, failed},
      {Settle::failQueued, queued, true, false, queued},
      {Settle::failQueued, sending, false, false, sending},
      {Settle::giveUp, sending, false, false, unconfirmed},
      {Settle::giveUp, sending, true, false, unconfirmed},
      {Settle::giveUp, sending, true, true, sending},
      {Settle::giveUp, sending, false, true, unconfirmed},
      {Settle::giveUp, queued, false, false, failed},
      {Settle::giveUp, queued, true, false, queued},
      {Settle::handedOver, queued, false, false, sending},
      {Settle::sendFailed, queued, false, false, failed},
      {Settle::sendFailed, sending, false, false, sending},
  };
  for (const auto& c : cases) {
    // Each case is also applied to a message that is already settled, with every message picked,
    // and its delivery must stay exactly as it was.
    for (const auto settled : {acknowledged, unconfirmed, failed, cancelled}) {
      // Never back from a settled state, whatever the rest of the case.
      HistoryWindow window;
      window.addMessage(testing::outgoingMessage("contact-a", settled));
      window.settle(
          c.how, [](const RuntimeMessage&) { return true; },
          [&](const RuntimeMessage&) { return c.pendingRow; }, c.outboxKeepsSending);
      EXPECT_EQ(window.messages()[0].delivery, settled);
    }
    HistoryWindow window;
    const auto picked = testing::outgoingMessage("contact-a", c.from);
    const auto other = testing::outgoingMessage("contact-b", c.from);
    window.addMessage(picked);
    window.addMessage(other);
    // Only the message whose id matches the picked one is selected, so the second message, in the
    // same starting state, shows that settling touches nothing else.
    window.settle(
        c.how, [&](const RuntimeMessage& message) { return message.id == picked.id; },
        [&](const RuntimeMessage&) { return c.pendingRow; }, c.outboxKeepsSending);
    // The case's index in the table names the failing row.
    const auto trace = ::testing::Message() << "case " << (&c - cases.data());
    EXPECT_EQ(window.messages()[0].delivery, c.to) << trace;
    EXPECT_EQ(window.messages()[1].delivery, c.from) << trace << ": not picked";
  }
}

}  // namespace
}  // namespace velmorine::runtime
