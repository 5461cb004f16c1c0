// The transfer engine and the attachment outbox, each made on first use with hooks that reach
// the desk only until it is torn down.

#include "Velmorine/runtime/transfer_desk.h"

#include <utility>

#include "Velmorine/store/history/conversation_history_failure.h"

namespace velmorine::runtime {

// Stores a pointer to this desk in `alive_`. Each hook keeps only a weak copy of it, so once
// `tearDown` resets `alive_` the lock in `reach` fails and every hook takes its refusal branch
// instead of touching a destroyed desk.
TransferDesk::TransferDesk(RuntimeQueue& queue, Services services, PeerSessions& sessions,
                           SnapshotPublisher& snapshots, HistoryDesk& history, Delegate delegate)
    : queue_(queue),
      services_(std::move(services)),
      sessions_(sessions),
      snapshots_(snapshots),
      history_(history),
      outboxHistory_(queue, history),
      delegate_(std::move(delegate)),
      alive_(std::make_shared<TransferDesk*>(this)) {}

// Made on the first call only. A runtime that never transfers never builds the engine or its file
// queue.
transfer::TransferEngine& TransferDesk::engine() {
  assertOnRuntimeQueue(queue_);
  if (!engine_) engine_ = makeEngine();
  return *engine_;
}

// Building the outbox opens its folder under `services_.outboxFolder`, so the folder is first
// touched on this call and not when the desk is constructed.
transfer::DurableAttachmentOutbox& TransferDesk::outbox() {
  assertOnRuntimeQueue(queue_);
  if (!outbox_) outbox_ = makeOutbox();
  return *outbox_;
}

// Returns a copy, so later `hideTransfers` calls do not change what the caller holds.
std::set<std::string> TransferDesk::hiddenTransfers() const {
  assertOnRuntimeQueue(queue_);
  return hiddenTransfers_;
}

// Replaces the whole set rather than adding to it. Callers pass every hidden name, old and new.
void TransferDesk::hideTransfers(std::set<std::string> names) {
  assertOnRuntimeQueue(queue_);
  hiddenTransfers_ = std::move(names);
}

// `alive_` goes first, so any hook that runs while or after the engine is released finds no desk.
// The engine may outlive this call through other holders of its shared pointer.
void TransferDesk::tearDown() {
  assertOnRuntimeQueue(queue_);
  alive_.reset();
  engine_.reset();
}

// Calling `outbox()` here builds the outbox if it does not exist yet. An incoming transfer is
// never durable, even when its id matches a batch.
bool TransferDesk::isDurableOutgoing(const transfer::RuntimeTransfer& transfer) {
  assertOnRuntimeQueue(queue_);
  outbox().assertOnQueue();
  return transfer.outgoing && outbox().knows(transfer.id);
}

// A session whose peer is not yet known counts as offline. A peer proven with a different key also
// counts as offline, because the comparison is on the key bytes.
bool TransferDesk::peerOnline(const network::DeviceContact& contact,
                              const std::vector<uint8_t>& key) const {
  assertOnRuntimeQueue(queue_);
  const auto session = sessions_.controlSession(contact);
  if (!session || session->closed()) return false;
  const auto& peer = session->peer();
  return peer && peer->publicKey == key;
}

// Two gates apply. The weak copy fails after tear-down, and `owned()` fails once the runtime lost
// its last owner. In either case the hook sees no desk.
TransferDesk* TransferDesk::reach(const std::weak_ptr<TransferDesk*>& weak) {
  const auto alive = weak.lock();
  if (!alive) return nullptr;
  TransferDesk* desk = *alive;
  return desk->delegate_.owned() ? desk : nullptr;
}

// Hooks that only answer a question fall back to a neutral value (none, null or false) when the
// desk is gone. Hooks that must record something throw instead, so the engine does not take the
// step as done.
std::shared_ptr<transfer::TransferEngine> TransferDesk::makeEngine() {
  assertOnRuntimeQueue(queue_);
  transfer::TransferEngine::Services services;
  services.uptime = services_.uptime;
  services.wallClock = [wall = services_.wallClock] { return store::Date::fromSystemTime(wall()); };
  services.random = services_.random;
  services.receive = services_.receive;
  services.ioQueue = services_.fileQueue;
  // Every hook copies this one lambda, so all of them share the same weak pointer and go dark
  // together.
  auto desk = [weak = std::weak_ptr<TransferDesk*>(alive_)] { return reach(weak); };
  transfer::TransferEngine::Delegate delegate;
  delegate.localID = [desk]() -> std::optional<std::string> {
    auto* self = desk();
    if (!self) return std::nullopt;
    return self->delegate_.localID();
  };
  delegate.control =
      [desk](const network::DeviceContact& contact) -> transfer::TransferEngine::Session {
    auto* self = desk();
    if (!self) return nullptr;
    assertOnRuntimeQueue(self->queue_);
    return self->sessions_.controlSession(contact);
  };
  delegate.openData = [desk](const network::DeviceContact& contact) {
    auto* self = desk();
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    assertOnRuntimeQueue(self->queue_);
    return self->sessions_.openDataSession(contact);
  };
  delegate.changed = [desk] {
    auto* self = desk();
    if (!self) return;
    assertOnRuntimeQueue(self->queue_);
    self->snapshots_.markDue();
  };
  delegate.progressed = [desk] {
    auto* self = desk();
    if (!self) return;
    assertOnRuntimeQueue(self->queue_);
    self->snapshots_.markFiguresChanged();
  };
  delegate.durableOutgoing = [desk](const transfer::RuntimeTransfer& transfer) {
    auto* self = desk();
    if (!self) return false;
    assertOnRuntimeQueue(self->queue_);
    return self->isDurableOutgoing(transfer);
  };
  delegate.usersContact = [desk](const network::DeviceContact& contact) {
    auto* self = desk();
    return self && self->delegate_.usersContact(contact);
  };
  delegate.roomForOffer = [desk](const network::DeviceContact& contact) {
    auto* self = desk();
    return self && self->delegate_.roomForOffer(contact);
  };
  delegate.persistSnapshot = [desk](const transfer::RuntimeTransfer& transfer) {
    auto* self = desk();
    // Throws a history failure rather than a content failure, because the step saves the
    // transfer's row in the history.
    if (!self) throw store::ConversationHistoryFailure::staleCallback();
    assertOnRuntimeQueue(self->queue_);
    self->persist(transfer);
  };
  delegate.recordJournal = [desk](const store::ReceiveJournal& journal,
                                  const transfer::ContentUrl& destination) {
    auto* self = desk();
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    assertOnRuntimeQueue(self->queue_);
    self->recordJournal(JournalStep::journal, journal, journal.transferID, destination);
  };
  delegate.recordCommit = [desk](const core::Uuid& transferID, const transfer::ContentUrl& folder) {
    auto* self = desk();
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    assertOnRuntimeQueue(self->queue_);
    // A commit carries no journal: an empty one is passed, and only `transferID` and `folder` are
    // recorded.
    self->recordJournal(JournalStep::commit, {}, transferID, folder);
  };
  delegate.retireJournal = [desk](const store::ReceiveJournal& journal) {
    auto* self = desk();
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    assertOnRuntimeQueue(self->queue_);
    self->retireJournal(journal);
  };
  delegate.storageFailed = [desk] {
    if (auto* self = desk()) self->delegate_.storageFailed();
  };
  // The frame sender for commit acknowledgements goes to `create` separately from the services
  // copied above.
  return transfer::TransferEngine::create(queue_, services_.acknowledgeCommit, std::move(services),
                                          std::move(delegate));
}

// The wall clock is handed over twice: as seconds since the epoch in a double (`wallClock`) and as
// a `store::Date` (`now`). The same receive checkpoint serves the outbox and its staging.
std::shared_ptr<transfer::DurableAttachmentOutbox> TransferDesk::makeOutbox() {
  assertOnRuntimeQueue(queue_);
  transfer::DurableAttachmentOutbox::Services services;
  services.mainQueue = services_.mainQueue;
  services.wallClock = [wall = services_.wallClock] {
    return std::chrono::duration<double>(wall().time_since_epoch()).count();
  };
  services.now = [wall = services_.wallClock] { return store::Date::fromSystemTime(wall()); };
  services.checkpoint = services_.receive.checkpoint;
  services.staging.checkpoint = services_.receive.checkpoint;
  auto desk = [weak = std::weak_ptr<TransferDesk*>(alive_)] { return reach(weak); };
  services.diagnostic = [desk](const std::string& code) {
    if (auto* self = desk()) self->delegate_.diagnose(code);
  };
  transfer::DurableAttachmentOutbox::Delegate delegate;
  // Answers null while the history is closed, so the outbox has no history to write to until it
  // opens.
  delegate.history = [desk]() -> transfer::OutboxHistory* {
    auto* self = desk();
    if (!self) return nullptr;
    assertOnRuntimeQueue(self->queue_);
    return self->history_.isOpen() ? &self->outboxHistory_ : nullptr;
  };
  // Stays empty when the desk cannot be reached, the same as an unknown key.
  delegate.recipientKey = [desk](const network::DeviceContact& contact) {
    std::optional<std::vector<uint8_t>> key;
    if (auto* self = desk()) key = self->delegate_.recipientKey(contact);
    return key;
  };
  delegate.allowed = [desk](const network::DeviceContact& contact) {
    auto* self = desk();
    return self && self->delegate_.allowed(contact);
  };
  delegate.online = [desk](const network::DeviceContact& contact, const std::vector<uint8_t>& key) {
    auto* self = desk();
    if (!self) return false;
    assertOnRuntimeQueue(self->queue_);
    return self->peerOnline(contact, key);
  };
  delegate.offer = [desk](std::shared_ptr<transfer::PreparedBatch> batch,
                          const network::DeviceContact& contact) {
    auto* self = desk();
    // Without the runtime the batch must stay in the outbox.
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    assertOnRuntimeQueue(self->queue_);
    // The first offer can be what builds the engine, through `engine()`.
    self->engine().assertOnQueue();
    self->engine().offer(std::move(batch), contact);
  };
  delegate.connect = [desk](const network::DeviceContact& contact) {
    auto* self = desk();
    if (!self) return;
    assertOnRuntimeQueue(self->queue_);
    // Dials by the contact's device, when the sessions judge it due, rather than by the contact
    // itself.
    self->sessions_.dialWhenDue(contact.device());
  };
  delegate.remind = [desk](const network::DeviceContact& contact, const std::vector<uint8_t>& key,
                           const std::string& transferID) {
    if (auto* self = desk()) self->delegate_.remind(contact, key, transferID);
  };
  delegate.changed = [desk] {
    auto* self = desk();
    if (!self) return;
    assertOnRuntimeQueue(self->queue_);
    self->snapshots_.markDue();
  };
  return transfer::DurableAttachmentOutbox::create(
      queue_, transfer::ContentUrl::file(services_.outboxFolder, true), std::move(services),
      std::move(delegate));
}

}  // namespace velmorine::runtime
