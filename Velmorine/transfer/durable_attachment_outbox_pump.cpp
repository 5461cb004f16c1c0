// A pump pass: each contact's oldest pending batch is verified from its staged copy and offered
// when the peer is online, or the peer is dialled and, once a minute per batch, reminded. The
// pass blocks nothing: verification runs on io and the offer checks every condition again.

#include <algorithm>

#include "Velmorine/store/document_fields.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "Velmorine/transfer/bookkeeping_failure.h"
#include "Velmorine/transfer/durable_attachment_outbox.h"
#include "native/protocol/ascii_case.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::transfer {

using core::lowered;

void DurableAttachmentOutbox::pump(const std::optional<network::DeviceContact>& only) {
  queue_.assert_current();
  auto* const history = currentHistory();
  if (!history) return;
  std::vector<store::ConversationOutboxEntry> due;
  if (failedBookkeeping("DurableAttachmentOutbox.pump", [&] {
        queue_.assert_current();
        due = pendingRows(*history, only ? &*only : nullptr, nullptr, true, false);
      })) {
    return;
  }
  for (const auto& row : due) {
    // Memory holds every pending batch from the start on; a row it lacks could not be read
    // then and is passed over untouched, so it holds back only its own contact.
    const auto held = values_.find(row.record.id);
    if (held == values_.end()) continue;
    const RuntimeTransfer transfer = held->second;
    if (row.state != store::ConversationOutboxState::waiting) continue;
    if (verifying_.contains(transfer.id)) continue;
    const auto& contact = transfer.contact;
    if (only && contact != *only) continue;
    const auto key = keyOf(contact);
    if (!key || *key != row.recipientKey) continue;
    if (!isAllowed(contact)) continue;
    const bool isOnline = online && online(contact, *key);
    if (!isOnline) {
      if (connect) connect(contact);
      const double now = services_.wallClock ? services_.wallClock() : 0;
      const auto next = nextReminder_.find(transfer.id);
      if (now < (next == nextReminder_.end() ? 0.0 : next->second)) continue;
      nextReminder_[transfer.id] = now + kBatchReminderInterval;
      if (remind) remind(contact, *key, transfer.id);
      continue;
    }
    DurableBatchSource source;
    try {
      const auto payload = history->batchSource(row);
      const auto json = store::Json::parse(payload.begin(), payload.end());
      source = decodeDurableBatchSource(json);
    } catch (const store::ConversationHistoryFailure&) {
      report("history.invalidRecord");
      continue;
    } catch (const store::Json::exception&) {
      report("history.invalidRecord");
      continue;
    } catch (const store::StoreDecodingError&) {
      report("history.invalidRecord");
      continue;
    }
    if (lowered(source.id.to_string()) != transfer.id) {
      report("history.invalidRecord");
      continue;
    }
    auto cancellation = std::make_shared<ContentCancellation>();
    verifying_[transfer.id] = Verification{cancellation};
    std::weak_ptr<DurableAttachmentOutbox> weak = weak_from_this();
    // The history may close and open again while the copy is checked: the offer goes only on
    // the opening that read its row.
    const uint64_t passOpening = history->opening();
    io_->async([weak, handle = queue_.handle(), root = root_, staging = services_.staging,
                source = std::move(source), cancellation, transfer, passOpening, row] {
      std::shared_ptr<PreparedBatch> batch;
      std::exception_ptr failure;
      try {
        batch = reopenStagedBatch(source, root, *cancellation, staging);
      } catch (...) {
        // Handed on as it is: offerVerified tells what it stands for.
        failure = std::current_exception();
      }
      handle.async([weak, transfer, cancellation, passOpening, row, batch, failure] {
        if (auto self = weak.lock()) {
          self->queue_.assert_current();
          self->offerVerified(transfer, cancellation, passOpening, row, batch, failure);
        }
      });
    });
  }
  // Only a batch that heads its contact's pending ones is reminded of: one that ended (or no
  // longer heads them) is forgotten, so the schedule never holds more than those heads. A pass
  // over one contact's batches saw no others'.
  if (only) return;
  std::erase_if(nextReminder_, [&](const auto& entry) {
    return std::ranges::none_of(due, [&](const auto& row) { return row.record.id == entry.first; });
  });
}

void DurableAttachmentOutbox::offerVerified(
    const RuntimeTransfer& transfer, const std::shared_ptr<ContentCancellation>& cancellation,
    uint64_t passOpening, const store::ConversationOutboxEntry& passRow,
    std::shared_ptr<PreparedBatch> batch, std::exception_ptr failure) {
  queue_.assert_current();
  if (const auto found = verifying_.find(transfer.id);
      found != verifying_.end() && found->second.cancellation == cancellation) {
    verifying_.erase(found);
  }
  if (cancellation->isCancelled()) {
    failOffer(transfer, passRow, ContentFailure::Case::cancelled);
    return;
  }
  auto* const history = currentHistory();
  if (!history || history->opening() != passOpening) return;
  std::optional<store::ConversationOutboxEntry> row;
  if (failedBookkeeping("DurableAttachmentOutbox.offerVerified", [&] {
        queue_.assert_current();
        row = pendingRow(*history, transfer);
      })) {
    return;
  }
  if (!row || row->sequence != passRow.sequence || row->epoch != passRow.epoch ||
      row->state != store::ConversationOutboxState::waiting) {
    return;
  }
  const auto contact = transfer.contact;
  const auto key = keyOf(contact);
  if (!key || *key != row->recipientKey) return;
  if (!isAllowed(contact)) return;
  if (failure) {
    failOffer(transfer, passRow, contentFailureOf(failure, "DurableAttachmentOutbox.reopen"));
    return;
  }
  if (!online || !online(contact, *key)) return;
  // The row goes to sending before the engine hears of the batch: its first report finds it
  // there. Memory takes the stored copy of this move.
  const auto current = values_.find(transfer.id);
  RuntimeTransfer sending = current != values_.end() ? current->second : transfer;
  if (const auto moveFailure = failedBookkeeping("DurableAttachmentOutbox.offerVerified", [&] {
        queue_.assert_current();
        writeMove(*history, *row, store::ConversationOutboxState::sending, sending);
      })) {
    failOffer(transfer, passRow, *moveFailure);
    return;
  }
  remember(sending, row->sequence);
  try {
    if (!offer) throw ContentFailure(ContentFailure::Case::access);
    offer(std::move(batch), contact);
  } catch (...) {
    // The engine refuses with a ContentFailure; this is a queue's step, so a bug is reported
    // there and the batch waits for the user as after a refusal.
    failOffer(transfer, passRow,
              contentFailureOf(std::current_exception(), "DurableAttachmentOutbox.offer"));
    return;
  }
  notifyChanged();
}

void DurableAttachmentOutbox::failOffer(const RuntimeTransfer& transfer,
                                        const store::ConversationOutboxEntry& passRow,
                                        ContentFailure::Case failure) {
  queue_.assert_current();
  auto* const history = currentHistory();
  std::optional<store::ConversationOutboxEntry> row;
  if (history) {
    // Unread, it has no row to move.
    failedBookkeeping("DurableAttachmentOutbox.failOffer", [&] {
      queue_.assert_current();
      row = pendingRow(*history, transfer);
    });
  }
  if (row && row->epoch == passRow.epoch &&
      (row->state == store::ConversationOutboxState::waiting ||
       row->state == store::ConversationOutboxState::sending)) {
    const auto current = values_.find(transfer.id);
    RuntimeTransfer failed = current != values_.end() ? current->second : transfer;
    // Not offered, so nothing of it went.
    failed.state = TransferState::failed;
    failed.error = transferErrorKey(failure);
    failed.canRetryQueued = true;
    // A failed write leaves the row where it is and memory with it; the user sees the stored
    // state.
    failedBookkeeping("DurableAttachmentOutbox.failOffer", [&] {
      queue_.assert_current();
      writeMove(*history, *row, store::ConversationOutboxState::attention, failed);
      remember(failed, row->sequence);
    });
  }
  notifyChanged();
}

void DurableAttachmentOutbox::stopVerification(const std::string& id) {
  queue_.assert_current();
  const auto found = verifying_.find(id);
  if (found == verifying_.end()) return;
  found->second.cancellation->cancel();
}

}  // namespace velmorine::transfer
