#pragma once

// The history's steps as its owner answers them for the attachment outbox, straight over a
// history file: for the outbox's tests and benchmarks, which have no owner around it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/transfer/outbox_history.h"

namespace velmorine::testing {

class OutboxHistoryOnFile : public transfer::OutboxHistory {
 public:
  explicit OutboxHistoryOnFile(std::shared_ptr<store::ConversationHistory> file)
      : file_(std::move(file)) {}

  // The same file, as if closed and opened again.
  void reopen() { ++opening_; }

  uint64_t opening() const override { return opening_; }
  int64_t epoch(const network::DeviceContact& contact) override {
    return file_->epoch(core::lowered(contact.id()));
  }
  std::vector<store::ConversationOutboxEntry> pendingOutboxEntries(
      const store::ConversationOutboxQuery& query) override {
    return file_->pendingOutboxEntries(query);
  }
  int64_t enqueueBatch(const store::ConversationHistoryRecord& record,
                       std::span<const uint8_t> recipientKey, int64_t epoch,
                       const std::vector<uint8_t>& source) override {
    return file_->enqueue(record, recipientKey, epoch, source);
  }
  void moveBatchRow(const store::ConversationOutboxEntry& row, store::ConversationOutboxState to,
                    const store::ConversationHistoryRecord& record) override {
    file_->transitionOutboxEntry(row, to, record, 0);
  }
  std::vector<uint8_t> batchSource(const store::ConversationOutboxEntry& row) override {
    return file_->attachmentSource(row);
  }
  void saveBatchRecord(const store::ConversationHistoryRecord& record, int64_t epoch) override {
    file_->inImmediateTransaction([&] { file_->saveRecords({record}, {{record.peer, epoch}}); });
  }

 private:
  std::shared_ptr<store::ConversationHistory> file_;
  uint64_t opening_ = 1;
};

}  // namespace velmorine::testing
