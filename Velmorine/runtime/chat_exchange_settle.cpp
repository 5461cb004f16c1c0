// What a session that ended left on its way: the outbox rows handed over wait again after a
// pause, and the window's texts for the device are settled as the window's rule says.

#include <algorithm>
#include <cmath>
#include <utility>

#include "Velmorine/runtime/chat_exchange.h"

namespace velmorine::runtime {

// Only rows in the sending state are touched. Each goes back to uncertain with its message shown
// as queued, due again at once or, when paused, after a pause that grows with its attempts. When
// `contact` is given, rows of any other contact stay as they are.
void ChatExchange::requeueSending(const std::optional<network::DeviceContact>& contact,
                                  bool paused) {
  assertOnRuntimeQueue(queue_);
  if (!history_.isOpen()) return;
  std::vector<ReadableRow> heads;
  // The heads are read in one call; if that read fails there is nothing to move and nothing to
  // reconcile.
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
    // Each row moves in its own call whose result is not checked, so one that fails leaves the
    // others to go on.
    history_.runAgainst(
        "requeueSending",
        [&]() VEL_REQUIRES(runtimeQueue) {
          assertOnRuntimeQueue(queue_);
          message.delivery = MessageDelivery::queued;
          // The pause is 2 to the power of the attempts, with attempts held to 7: 3 attempts wait
          // 8 seconds, and 10 attempts wait 2^7 = 128.
          const double wait =
              paused
                  ? std::min(std::pow(2.0, static_cast<double>(std::min<int64_t>(row.attempts, 7))),
                             300.0)
                  : 0.0;
          history_.transitionOutboxEntry(row, store::ConversationOutboxState::uncertain, message,
                                         wall + wait, row.sequence);
        },
        OnHistoryFailure::markOnly);
  }
  // Reconciling last lays the rows' new states over the window's messages.
  history_.runAgainst(
      "requeueSending", [&]() VEL_REQUIRES(runtimeQueue) { reconcileOutbox(); },
      OnHistoryFailure::markOnly);
}

// Requeued first, so the sending rows are uncertain again before the window's texts are settled by
// giving up. Those are the texts of `contact`, or of every contact when none is given.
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

// True once any outgoing text for `device` in the window is still queued; texts outside the window
// are not looked at.
bool ChatExchange::textsWaitFor(const network::DeviceID& device) const {
  assertOnRuntimeQueue(queue_);
  return history_
      .findInWindow([&](const RuntimeMessage& message) {
        return message.outgoing && message.contact.device() == device &&
               message.delivery == MessageDelivery::queued;
      })
      .has_value();
}

void ChatExchange::giveUpUnqueued(
    const std::function<bool(const network::DeviceID& device)>& known) {
  assertOnRuntimeQueue(queue_);
  const TrustDesk* trustDesk = delegate_.trustDesk();
  if (!trustDesk) return;
  // A contact's texts have their outbox rows, which wait whatever discovery knows.
  const auto gone = [&](const RuntimeMessage& message) VEL_REQUIRES(runtimeQueue) {
    return message.outgoing && message.delivery == MessageDelivery::queued &&
           !known(message.contact.device()) && !trustDesk->pinnedKey(message.contact.id());
  };
  // Asked first, as settling edits the window, which the last snapshot may share.
  if (!history_.findInWindow(gone)) return;
  history_.settleMessages(HistoryWindow::Settle::failQueued, gone,
                          [this](const RuntimeMessage& message) VEL_REQUIRES(runtimeQueue) {
                            return history_.hasPendingOutboxRow(message);
                          });
  // Settling changed the window, so a new snapshot is due.
  snapshots_.markDue();
}

// Hands over the names gathered so far and leaves the set empty, so each call gets only what came
// since the last one.
std::set<std::string> ChatExchange::takeLiveIncoming() {
  assertOnRuntimeQueue(queue_);
  return std::exchange(liveIncoming_, {});
}

}  // namespace velmorine::runtime
