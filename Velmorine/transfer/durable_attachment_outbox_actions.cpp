// The user's actions on outgoing batches: cancel, retry, and forget a cleared contact's; and
// the end of those meant for a key the user replaced.

#include "Velmorine/transfer/durable_attachment_outbox.h"

namespace velmorine::transfer {

// Returns false when the history is closed, the transfer is not in memory, or it has no pending
// row. Otherwise the row moves to cancelled and remember keeps the batch as a settled transfer.
bool DurableAttachmentOutbox::cancel(const std::string& transferID) {
  queue_.assert_current();
  auto* const history = currentHistory();
  if (!history) return false;
  const auto held = values_.find(transferID);
  if (held == values_.end()) return false;
  const auto row = pendingRow(*history, held->second);
  if (!row) return false;
  RuntimeTransfer cancelled = held->second;
  cancelled.state = TransferState::cancelled;
  cancelled.error.reset();
  cancelled.canRetryQueued = false;
  writeMove(*history, *row, store::ConversationOutboxState::cancelled, cancelled);
  stopVerification(transferID);
  remember(cancelled, row->sequence);
  removeStaging(transferID);
  return true;
}

void DurableAttachmentOutbox::retry(const std::string& transferID) {
  queue_.assert_current();
  auto* const history = currentHistory();
  if (!history) return;
  const auto held = values_.find(transferID);
  if (held == values_.end()) return;
  const auto row = pendingRow(*history, held->second);
  // Only a row in `attention` can be retried. Bytes go back to 0 and the row returns to `waiting`.
  // pump runs before observers hear of the change.
  if (!row || row->state != store::ConversationOutboxState::attention) return;
  RuntimeTransfer queued = held->second;
  queued.state = TransferState::queued;
  queued.error.reset();
  queued.canRetryQueued = false;
  queued.bytes = 0;
  writeMove(*history, *row, store::ConversationOutboxState::waiting, queued);
  remember(queued, row->sequence);
  pump();
  notifyChanged();
}

void DurableAttachmentOutbox::failForReplacedKeys(
    const std::function<bool(const RuntimeTransfer&, const std::vector<uint8_t>&)>& replaced) {
  queue_.assert_current();
  auto* const history = currentHistory();
  if (!history) return;
  bool changed = false;
  // Rows of every contact are checked against `replaced`, each with the key it was recorded for.
  for (const auto& row : pendingRows(*history, nullptr, nullptr, false, false)) {
    // One being offered is the engine's to finish.
    if (row.state != store::ConversationOutboxState::waiting &&
        row.state != store::ConversationOutboxState::attention) {
      continue;
    }
    const auto held = values_.find(row.record.id);
    // A row with no transfer in memory is passed over.
    if (held == values_.end() || !replaced(held->second, row.recipientKey)) continue;
    RuntimeTransfer failed = held->second;
    failed.state = TransferState::failed;
    failed.error = "transfer.error.keyChanged";
    failed.canRetryQueued = false;
    // The row moves to cancelled while the transfer itself ends as failed, carrying the keyChanged
    // error.
    writeMove(*history, row, store::ConversationOutboxState::cancelled, failed);
    stopVerification(failed.id);
    remember(failed, row.sequence);
    removeStaging(failed.id);
    changed = true;
  }
  if (changed) notifyChanged();
}

void DurableAttachmentOutbox::forget(const network::DeviceContact& contact) {
  queue_.assert_current();
  std::vector<std::string> ids;
  for (const auto& [id, transfer] : values_) {
    if (transfer.contact == contact) ids.push_back(id);
  }
  for (const auto& id : ids) {
    // The engine may still be running one that had not ended, and is told it is ours until it
    // ends; the rest are done with.
    if (!isEnded(values_.at(id).state)) forgotten_.push_back(id);
    stopVerification(id);
    values_.erase(id);
    lastProgressWrite_.erase(id);
    storedState_.erase(id);
    removeStaging(id);
  }
  while (forgotten_.size() > kForgottenBatchesKnown) forgotten_.pop_front();
  const std::string prefix = "transfer:" + core::lowered(contact.id()) + ":";
  // order_ is sorted, so the contact's keys form one range starting at lower_bound(prefix). The
  // whole range is erased, including keys of batches no longer in values_.
  for (auto it = order_.lower_bound(prefix); it != order_.end() && it->first.starts_with(prefix);) {
    it = order_.erase(it);
  }
}

}  // namespace velmorine::transfer
