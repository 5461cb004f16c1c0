// Transfers as the runtime lists and keeps them: the rows of the history, the engine and the
// outbox merged in the history's order, and each change saved into the history.

#include <algorithm>
#include <limits>

#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/transfer_desk.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

std::vector<transfer::RuntimeTransfer> TransferDesk::rows() const {
  queue_.assert_current();
  history_.assertOnQueue();
  const HistoryWindow& window = history_.window();
  std::map<std::string, transfer::RuntimeTransfer> rows(window.historyTransfers().begin(),
                                                        window.historyTransfers().end());
  if (auto* engine = engine_.get()) {
    for (const auto& transfer : engine->transfers()) rows[transferKey(transfer)] = transfer;
  }
  if (auto* outbox = outbox_.get()) {
    for (const auto& transfer : outbox->values()) rows[transferKey(transfer)] = transfer;
  }
  std::vector<std::pair<int64_t, transfer::RuntimeTransfer>> ordered;
  ordered.reserve(rows.size());
  for (auto& [key, transfer] : rows) {
    const auto order = window.historyOrder().find(key);
    ordered.emplace_back(
        order == window.historyOrder().end() ? std::numeric_limits<int64_t>::max() : order->second,
        std::move(transfer));
  }
  std::ranges::stable_sort(ordered, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.createdAt < b.second.createdAt;
  });
  std::vector<transfer::RuntimeTransfer> result;
  result.reserve(ordered.size());
  for (auto& [order, transfer] : ordered) result.push_back(std::move(transfer));
  return result;
}

void TransferDesk::saveState(const transfer::RuntimeTransfer& transfer, bool force) {
  queue_.assert_current();
  history_.assertOnQueue();
  HistoryWindow& window = history_.window();
  if (outbox().record(transfer)) {
    // The outbox wrote (or throttled) its own row; the caches follow its copy. What the row
    // holds now is the outbox's to know: a payload remembered from an earlier read must not
    // pass for it.
    window.forgetPayload(transferKey(transfer));
    const auto copy = outbox().transfer(transfer.id);
    if (!copy) return;
    const std::string key = transferKey(*copy);
    std::optional<int64_t> order;
    if (const auto found = outbox().order().find(key); found != outbox().order().end()) {
      order = found->second;
    }
    window.noteTransfer(key, *copy, lowered(copy->contactID), order);
    history_.markAvailable();
    return;
  }
  if (!history_.isOpen()) return;
  store::ConversationHistory& opened = *history_.handle();
  // The history keeps an unanswered offer's summary, whoever ended it, and holds no more of an
  // offer still waiting for our user: a peer that offers large manifests and cancels them, again
  // and again, costs a small row each time. The whole record is saved once our user accepts.
  if (transfer::keepsSummaryOnly(transfer) && transfer.items.size() > transfer::kSummaryItems) {
    auto summary = transfer;
    summary.items.keepFirst(transfer::kSummaryItems);
    saveState(summary, force);
    return;
  }
  const std::string key = transferKey(transfer);
  if (window.holdsTransfer(key, transfer)) return;
  // Progress alone is written at most once a second.
  if (!force && window.progressRecent(key, transfer, services_.uptime->now(), 1.0)) return;
  store::ConversationHistoryRecord record;
  record.kind = "transfer";
  record.peer = lowered(transfer.contactID);
  record.id = lowered(transfer.id);
  record.payload = transfer::encodeRuntimeTransferPayload(transfer);
  record.unsettled = !transfer::isEnded(transfer.state);
  const int64_t epoch = opened.epoch(record.peer);
  const auto sequences = opened.inImmediateTransaction([&] {
    queue_.assert_current();
    return opened.saveRecords({record}, {{record.peer, epoch}});
  });
  // The record itself tells whether a save is needed: its encoded copy is not kept as well.
  std::optional<int64_t> order;
  if (const auto sequence = sequences.find(record.key()); sequence != sequences.end()) {
    order = sequence->second;
  }
  window.noteTransfer(key, transfer, record.peer, order, services_.uptime->now());
  history_.markAvailable();
  keepUnansweredOfferRows(transfer);
}

void TransferDesk::persist(const transfer::RuntimeTransfer& transfer) {
  queue_.assert_current();
  if (history_.clearing()) throw store::ConversationHistoryFailure::staleCallback();
  try {
    saveState(transfer, true);
  } catch (const store::ConversationHistoryFailure&) {
    history_.afterFailure(OnHistoryFailure::markOnly);
    throw;
  }
}

}  // namespace velmorine::runtime
