// The attachment outbox's steps against the history: what it asks as its
// transfer::OutboxHistory, each a whole step, a failure thrown back to the outbox's step.

#include "Velmorine/runtime/history_desk.h"

namespace velmorine::runtime {

uint64_t HistoryDesk::opening() const {
  assertOnRuntimeQueue(queue_);
  return openings_;
}

int64_t HistoryDesk::epoch(const std::string& contact) {
  assertOnRuntimeQueue(queue_);
  return opened().epoch(contact);
}

int64_t HistoryDesk::enqueueBatch(const store::ConversationHistoryRecord& record,
                                  std::span<const uint8_t> recipientKey, int64_t epoch,
                                  const std::vector<uint8_t>& source) {
  assertOnRuntimeQueue(queue_);
  return opened().enqueue(record, recipientKey, epoch, source);
}

void HistoryDesk::moveBatchRow(const store::ConversationOutboxEntry& row,
                               store::ConversationOutboxState to,
                               const store::ConversationHistoryRecord& record) {
  assertOnRuntimeQueue(queue_);
  opened().transitionOutboxEntry(row, to, record, 0);
}

std::vector<uint8_t> HistoryDesk::batchSource(const store::ConversationOutboxEntry& row) {
  assertOnRuntimeQueue(queue_);
  return opened().attachmentSource(row);
}

void HistoryDesk::saveBatchRecord(const store::ConversationHistoryRecord& record, int64_t epoch) {
  assertOnRuntimeQueue(queue_);
  store::ConversationHistory& history = opened();
  history.inImmediateTransaction([&] {
    assertOnRuntimeQueue(queue_);
    history.saveRecords({record}, {{record.peer, epoch}});
  });
}

}  // namespace velmorine::runtime
