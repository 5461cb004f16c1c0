// What devices that are not the user's contacts may make the history keep (stranger_keep.h).

#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

std::set<std::string> VelRuntime::usersContactsInHistory() const {
  queue_->assert_current();
  std::set<std::string> contacts;
  const auto add = [&](const std::string& contact) {
    std::string peer = lowered(contact);
    if (store::ConversationHistory::isCanonicalIdentifier(peer)) contacts.insert(std::move(peer));
  };
  for (const auto& contact : window.addressedPeers()) add(contact);
  if (store) {
    for (const auto& [contact, record] : store->document().trust) {
      if (record.manuallyVerified) add(contact);
    }
  }
  return contacts;
}

bool VelRuntime::hasRoomToKeep(const std::string& contact, int64_t bytes) {
  queue_->assert_current();
  if (trustDesk && trustDesk->isUsersContact(contact)) return true;
  const std::string peer = lowered(contact);
  const StrangerKeepBound& bound = environment_.strangerKeep;
  if (history->kept(peer).bytes + bytes > bound.perDevice) return false;
  // Everything kept less what the user's contacts keep: the contacts are the user's doing, so
  // they are few, whatever strangers do.
  int64_t strangers = history->kept(std::nullopt).bytes;
  for (const auto& usersContact : usersContactsInHistory()) {
    strangers -= history->kept(usersContact).bytes;
  }
  return strangers + bytes <= bound.together;
}

bool VelRuntime::hasRoomForOffer(const std::string& contact) {
  queue_->assert_current();
  // Without a history nothing is kept; the offer's own writes report that.
  if (!history) return true;
  bool room = true;
  runAgainstHistory(
      "hasRoomForOffer",
      [&] {
        room =
            hasRoomToKeep(contact, store::ConversationHistory::keptBytesOf(kOfferRecordBytes, 0));
      },
      OnHistoryFailure::markOnly);
  if (!room) refuseForWantOfRoom(contact);
  return room;
}

void VelRuntime::refuseForWantOfRoom(const std::string& contact) {
  queue_->assert_current();
  // Once per device until it has room again: a flood that redials after each refusal is one
  // report, and the snapshot names the device for as long as it lasts.
  if (strangerKeep.refused(lowered(contact))) diagnose("chat.strangerKeepFull");
}

}  // namespace velmorine::runtime
