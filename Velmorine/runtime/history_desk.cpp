// The history's records in and out, and the bounded window of them that snapshots show.

#include "Velmorine/runtime/history_desk.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/runtime_text.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

void HistoryDesk::reportInvalidRecord() { diagnose_("history.invalidRecord"); }

// A decoded message is kept only if its lowered id and contact match the record's; a mismatch and
// a decoding error alike are diagnosed and give none.
std::optional<RuntimeMessage> HistoryDesk::messageOfRecord(
    const store::ConversationHistoryRecord& record) {
  assertOnRuntimeQueue(queue_);
  try {
    auto message = decodeRuntimeMessage(record.payload);
    if (lowered(message.id) == record.id && lowered(message.contact.id()) == record.peer) {
      return message;
    }
  } catch (const store::StoreDecodingError&) {
  }
  reportInvalidRecord();
  return std::nullopt;
}

// Returns the first readable message row of `contact` with a sequence past `after`, reading one
// row first and then pages of kOutboxQueryLimit past the last row seen.
std::optional<ReadableRow> HistoryDesk::oldestReadableRow(const std::string& contact,
                                                          int64_t after) {
  assertOnRuntimeQueue(queue_);
  store::ConversationOutboxQuery query;
  query.kind = "message";
  query.peer = lowered(contact);
  query.after = after;
  // Almost always the first row is readable; only past a bad one is a whole page read.
  query.limit = 1;
  while (true) {
    std::vector<store::ConversationHistorySkippedRow> skipped;
    const auto rows = history_->pendingOutboxEntries(query, &skipped);
    // The store's own skipped rows are diagnosed once per query, whatever their number.
    if (!skipped.empty()) reportInvalidRecord();
    for (const auto& row : rows) {
      if (auto message = messageOfRecord(row.record)) return ReadableRow{row, std::move(*message)};
    }
    // A short page means the store has no more rows. With limit 1 and an unreadable row, the next
    // query starts after that row's sequence and reads a full page.
    if (rows.size() < static_cast<size_t>(query.limit)) return std::nullopt;
    query.after = rows.back().sequence;
    query.limit = kOutboxQueryLimit;
  }
}

// Collects each contact's oldest readable pending message row, at most kOutboxQueryLimit of them,
// oldest sequence first.
std::vector<ReadableRow> HistoryDesk::readableOutboxHeads() {
  assertOnRuntimeQueue(queue_);
  store::ConversationOutboxQuery query;
  query.kind = "message";
  query.oldestOnly = true;
  std::vector<store::ConversationHistorySkippedRow> skipped;
  const auto rows = history_->pendingOutboxEntries(query, &skipped);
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
    // Only peers the store calls canonical are looked up again.
    if (!store::ConversationHistory::isCanonicalIdentifier(bad.peer)) continue;
    if (auto next = oldestReadableRow(bad.peer, bad.sequence)) heads.push_back(std::move(*next));
  }
  std::ranges::sort(heads, {}, [](const ReadableRow& head) { return head.row.sequence; });
  // The list is cut after sorting, so the rows kept are those with the lowest sequences.
  if (heads.size() > static_cast<size_t>(kOutboxQueryLimit)) heads.resize(kOutboxQueryLimit);
  return heads;
}

void HistoryDesk::noteMessageWrite(const RuntimeMessage& message,
                                   const store::ConversationHistoryRecord& record,
                                   std::optional<int64_t> sequence) {
  assertOnRuntimeQueue(queue_);
  // Records the write in the window; a write also clears unavailable_, which lets trimming run
  // again.
  window_.noteMessage(messageKey(message), record.payload, message, record.peer, sequence);
  unavailable_ = false;
}

std::optional<transfer::RuntimeTransfer> HistoryDesk::transferOfRecord(
    const store::ConversationHistoryRecord& record) {
  assertOnRuntimeQueue(queue_);
  try {
    // Old payloads are brought up to date before the same id and contact check that messages get.
    auto transfer = transfer::decodeRuntimeTransferPayload(record.payload);
    // The key that earlier versions wrote for a lost connection.
    if (transfer.error == "content.disconnected") transfer.error = "transfer.error.disconnected";
    // Earlier versions kept an unanswered offer's whole manifest.
    transfer::summarise(transfer);
    if (lowered(transfer.id) == record.id && lowered(transfer.contact.id()) == record.peer) {
      return transfer;
    }
  } catch (const store::StoreDecodingError&) {
  }
  reportInvalidRecord();
  return std::nullopt;
}

store::ConversationHistoryRecord HistoryDesk::recordOf(const RuntimeMessage& message) const {
  assertOnRuntimeQueue(queue_);
  store::ConversationHistoryRecord record;
  record.kind = "message";
  record.peer = lowered(message.contact.id());
  record.id = lowered(message.id);
  record.payload = encodeRuntimeMessage(message);
  // Only queued and sending messages count as unsettled; incoming ones also carry their text as
  // receipt text.
  record.unsettled =
      message.delivery == MessageDelivery::queued || message.delivery == MessageDelivery::sending;
  if (!message.outgoing) record.receiptText = message.text;
  return record;
}

void HistoryDesk::saveMessage(const RuntimeMessage& message) {
  assertOnRuntimeQueue(queue_);
  // Without a history the save throws a storage failure rather than being dropped.
  if (!history_) throw store::ConversationHistoryFailure::storage(0);
  const std::string key = messageKey(message);
  // Nothing is written when the window already holds this message, or the same encoded payload for
  // its key.
  if (window_.holdsMessage(key, message)) return;
  const auto record = recordOf(message);
  if (window_.holdsPayload(key, record.payload, message)) return;
  // The peer's epoch is read before the transaction and saved with the record.
  const int64_t epoch = history_->epoch(record.peer);
  const auto sequences = history_->inImmediateTransaction([&] {
    assertOnRuntimeQueue(queue_);
    return history_->saveRecords({record}, {{record.peer, epoch}});
  });
  std::optional<int64_t> sequence;
  // The store's result may lack this record's key; the window is then told of the write without a
  // sequence.
  if (const auto found = sequences.find(record.key()); found != sequences.end()) {
    sequence = found->second;
  }
  noteMessageWrite(message, record, sequence);
}

void HistoryDesk::enqueueMessage(const RuntimeMessage& message,
                                 std::span<const uint8_t> recipientKey) {
  assertOnRuntimeQueue(queue_);
  if (!history_) throw store::ConversationHistoryFailure::storage(0);
  const auto record = recordOf(message);
  const int64_t epoch = history_->epoch(record.peer);
  // Unlike saveMessage, enqueueing always writes, with the recipient's key, and always gets a
  // sequence back.
  const int64_t sequence = history_->enqueue(record, recipientKey, epoch, std::nullopt);
  noteMessageWrite(message, record, sequence);
}

std::optional<store::ConversationOutboxEntry> HistoryDesk::outboxEntry(
    const RuntimeMessage& message) {
  assertOnRuntimeQueue(queue_);
  if (!history_) return std::nullopt;
  store::ConversationOutboxQuery query;
  query.kind = "message";
  query.peer = lowered(message.contact.id());
  query.id = lowered(message.id);
  // The first pending row matching both contact and id stands for the message.
  const auto rows = history_->pendingOutboxEntries(query);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

bool HistoryDesk::hasPendingOutboxRow(const RuntimeMessage& message) {
  assertOnRuntimeQueue(queue_);
  // A failed lookup counts as no durable row.
  bool found = false;
  runAgainst(
      "hasPendingOutboxRow",
      [&]() VEL_REQUIRES(runtimeQueue) { found = outboxEntry(message).has_value(); },
      OnHistoryFailure::carryOn);
  return found;
}

std::vector<store::ConversationOutboxEntry> HistoryDesk::pendingMessageRows() {
  assertOnRuntimeQueue(queue_);
  if (!history_) return {};
  std::vector<store::ConversationOutboxEntry> rows;
  // A failed read gives no rows rather than stopping the caller.
  runAgainst(
      "pendingMessageRows",
      [&]() VEL_REQUIRES(runtimeQueue) {
        store::ConversationOutboxQuery query;
        query.kind = "message";
        rows = history_->pendingOutboxEntries(query);
      },
      OnHistoryFailure::carryOn);
  return rows;
}

void HistoryDesk::loadConversation(const std::string& contact, bool earlier) {
  assertOnRuntimeQueue(queue_);
  if (!history_) return;
  // The contact is shown before any read, so even a failed or empty load leaves it shown.
  window_.showContact(contact);
  std::optional<int64_t> cursor;
  if (earlier) {
    // An earlier page needs to know where the shown one starts; without that there is nothing
    // earlier to load.
    cursor = window_.earlierPageStart(contact);
    if (!cursor) return;
  }
  store::ConversationHistoryPage page;
  if (!runAgainst("loadConversation", [&]() VEL_REQUIRES(runtimeQueue) {
        page = history_->loadRecords(lowered(contact), cursor, kHistoryPageSize, false);
      })) {
    return;
  }
  if (!page.skipped.empty()) reportInvalidRecord();
  // Only a fresh load makes way for the newest page.
  if (!earlier) window_.makeWayForNewestPage(contact);
  window_.browse(contact, earlier);
  absorbPage(page.records, page.sequences);
  // A fresh page of messages may hold none of the contact's transfers: the newest of them come
  // as the window keeps them.
  if (!earlier && !runAgainst("loadConversation", [&]() VEL_REQUIRES(runtimeQueue) {
        absorbNewestTransfers(lowered(contact), kSelectedTransferWindow);
      })) {
    return;
  }
  // The page's end is recorded only after all its records came in, so a failed transfer read
  // leaves the page unended and no snapshot marked.
  window_.endPage(contact, page.oldestSequence, page.hasMore);
  snapshots_.markDue();
}

void HistoryDesk::absorbNewestTransfers(const std::optional<std::string>& contact, size_t count) {
  assertOnRuntimeQueue(queue_);
  // Reads the newest `count` transfer records for `contact` and puts them in the window as a page.
  const auto page = history_->loadTransferRecords(contact, static_cast<int>(count));
  if (!page.skipped.empty()) reportInvalidRecord();
  absorbPage(page.records, page.sequences);
}

// Unreadable records are skipped, each diagnosed by its decoder, yet the whole page's order still
// reaches the window.
void HistoryDesk::absorbPage(const std::vector<store::ConversationHistoryRecord>& records,
                             const store::ConversationSequences& sequences) {
  assertOnRuntimeQueue(queue_);
  for (const auto& record : records) {
    const std::string key = record.key();
    if (record.kind == "message") {
      auto message = messageOfRecord(record);
      if (!message) continue;
      window_.absorbMessage(key, record.payload, std::move(*message), record.peer);
    } else {
      auto transfer = transferOfRecord(record);
      if (!transfer) continue;
      window_.noteTransfer(key, *transfer, record.peer);
    }
  }
  window_.absorbOrder(sequences);
}

// Lays each readable pending row's state over its message in the window. Attention shows as
// unconfirmed and sending as sending. Uncertain shows as sending only when goesAgainNow says so,
// and every other state as queued.
void HistoryDesk::reconcileOutbox(const GoesAgainNow& goesAgainNow) {
  assertOnRuntimeQueue(queue_);
  if (!history_) return;
  store::ConversationOutboxQuery query;
  query.kind = "message";
  const auto rows = history_->pendingOutboxEntries(query);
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
      case store::ConversationOutboxState::uncertain:
        message->delivery = goesAgainNow && goesAgainNow(row, *message) ? MessageDelivery::sending
                                                                        : MessageDelivery::queued;
        break;
      default:
        message->delivery = MessageDelivery::queued;
        break;
    }
    // The message's place comes from its row's sequence before the message itself is put.
    window_.placeItem(messageKey(*message), row.sequence);
    window_.putMessage(std::move(*message), true);
  }
}

void HistoryDesk::trimWindow(const std::vector<store::ConversationOutboxEntry>& pendingMessages,
                             const std::vector<std::string>& liveTransferKeys,
                             const std::map<std::string, int64_t>& outboxOrder) {
  assertOnRuntimeQueue(queue_);
  // Trimming waits while the history is marked unavailable, until a write clears that.
  if (unavailable_) return;
  window_.trim(pendingMessages, liveTransferKeys, outboxOrder);
}

void HistoryDesk::trimWindowIfChanged(
    const std::vector<store::ConversationOutboxEntry>& pendingMessages,
    const std::vector<std::string>& liveTransferKeys,
    const std::map<std::string, int64_t>& outboxOrder) {
  assertOnRuntimeQueue(queue_);
  if (unavailable_) return;
  window_.trimIfChanged(pendingMessages, liveTransferKeys, outboxOrder);
}

bool HistoryDesk::saveWindow() {
  assertOnRuntimeQueue(queue_);
  // With no history there is nothing to write, and the save counts as done.
  if (!history_) return true;
  // A window saved whole, unchanged since and into the same history, has nothing to save.
  const std::pair<uint64_t, const store::ConversationHistory*> saving{window_.messages().version(),
                                                                      history_.get()};
  if (savedWindow_ == saving) return true;
  if (!runAgainst(
          "persistLiveState",
          [&]() VEL_REQUIRES(runtimeQueue) {
            for (const auto& message : window_.messages()) saveMessage(message);
          },
          OnHistoryFailure::markOnly)) {
    // A failed save forgets the last one, so the next call tries the whole window again even if
    // nothing changed.
    savedWindow_.reset();
    return false;
  }
  savedWindow_ = saving;
  return true;
}

}  // namespace velmorine::runtime
