// The history at start: what the program left under way when it stopped, settled, and the
// window's first read.

#include "Velmorine/runtime/history_desk.h"

namespace velmorine::runtime {

namespace {

constexpr const char* kImportMarker = "mac-process-history-v1";

}  // namespace

std::set<std::string> HistoryDesk::hiddenTransferNames() {
  assertOnRuntimeQueue(queue_);
  return opened().hiddenTransferNames();
}

void HistoryDesk::settleInterruptedWork() {
  assertOnRuntimeQueue(queue_);
  store::ConversationHistory& history = opened();
  // The import runs in its own immediate transaction, given an empty list of records, before the
  // sending rows are marked.
  history.inImmediateTransaction([&] {
    assertOnRuntimeQueue(queue_);
    history.importRecords(kImportMarker, {});
  });
  history.markSendingEntriesUncertain();
  settleUnsettledRecords();
}

// Walks the whole history a page of up to 100 records at a time, newest first: each next page ends
// before the oldest sequence of the last one.
void HistoryDesk::settleUnsettledRecords() {
  assertOnRuntimeQueue(queue_);
  store::ConversationHistory& history = opened();
  std::optional<int64_t> before;
  while (true) {
    const auto page = history.loadRecords(std::nullopt, before, kHistoryPageSize, true);
    if (!page.skipped.empty()) reportInvalidRecord();
    std::vector<store::ConversationHistoryRecord> changed;
    for (const auto& record : page.records) {
      store::ConversationOutboxQuery query;
      query.kind = record.kind;
      query.peer = record.peer;
      query.id = record.id;
      // A record with a pending outbox row is left to the outbox's retries and not settled here.
      if (!history.pendingOutboxEntries(query).empty()) continue;  // the outbox retries it
      if (record.kind == "message") {
        auto message = messageOfRecord(record);
        if (!message) continue;  // left as it is: one bad record must not stop every start
        // A message still `sending` may have arrived, so it becomes `unconfirmed`; a message in
        // any other delivery state becomes `failed`.
        message->delivery = message->delivery == MessageDelivery::sending
                                ? MessageDelivery::unconfirmed
                                : MessageDelivery::failed;
        changed.push_back(recordOf(*message));
      } else {
        auto transfer = transferOfRecord(record);
        if (!transfer) continue;
        transfer->state = transfer::TransferState::failed;
        transfer->error = "transfer.error.disconnected";
        transfer::summarise(*transfer);
        // The settled record is built anew from the kind, peer, id and the failed transfer's
        // encoded payload.
        store::ConversationHistoryRecord settled;
        settled.kind = "transfer";
        settled.peer = record.peer;
        settled.id = record.id;
        settled.payload = transfer::encodeRuntimeTransferPayload(*transfer);
        changed.push_back(std::move(settled));
      }
    }
    // One transaction per page, and only for a page that had something to settle.
    if (!changed.empty()) {
      history.inImmediateTransaction([&] {
        assertOnRuntimeQueue(queue_);
        history.saveRecords(changed, {});
      });
    }
    // Stops at the last page, or when a page gives no oldest sequence to go on from.
    if (!page.hasMore || !page.oldestSequence) break;
    before = page.oldestSequence;
  }
}

// The contact sets are filled first; then the newest `records` records, then the newest transfers,
// and last the pending outbox rows' messages, put in as their rows' states say.
void HistoryDesk::loadStartWindow(int records) {
  assertOnRuntimeQueue(queue_);
  store::ConversationHistory& history = opened();
  const auto peers = history.peers();
  window_.setHistoryPeers(std::set<std::string>(peers.begin(), peers.end()));
  const auto addressed = history.peersTheUserAddressed();
  window_.setAddressedPeers(std::set<std::string>(addressed.begin(), addressed.end()));
  const auto page = history.loadRecords(std::nullopt, std::nullopt, records, false);
  if (!page.skipped.empty()) reportInvalidRecord();
  absorbPage(page.records, page.sequences);
  // The newest transfers as the window keeps them, however many messages came after them.
  absorbNewestTransfers(std::nullopt, kOtherTransferWindow);
  reconcileOutbox();
}

}  // namespace velmorine::runtime
