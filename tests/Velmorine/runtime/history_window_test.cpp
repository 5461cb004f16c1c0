// The history window's caches: what counts as already stored, what goes with a contact, and
// what a trim keeps.

#include "Velmorine/runtime/history_window.h"

#include <gtest/gtest.h>

#include "Velmorine/runtime/history_keys.h"
#include "tests/Velmorine/runtime/history_seed.h"

namespace velmorine::runtime {
namespace {

transfer::RuntimeTransfer endedTransfer(const std::string& contact) {
  transfer::RuntimeTransfer transfer;
  transfer.id = testing::newID();
  transfer.contactID = contact;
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

  window.noteMessage(key, payload, message, "contact-a", 7);
  EXPECT_TRUE(window.holdsMessage(key, message));
  EXPECT_EQ(window.historyOrder.at(key), 7);
  EXPECT_TRUE(window.historyPeers.contains("contact-a"));

  auto edited = message;
  edited.text = "edited";
  EXPECT_FALSE(window.holdsMessage(key, edited));
  EXPECT_FALSE(window.holdsPayload(key, {9}, edited)) << "another payload is not stored";
  EXPECT_TRUE(window.holdsPayload(key, payload, edited)) << "the same payload is";
  EXPECT_TRUE(window.holdsMessage(key, edited)) << "and the message is remembered with it";
}

TEST(HistoryWindow, TransferProgressIsRecentOnlyInTheSameStateWithinTheInterval) {
  HistoryWindow window;
  auto transfer = endedTransfer("contact-a");
  transfer.state = transfer::TransferState::transferring;
  const std::string key = transferKey(transfer);
  window.noteTransfer(key, transfer, "contact-a", std::nullopt, /*written=*/100.0);
  EXPECT_TRUE(window.holdsTransfer(key, transfer));
  auto moved = transfer;
  moved.bytes = 10;
  EXPECT_FALSE(window.holdsTransfer(key, moved));
  EXPECT_TRUE(window.progressRecent(key, moved, 100.9, 1.0));
  EXPECT_FALSE(window.progressRecent(key, moved, 101.0, 1.0));
  moved.state = transfer::TransferState::committed;
  EXPECT_FALSE(window.progressRecent(key, moved, 100.5, 1.0)) << "a new state is written at once";

  // A transfer only read back was never written here: its progress is not recent.
  const auto read = endedTransfer("contact-b");
  window.noteTransfer(transferKey(read), read, "contact-b");
  EXPECT_FALSE(window.progressRecent(transferKey(read), read, 0, 1.0));
}

TEST(HistoryWindow, ForgettingAContactTakesAllOfItsAndNothingOfAnother) {
  HistoryWindow window;
  // One contact's identifier is the start of the other's.
  for (const std::string contact : {"contact", "contact-b"}) {
    const auto message = testing::outgoingMessage(contact, MessageDelivery::acknowledged);
    window.messages.push_back(message);
    window.noteMessage(messageKey(message), {1}, message, contact, 1);
    const auto transfer = endedTransfer(contact);
    window.noteTransfer(transferKey(transfer), transfer, contact, 2, 5.0);
    window.earlierHistory.insert(contact);
    window.browsingHistory.insert(contact);
    window.historyCursor[contact] = 3;
  }
  window.forgetContact("contact");
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].contactID, "contact-b");
  EXPECT_EQ(window.historyTransfers.size(), 1u);
  EXPECT_EQ(window.historyOrder.size(), 2u);
  EXPECT_EQ(window.historyPeers, std::set<std::string>{"contact-b"});
  EXPECT_EQ(window.earlierHistory, std::set<std::string>{"contact-b"});
  EXPECT_EQ(window.browsingHistory, std::set<std::string>{"contact-b"});
  EXPECT_EQ(window.historyCursor.size(), 1u);
  EXPECT_TRUE(window.holdsMessage(messageKey(window.messages[0]), window.messages[0]));
}

TEST(HistoryWindow, ATrimKeepsTheCachesOfWhatStaysLiveOrQueuedInTheOutbox) {
  HistoryWindow window;
  window.selectedHistory = "shown";
  // More messages of another contact than its window keeps, each numbered in order.
  std::vector<RuntimeMessage> others;
  for (size_t i = 0; i < kOtherMessageWindow + 2; ++i) {
    auto message = testing::outgoingMessage("other", MessageDelivery::acknowledged);
    window.messages.push_back(message);
    window.noteMessage(messageKey(message), {1}, message, "other", static_cast<int64_t>(i));
    others.push_back(message);
  }
  const auto live = endedTransfer("other");
  window.noteTransfer(transferKey(live), live, "other", std::nullopt, 1.0);
  window.historyTransfers.erase(transferKey(live));  // live in the engine, not read back
  const std::string outboxKey = "transfer:other:queued";
  window.historyOrder.edit()[outboxKey] = 1000;

  window.trim({}, {transferKey(live)}, {{outboxKey, 1000}});
  EXPECT_EQ(window.messages.size(), kOtherMessageWindow);
  EXPECT_FALSE(window.holdsMessage(messageKey(others[0]), others[0])) << "the oldest went";
  EXPECT_FALSE(window.historyOrder.contains(messageKey(others[1])));
  EXPECT_TRUE(window.holdsMessage(messageKey(others.back()), others.back()));
  EXPECT_TRUE(window.holdsTransfer(transferKey(live), live)) << "a live transfer's stays";
  EXPECT_TRUE(window.historyOrder.contains(outboxKey)) << "the outbox's place stays";
}

}  // namespace
}  // namespace velmorine::runtime
