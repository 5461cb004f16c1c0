#pragma once

// The durable attachment outbox: every outgoing batch is copied into a private staging folder,
// recorded in the history with its outbox row and source row, and kept until its peer has
// committed it, across restarts. It never reaches the network, the store, the history or the
// engine itself: the runtime answers its hooks, the history's steps among them (`OutboxHistory`).
// Everything but file work runs on the runtime's queue; the copies, checks and removals run on its
// own io queue.
//
// Memory follows every move of a row this outbox makes, so the history is read back only once,
// at the start (`restore`); a pass over due rows takes their transfers from memory and reads
// the rows without their payloads.
//
// The body is spread over durable_attachment_outbox*.cpp: enqueue and memory here, pumping and
// offering in _pump, recording, restoring and sweeping in _record, user actions in _actions.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmorine/store/history/conversation_outbox.h"
#include "Velmorine/transfer/batch_staging.h"
#include "Velmorine/transfer/content_cancellation.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_url.h"
#include "Velmorine/transfer/durable_batch_source.h"
#include "Velmorine/transfer/outbox_history.h"
#include "Velmorine/transfer/prepared_batch.h"
#include "Velmorine/transfer/runtime_transfer.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/thread_safety.h"

namespace velmorine::transfer {

// At most this many batches are pending at once; the next is refused with `access`.
inline constexpr std::size_t kMaximumPendingBatches = 128;
// Settled, not retryable outgoing transfers kept in memory besides the pending ones.
inline constexpr std::size_t kSettledTransfersInMemory = 50;
// Batches a cleared conversation took before they settled, still known as this outbox's.
inline constexpr std::size_t kForgottenBatchesKnown = kMaximumPendingBatches;
// Wall-clock seconds between two reminders for one batch.
inline constexpr double kBatchReminderInterval = 60.0;
// Progress-only changes of one batch reach the history at most once in this many seconds.
inline constexpr double kProgressWriteInterval = 1.0;

// What the outbox asks of its owner, handed over when the outbox is made; each is called on
// the owner's queue. One left empty gives nothing: no history, no key, not allowed, offline.
struct DurableAttachmentOutboxDelegate {
  // The history's steps while it is open, for the step that asks; none while it is closed.
  std::function<OutboxHistory*()> history;
  // A batch is for one contact of a device: it waits for that contact, goes only to a session
  // that proved that contact's key, and never to another contact of the device.
  std::function<std::optional<std::vector<uint8_t>>(const network::DeviceContact& contact)>
      recipientKey;
  std::function<bool(const network::DeviceContact& contact)> allowed;
  // Whether the contact's live control session proved `key`.
  std::function<bool(const network::DeviceContact& contact, const std::vector<uint8_t>& key)>
      online;
  // Throws ContentFailure when the engine did not take the batch.
  std::function<void(std::shared_ptr<PreparedBatch> batch, const network::DeviceContact& contact)>
      offer;
  // Dials the contact's device.
  std::function<void(const network::DeviceContact& contact)> connect;
  // Asks the contact's device to wake for the batch.
  std::function<void(const network::DeviceContact& contact, const std::vector<uint8_t>& key,
                     const std::string& transferID)>
      remind;
  std::function<void()> changed;
};

// The delegate is a private base: the outbox calls its hooks by their own names, and nothing
// outside reaches them once it is made.
class DurableAttachmentOutbox : public std::enable_shared_from_this<DurableAttachmentOutbox>,
                                private DurableAttachmentOutboxDelegate {
 public:
  using Delegate = DurableAttachmentOutboxDelegate;
  using EnqueueDone = std::function<void(std::optional<ContentFailure::Case>)>;

  // What the outbox takes from its surroundings besides its delegate.
  struct Services {
    // Posts a completion to the interface's main queue; required.
    std::function<void(std::function<void()>)> mainQueue;
    // Wall-clock seconds since 1970 (reminder windows).
    std::function<double()> wallClock;
    // The date stamped on a new batch.
    std::function<store::Date()> now;
    StagingServices staging;
    // Reports "history.invalidRecord" for a stored row it passes over.
    std::function<void(const std::string&)> diagnostic;
    // Named points ("outbox.enqueued" once the rows are committed), where tests stop a run.
    std::function<void(std::string_view point)> checkpoint;
  };

  static std::shared_ptr<DurableAttachmentOutbox> create(platform::SerialQueue& queue,
                                                         ContentUrl root, Services services,
                                                         Delegate delegate);
  ~DurableAttachmentOutbox();
  DurableAttachmentOutbox(const DurableAttachmentOutbox&) = delete;
  DurableAttachmentOutbox& operator=(const DurableAttachmentOutbox&) = delete;

  const ContentUrl& root() const { return root_; }
  // The io queue; tests wait on it to let file work finish.
  platform::SerialQueue& io() { return *io_; }
  // For an owner that holds the queue under a name of its own (the runtime's role): the
  // outbox's queue is current (aborts otherwise), and the analysis takes it as held.
  void assertOnQueue() const VEL_ASSERT_CAPABILITY(queue_) { queue_.assert_current(); }

  // --- Enqueue and memory (durable_attachment_outbox.cpp) ---

  // Stages and records the batch; `done` runs once, on the main queue, with none on success.
  void enqueue(std::shared_ptr<PreparedBatch> batch, const network::DeviceContact& contact,
               std::shared_ptr<ContentCancellation> cancellation, EnqueueDone done)
      VEL_REQUIRES(queue_);
  void remember(const RuntimeTransfer& transfer, int64_t sequence) VEL_REQUIRES(queue_);

  // History key to sequence number of every batch held in memory, as a copy: no reference to
  // the outbox's state leaves its queue.
  std::map<std::string, int64_t> order() const VEL_REQUIRES(queue_) {
    queue_.assert_current();
    return order_;
  }
  // The sequence number of the batch of that history key, while memory holds it.
  std::optional<int64_t> orderOf(const std::string& key) const VEL_REQUIRES(queue_) {
    queue_.assert_current();
    const auto found = order_.find(key);
    return found == order_.end() ? std::nullopt : std::optional<int64_t>(found->second);
  }
  std::vector<RuntimeTransfer> values() const VEL_REQUIRES(queue_);
  // Whether a batch not yet ended is held for a contact `which` picks; copies nothing.
  bool holdsBatchFor(const std::function<bool(const network::DeviceContact& contact)>& which) const
      VEL_REQUIRES(queue_);
  // Whether the transfer is one of its batches that the engine may still run: one memory holds,
  // or one a cleared conversation took before it settled, until its end is reported.
  bool knows(const std::string& transferID) const VEL_REQUIRES(queue_) {
    queue_.assert_current();
    return values_.contains(transferID) ||
           std::ranges::find(forgotten_, transferID) != forgotten_.end();
  }
  std::optional<RuntimeTransfer> transfer(const std::string& id) const VEL_REQUIRES(queue_);
  // The queued batches that an earlier batch of their contact holds back: one that failed or
  // went unconfirmed waits for the user to retry or cancel it, and a pass offers only the
  // contact's oldest pending batch, so each batch queued after it waits too, whether the contact
  // is online or not. Another contact's batches, those of the same device too, go their way.
  std::set<std::string> heldBack() const VEL_REQUIRES(queue_);
  // The batches whose next reminder is scheduled: at most the heads of the contacts' batches.
  size_t scheduledReminders() const VEL_REQUIRES(queue_) {
    queue_.assert_current();
    return nextReminder_.size();
  }
  bool isVerifying(const std::string& id) const VEL_REQUIRES(queue_) {
    queue_.assert_current();
    return verifying_.contains(id);
  }

  // --- Pumping and offering (durable_attachment_outbox_pump.cpp) ---

  // A pass over the due batches; over those of `only` alone when given (its session is ready), a
  // pass that leaves the others' reminders as they are.
  void pump(const std::optional<network::DeviceContact>& only = std::nullopt) VEL_REQUIRES(queue_);

  // --- Recording, restoring and sweeping (durable_attachment_outbox_record.cpp) ---

  // True when the transfer is one of its batches and was handled; throws the history's errors.
  bool record(const RuntimeTransfer& transfer) VEL_REQUIRES(queue_);
  // Loads the pending batches into memory; run once, when the history opens.
  void restore() VEL_REQUIRES(queue_);
  void sweep() VEL_REQUIRES(queue_);
  void removeStaging(const std::string& transferID) VEL_REQUIRES(queue_);

  // --- User actions (durable_attachment_outbox_actions.cpp) ---

  bool cancel(const std::string& transferID) VEL_REQUIRES(queue_);
  void retry(const std::string& transferID) VEL_REQUIRES(queue_);
  // Ends, as failed with "transfer.error.keyChanged", the waiting and held batches that
  // `replaced` says were meant for a key their device no longer has: nothing staged for the
  // old key may go to the new one. Throws the history's errors.
  void failForReplacedKeys(const std::function<bool(const RuntimeTransfer& transfer,
                                                    const std::vector<uint8_t>& rowKey)>& replaced)
      VEL_REQUIRES(queue_);
  void forget(const network::DeviceContact& contact) VEL_REQUIRES(queue_);

 private:
  DurableAttachmentOutbox(platform::SerialQueue& queue, ContentUrl root, Services services,
                          Delegate delegate);

  struct Verification {
    std::shared_ptr<ContentCancellation> cancellation;
  };

  // Runs `work` on the runtime queue with this outbox, unless the outbox is gone by then.
  void backOnQueue(std::function<void(DurableAttachmentOutbox&)> work);
  OutboxHistory* currentHistory() const VEL_REQUIRES(queue_);
  std::optional<std::vector<uint8_t>> keyOf(const network::DeviceContact& contact) const
      VEL_REQUIRES(queue_);
  bool isAllowed(const network::DeviceContact& contact) const VEL_REQUIRES(queue_);
  void notifyChanged() const VEL_REQUIRES(queue_);
  void report(const std::string& code) const VEL_REQUIRES(queue_);
  // Pending rows of kind "transfer": of `contact` alone, and of the batch `batchID` alone, when
  // given.
  std::vector<store::ConversationOutboxEntry> pendingRows(
      OutboxHistory& history, const network::DeviceContact* contact, const std::string* batchID,
      bool oldestOnly, bool withPayload, bool allStates = false) const VEL_REQUIRES(queue_);
  std::optional<store::ConversationOutboxEntry> pendingRow(OutboxHistory& history,
                                                           const RuntimeTransfer& transfer,
                                                           bool allStates = false) const
      VEL_REQUIRES(queue_);
  static store::ConversationHistoryRecord recordOf(const RuntimeTransfer& transfer);
  // The history writes of every move.
  void writeMove(OutboxHistory& history, const store::ConversationOutboxEntry& row,
                 store::ConversationOutboxState state, const RuntimeTransfer& transfer)
      VEL_REQUIRES(queue_);

  void finishEnqueue(std::shared_ptr<PreparedBatch> batch, const network::DeviceContact& contact,
                     std::vector<uint8_t> key, int64_t epoch,
                     std::shared_ptr<ContentCancellation> cancellation,
                     std::vector<TransferDisplayItem> items,
                     std::optional<DurableBatchSource> source,
                     std::optional<ContentFailure::Case> stagingFailure, EnqueueDone done)
      VEL_REQUIRES(queue_);
  void complete(const EnqueueDone& done, std::optional<ContentFailure::Case> result) const
      VEL_REQUIRES(queue_);
  void checkEnqueueAllowed(OutboxHistory& history, const network::DeviceContact& contact) const
      VEL_REQUIRES(queue_);

  void offerVerified(const RuntimeTransfer& transfer,
                     const std::shared_ptr<ContentCancellation>& cancellation, uint64_t passOpening,
                     const store::ConversationOutboxEntry& passRow,
                     std::shared_ptr<PreparedBatch> batch, std::exception_ptr failure)
      VEL_REQUIRES(queue_);
  void failOffer(const RuntimeTransfer& transfer, const store::ConversationOutboxEntry& passRow,
                 ContentFailure::Case failure) VEL_REQUIRES(queue_);
  void stopVerification(const std::string& id) VEL_REQUIRES(queue_);

  platform::SerialQueue& queue_;
  ContentUrl root_;
  Services services_;
  std::unique_ptr<platform::SerialQueue> io_;
  std::map<std::string, RuntimeTransfer> values_ VEL_GUARDED_BY(queue_);
  // Oldest first; the oldest give way beyond kForgottenBatchesKnown.
  std::deque<std::string> forgotten_ VEL_GUARDED_BY(queue_);
  std::map<std::string, Verification> verifying_ VEL_GUARDED_BY(queue_);
  std::map<std::string, double> nextReminder_ VEL_GUARDED_BY(queue_);
  std::map<std::string, int64_t> order_ VEL_GUARDED_BY(queue_);
  // Uptime of the last progress write of each batch (the throttle of `record`).
  std::map<std::string, double> lastProgressWrite_ VEL_GUARDED_BY(queue_);
  // The state each batch's stored record holds, as far as this outbox wrote or read it.
  std::map<std::string, TransferState> storedState_ VEL_GUARDED_BY(queue_);
};

}  // namespace velmorine::transfer
