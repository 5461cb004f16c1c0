// The runtime's window onto the conversation history: records in and out, the bounded
// in-memory window, and the write-back of live state.

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

void VelRuntime::reportInvalidRecord() { diagnose("history.invalidRecord"); }

std::optional<RuntimeMessage> VelRuntime::messageOfRecord(
    const store::ConversationHistoryRecord& record) {
  queue_->assert_current();
  try {
    auto message = decodeRuntimeMessage(record.payload);
    if (lowered(message.id) == record.id && lowered(message.contactID) == record.peer) {
      return message;
    }
  } catch (const store::StoreDecodingError&) {
  }
  reportInvalidRecord();
  return std::nullopt;
}

std::optional<VelRuntime::ReadableRow> VelRuntime::oldestReadableRow(const std::string& contact,
                                                                     int64_t after) {
  queue_->assert_current();
  store::ConversationOutboxQuery query;
  query.kind = "message";
  query.peer = lowered(contact);
  query.after = after;
  // Almost always the first row is readable; only past a bad one is a whole page read.
  query.limit = 1;
  while (true) {
    std::vector<store::ConversationHistorySkippedRow> skipped;
    const auto rows = history->pendingOutboxEntries(query, &skipped);
    if (!skipped.empty()) reportInvalidRecord();
    for (const auto& row : rows) {
      if (auto message = messageOfRecord(row.record)) return ReadableRow{row, std::move(*message)};
    }
    if (rows.size() < static_cast<size_t>(query.limit)) return std::nullopt;
    query.after = rows.back().sequence;
    query.limit = kOutboxQueryLimit;
  }
}

std::vector<VelRuntime::ReadableRow> VelRuntime::readableOutboxHeads() {
  queue_->assert_current();
  store::ConversationOutboxQuery query;
  query.kind = "message";
  query.oldestOnly = true;
  std::vector<store::ConversationHistorySkippedRow> skipped;
  const auto rows = history->pendingOutboxEntries(query, &skipped);
  if (!skipped.empty()) reportInvalidRecord();
  std::vector<ReadableRow> heads;
  for (const auto& row : rows) {
    if (auto message = messageOfRecord(row.record)) {
      heads.push_back(ReadableRow{row, std::move(*message)});
    } else if (auto next = oldestReadableRow(row.record.peer, row.sequence)) {
      heads.push_back(std::move(*next));
    }
  }
  // A row the store itself cannot read still counts as its contact's oldest there.
  for (const auto& bad : skipped) {
    if (!store::ConversationHistory::isCanonicalIdentifier(bad.peer)) continue;
    if (auto next = oldestReadableRow(bad.peer, bad.sequence)) heads.push_back(std::move(*next));
  }
  std::ranges::sort(heads, {}, [](const ReadableRow& head) { return head.row.sequence; });
  if (heads.size() > static_cast<size_t>(kOutboxQueryLimit)) heads.resize(kOutboxQueryLimit);
  return heads;
}

void VelRuntime::noteMessageWrite(const RuntimeMessage& message,
                                  const store::ConversationHistoryRecord& record,
                                  std::optional<int64_t> sequence) {
  queue_->assert_current();
  window.noteMessage(messageKey(message), record.payload, message, record.peer, sequence);
  historyUnavailable = false;
}

std::optional<transfer::RuntimeTransfer> VelRuntime::transferOfRecord(
    const store::ConversationHistoryRecord& record) {
  queue_->assert_current();
  try {
    auto transfer = transfer::decodeRuntimeTransferPayload(record.payload);
    // The key that earlier versions wrote for a lost connection.
    if (transfer.error == "content.disconnected") transfer.error = "transfer.error.disconnected";
    // Earlier versions kept an unanswered offer's whole manifest.
    transfer::summarise(transfer);
    if (lowered(transfer.id) == record.id && lowered(transfer.contactID) == record.peer) {
      return transfer;
    }
  } catch (const store::StoreDecodingError&) {
  }
  reportInvalidRecord();
  return std::nullopt;
}

store::ConversationHistoryRecord VelRuntime::historyRecord(const RuntimeMessage& message) const {
  queue_->assert_current();
  store::ConversationHistoryRecord record;
  record.kind = "message";
  record.peer = lowered(message.contactID);
  record.id = lowered(message.id);
  record.payload = encodeRuntimeMessage(message);
  record.unsettled =
      message.delivery == MessageDelivery::queued || message.delivery == MessageDelivery::sending;
  if (!message.outgoing) record.receiptText = message.text;
  return record;
}

void VelRuntime::saveMessage(const RuntimeMessage& message) {
  queue_->assert_current();
  if (!history) throw store::ConversationHistoryFailure::storage(0);
  const std::string key = messageKey(message);
  if (window.holdsMessage(key, message)) return;
  const auto record = historyRecord(message);
  if (window.holdsPayload(key, record.payload, message)) return;
  const int64_t epoch = history->epoch(record.peer);
  const auto sequences = history->inImmediateTransaction([&] {
    queue_->assert_current();
    return history->saveRecords({record}, {{record.peer, epoch}});
  });
  std::optional<int64_t> sequence;
  if (const auto found = sequences.find(record.key()); found != sequences.end()) {
    sequence = found->second;
  }
  noteMessageWrite(message, record, sequence);
}

void VelRuntime::enqueueMessage(const RuntimeMessage& message,
                                std::span<const uint8_t> recipientKey) {
  queue_->assert_current();
  if (!history) throw store::ConversationHistoryFailure::storage(0);
  const auto record = historyRecord(message);
  const int64_t epoch = history->epoch(record.peer);
  const int64_t sequence = history->enqueue(record, recipientKey, epoch, std::nullopt);
  noteMessageWrite(message, record, sequence);
}

std::optional<store::ConversationOutboxEntry> VelRuntime::outboxEntry(
    const RuntimeMessage& message) {
  queue_->assert_current();
  if (!history) return std::nullopt;
  store::ConversationOutboxQuery query;
  query.kind = "message";
  query.peer = lowered(message.contactID);
  query.id = lowered(message.id);
  const auto rows = history->pendingOutboxEntries(query);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

bool VelRuntime::hasPendingOutboxRow(const RuntimeMessage& message) {
  queue_->assert_current();
  // A failed lookup counts as no durable row.
  bool found = false;
  runAgainstHistory(
      "hasPendingOutboxRow", [&] { found = outboxEntry(message).has_value(); },
      OnHistoryFailure::carryOn);
  return found;
}

std::vector<store::ConversationOutboxEntry> VelRuntime::pendingMessageRows() {
  queue_->assert_current();
  if (!history) return {};
  std::vector<store::ConversationOutboxEntry> rows;
  runAgainstHistory(
      "pendingMessageRows",
      [&] {
        queue_->assert_current();
        store::ConversationOutboxQuery query;
        query.kind = "message";
        rows = history->pendingOutboxEntries(query);
      },
      OnHistoryFailure::carryOn);
  return rows;
}

void VelRuntime::loadConversationOnQueue(const std::string& contact, bool earlier) {
  queue_->assert_current();
  if (!history) return;
  window.showContact(contact);
  std::optional<int64_t> cursor;
  if (earlier) {
    cursor = window.earlierPageStart(contact);
    if (!cursor) return;
  }
  store::ConversationHistoryPage page;
  if (!runAgainstHistory("loadConversation", [&] {
        queue_->assert_current();
        page = history->loadRecords(lowered(contact), cursor, kHistoryPageSize, false);
      })) {
    return;
  }
  if (!page.skipped.empty()) reportInvalidRecord();
  if (!earlier) window.makeWayForNewestPage(contact);
  window.browse(contact, earlier);
  absorbHistoryPage(page.records, page.sequences);
  // A fresh page of messages may hold none of the contact's transfers: the newest of them come
  // as the window keeps them.
  if (!earlier && !runAgainstHistory("loadConversation", [&] {
        absorbNewestTransfers(lowered(contact), kSelectedTransferWindow);
      })) {
    return;
  }
  window.endPage(contact, page.oldestSequence, page.hasMore);
  snapshots.publish();
}

void VelRuntime::absorbNewestTransfers(const std::optional<std::string>& contact, size_t count) {
  queue_->assert_current();
  const auto page = history->loadTransferRecords(contact, static_cast<int>(count));
  if (!page.skipped.empty()) reportInvalidRecord();
  absorbHistoryPage(page.records, page.sequences);
}

void VelRuntime::absorbHistoryPage(const std::vector<store::ConversationHistoryRecord>& records,
                                   const store::ConversationSequences& sequences) {
  queue_->assert_current();
  for (const auto& record : records) {
    const std::string key = record.key();
    if (record.kind == "message") {
      auto message = messageOfRecord(record);
      if (!message) continue;
      window.absorbMessage(key, record.payload, std::move(*message), record.peer);
    } else {
      auto transfer = transferOfRecord(record);
      if (!transfer) continue;
      window.noteTransfer(key, *transfer, record.peer);
    }
  }
  window.absorbOrder(sequences);
}

void VelRuntime::reconcileOutboxMessages() {
  queue_->assert_current();
  if (!history) return;
  store::ConversationOutboxQuery query;
  query.kind = "message";
  const auto rows = history->pendingOutboxEntries(query);
  for (const auto& row : rows) {
    auto message = messageOfRecord(row.record);
    if (!message) continue;  // never sent: its row stays as it is
    switch (row.state) {
      case store::ConversationOutboxState::attention:
        message->delivery = MessageDelivery::unconfirmed;
        break;
      case store::ConversationOutboxState::sending:
        message->delivery = MessageDelivery::sending;
        break;
      default:
        message->delivery = MessageDelivery::queued;
        break;
    }
    window.placeItem(messageKey(*message), row.sequence);
    window.putMessage(std::move(*message), true);
  }
}

void VelRuntime::trimHistoryWindow(
    const std::vector<store::ConversationOutboxEntry>& pendingMessages) {
  queue_->assert_current();
  if (historyUnavailable) return;
  window.trim(pendingMessages, liveTransferKeys(), attachmentOutbox().order());
}

void VelRuntime::trimHistoryWindowIfChanged(
    const std::vector<store::ConversationOutboxEntry>& pendingMessages) {
  queue_->assert_current();
  if (historyUnavailable) return;
  window.trimIfChanged(pendingMessages, liveTransferKeys(), attachmentOutbox().order());
}

std::vector<std::string> VelRuntime::liveTransferKeys() {
  queue_->assert_current();
  std::vector<std::string> keys;
  for (const auto& transfer : transfers().transfers()) keys.push_back(transferKey(transfer));
  return keys;
}

void VelRuntime::persistLiveState() {
  queue_->assert_current();
  if (!history) return;
  // A window saved whole, unchanged since and into the same history, has nothing to save.
  const std::pair<uint64_t, const store::ConversationHistory*> saving{window.messages().version(),
                                                                      history.get()};
  if (savedWindow_ != saving) {
    if (!runAgainstHistory(
            "persistLiveState",
            [&] {
              queue_->assert_current();
              for (const auto& message : window.messages()) saveMessage(message);
            },
            OnHistoryFailure::markOnly)) {
      savedWindow_.reset();
      return;
    }
    savedWindow_ = saving;
  }
  persistTransferProgress();
}

void VelRuntime::persistTransferProgress() {
  queue_->assert_current();
  if (!history) return;
  runAgainstHistory(
      "persistTransferProgress",
      [&] {
        for (const auto& transfer : transfers().transfers()) saveTransferState(transfer, false);
      },
      OnHistoryFailure::markOnly);
}

}  // namespace velmorine::runtime
