// The attachment outbox's steps against the history: what it asks through
// `OutboxHistorySteps`, each a whole step, a failure thrown back to the outbox's step. A write
// that went through shows the history working again; a report the outbox settles against what it
// holds writes nothing and proves nothing.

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
  const int64_t row = opened().enqueue(record, recipientKey, epoch, source);
  unavailable_ = false;
  return row;
}

void HistoryDesk::moveBatchRow(const store::ConversationOutboxEntry& row,
                               store::ConversationOutboxState to,
                               const store::ConversationHistoryRecord& record) {
  assertOnRuntimeQueue(queue_);
  opened().transitionOutboxEntry(row, to, record, 0);
  unavailable_ = false;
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
  unavailable_ = false;
}

}  // namespace velmorine::runtime
