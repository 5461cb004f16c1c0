// What a session that ended left on its way: the outbox rows handed over wait again after a
// pause, and the window's texts for the device are settled as the window's rule says.

#include <algorithm>
#include <cmath>
#include <utility>

#include "Velmorine/runtime/chat_exchange.h"

namespace velmorine::runtime {

void ChatExchange::requeueSending(const std::optional<network::DeviceContact>& contact) {
  assertOnRuntimeQueue(queue_);
  if (!history_.isOpen()) return;
  std::vector<ReadableRow> heads;
  if (!history_.runAgainst(
          "requeueSending",
          [&]() VEL_REQUIRES(runtimeQueue) { heads = history_.readableOutboxHeads(); },
          OnHistoryFailure::markOnly)) {
    return;
  }
  const double wall = wallSeconds();
  for (auto& [row, message] : heads) {
    if (row.state != store::ConversationOutboxState::sending) continue;
    if (contact && message.contact != *contact) continue;
    history_.runAgainst(
        "requeueSending",
        [&]() VEL_REQUIRES(runtimeQueue) {
          assertOnRuntimeQueue(queue_);
          message.delivery = MessageDelivery::queued;
          const double wait = std::min(
              std::pow(2.0, static_cast<double>(std::min<int64_t>(row.attempts, 7))), 300.0);
          history_.transitionOutboxEntry(row, store::ConversationOutboxState::uncertain, message,
                                         wall + wait, row.sequence);
        },
        OnHistoryFailure::markOnly);
  }
  history_.runAgainst(
      "requeueSending", [&]() VEL_REQUIRES(runtimeQueue) { reconcileOutbox(); },
      OnHistoryFailure::markOnly);
}

void ChatExchange::settlePeerMessages(const std::optional<network::DeviceContact>& contact) {
  assertOnRuntimeQueue(queue_);
  requeueSending(contact);
  history_.settleMessages(
      HistoryWindow::Settle::giveUp,
      [&](const RuntimeMessage& message) { return !contact || message.contact == *contact; },
      [this](const RuntimeMessage& message)
          VEL_REQUIRES(runtimeQueue) { return history_.hasPendingOutboxRow(message); },
      /*outboxKeepsSending=*/true);
}

void ChatExchange::settleMessagesOf(const network::DeviceContact& contact,
                                    HistoryWindow::Settle how) {
  assertOnRuntimeQueue(queue_);
  history_.settleMessages(
      how, [&](const RuntimeMessage& message) { return message.contact == contact; },
      [this](const RuntimeMessage& message)
          VEL_REQUIRES(runtimeQueue) { return history_.hasPendingOutboxRow(message); });
}

std::set<std::string> ChatExchange::takeLiveIncoming() {
  assertOnRuntimeQueue(queue_);
  return std::exchange(liveIncoming_, {});
}

}  // namespace velmorine::runtime
