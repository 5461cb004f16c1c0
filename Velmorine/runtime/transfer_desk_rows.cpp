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
  assertOnRuntimeQueue(queue_);
  const auto& historyTransfers = history_.historyTransfers();
  std::map<std::string, transfer::RuntimeTransfer> rows(historyTransfers.begin(),
                                                        historyTransfers.end());
  if (auto* engine = engine_.get()) {
    engine->assertOnQueue();
    for (const auto& transfer : engine->transfers()) rows[transferKey(transfer)] = transfer;
  }
  if (auto* outbox = outbox_.get()) {
    outbox->assertOnQueue();
    for (const auto& transfer : outbox->values()) rows[transferKey(transfer)] = transfer;
  }
  std::vector<std::pair<int64_t, transfer::RuntimeTransfer>> ordered;
  ordered.reserve(rows.size());
  for (auto& [key, transfer] : rows) {
    ordered.emplace_back(history_.placeOf(key).value_or(std::numeric_limits<int64_t>::max()),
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
  assertOnRuntimeQueue(queue_);
  outbox().assertOnQueue();
  if (outbox().record(transfer)) {
    // The outbox wrote (or throttled) its own row; the caches follow its copy. What the row
    // holds now is the outbox's to know: a payload remembered from an earlier read must not
    // pass for it.
    history_.forgetSavedPayload(transferKey(transfer));
    const auto copy = outbox().transfer(transfer.id);
    if (!copy) return;
    const std::string key = transferKey(*copy);
    history_.noteOutboxTransfer(*copy, outbox().orderOf(key));
    return;
  }
  if (!history_.isOpen()) return;
  // The history keeps an unanswered offer's summary, whoever ended it, and holds no more of an
  // offer still waiting for our user: a peer that offers large manifests and cancels them, again
  // and again, costs a small row each time. The whole record is saved once our user accepts.
  if (transfer::keepsSummaryOnly(transfer) && transfer.items.size() > transfer::kSummaryItems) {
    auto summary = transfer;
    summary.items.keepFirst(transfer::kSummaryItems);
    saveState(summary, force);
    return;
  }
  if (!history_.writeTransfer(transfer, force, *services_.uptime)) return;
  keepUnansweredOfferRows(transfer);
}

void TransferDesk::persist(const transfer::RuntimeTransfer& transfer) {
  assertOnRuntimeQueue(queue_);
  if (history_.clearing()) throw store::ConversationHistoryFailure::staleCallback();
  try {
    saveState(transfer, true);
  } catch (const store::ConversationHistoryFailure&) {
    history_.afterFailure(OnHistoryFailure::markOnly);
    throw;
  }
}

}  // namespace velmorine::runtime
