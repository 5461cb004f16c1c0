// What a session that ended left on its way: the outbox rows handed over wait again after a
// pause, and the window's texts for the device are settled as the window's rule says.

#include <algorithm>
#include <cmath>
#include <utility>

#include "Velmorine/runtime/chat_exchange.h"

namespace velmorine::runtime {

void ChatExchange::requeueSending(const std::optional<std::string>& peerID) {
  queue_.assert_current();
  if (!history_.isOpen()) return;
  std::vector<ReadableRow> heads;
  if (!history_.runAgainst(
          "requeueSending",
          [&] {
            queue_.assert_current();
            heads = history_.readableOutboxHeads();
          },
          OnHistoryFailure::markOnly)) {
    return;
  }
  const double wall = wallSeconds();
  for (auto& [row, message] : heads) {
    if (row.state != store::ConversationOutboxState::sending) continue;
    if (peerID && message.peerID != *peerID) continue;
    history_.runAgainst(
        "requeueSending",
        [&] {
          queue_.assert_current();
          queue_.assert_current();
          message.delivery = MessageDelivery::queued;
          const double wait = std::min(
              std::pow(2.0, static_cast<double>(std::min<int64_t>(row.attempts, 7))), 300.0);
          history_.transitionOutboxEntry(row, store::ConversationOutboxState::uncertain, message,
                                         wall + wait, row.sequence);
        },
        OnHistoryFailure::markOnly);
  }
  history_.runAgainst(
      "requeueSending",
      [&] {
        queue_.assert_current();
        history_.reconcileOutbox();
      },
      OnHistoryFailure::markOnly);
}

void ChatExchange::settlePeerMessages(const std::optional<std::string>& peerID) {
  queue_.assert_current();
  requeueSending(peerID);
  history_.settleMessages(
      HistoryWindow::Settle::giveUp,
      [&](const RuntimeMessage& message) { return !peerID || message.peerID == *peerID; },
      [this](const RuntimeMessage& message) {
        queue_.assert_current();
        return history_.hasPendingOutboxRow(message);
      },
      /*outboxKeepsSending=*/true);
}

void ChatExchange::settleMessagesOf(const std::string& peerID, HistoryWindow::Settle how) {
  queue_.assert_current();
  history_.settleMessages(
      how, [&](const RuntimeMessage& message) { return message.peerID == peerID; },
      [this](const RuntimeMessage& message) {
        queue_.assert_current();
        return history_.hasPendingOutboxRow(message);
      });
}

std::set<std::string> ChatExchange::takeLiveIncoming() {
  queue_.assert_current();
  return std::exchange(liveIncoming_, {});
}

}  // namespace velmorine::runtime
