// The attachment outbox's steps against the history: what it asks as its
// transfer::OutboxHistory, each a whole step, a failure thrown back to the outbox's step.

#include "Velmorine/runtime/history_desk.h"

namespace velmorine::runtime {

uint64_t HistoryDesk::opening() const {
  queue_.assert_current();
  return openings_;
}

int64_t HistoryDesk::epoch(const std::string& contact) {
  queue_.assert_current();
  return opened().epoch(contact);
}

int64_t HistoryDesk::enqueueBatch(const store::ConversationHistoryRecord& record,
                                  std::span<const uint8_t> recipientKey, int64_t epoch,
                                  const std::vector<uint8_t>& source) {
  queue_.assert_current();
  return opened().enqueue(record, recipientKey, epoch, source);
}

void HistoryDesk::moveBatchRow(const store::ConversationOutboxEntry& row,
                               store::ConversationOutboxState to,
                               const store::ConversationHistoryRecord& record) {
  queue_.assert_current();
  opened().transitionOutboxEntry(row, to, record, 0);
}

std::vector<uint8_t> HistoryDesk::batchSource(const store::ConversationOutboxEntry& row) {
  queue_.assert_current();
  return opened().attachmentSource(row);
}

void HistoryDesk::saveBatchRecord(const store::ConversationHistoryRecord& record, int64_t epoch) {
  queue_.assert_current();
  store::ConversationHistory& history = opened();
  history.inImmediateTransaction([&] {
    queue_.assert_current();
    history.saveRecords({record}, {{record.peer, epoch}});
  });
}

}  // namespace velmorine::runtime
