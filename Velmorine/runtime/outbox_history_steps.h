#pragma once

// The attachment outbox's view of the history: the steps it asks as its
// `transfer::OutboxHistory`, answered by the history part. The outbox's library sits below the
// runtime and cannot name the runtime's role, so its interface requires nothing; each step here
// checks at run time that it runs on the runtime's queue and then takes the history's own step,
// which requires the role. The transfer part owns it, and only the outbox is handed it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Velmorine/runtime/history_desk.h"
#include "Velmorine/runtime/runtime_queue.h"
#include "Velmorine/transfer/outbox_history.h"

namespace velmorine::runtime {

class OutboxHistorySteps final : public transfer::OutboxHistory {
 public:
  OutboxHistorySteps(RuntimeQueue& queue, HistoryDesk& history)
      : queue_(queue), history_(history) {}

  uint64_t opening() const override;
  int64_t epoch(const network::DeviceContact& contact) override;
  std::vector<store::ConversationOutboxEntry> pendingOutboxEntries(
      const store::ConversationOutboxQuery& query) override;
  int64_t enqueueBatch(const store::ConversationHistoryRecord& record,
                       std::span<const uint8_t> recipientKey, int64_t epoch,
                       const std::vector<uint8_t>& source) override;
  void moveBatchRow(const store::ConversationOutboxEntry& row, store::ConversationOutboxState to,
                    const store::ConversationHistoryRecord& record) override;
  std::vector<uint8_t> batchSource(const store::ConversationOutboxEntry& row) override;
  void saveBatchRecord(const store::ConversationHistoryRecord& record, int64_t epoch) override;

 private:
  RuntimeQueue& queue_;
  HistoryDesk& history_ VEL_GUARDED_BY(runtimeQueue);
};

}  // namespace velmorine::runtime
