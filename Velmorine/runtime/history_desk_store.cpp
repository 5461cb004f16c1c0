// The history's moves the other parts ask for: outbox rows, receipts, transfer records, the
// user's clearing and hiding, and upkeep. Each reaches the history here and nowhere else.

#include "Velmorine/runtime/history_desk.h"
#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/runtime_text.h"

namespace velmorine::runtime {

// Each method asserts it runs on the runtime queue and then reaches the store through opened(),
// which throws a storage failure with code 0 when no history is open. Most methods pass the call
// straight through to store::ConversationHistory. The methods that change records run inside an
// immediate transaction. Where they touch the window, they update it only after the store call
// returns, so its caches, places and peers match what was written. writeTransfer uses the window's
// remembered copies to skip unchanged transfers and to limit progress writes. writeTransfer and
// forgetPeers clear unavailable_ once their writes succeed.
store::ConversationHistory& HistoryDesk::opened() const {
  assertOnRuntimeQueue(queue_);
  if (!history_) throw store::ConversationHistoryFailure::storage(0);
  return *history_;
}

std::vector<store::ConversationOutboxEntry> HistoryDesk::pendingOutboxEntries(
    const store::ConversationOutboxQuery& query) {
  assertOnRuntimeQueue(queue_);
  return opened().pendingOutboxEntries(query);
}

void HistoryDesk::transitionOutboxEntry(const store::ConversationOutboxEntry& row,
                                        store::ConversationOutboxState to,
                                        const RuntimeMessage& message, double retryAfter,
                                        std::optional<int64_t> place) {
  assertOnRuntimeQueue(queue_);
  // The record is built once, so the store and noteMessageWrite receive the same one.
  const auto record = recordOf(message);
  opened().transitionOutboxEntry(row, to, record, retryAfter);
  // This runs only after the store call returns; if that call throws, the window is not told of a
  // write.
  noteMessageWrite(message, record, place);
}

int64_t HistoryDesk::keptBytes(const std::optional<std::string>& peer) {
  assertOnRuntimeQueue(queue_);
  return opened().kept(peer).bytes;
}

bool HistoryDesk::holdsReceipt(const std::string& peer, const std::string& id) {
  assertOnRuntimeQueue(queue_);
  return opened().holdsReceipt(peer, id);
}

store::ConversationHistory::SentByPeer HistoryDesk::sentBy(const std::string& peer) {
  assertOnRuntimeQueue(queue_);
  return opened().sentBy(peer);
}

store::StoredReceipt HistoryDesk::storeReceipt(
    const store::ConversationHistoryRecord& record, const std::string& receiptText,
    const std::optional<std::vector<uint8_t>>& senderKey) {
  assertOnRuntimeQueue(queue_);
  store::ConversationHistory& history = opened();
  // The receipt is stored under the peer's current epoch, read from the same history just before.
  const int64_t epoch = history.epoch(record.peer);
  return history.storeReceipt(record, receiptText, epoch, senderKey);
}

bool HistoryDesk::writeTransfer(const transfer::RuntimeTransfer& transfer, bool force,
                                platform::UptimeClock& uptime) {
  assertOnRuntimeQueue(queue_);
  store::ConversationHistory& history = opened();
  const std::string key = transferKey(transfer);
  // A transfer equal to the copy the window remembers is not written again; false tells the caller
  // nothing was saved.
  if (window_.holdsTransfer(key, transfer)) return false;
  // Progress alone is written at most once a second.
  if (!force && window_.progressRecent(key, transfer, uptime.now(), 1.0)) return false;
  store::ConversationHistoryRecord record;
  record.kind = "transfer";
  record.peer = lowered(transfer.contact.id());
  record.id = lowered(transfer.id);
  record.payload = transfer::encodeRuntimeTransferPayload(transfer);
  // The record stays unsettled until the transfer's state counts as ended.
  record.unsettled = !transfer::isEnded(transfer.state);
  const int64_t epoch = history.epoch(record.peer);
  // The map the save returns gives the sequence assigned to each saved record's key.
  const auto sequences = history.inImmediateTransaction([&] {
    assertOnRuntimeQueue(queue_);
    return history.saveRecords({record}, {{record.peer, epoch}});
  });
  // The record itself tells whether a save is needed: its encoded copy is not kept as well.
  std::optional<int64_t> order;
  // For example, if the history numbers the record keyed K as 57, order becomes 57 and the window
  // files 57 as K's place. With no entry, order stays empty and any earlier place is left
  // unchanged.
  if (const auto sequence = sequences.find(record.key()); sequence != sequences.end()) {
    order = sequence->second;
  }
  // The transfer is remembered with uptime.now() as its write time. holdsTransfer and
  // progressRecent check the next write against these.
  window_.noteTransfer(key, transfer, record.peer, order, uptime.now());
  // The history has just accepted a write, so the unavailable mark is cleared.
  unavailable_ = false;
  return true;
}

std::vector<std::pair<int64_t, store::ConversationHistoryRecord>> HistoryDesk::smallTransferRecords(
    const std::string& contact, size_t maxPayloadBytes) {
  assertOnRuntimeQueue(queue_);
  return opened().smallRecords("transfer", contact, maxPayloadBytes);
}

std::optional<store::ConversationHistoryRecord> HistoryDesk::smallTransferRecord(
    const std::string& contact, const std::string& id, size_t maxPayloadBytes) {
  assertOnRuntimeQueue(queue_);
  return opened().smallRecord("transfer", contact, id, maxPayloadBytes);
}

void HistoryDesk::deleteTransferRecord(const std::string& contact, const std::string& id) {
  assertOnRuntimeQueue(queue_);
  store::ConversationHistory& history = opened();
  history.inImmediateTransaction([&] {
    assertOnRuntimeQueue(queue_);
    // The contact and id are passed as given, while historyKey below lowers both for the window's
    // key.
    history.deleteRecord("transfer", contact, id);
  });
  // The window drops the item only once the delete has returned, so a throw leaves the cached
  // copies in place.
  window_.forgetItem(historyKey("transfer", contact, id));
}

void HistoryDesk::clearConversation(const std::string& contact) {
  assertOnRuntimeQueue(queue_);
  store::ConversationHistory& history = opened();
  history.inImmediateTransaction([&] {
    assertOnRuntimeQueue(queue_);
    // The contact is lowered to the conversation its records are filed under.
    history.clearConversation(lowered(contact));
  });
}

std::optional<int64_t> HistoryDesk::newestPlaceOf(const std::string& peer) {
  assertOnRuntimeQueue(queue_);
  return opened().newestSequence(peer);
}

void HistoryDesk::forgetPeers(const std::vector<std::string>& peers) {
  assertOnRuntimeQueue(queue_);
  store::ConversationHistory& history = opened();
  history.inImmediateTransaction([&] {
    assertOnRuntimeQueue(queue_);
    // Every peer is forgotten inside the same transaction. The window drops them afterwards, and
    // forgetContact lowers each name itself.
    for (const auto& peer : peers) history.forgetPeer(peer);
  });
  for (const auto& peer : peers) window_.forgetContact(peer);
  // The history answered the forget, so the unavailable mark is cleared.
  unavailable_ = false;
}

std::optional<std::string> HistoryDesk::shownContact() const {
  assertOnRuntimeQueue(queue_);
  return window_.shownContact();
}

std::set<std::string> HistoryDesk::hideEndedTransfers(
    const std::optional<std::string>& contact, const std::optional<std::string>& transferID) {
  assertOnRuntimeQueue(queue_);
  return opened().hideEndedTransfers(contact, transferID, {}, true);
}

void HistoryDesk::reclaimFreePages(int64_t maximumPages) {
  assertOnRuntimeQueue(queue_);
  opened().reclaimFreePages(maximumPages);
}

int64_t HistoryDesk::totalChanges() const {
  assertOnRuntimeQueue(queue_);
  // total_changes() is SQLite's count of rows changed on this connection; an empty result reads as
  // 0.
  return opened().queryInteger("SELECT total_changes()", {}).value_or(0);
}

}  // namespace velmorine::runtime
