/*
 * Answers each `transfer::OutboxHistory` step by asserting that it runs on the runtime queue and
 * then calling the same step of the history desk, passing arguments and results through unchanged.
 */
#include "Velmorine/runtime/outbox_history_steps.h"

#include "Velmorine/runtime/history_keys.h"

namespace velmorine::runtime {

uint64_t OutboxHistorySteps::opening() const {
  // The check comes before any use of the history desk, which is guarded by the runtime queue.
  assertOnRuntimeQueue(queue_);
  return history_.opening();
}

int64_t OutboxHistorySteps::epoch(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  // The contact is first turned into its conversation with conversationOf, and the desk is asked
  // for that conversation's epoch.
  return history_.epoch(conversationOf(contact));
}

std::vector<store::ConversationOutboxEntry> OutboxHistorySteps::pendingOutboxEntries(
    const store::ConversationOutboxQuery& query) {
  assertOnRuntimeQueue(queue_);
  return history_.pendingOutboxEntries(query);
}

int64_t OutboxHistorySteps::enqueueBatch(const store::ConversationHistoryRecord& record,
                                         std::span<const uint8_t> recipientKey, int64_t epoch,
                                         const std::vector<uint8_t>& source) {
  assertOnRuntimeQueue(queue_);
  return history_.enqueueBatch(record, recipientKey, epoch, source);
}

void OutboxHistorySteps::moveBatchRow(const store::ConversationOutboxEntry& row,
                                      store::ConversationOutboxState to,
                                      const store::ConversationHistoryRecord& record) {
  assertOnRuntimeQueue(queue_);
  history_.moveBatchRow(row, to, record);
}

std::vector<uint8_t> OutboxHistorySteps::batchSource(const store::ConversationOutboxEntry& row) {
  assertOnRuntimeQueue(queue_);
  return history_.batchSource(row);
}

void OutboxHistorySteps::saveBatchRecord(const store::ConversationHistoryRecord& record,
                                         int64_t epoch) {
  assertOnRuntimeQueue(queue_);
  history_.saveBatchRecord(record, epoch);
}

}  // namespace velmorine::runtime
