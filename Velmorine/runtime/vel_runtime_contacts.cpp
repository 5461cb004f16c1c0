// One contact of a device: which of the device's keys speak for it, whether it is there, and
// ending what is under way with it alone. A device may have several contacts (its own, and those
// the user kept apart); what one of them announces or decides never reaches another.

#include <algorithm>

#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

bool VelRuntime::speaksFor(const network::DeviceContact& contact,
                           const std::string& fingerprint) const {
  if (!trustDesk) return !contact.keptApart();
  return trustDesk->contactWithKey(contact.device(), fingerprint) == contact;
}

bool VelRuntime::isPresent(const network::DeviceContact& contact, double now) const {
  if (sessions.controlPeer(contact) != nullptr) return true;
  const auto* entry = directory.find(contact.device().text());
  if (entry == nullptr) return false;
  return std::ranges::any_of(entry->freshKeys(now),
                             [&](const std::string& key)
                                 VEL_REQUIRES(runtimeQueue) { return speaksFor(contact, key); });
}

std::optional<VEAnnouncement> VelRuntime::heardAs(const network::DeviceContact& contact,
                                                  const network::DiscoveredPeer& discovered,
                                                  double now) const {
  if (speaksFor(contact, discovered.announcement.fingerprint())) return discovered.announcement;
  if (!trustDesk) return std::nullopt;
  const auto key = trustDesk->pinnedFingerprint(contact);
  if (key.empty()) return std::nullopt;
  return directory.heardWith(contact.device().text(), key, now);
}

void VelRuntime::resetContact(const network::DeviceContact& contact) {
  chat.settlePeerMessages(contact);
  // Dials are the device's, for its own contact.
  if (!contact.keptApart()) sessions.cancelDial(contact.device());
  transfers.endTransfersOf(contact);
  sessions.closeSessionsOf(contact);
  chat.forgetHandedOver(contact);
}

}  // namespace velmorine::runtime
