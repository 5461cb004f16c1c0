#pragma once

// The transfer engine and the durable attachment outbox as the runtime holds them. Each is made
// on first use with hooks into the sessions, the snapshots, the history and what stays in the
// runtime (`Delegate`), so a runtime that never transfers anything never opens the outbox's
// folder; its steps run under the callers' history failure policy, as the outbox writes the
// history. It also keeps the transfer rows in the history, the unanswered offers' rows, the
// receive journals in the store, the transfers the user hid and the receives awaiting a
// decision. Once torn down, no hook reaches the part or the runtime. Confined to the runtime's
// queue.
//
// Its body: transfer_desk.cpp (the engine, the outbox, their hooks), transfer_desk_rows.cpp,
// transfer_desk_offer_rows.cpp and transfer_desk_journals.cpp.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/runtime/chat_exchange.h"
#include "Velmorine/runtime/history_desk.h"
#include "Velmorine/runtime/peer_sessions.h"
#include "Velmorine/runtime/snapshot_publisher.h"
#include "Velmorine/runtime/unanswered_offer_rows.h"
#include "Velmorine/store/document_fields.h"
#include "Velmorine/store/local_store.h"
#include "Velmorine/transfer/atomic_receive.h"
#include "Velmorine/transfer/durable_attachment_outbox.h"
#include "Velmorine/transfer/runtime_transfer.h"
#include "Velmorine/transfer/transfer_engine.h"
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
  std::function<bool(const std::string& contact)> usersContact;
  // Whether the contact's conversation may take one more unanswered offer.
  std::function<bool(const std::string& contact)> roomForOffer;
  // The store while it is open, else none: the receive journals live in it.
  std::function<store::LocalStore*()> store;
  // The engine could not write to the disk.
  std::function<void()> storageFailed;
  // The key the user trusts for the contact, none when unknown or the store is closed.
  std::function<std::optional<std::vector<uint8_t>>(const std::string& contact)> recipientKey;
  // Whether the outbox may offer to the device now (networking, not blocked, no conflict).
  std::function<bool(const std::string& peerID)> allowed;
  // Asks the device's reminder service to wake it for the batch.
  std::function<void(const std::string& peerID, const std::vector<uint8_t>& key,
                     const std::string& transferID)>
      remind;
  // Diagnostic codes of the outbox.
  std::function<void(const std::string& code)> diagnose;
};

class TransferDesk {
 public:
  using Delegate = TransferDeskDelegate;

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
  };

  TransferDesk(platform::SerialQueue& queue, Services services, PeerSessions& sessions,
               SnapshotPublisher& snapshots, HistoryDesk& history, Delegate delegate);
  TransferDesk(const TransferDesk&) = delete;
  TransferDesk& operator=(const TransferDesk&) = delete;

  // The engine and the outbox, made on first use. Only on the queue, which they assert.
  transfer::TransferEngine& engine();
  transfer::DurableAttachmentOutbox& outbox();
  // The same when made already, else none: for reads that must not make them.
  transfer::TransferEngine* madeEngine() const;
  transfer::DurableAttachmentOutbox* madeOutbox() const;

  // Whether the device has a live control session proven with `key`.
  bool peerOnline(const std::string& peerID, const std::vector<uint8_t>& key) const;

  // Every transfer the window shows: the history's rows with the engine's and the outbox's
  // copies over them, in the history's order (those not in it last, oldest first).
  std::vector<transfer::RuntimeTransfer> rows() const;
  // Saves the transfer's state: the outbox keeps its own batches' rows, the history every other.
  // Progress alone is saved at most once a second unless `force`. Throws when the history fails.
  void saveState(const transfer::RuntimeTransfer& transfer, bool force);

  // Forgets the receive's journal in the store, unless another attempt of the same transfer
  // wrote its own since. Throws when the store is closed or refuses it.
  void retireJournal(const store::ReceiveJournal& journal);

  // The contact's history was cleared: its unanswered offers' rows are gone.
  void forgetUnansweredOffers(const std::string& contact);

  // The ended transfers the user hid, as the history names them: read when it opens, replaced
  // when the user hides more.
  std::set<std::string> hiddenTransfers() const;
  void hideTransfers(std::set<std::string> names);

  // The interrupted receives that wait for the user's decision, by their journal's key: those
  // found at start, less the ones settled since.
  bool awaitsRecovery() const;
  bool awaitsRecovery(const std::string& key) const;
  void awaitRecovery(std::set<std::string> keys);
  void recovered(const std::string& key);

  // Lets the engine go and stops every hook; at the runtime's end, on the queue.
  void tearDown();

 private:
  // The desk behind a hook's weak copy, while it takes calls; else none.
  static TransferDesk* reach(const std::weak_ptr<TransferDesk*>& weak);
  std::shared_ptr<transfer::TransferEngine> makeEngine();
  std::shared_ptr<transfer::DurableAttachmentOutbox> makeOutbox();

  // Writes an accepted receive's journal, or its commit into the index of received files.
  // Throws when the store is closed or refuses it.
  enum class JournalStep { journal, commit };
  void recordJournal(JournalStep step, const store::ReceiveJournal& journal,
                     const core::Uuid& transferID, const transfer::ContentUrl& url);
  // Whether the engine's transfer is a batch of the outbox, whose record the outbox keeps.
  bool isDurableOutgoing(const transfer::RuntimeTransfer& transfer);
  // Unanswered offers in the history. After the row of one is written: the contact's oldest
  // beyond the kept number go. Nothing while the history is closed.
  void keepUnansweredOfferRows(const transfer::RuntimeTransfer& transfer);
  // The engine's saving of a transfer: refused while a conversation is cleared, and a failure
  // marks the history unavailable.
  void persist(const transfer::RuntimeTransfer& transfer);
  std::vector<std::pair<int64_t, std::string>> storedUnansweredOffers(const std::string& contact);
  // Whether the stored row is (still) an unanswered offer's summary.
  bool holdsUnansweredOffer(const std::string& contact, const std::string& id);
  // Deletes the row, with what the window and the engine hold of it, unless it now holds
  // something else. Throws when the history fails.
  void forgetOfferRow(const std::string& contact, const std::string& id);

  platform::SerialQueue& queue_;
  const Services services_;
  PeerSessions& sessions_;
  SnapshotPublisher& snapshots_;
  HistoryDesk& history_;
  const Delegate delegate_;
  // Held while the desk takes calls from its hooks; its weak copies in the hooks go dark at
  // tear-down, as the engine and the outbox may be held past it.
  std::shared_ptr<TransferDesk*> alive_ VEL_GUARDED_BY(queue_);
  UnansweredOfferRows unansweredOffers_ VEL_GUARDED_BY(queue_);
  std::set<std::string> hiddenTransfers_ VEL_GUARDED_BY(queue_);
  std::set<std::string> recoveryPending_ VEL_GUARDED_BY(queue_);
  std::shared_ptr<transfer::TransferEngine> engine_ VEL_GUARDED_BY(queue_);
  std::shared_ptr<transfer::DurableAttachmentOutbox> outbox_ VEL_GUARDED_BY(queue_);
};

}  // namespace velmorine::runtime
