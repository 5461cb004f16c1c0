// What the transfer part asks of the runtime, and the steps behind its hooks.

#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "Velmorine/store/history/conversation_history_failure.h"

namespace velmorine::runtime {

TransferDesk::Delegate VelRuntime::transferSurroundings() {
  TransferDesk::Delegate delegate;
  // Called by the part, a member, until it is torn down at the runtime's end: `this` is alive
  // then. The hooks refuse from the moment the last owner lets go, as the runtime goes.
  delegate.owned = [this] { return !weak_from_this().expired(); };
  delegate.localID = [this] {
    assertOnRuntimeQueue(*queue_);
    return localID;
  };
  delegate.usersContact = [this](const network::DeviceContact& contact) {
    assertOnRuntimeQueue(*queue_);
    return trustDesk && trustDesk->isUsersContact(contact.id());
  };
  delegate.roomForOffer = [this](const network::DeviceContact& contact) {
    assertOnRuntimeQueue(*queue_);
    return chat.hasRoomForOffer(conversationOf(contact));
  };
  delegate.store = [this] {
    assertOnRuntimeQueue(*queue_);
    return store;
  };
  delegate.againstStore = [this](std::string_view where,
                                 const std::function<void(store::LocalStore&)>& step) {
    assertOnRuntimeQueue(*queue_);
    return store && runAgainstStore(where, [&]() VEL_REQUIRES(runtimeQueue) { step(*store); });
  };
  delegate.storageFailed = [this] {
    assertOnRuntimeQueue(*queue_);
    status = "storage.unavailable";
  };
  delegate.recipientKey = [this](const network::DeviceContact& contact) {
    assertOnRuntimeQueue(*queue_);
    std::optional<std::vector<uint8_t>> key;
    if (trustDesk) key = trustDesk->pinnedKey(contact.id());
    return key;
  };
  delegate.allowed = [this](const network::DeviceContact& contact) {
    assertOnRuntimeQueue(*queue_);
    return attachmentAllowed(contact);
  };
  delegate.remind = [this](const network::DeviceContact& contact, const std::vector<uint8_t>& key,
                           const std::string& transferID) {
    assertOnRuntimeQueue(*queue_);
    remindForFiles(contact.device(), key, transferID);
  };
  delegate.diagnose = [this](const std::string& code) {
    assertOnRuntimeQueue(*queue_);
    diagnose(code);
  };
  return delegate;
}

bool VelRuntime::attachmentAllowed(const network::DeviceContact& contact) const {
  return lifecycle.networking() && !isBlocked(contact) && !keys.holdsBack(contact);
}

void VelRuntime::remindForFiles(const network::DeviceID& device, const std::vector<uint8_t>& key,
                                const std::string& transferID) {
  if (!reminders) return;
  // Fire and forget: the outbox decides when to remind again.
  reminders->sendReminder(device.text(), key, transferID, std::string(reminders::kReminderKindFile),
                          [](std::exception_ptr) {});
}

}  // namespace velmorine::runtime
