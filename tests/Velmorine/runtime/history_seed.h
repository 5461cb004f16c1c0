/*
 * Writes into a data folder what a previous run would have left there, before a runtime under test
 * opens it: history records saved in one transaction, outbox rows queued one at a time or many at
 * once, and store document changes. The message and transfer builders give fixed texts, sizes and
 * dates, and each recordOf turns one into a record whose unsettled flag follows its delivery or
 * transfer state. Every history helper works on a ConversationHistory the caller opened, usually
 * through openSeedHistory, and the outbox helpers read the contact's current epoch so each new row
 * is bound to it.
 */
#pragma once

// What a previous run left in a data folder: history records, outbox rows and store
// documents, written before the runtime under test opens the folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Velmorine/runtime/runtime_message.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/local_store.h"
#include "Velmorine/transfer/runtime_transfer.h"
#include "native/protocol/uuid.h"

namespace velmorine::runtime::testing {

inline constexpr const char* kHistoryFileName = "conversation-history-v2.sqlite";

inline std::string newID() { return core::Uuid::random().to_string(); }

inline std::unique_ptr<store::ConversationHistory> openSeedHistory(
    const std::filesystem::path& folder) {
  return std::make_unique<store::ConversationHistory>(folder / kHistoryFileName);
}

inline RuntimeMessage outgoingMessage(const std::string& contact, MessageDelivery delivery,
                                      const std::string& text = "hello") {
  RuntimeMessage message;
  message.id = newID();
  message.frameID = newID();
  message.contact = DeviceContact::ownOf(DeviceID(contact));
  message.text = text;
  message.outgoing = true;
  // Every message built here shares this date unless the caller changes it, as the window trim
  // test does by adding its index to it.
  message.date = store::Date{800000000};
  message.delivery = delivery;
  return message;
}

inline store::ConversationHistoryRecord recordOf(const RuntimeMessage& message) {
  store::ConversationHistoryRecord record;
  record.kind = "message";
  record.peer = message.contact.id();
  record.id = message.id;
  record.payload = encodeRuntimeMessage(message);
  // Only queued and sending texts count as unsettled; an acknowledged one, for example, is written
  // as settled.
  record.unsettled =
      message.delivery == MessageDelivery::queued || message.delivery == MessageDelivery::sending;
  return record;
}

inline transfer::RuntimeTransfer transferOf(const std::string& contact,
                                            transfer::TransferState state) {
  transfer::RuntimeTransfer transfer;
  transfer.id = newID();
  transfer.contact = DeviceContact::ownOf(DeviceID(contact));
  transfer.name = "Photos";
  transfer.outgoing = true;
  transfer.totalBytes = 100;
  transfer.state = state;
  transfer.createdAt = store::Date{800000000};
  return transfer;
}

inline store::ConversationHistoryRecord recordOf(const transfer::RuntimeTransfer& transfer) {
  store::ConversationHistoryRecord record;
  record.kind = "transfer";
  record.peer = transfer.contact.id();
  record.id = transfer.id;
  record.payload = transfer::encodeRuntimeTransferPayload(transfer);
  // A transfer record stays unsettled while transfer::isEnded says its state has not ended.
  record.unsettled = !transfer::isEnded(transfer.state);
  return record;
}

// Writes the records in one transaction; gives their sequences.
inline store::ConversationSequences saveSeedRecords(
    store::ConversationHistory& history,
    const std::vector<store::ConversationHistoryRecord>& records) {
  // Saving inside BEGIN IMMEDIATE and COMMIT makes the whole batch land as one write, with one
  // sequence per record.
  history.execute("BEGIN IMMEDIATE");
  auto sequences = history.saveRecords(records, {});
  history.execute("COMMIT");
  return sequences;
}

inline std::vector<uint8_t> peerKey(uint8_t fill = 7) { return std::vector<uint8_t>(32, fill); }

// Queues the message in the outbox, as sending it would, and gives the row.
inline store::ConversationOutboxEntry enqueueSeed(store::ConversationHistory& history,
                                                  const RuntimeMessage& message,
                                                  const std::vector<uint8_t>& key = peerKey()) {
  // front() needs at least one pending row to match kind, peer and id; the enqueue just before it
  // writes that row.
  history.enqueue(recordOf(message), key, history.epoch(message.contact.id()), std::nullopt);
  store::ConversationOutboxQuery query;
  query.kind = "message";
  query.peer = message.contact.id();
  query.id = message.id;
  return history.pendingOutboxEntries(query).front();
}

// Queues the messages in one transaction, as many sends would one by one, each row waiting and
// bound to `key`.
inline void enqueueSeeds(store::ConversationHistory& history,
                         const std::vector<RuntimeMessage>& messages,
                         const std::vector<uint8_t>& key = peerKey()) {
  std::vector<store::ConversationHistoryRecord> records;
  for (const auto& message : messages) records.push_back(recordOf(message));
  // Each key byte becomes two lowercase hex digits, high nibble first: the default key filled with
  // 7 gives "07" thirty-two times, sixty-four digits, written below as the blob literal X'...'.
  std::string hex;
  for (const uint8_t byte : key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  history.execute("BEGIN IMMEDIATE");
  const auto sequences = history.saveRecords(records, {});
  for (const auto& record : records) {
    const int64_t epoch = history.epoch(record.peer);
    // Rows go in by plain SQL inside the same transaction as their records, each taking the
    // sequence its record was saved at, looked up by record.key().
    history.execute("INSERT INTO message_outbox(seq,recipient_key,epoch) VALUES(" +
                    std::to_string(sequences.at(record.key())) + ",X'" + hex + "'," +
                    std::to_string(epoch) + ")");
  }
  history.execute("COMMIT");
}

inline std::vector<store::ConversationOutboxEntry> outboxRows(store::ConversationHistory& history,
                                                              const std::string& id) {
  store::ConversationOutboxQuery query;
  query.kind = "message";
  query.id = id;
  // allStates finds the rows in every state, not only those waiting, so a row left stored in any
  // state is still counted.
  query.allStates = true;
  return history.pendingOutboxEntries(query);
}

inline std::optional<store::ConversationHistoryRecord> storedRecord(
    store::ConversationHistory& history, const std::string& kind, const std::string& peer,
    const std::string& id) {
  // Only the peer's first page of 200 records is searched, so a record past it is reported as
  // absent.
  const auto page = history.loadRecords(peer, std::nullopt, 200, false);
  for (const auto& record : page.records) {
    if (record.kind == kind && record.id == id) return record;
  }
  return std::nullopt;
}

// Changes the store document of a folder no runtime holds.
inline void seedStore(const std::filesystem::path& folder,
                      const store::LocalStore::Change& change) {
  // The local store is opened and closed within this call, so no runtime may hold the folder while
  // it runs.
  store::LocalStore local(folder);
  local.update(change);
}

}  // namespace velmorine::runtime::testing
