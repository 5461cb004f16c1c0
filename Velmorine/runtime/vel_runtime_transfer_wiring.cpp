// The transfer engine and the attachment outbox as the runtime holds them: each made on first
// use with its delegate, whose hooks reach the runtime only while it lives.

#include "Velmorine/runtime/vel_runtime.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

namespace {

// Returns the object in `field`, building it with `factory` on first use.
template <typename Holder, typename Factory>
auto& lazyHelper(Holder& field, Factory&& factory) {
  if (!field) field = factory();
  return *field;
}

}  // namespace

transfer::TransferEngine& VelRuntime::transfers() {
  queue_->assert_current();
  return lazyHelper(transfers_, [&] { return makeTransferEngine(); });
}

std::shared_ptr<transfer::TransferEngine> VelRuntime::makeTransferEngine() {
  queue_->assert_current();
  transfer::TransferEngine::Services services;
  services.uptime = environment_.uptime;
  services.wallClock = [wall = environment_.wallClock] {
    return store::Date::fromSystemTime(wall());
  };
  services.random = environment_.random;
  services.receive = environment_.receive;
  std::weak_ptr<VelRuntime> weak = weakSelf();
  transfer::TransferEngine::Delegate delegate;
  delegate.localID = [weak]() -> std::optional<std::string> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    self->queue_->assert_current();
    return self->localID;
  };
  delegate.control = [weak](const std::string& peerID) -> transfer::TransferEngine::Session {
    auto self = weak.lock();
    if (!self) return nullptr;
    self->queue_->assert_current();
    return self->sessions.controlSessionOf(peerID);
  };
  delegate.openData = [weak](const std::string& peerID) {
    auto self = weak.lock();
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    self->queue_->assert_current();
    return self->sessions.openDataSession(peerID);
  };
  delegate.changed = [weak] {
    if (auto self = weak.lock()) self->snapshots.publishOnNextTurn();
  };
  delegate.progressed = [weak] {
    if (auto self = weak.lock()) self->snapshots.publishFigures();
  };
  delegate.durableOutgoing = [weak](const transfer::RuntimeTransfer& transfer) {
    auto self = weak.lock();
    return self && self->isDurableOutgoing(transfer);
  };
  delegate.usersContact = [weak](const std::string& contact) {
    auto self = weak.lock();
    if (!self) return false;
    self->queue_->assert_current();
    return self->trustDesk && self->trustDesk->isUsersContact(contact);
  };
  delegate.roomForOffer = [weak](const std::string& contact) {
    auto self = weak.lock();
    return self && self->chat.hasRoomForOffer(contact);
  };
  delegate.persistSnapshot = [weak](const transfer::RuntimeTransfer& transfer) {
    auto self = weak.lock();
    if (!self) throw store::ConversationHistoryFailure::staleCallback();
    self->persistTransfer(transfer);
  };
  delegate.recordJournal = [weak](const store::ReceiveJournal& journal,
                                  const transfer::ContentUrl& destination) {
    auto self = weak.lock();
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    self->recordReceiveJournal(JournalStep::journal, journal, journal.transferID, destination);
  };
  delegate.recordCommit = [weak](const core::Uuid& transferID, const transfer::ContentUrl& folder) {
    auto self = weak.lock();
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    self->recordReceiveJournal(JournalStep::commit, {}, transferID, folder);
  };
  delegate.retireJournal = [weak](const store::ReceiveJournal& journal) {
    auto self = weak.lock();
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    self->retireReceiveJournal(journal);
  };
  delegate.storageFailed = [weak] {
    if (auto self = weak.lock()) {
      self->queue_->assert_current();
      self->status = "storage.unavailable";
    }
  };
  return transfer::TransferEngine::create(*queue_, acknowledgeCommit, std::move(services),
                                          std::move(delegate));
}

bool VelRuntime::isDurableOutgoing(const transfer::RuntimeTransfer& transfer) {
  queue_->assert_current();
  return transfer.outgoing && attachmentOutbox().knows(transfer.id);
}

void VelRuntime::persistTransfer(const transfer::RuntimeTransfer& transfer) {
  queue_->assert_current();
  if (history.clearing()) throw store::ConversationHistoryFailure::staleCallback();
  try {
    saveTransferState(transfer, true);
  } catch (const store::ConversationHistoryFailure&) {
    history.afterFailure(OnHistoryFailure::markOnly);
    throw;
  }
}

transfer::DurableAttachmentOutbox& VelRuntime::attachmentOutbox() {
  queue_->assert_current();
  return lazyHelper(attachmentOutbox_, [&] { return makeAttachmentOutbox(); });
}

std::shared_ptr<transfer::DurableAttachmentOutbox> VelRuntime::makeAttachmentOutbox() {
  queue_->assert_current();
  transfer::DurableAttachmentOutbox::Services services;
  services.mainQueue = environment_.mainQueue;
  services.wallClock = [wall = environment_.wallClock] {
    return std::chrono::duration<double>(wall().time_since_epoch()).count();
  };
  services.now = [wall = environment_.wallClock] { return store::Date::fromSystemTime(wall()); };
  services.checkpoint = environment_.receive.checkpoint;
  services.staging.checkpoint = environment_.receive.checkpoint;
  std::weak_ptr<VelRuntime> weak = weakSelf();
  services.diagnostic = [weak](const std::string& code) {
    if (auto self = weak.lock()) self->diagnose(code);
  };
  transfer::DurableAttachmentOutbox::Delegate delegate;
  delegate.history = [weak]() -> std::shared_ptr<store::ConversationHistory> {
    auto self = weak.lock();
    if (!self) return nullptr;
    self->queue_->assert_current();
    return self->history.shared();
  };
  delegate.recipientKey = [weak](const std::string&, const std::string& contactID) {
    std::optional<std::vector<uint8_t>> key;
    auto self = weak.lock();
    if (!self) return key;
    self->queue_->assert_current();
    if (self->trustDesk) key = self->trustDesk->pinnedKey(contactID);
    return key;
  };
  delegate.allowed = [weak](const std::string& peerID, const std::string&) {
    auto self = weak.lock();
    return self && self->attachmentAllowed(peerID);
  };
  delegate.online = [weak](const std::string& peerID, const std::vector<uint8_t>& key) {
    auto self = weak.lock();
    return self && self->peerOnline(peerID, key);
  };
  delegate.offer = [weak](std::shared_ptr<transfer::PreparedBatch> batch,
                          const std::string& peerID) {
    auto self = weak.lock();
    // Without the runtime the batch must stay in the outbox.
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    self->transfers().offer(std::move(batch), peerID);
  };
  delegate.connect = [weak](const std::string& peerID) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->assert_current();
    self->sessions.dial(peerID);
  };
  delegate.remind = [weak](const std::string& peerID, const std::vector<uint8_t>& key,
                           const std::string& transferID) {
    if (auto self = weak.lock()) self->remindForFiles(peerID, key, transferID);
  };
  delegate.changed = [weak] {
    if (auto self = weak.lock()) self->snapshots.publishOnNextTurn();
  };
  return transfer::DurableAttachmentOutbox::create(
      *queue_, transfer::ContentUrl::file(directoryURL / "attachment-outbox", true),
      std::move(services), std::move(delegate));
}

bool VelRuntime::attachmentAllowed(const std::string& peerID) const {
  queue_->assert_current();
  return lifecycle.networking() && !isBlocked(peerID) && !sessions.hasConflict(peerID);
}

bool VelRuntime::peerOnline(const std::string& peerID, const std::vector<uint8_t>& key) const {
  queue_->assert_current();
  const auto session = sessions.controlSessionOf(peerID);
  if (!session || session->closed()) return false;
  const auto& peer = session->peer();
  return peer && peer->publicKey == key;
}

void VelRuntime::remindForFiles(const std::string& peerID, const std::vector<uint8_t>& key,
                                const std::string& transferID) {
  queue_->assert_current();
  if (!reminders) return;
  // Fire and forget: the outbox decides when to remind again.
  reminders->sendReminder(peerID, key, transferID, std::string(reminders::kReminderKindFile),
                          [](std::exception_ptr) {});
}

}  // namespace velmorine::runtime
