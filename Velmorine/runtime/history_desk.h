#pragma once

// The conversation history as the runtime uses it: the history while it is open, the window of
// it that snapshots show, whether it failed since it was last written and whether a contact's
// conversation is being cleared. Its steps read records into the window and write messages back;
// a failure of the history ends in `runAgainst`, which marks it unavailable and publishes. The
// part lives as long as the runtime: the history opens at start and closes at shutdown, while the
// chat part, the transfers and the snapshots hold the part itself. It is the only writer of the
// history and of the window: the other parts ask it for the moves they need, the attachment
// outbox through the steps it answers for the outbox (`OutboxHistorySteps`). Confined to the
// runtime's queue.
//
// Its body: history_desk.cpp (records in and out, the window's pages), history_desk_window.cpp
// (the window's moves and reads), history_desk_store.cpp (the history's other moves),
// history_desk_batches.cpp (the attachment outbox's), history_desk_open.cpp (the history at
// start), history_desk_settle.cpp (what the window is brought to before a snapshot) and
// history_desk_failures.cpp.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Velmorine/runtime/history_failure.h"
#include "Velmorine/runtime/history_window.h"
#include "Velmorine/runtime/runtime_message.h"
#include "Velmorine/runtime/runtime_queue.h"
#include "Velmorine/runtime/snapshot_publisher.h"
#include "Velmorine/store/document_fields.h"
#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "Velmorine/transfer/runtime_transfer.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/thread_safety.h"
#include "platform/dispatch/uptime_clock.h"

namespace velmorine::runtime {

// Every read of pending outbox rows takes at most this many.
inline constexpr int kOutboxQueryLimit = 200;
inline constexpr int kHistoryPageSize = 100;

// A pending message row and the message it holds.
struct ReadableRow {
  store::ConversationOutboxEntry row;
  RuntimeMessage message;
};

class HistoryDesk {
 public:
  using Diagnose = std::function<void(const std::string& code)>;

  // `snapshots` is told when a failure or a page read changes what the window shows; `diagnose`
  // takes the codes of records that cannot be read and of bugs.
  HistoryDesk(RuntimeQueue& queue, SnapshotPublisher& snapshots, Diagnose diagnose);
  HistoryDesk(const HistoryDesk&) = delete;
  HistoryDesk& operator=(const HistoryDesk&) = delete;

  // The history opened at start, and let go at shutdown or when opening it failed.
  void open(std::shared_ptr<store::ConversationHistory> history) VEL_REQUIRES(runtimeQueue);
  void close() VEL_REQUIRES(runtimeQueue);
  // Opening found a history of a later version of the program: closed, and said so.
  void closeAsNewer() VEL_REQUIRES(runtimeQueue);
  // The status a start shows while the history is not open: "storage.newerHistory" after
  // `closeAsNewer`, otherwise "storage.unavailable".
  std::string_view unopenedStatus() const VEL_REQUIRES(runtimeQueue);
  bool isOpen() const VEL_REQUIRES(runtimeQueue);

  // What snapshots show of the history, to read only; the window's own reads require the
  // runtime's queue too, so the reference is no use to another thread.
  const HistoryWindow& view() const VEL_REQUIRES(runtimeQueue);
  // Aborts off the part's queue: steps about to take a reference the part hands out check it.
  void assertOnQueue() const VEL_ASSERT_CAPABILITY(runtimeQueue) { assertOnRuntimeQueue(queue_); }

  // At start, after `open` (each throws when the history fails): the transfers the user hid;
  // what was under way when the program stopped, settled (a text being sent may have arrived, the
  // rest failed); the window's first read.
  std::set<std::string> hiddenTransferNames() VEL_REQUIRES(runtimeQueue);
  void settleInterruptedWork() VEL_REQUIRES(runtimeQueue);
  void loadStartWindow(int records) VEL_REQUIRES(runtimeQueue);

  // Whether the history failed since it was last written: snapshots say so.
  bool unavailable() const VEL_REQUIRES(runtimeQueue);
  // A record was just written: the history works again.
  void markAvailable() VEL_REQUIRES(runtimeQueue);
  // While a conversation is cleared, nothing saves or trims the window and late writes of the
  // transfer engine are refused.
  bool clearing() const VEL_REQUIRES(runtimeQueue);
  void beginClearing() VEL_REQUIRES(runtimeQueue);
  void endClearing() VEL_REQUIRES(runtimeQueue);

  // Runs `body` against the history and returns whether it completed. A failure of the history
  // (ConversationHistoryFailure, or a record that cannot be encoded) does what `then` says. Any
  // other exception is a bug: it is reported (with `where`) and then takes the same path, so
  // that a bug in one step neither stops the runtime's queue nor passes silently for a history
  // failure.
  template <typename Body>
  bool runAgainst(std::string_view where, Body&& body,
                  OnHistoryFailure then = OnHistoryFailure::markAndPublish)
      VEL_REQUIRES(runtimeQueue);
  // What follows a failure of the history, as `then` says; for the few steps that catch it
  // themselves.
  void afterFailure(OnHistoryFailure then) VEL_REQUIRES(runtimeQueue);

  // Records in and out. The steps that write or read records throw when the history fails.
  store::ConversationHistoryRecord recordOf(const RuntimeMessage& message) const
      VEL_REQUIRES(runtimeQueue);
  void saveMessage(const RuntimeMessage& message) VEL_REQUIRES(runtimeQueue);
  void enqueueMessage(const RuntimeMessage& message, std::span<const uint8_t> recipientKey)
      VEL_REQUIRES(runtimeQueue);
  std::optional<store::ConversationOutboxEntry> outboxEntry(const RuntimeMessage& message)
      VEL_REQUIRES(runtimeQueue);
  // Whether the message has a pending outbox row; a failed lookup counts as none.
  bool hasPendingOutboxRow(const RuntimeMessage& message) VEL_REQUIRES(runtimeQueue);
  // The pending message rows, at most 200, read once for a snapshot; empty on failure.
  std::vector<store::ConversationOutboxEntry> pendingMessageRows() VEL_REQUIRES(runtimeQueue);
  // Brings the window in step with a message record just written.
  void noteMessageWrite(const RuntimeMessage& message,
                        const store::ConversationHistoryRecord& record,
                        std::optional<int64_t> sequence = std::nullopt) VEL_REQUIRES(runtimeQueue);
  // The message a history record holds, checked against the record's identifier and contact;
  // none (and the diagnostic) for a record that does not decode or does not match.
  std::optional<RuntimeMessage> messageOfRecord(const store::ConversationHistoryRecord& record)
      VEL_REQUIRES(runtimeQueue);
  std::optional<transfer::RuntimeTransfer> transferOfRecord(
      const store::ConversationHistoryRecord& record) VEL_REQUIRES(runtimeQueue);
  void reportInvalidRecord() VEL_REQUIRES(runtimeQueue);
  // The oldest pending message row of `contact` after sequence `after` that can be read. A row
  // that cannot be read is reported, left stored and passed over: it is never sent, and the
  // contact's later rows go on without it.
  std::optional<ReadableRow> oldestReadableRow(const std::string& contact, int64_t after = 0)
      VEL_REQUIRES(runtimeQueue);
  // The same for every contact, in sequence order, at most 200.
  std::vector<ReadableRow> readableOutboxHeads() VEL_REQUIRES(runtimeQueue);

  // The window.
  // Shows `contact`'s newest page, or the page before the one it shows, and publishes.
  void loadConversation(const std::string& contact, bool earlier) VEL_REQUIRES(runtimeQueue);
  // The newest `count` transfer records of the contact (lower case) or of all, absorbed.
  void absorbNewestTransfers(const std::optional<std::string>& contact, size_t count)
      VEL_REQUIRES(runtimeQueue);
  void absorbPage(const std::vector<store::ConversationHistoryRecord>& records,
                  const store::ConversationSequences& sequences) VEL_REQUIRES(runtimeQueue);
  // Whether a row handed over before, which waits to go again, is on its way still: its
  // device's session is up to take it.
  using GoesAgainNow =
      std::function<bool(const store::ConversationOutboxEntry& row, const RuntimeMessage& message)>;
  // The pending message rows' messages, as their rows' states say, put in the window.
  void reconcileOutbox(const GoesAgainNow& goesAgainNow = {}) VEL_REQUIRES(runtimeQueue);
  // Keeps the window within its bounds, sparing what is pending or live; nothing while the
  // history is unavailable. The second only when what the trim reads changed.
  void trimWindow(const std::vector<store::ConversationOutboxEntry>& pendingMessages,
                  const std::vector<std::string>& liveTransferKeys,
                  const std::map<std::string, int64_t>& outboxOrder) VEL_REQUIRES(runtimeQueue);
  void trimWindowIfChanged(const std::vector<store::ConversationOutboxEntry>& pendingMessages,
                           const std::vector<std::string>& liveTransferKeys,
                           const std::map<std::string, int64_t>& outboxOrder)
      VEL_REQUIRES(runtimeQueue);
  // Saves the window's messages, unless the window was saved whole into this history and has not
  // changed since. False (and the history marked) when the history failed.
  bool saveWindow() VEL_REQUIRES(runtimeQueue);

  // The window's messages, as the chat part reads and moves them.
  // A message written or received that the window does not hold yet.
  void addToWindow(RuntimeMessage message) VEL_REQUIRES(runtimeQueue);
  // As HistoryWindow::putMessage and replaceMessage: the held message with its id and contact (or
  // the first `which` picks) becomes `message`.
  void putInWindow(RuntimeMessage message, bool orAdd) VEL_REQUIRES(runtimeQueue);
  bool replaceInWindow(const std::function<bool(const RuntimeMessage&)>& which,
                       RuntimeMessage message) VEL_REQUIRES(runtimeQueue);
  // As HistoryWindow::settle.
  void settleMessages(HistoryWindow::Settle how,
                      const std::function<bool(const RuntimeMessage&)>& which,
                      const std::function<bool(const RuntimeMessage&)>& pendingRow,
                      bool outboxKeepsSending = false) VEL_REQUIRES(runtimeQueue);
  // The message at `index` now, none past the end: a walk by position sees what its own steps add.
  std::optional<RuntimeMessage> windowMessageAt(size_t index) const VEL_REQUIRES(runtimeQueue);
  // The first message `which` picks, and every one it picks, copied.
  std::optional<RuntimeMessage> findInWindow(
      const std::function<bool(const RuntimeMessage&)>& which) const VEL_REQUIRES(runtimeQueue);
  std::vector<RuntimeMessage> windowMessagesWhere(
      const std::function<bool(const RuntimeMessage&)>& which) const VEL_REQUIRES(runtimeQueue);
  // Contacts with anything in the history or in the window; those the user addressed.
  std::set<std::string> contactsInWindow() const VEL_REQUIRES(runtimeQueue);
  const std::set<std::string>& addressedPeers() const VEL_REQUIRES(runtimeQueue);
  // Contacts the history holds anything of, either way.
  const std::set<std::string>& historyPeers() const VEL_REQUIRES(runtimeQueue);

  // The window's transfers and places, as the transfer part reads and moves them.
  const std::map<std::string, transfer::RuntimeTransfer>& historyTransfers() const
      VEL_REQUIRES(runtimeQueue);
  // An item's place in the history, by history key, when the window knows it.
  std::optional<int64_t> placeOf(const std::string& key) const VEL_REQUIRES(runtimeQueue);
  // The attachment outbox wrote a transfer's row itself: the payload the window remembered under
  // its key no longer stands for it. Its copy, at `order`, is what the history holds now.
  void forgetSavedPayload(const std::string& key) VEL_REQUIRES(runtimeQueue);
  void noteOutboxTransfer(const transfer::RuntimeTransfer& copy, std::optional<int64_t> order)
      VEL_REQUIRES(runtimeQueue);
  // Writes `transfer`'s record unless the history holds it as it is or, unless `force`, its
  // progress alone was written less than a second before; true when it wrote. Throws when the
  // history fails.
  bool writeTransfer(const transfer::RuntimeTransfer& transfer, bool force,
                     platform::UptimeClock& uptime) VEL_REQUIRES(runtimeQueue);
  // The contact's (lower case) small transfer records, and one of them; the first with its
  // sequence, oldest first. Large payloads are never read.
  std::vector<std::pair<int64_t, store::ConversationHistoryRecord>> smallTransferRecords(
      const std::string& contact, size_t maxPayloadBytes) VEL_REQUIRES(runtimeQueue);
  std::optional<store::ConversationHistoryRecord> smallTransferRecord(const std::string& contact,
                                                                      const std::string& id,
                                                                      size_t maxPayloadBytes)
      VEL_REQUIRES(runtimeQueue);
  // Deletes one transfer record, and the window forgets it.
  void deleteTransferRecord(const std::string& contact, const std::string& id)
      VEL_REQUIRES(runtimeQueue);

  // The outbox and the receipts. Each throws when the history fails or is closed.
  std::vector<store::ConversationOutboxEntry> pendingOutboxEntries(
      const store::ConversationOutboxQuery& query) VEL_REQUIRES(runtimeQueue);
  // Moves an outbox row to `to` with `message` as its record, and the window follows the write
  // (at `place` when given).
  void transitionOutboxEntry(const store::ConversationOutboxEntry& row,
                             store::ConversationOutboxState to, const RuntimeMessage& message,
                             double retryAfter, std::optional<int64_t> place)
      VEL_REQUIRES(runtimeQueue);
  // What the history keeps of `peer` (lower case), or of all.
  int64_t keptBytes(const std::optional<std::string>& peer) VEL_REQUIRES(runtimeQueue);
  bool holdsReceipt(const std::string& peer, const std::string& id) VEL_REQUIRES(runtimeQueue);
  // What the history holds that arrived from `peer` (lower case) over a session.
  store::ConversationHistory::SentByPeer sentBy(const std::string& peer) VEL_REQUIRES(runtimeQueue);
  store::StoredReceipt storeReceipt(const store::ConversationHistoryRecord& record,
                                    const std::string& receiptText,
                                    const std::optional<std::vector<uint8_t>>& senderKey)
      VEL_REQUIRES(runtimeQueue);

  // The attachment outbox's steps (through `OutboxHistorySteps`): its batches' rows, records and
  // sources. Each throws when the history fails or is closed, for the outbox's step to handle;
  // the window follows the outbox's copy of a batch through the transfer part
  // (`noteOutboxTransfer`). A write that goes through ends a failure the history told.
  uint64_t opening() const VEL_REQUIRES(runtimeQueue);
  int64_t epoch(const std::string& contact) VEL_REQUIRES(runtimeQueue);
  int64_t enqueueBatch(const store::ConversationHistoryRecord& record,
                       std::span<const uint8_t> recipientKey, int64_t epoch,
                       const std::vector<uint8_t>& source) VEL_REQUIRES(runtimeQueue);
  void moveBatchRow(const store::ConversationOutboxEntry& row, store::ConversationOutboxState to,
                    const store::ConversationHistoryRecord& record) VEL_REQUIRES(runtimeQueue);
  std::vector<uint8_t> batchSource(const store::ConversationOutboxEntry& row)
      VEL_REQUIRES(runtimeQueue);
  void saveBatchRecord(const store::ConversationHistoryRecord& record, int64_t epoch)
      VEL_REQUIRES(runtimeQueue);

  // Devices that are not the user's contacts. The sequence of the newest record of `peer`
  // (lower case); what the history keeps of each of `peers` goes, in one transaction, and the
  // window forgets them. Each throws when the history fails or is closed.
  std::optional<int64_t> newestPlaceOf(const std::string& peer) VEL_REQUIRES(runtimeQueue);
  void forgetPeers(const std::vector<std::string>& peers) VEL_REQUIRES(runtimeQueue);
  // The contact whose conversation the window shows, as it was asked for.
  std::optional<std::string> shownContact() const VEL_REQUIRES(runtimeQueue);

  // The user's moves on the history. Each throws when the history fails or is closed.
  // Deletes the contact's conversation from the history; the window keeps it until
  // `forgetConversation`.
  void clearConversation(const std::string& contact) VEL_REQUIRES(runtimeQueue);
  // The window forgets everything of the contact.
  void forgetConversation(const std::string& contact) VEL_REQUIRES(runtimeQueue);
  std::set<std::string> hideEndedTransfers(const std::optional<std::string>& contact,
                                           const std::optional<std::string>& transferID)
      VEL_REQUIRES(runtimeQueue);
  // Upkeep and figures: gives up to `maximumPages` free pages back; the rows changed since
  // opening.
  void reclaimFreePages(int64_t maximumPages) VEL_REQUIRES(runtimeQueue);
  int64_t totalChanges() const VEL_REQUIRES(runtimeQueue);

  // Before a snapshot:
  // Places the items of `order` (a key and its place) in the window where they are not yet.
  void placeInOrder(const std::map<std::string, int64_t>& order) VEL_REQUIRES(runtimeQueue);

 private:
  // The tests' window on the part's state (tests/Velmorine/runtime/vel_runtime_test_peer.h).
  friend class VelRuntimeTestPeer;

  // The history, or the failure a closed history is.
  store::ConversationHistory& opened() const VEL_REQUIRES(runtimeQueue);
  // Records left unsettled when the program stopped, settled.
  void settleUnsettledRecords() VEL_REQUIRES(runtimeQueue);

  void reportBug(std::string_view where) const;

  RuntimeQueue& queue_;
  SnapshotPublisher& snapshots_ VEL_GUARDED_BY(runtimeQueue);
  const Diagnose diagnose_;
  std::shared_ptr<store::ConversationHistory> history_ VEL_GUARDED_BY(runtimeQueue);
  // How many times the history was opened: the current opening's number.
  uint64_t openings_ VEL_GUARDED_BY(runtimeQueue) = 0;
  HistoryWindow window_ VEL_GUARDED_BY(runtimeQueue);
  bool unavailable_ VEL_GUARDED_BY(runtimeQueue) = false;
  bool newerFile_ VEL_GUARDED_BY(runtimeQueue) = false;
  bool clearing_ VEL_GUARDED_BY(runtimeQueue) = false;
  // The window's version last saved whole, with the history it went to.
  std::optional<std::pair<uint64_t, const store::ConversationHistory*>> savedWindow_
      VEL_GUARDED_BY(runtimeQueue);
};

template <typename Body>
bool HistoryDesk::runAgainst(std::string_view where, Body&& body, OnHistoryFailure then) {
  try {
    body();
    return true;
  } catch (const store::ConversationHistoryFailure&) {
  } catch (const store::StoreEncodingError&) {
  } catch (...) {
    // The one place a step's bug in the history ends: reported, then the safe path below.
    reportBug(where);
  }
  afterFailure(then);
  return false;
}

}  // namespace velmorine::runtime
