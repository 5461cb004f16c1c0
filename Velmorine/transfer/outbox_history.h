#pragma once

// What the attachment outbox asks of the conversation history: its batches' outbox rows, their
// records and their staged sources. The history's owner answers it, so the owner stays the one
// writer of the history; each write is a whole step, its transaction inside. Called on the
// owner's queue; each throws the history's failures (ConversationHistoryFailure), which the
// outbox's step handles or hands on to its caller.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Velmorine/network/device_contact.h"
#include "Velmorine/store/history/conversation_history_record.h"
#include "Velmorine/store/history/conversation_outbox.h"

namespace velmorine::transfer {

class OutboxHistory {
 public:
  virtual ~OutboxHistory() = default;
  // Which opening of the history this is, another after each: a step that began on one opening
  // tells that it ends on another.
  virtual uint64_t opening() const = 0;
  // The contact's epoch, which clearing its conversation moves on.
  virtual int64_t epoch(const network::DeviceContact& contact) = 0;
  virtual std::vector<store::ConversationOutboxEntry> pendingOutboxEntries(
      const store::ConversationOutboxQuery& query) = 0;
  // A new batch: its record, its row for `recipientKey` while the contact is at `epoch`, and its
  // staged copy's source; the row's sequence.
  virtual int64_t enqueueBatch(const store::ConversationHistoryRecord& record,
                               std::span<const uint8_t> recipientKey, int64_t epoch,
                               const std::vector<uint8_t>& source) = 0;
  // Moves the batch's row to `to`, with `record` as its record.
  virtual void moveBatchRow(const store::ConversationOutboxEntry& row,
                            store::ConversationOutboxState to,
                            const store::ConversationHistoryRecord& record) = 0;
  virtual std::vector<uint8_t> batchSource(const store::ConversationOutboxEntry& row) = 0;
  // Rewrites the batch's record where its row stays as it is (progress), for the contact's
  // `epoch` the row was queued at.
  virtual void saveBatchRecord(const store::ConversationHistoryRecord& record, int64_t epoch) = 0;
};

}  // namespace velmorine::transfer
