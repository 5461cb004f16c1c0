// What the transfer part asks of the runtime, and the steps behind its hooks.

#include "Velmorine/runtime/vel_runtime.h"
#include "Velmorine/store/history/conversation_history_failure.h"

namespace velmorine::runtime {

TransferDesk::Delegate VelRuntime::transferSurroundings() {
  TransferDesk::Delegate delegate;
  // Called by the part, a member, until it is torn down at the runtime's end: `this` is alive
  // then. The hooks refuse from the moment the last owner lets go, as the runtime goes.
  delegate.owned = [this] { return !weak_from_this().expired(); };
  delegate.localID = [this] {
    queue_->assert_current();
    return localID;
  };
  delegate.usersContact = [this](const std::string& contact) {
    queue_->assert_current();
    return trustDesk && trustDesk->isUsersContact(contact);
  };
  delegate.roomForOffer = [this](const std::string& contact) {
    queue_->assert_current();
    return chat.hasRoomForOffer(contact);
  };
  delegate.store = [this] {
    queue_->assert_current();
    return store;
  };
  delegate.againstStore = [this](std::string_view where,
                                 const std::function<void(store::LocalStore&)>& step) {
    queue_->assert_current();
    return store && runAgainstStore(where, [&] {
             queue_->assert_current();
             step(*store);
           });
  };
  delegate.storageFailed = [this] {
    queue_->assert_current();
    status = "storage.unavailable";
  };
  delegate.recipientKey = [this](const std::string& contactID) {
    queue_->assert_current();
    std::optional<std::vector<uint8_t>> key;
    // A retired contact has no key to send to: its device answers under another contact.
    if (trustDesk && !trustDesk->isRetired(contactID)) key = trustDesk->pinnedKey(contactID);
    return key;
  };
  delegate.allowed = [this](const std::string& peerID) {
    queue_->assert_current();
    return attachmentAllowed(peerID);
  };
  delegate.remind = [this](const std::string& peerID, const std::vector<uint8_t>& key,
                           const std::string& transferID) {
    queue_->assert_current();
    remindForFiles(peerID, key, transferID);
  };
  delegate.diagnose = [this](const std::string& code) { diagnose(code); };
  return delegate;
}

bool VelRuntime::attachmentAllowed(const std::string& peerID) const {
  return lifecycle.networking() && !isBlocked(peerID) && !sessions.hasConflict(peerID);
}

void VelRuntime::remindForFiles(const std::string& peerID, const std::vector<uint8_t>& key,
                                const std::string& transferID) {
  if (!reminders) return;
  // Fire and forget: the outbox decides when to remind again.
  reminders->sendReminder(peerID, key, transferID, std::string(reminders::kReminderKindFile),
                          [](std::exception_ptr) {});
}

}  // namespace velmorine::runtime
