#pragma once

// The runtime's transfers: the transfer engine and the durable attachment outbox, each made on
// first use with hooks into the sessions, the snapshots, the history and what stays in the
// runtime (`Delegate`), so a runtime that never transfers anything never opens the outbox's
// folder; its steps run under the callers' history failure policy, as the outbox writes the
// history. The runtime reaches the engine and the outbox only through the operations below: the
// user's actions, what networking and the sessions tell them, and the reads a snapshot or a trim
// needs. It keeps the transfer rows in the history, the unanswered offers' rows, the transfers
// the user hid, and is the one writer of the receive journals and of the index of received files
// in the store: it records them for the engine, settles the interrupted ones at start and where
// the user says, and forgets or relinks an indexed item as the user asks. Once torn down,
// no hook reaches the part or the runtime. Confined to the runtime's queue.
//
// Its body: transfer_desk.cpp (the engine, the outbox, their hooks), transfer_desk_actions.cpp
// (the user's actions), transfer_desk_network.cpp (what networking and sessions tell it, and its
// reads), transfer_desk_rows.cpp, transfer_desk_offer_rows.cpp, transfer_desk_journals.cpp and
// transfer_desk_recovery.cpp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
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

#include "Velmorine/network/authenticated_peer.h"
#include "Velmorine/runtime/chat_exchange.h"
#include "Velmorine/runtime/history_desk.h"
#include "Velmorine/runtime/outbox_history_steps.h"
#include "Velmorine/runtime/peer_sessions.h"
#include "Velmorine/runtime/runtime_queue.h"
#include "Velmorine/runtime/snapshot_publisher.h"
#include "Velmorine/runtime/unanswered_offer_rows.h"
#include "Velmorine/store/document_fields.h"
#include "Velmorine/store/local_store.h"
#include "Velmorine/transfer/atomic_receive.h"
#include "Velmorine/transfer/content_cancellation.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/durable_attachment_outbox.h"
#include "Velmorine/transfer/prepared_batch.h"
#include "Velmorine/transfer/runtime_transfer.h"
#include "Velmorine/transfer/transfer_engine.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_frame.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/thread_safety.h"
#include "platform/dispatch/uptime_clock.h"

namespace velmorine::runtime {

// Appends a committed receive to the store's index. A full index lets its oldest entry go (the
// folder stays where it is) rather than refuse this and every later commit.
void appendReceived(store::StoreDocument& document, store::ReceiveIndexEntry entry);

// What the engine and the outbox ask of the runtime beyond the parts the desk is given; each is
// called on the runtime's queue, and none once the desk is torn down.
struct TransferDeskDelegate {
  // Whether the runtime still has an owner: once its last owner let go, every hook refuses as
  // it does after tear-down.
  std::function<bool()> owned;
  // This device's identifier once networking first started, else none.
  std::function<std::optional<std::string>()> localID;
  // Whether the contact is one of the user's (false while the store is closed).
  std::function<bool(const network::DeviceContact& contact)> usersContact;
  // Whether the contact's conversation may take one more unanswered offer.
  std::function<bool(const network::DeviceContact& contact)> roomForOffer;
  // The store while it is open, else none: the receive journals live in it.
  std::function<std::shared_ptr<store::LocalStore>()> store;
  // Runs `step` against the open store under the runtime's failure policy for the store: false
  // when no store is open or the step failed (a bug is reported on the way).
  std::function<bool(std::string_view where, const std::function<void(store::LocalStore&)>& step)>
      againstStore;
  // What was to be written to the disk or the store was not: the window says storage is
  // unavailable.
  std::function<void()> storageFailed;
  // The key the user trusts for the contact, none when unknown or the store is closed.
  std::function<std::optional<std::vector<uint8_t>>(const network::DeviceContact& contact)>
      recipientKey;
  // Whether the outbox may offer to the contact now (networking, neither it nor its device
  // blocked, and no changed key of its own waiting).
  std::function<bool(const network::DeviceContact& contact)> allowed;
  // Asks the contact's device, through its reminder service, to wake for the batch.
  std::function<void(const network::DeviceContact& contact, const std::vector<uint8_t>& key,
                     const std::string& transferID)>
      remind;
  // Diagnostic codes of the outbox.
  std::function<void(const std::string& code)> diagnose;
};

class TransferDesk {
 public:
  using Delegate = TransferDeskDelegate;
  using Session = transfer::TransferEngine::Session;

  // What the engine and the outbox take from the runtime's surroundings.
  struct Services {
    std::function<void(std::function<void()>)> mainQueue;
    std::shared_ptr<platform::UptimeClock> uptime;
    std::function<std::chrono::system_clock::time_point()> wallClock;
    std::function<bool(std::span<uint8_t>)> random;
    transfer::ReceiveServices receive;
    // Where the outbox keeps its staged batches.
    std::filesystem::path outboxFolder;
    FrameSender acknowledgeCommit;
    // Makes the queue the engine's file work runs on; empty gives one with a thread of its own.
    std::function<std::unique_ptr<platform::SerialQueue>()> fileQueue;
  };

  TransferDesk(RuntimeQueue& queue, Services services, PeerSessions& sessions,
               SnapshotPublisher& snapshots, HistoryDesk& history, Delegate delegate);
  TransferDesk(const TransferDesk&) = delete;
  TransferDesk& operator=(const TransferDesk&) = delete;

  // The user's actions (transfer_desk_actions.cpp). Accepting and declining answer an incoming
  // offer; a destination that is not an absolute path is refused.
  void accept(const std::string& transferID, const std::filesystem::path& destination)
      VEL_REQUIRES(runtimeQueue);
  void decline(const std::string& transferID) VEL_REQUIRES(runtimeQueue);
  // Cancels the transfer in the outbox, then in the engine, and publishes; when the history
  // refuses the outbox's move, the row stays as it was and the engine is not told either.
  void cancel(const std::string& transferID) VEL_REQUIRES(runtimeQueue);
  // Puts an outgoing batch that ended without confirmed delivery back into the outbox.
  void retry(const std::string& transferID) VEL_REQUIRES(runtimeQueue);
  // Hands the batch for the contact to the outbox, which stages and records it; `done` runs on
  // the main queue.
  void send(std::shared_ptr<transfer::PreparedBatch> batch, const network::DeviceContact& contact,
            std::shared_ptr<transfer::ContentCancellation> cancellation,
            transfer::DurableAttachmentOutbox::EnqueueDone done) VEL_REQUIRES(runtimeQueue);
  // Offers the batch to the contact at once: the transfer's identifier, or why not (a bug is
  // reported and answered as a failure of its own kind).
  std::expected<std::string, transfer::ContentFailure::Case> offer(
      std::shared_ptr<transfer::PreparedBatch> batch, const network::DeviceContact& contact)
      VEL_REQUIRES(runtimeQueue);

  // The interrupted receives (transfer_desk_recovery.cpp). Each settles the receives on the
  // engine's file queue (never resuming one: a committed folder is indexed, a stage removed),
  // then forgets each journal it worked on, unless a newer attempt of the same transfer wrote
  // its own meanwhile; those it could not settle wait for the user's decision. At start: every
  // journal the store holds, each into its own destination; `reported` runs on the queue once
  // the store holds the outcome, with whether a decision is awaited (not when the store failed
  // or is no longer the one it started with).
  void recoverAtStart(std::function<void(bool awaitsDecision)> reported) VEL_REQUIRES(runtimeQueue);
  // Where the user says: the receives that wait for the decision, into `destination`.
  void recoverInto(const std::filesystem::path& destination) VEL_REQUIRES(runtimeQueue);
  // Whether an interrupted receive waits for the user's decision.
  bool awaitsRecovery() const VEL_REQUIRES(runtimeQueue);

  // The index of received files as the user changes it (transfer_desk_journals.cpp): forgets an
  // item, its files left alone, or puts a relinked folder's entry in place of the item's. False
  // when the store is closed or failed.
  bool forgetReceived(const core::Uuid& transferID) VEL_REQUIRES(runtimeQueue);
  bool relinkReceived(const store::ReceiveIndexEntry& entry) VEL_REQUIRES(runtimeQueue);

  // What networking and the sessions tell the transfers (transfer_desk_network.cpp).
  // The engine's one-second sweep of deadlines.
  void tick() VEL_REQUIRES(runtimeQueue);
  // Networking stops: every unfinished transfer ends.
  void stopAll() VEL_REQUIRES(runtimeQueue);
  // Runs `done` on the queue once the engine's file work queued so far has finished.
  void flush(std::function<void()> done) VEL_REQUIRES(runtimeQueue);
  // A transfer frame of a control session, or any frame of a data session; both throw
  // ContentFailure when the frame is refused.
  void receiveControlFrame(const VEFrame& frame, const network::AuthenticatedPeer& peer,
                           const Session& session) VEL_REQUIRES(runtimeQueue);
  void receiveDataFrame(VEFrame frame, const Session& session) VEL_REQUIRES(runtimeQueue);
  void dataSessionReady(const Session& session) VEL_REQUIRES(runtimeQueue);
  void dataSessionClosed(const core::Uuid& sessionID) VEL_REQUIRES(runtimeQueue);
  // A session's connection has room for output again: the data session's transfer sends on, or
  // the contact's manifests stream on.
  void dataWritable(const core::Uuid& sessionID) VEL_REQUIRES(runtimeQueue);
  void manifestWritable(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);
  // The contact's control session ended or its process changed.
  void peerLost(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);
  // The contact was reset (blocked, its conversation cleared): its transfers end, never another
  // contact's of its device.
  void endTransfersOf(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);
  // The contact's conversation was cleared: its batches go from the outbox (`forgetBatchesOf`),
  // its transfers are ended and dropped (`dropTransfersOf`).
  void forgetBatchesOf(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);
  void dropTransfersOf(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);
  // The outbox's batches read back when the history opens, and its staging folders swept.
  void restoreBatches() VEL_REQUIRES(runtimeQueue);
  // The outbox offers what is due.
  void pumpBatches() VEL_REQUIRES(runtimeQueue);
  // The contact's session is ready: the outbox offers the contact's batch that is due, without
  // waiting for the next pump. Nothing when the outbox holds none for it.
  void pumpBatchesOf(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);
  // Whether a batch in the outbox waits to go to the device; does not make the outbox.
  bool batchesWaitFor(const network::DeviceID& device) const VEL_REQUIRES(runtimeQueue);
  // Ends the batches `replaced` says were meant for a key their device no longer has. Throws
  // the history's errors.
  void failBatchesForReplacedKeys(
      const std::function<bool(const transfer::RuntimeTransfer& batch,
                               const std::vector<uint8_t>& rowKey)>& replaced)
      VEL_REQUIRES(runtimeQueue);

  // What the coordinator reads (transfer_desk_network.cpp).
  // The history keys of the engine's transfers.
  std::vector<std::string> liveKeys() VEL_REQUIRES(runtimeQueue);
  // The outbox's batches: history key to sequence number.
  std::map<std::string, int64_t> batchOrder() VEL_REQUIRES(runtimeQueue);
  // The contacts of the outbox's batches still under way (or that may be retried), and of the
  // engine's transfers; neither makes the engine or the outbox.
  std::set<network::DeviceContact> contactsWithBatches() const VEL_REQUIRES(runtimeQueue);
  std::set<network::DeviceContact> contactsInTransfers() const VEL_REQUIRES(runtimeQueue);
  // The queued batches an earlier one of their contact holds back, as the outbox answers; none
  // before the outbox is made.
  std::set<std::string> heldBatches() const VEL_REQUIRES(runtimeQueue);
  // The devices of the engine's unfinished transfers.
  std::set<network::DeviceID> devicesInTransfers() VEL_REQUIRES(runtimeQueue);
  // The manifest bytes incoming transfers hold; none before the engine is made.
  std::uint64_t heldManifestBytes() const VEL_REQUIRES(runtimeQueue);
  // Saves every transfer of the engine (saveState). Throws when the history fails.
  void saveLive(bool force) VEL_REQUIRES(runtimeQueue);

  // Whether the contact has a live control session proven with `key`.
  bool peerOnline(const network::DeviceContact& contact, const std::vector<uint8_t>& key) const
      VEL_REQUIRES(runtimeQueue);

  // Every transfer the window shows: the history's rows with the engine's and the outbox's
  // copies over them, in the history's order (those not in it last, oldest first).
  std::vector<transfer::RuntimeTransfer> rows() const VEL_REQUIRES(runtimeQueue);
  // Saves the transfer's state: the outbox keeps its own batches' rows, the history every other.
  // Progress alone is saved at most once a second unless `force`. Throws when the history fails.
  void saveState(const transfer::RuntimeTransfer& transfer, bool force) VEL_REQUIRES(runtimeQueue);

  // The conversation `conversation` (history_keys.h) was cleared or gave way: its unanswered
  // offers' rows are gone.
  void forgetUnansweredOffers(const std::string& conversation) VEL_REQUIRES(runtimeQueue);

  // The ended transfers the user hid, as the history names them: read when it opens, replaced
  // when the user hides more.
  std::set<std::string> hiddenTransfers() const VEL_REQUIRES(runtimeQueue);
  void hideTransfers(std::set<std::string> names) VEL_REQUIRES(runtimeQueue);

  // Lets the engine go and stops every hook; at the runtime's end, on the queue.
  void tearDown() VEL_REQUIRES(runtimeQueue);

 private:
  // The tests' window on the engine, the outbox and single steps (tests/Velmorine/runtime).
  friend class TransferDeskTestPeer;

  // The engine and the outbox, made on first use. Only on the queue, which they assert. Their
  // operations require their own queue, the runtime's under the name they were given: a step
  // asserts it (`engine().assertOnQueue()`) before it calls them.
  transfer::TransferEngine& engine() VEL_REQUIRES(runtimeQueue);
  transfer::DurableAttachmentOutbox& outbox() VEL_REQUIRES(runtimeQueue);

  // The desk behind a hook's weak copy, while it takes calls; else none.
  static TransferDesk* reach(const std::weak_ptr<TransferDesk*>& weak);
  std::shared_ptr<transfer::TransferEngine> makeEngine() VEL_REQUIRES(runtimeQueue);
  std::shared_ptr<transfer::DurableAttachmentOutbox> makeOutbox() VEL_REQUIRES(runtimeQueue);

  // Writes an accepted receive's journal, or its commit into the index of received files.
  // Throws when the store is closed or refuses it.
  enum class JournalStep { journal, commit };
  void recordJournal(JournalStep step, const store::ReceiveJournal& journal,
                     const core::Uuid& transferID, const transfer::ContentUrl& url)
      VEL_REQUIRES(runtimeQueue);
  // Forgets the receive's journal in the store, unless another attempt of the same transfer
  // wrote its own since. Throws when the store is closed or refuses it.
  void retireJournal(const store::ReceiveJournal& journal) VEL_REQUIRES(runtimeQueue);
  // The one recovery behind both: settles `worked` (journals by their key, as the store held
  // them) into `destination`, or each into its own.
  using Journals = std::map<std::string, store::PendingReceive>;
  void recover(Journals worked, std::optional<transfer::ContentUrl> destination,
               std::function<void(bool awaitsDecision)> reported) VEL_REQUIRES(runtimeQueue);
  // The engine's answer: `result` into the store of the start (`opened`), which must still be
  // the runtime's; then which of `worked` still wait for the decision.
  void settleRecovered(const std::shared_ptr<store::LocalStore>& opened, const Journals& worked,
                       const transfer::RecoveredReceives& result,
                       const std::function<void(bool awaitsDecision)>& reported)
      VEL_REQUIRES(runtimeQueue);
  // Whether the engine's transfer is a batch of the outbox, whose record the outbox keeps.
  bool isDurableOutgoing(const transfer::RuntimeTransfer& transfer) VEL_REQUIRES(runtimeQueue);
  // Unanswered offers in the history. After the row of one is written: the contact's oldest
  // beyond the kept number go. Nothing while the history is closed.
  void keepUnansweredOfferRows(const transfer::RuntimeTransfer& transfer)
      VEL_REQUIRES(runtimeQueue);
  // The engine's saving of a transfer: refused while a conversation is cleared, and a failure
  // marks the history unavailable.
  void persist(const transfer::RuntimeTransfer& transfer) VEL_REQUIRES(runtimeQueue);
  // The unanswered offers' rows of the conversation, as the history holds them.
  std::vector<std::pair<int64_t, std::string>> storedUnansweredOffers(
      const std::string& conversation) VEL_REQUIRES(runtimeQueue);
  // Whether the stored row is (still) an unanswered offer's summary.
  bool holdsUnansweredOffer(const std::string& conversation, const std::string& id)
      VEL_REQUIRES(runtimeQueue);
  // Deletes the row, with what the window and the engine hold of it, unless it now holds
  // something else. Throws when the history fails.
  void forgetOfferRow(const std::string& conversation, const std::string& id)
      VEL_REQUIRES(runtimeQueue);

  RuntimeQueue& queue_;
  const Services services_;
  PeerSessions& sessions_ VEL_GUARDED_BY(runtimeQueue);
  SnapshotPublisher& snapshots_ VEL_GUARDED_BY(runtimeQueue);
  HistoryDesk& history_ VEL_GUARDED_BY(runtimeQueue);
  // What the outbox is handed of the history.
  OutboxHistorySteps outboxHistory_ VEL_GUARDED_BY(runtimeQueue);
  const Delegate delegate_;
  // Held while the desk takes calls from its hooks; its weak copies in the hooks go dark at
  // tear-down, as the engine and the outbox may be held past it.
  std::shared_ptr<TransferDesk*> alive_ VEL_GUARDED_BY(runtimeQueue);
  UnansweredOfferRows unansweredOffers_ VEL_GUARDED_BY(runtimeQueue);
  std::set<std::string> hiddenTransfers_ VEL_GUARDED_BY(runtimeQueue);
  // The interrupted receives that wait for the user's decision: the journal a recovery could
  // not settle, by its key, while the store still holds it. A newer attempt's journal under the
  // same key takes the receive out: its stage is under way, not interrupted.
  std::map<std::string, store::ReceiveJournal> awaitingDecision_ VEL_GUARDED_BY(runtimeQueue);
  std::shared_ptr<transfer::TransferEngine> engine_ VEL_GUARDED_BY(runtimeQueue);
  std::shared_ptr<transfer::DurableAttachmentOutbox> outbox_ VEL_GUARDED_BY(runtimeQueue);
};

}  // namespace velmorine::runtime
