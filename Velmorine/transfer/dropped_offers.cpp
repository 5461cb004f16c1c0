/*
 * Keeps per contact a deque of dropped transfer IDs in arrival order and a set for lookup, changed
 * together, plus a logical clock marking when each contact was last heard so the least recent one
 * is evicted when the map is full.
 */
#include "Velmorine/transfer/dropped_offers.h"

#include <algorithm>

namespace velmorine::transfer {

std::size_t DroppedOffers::remember(const network::DeviceContact& contact,
                                    const std::string& sessionID, const std::string& transferID) {
  // Only a contact not yet kept evicts anyone, so a known contact is never pushed out by its own
  // offer; with 64 kept, a 65th removes the one with the smallest lastHeard.
  if (!contacts_.contains(contact) && contacts_.size() >= kContacts) {
    const auto quietest = std::ranges::min_element(
        contacts_, {}, [](const auto& entry) { return entry.second.lastHeard; });
    contacts_.erase(quietest);
  }
  Sender& sender = contacts_[contact];
  sender.lastHeard = ++clock_;
  // A new session starts a new run.
  if (sender.sessionID != sessionID) {
    sender.sessionID = sessionID;
    sender.inARow = 0;
  }
  ++sender.inARow;
  // A repeated transferID still lengthens the run but is not queued twice; the 65th distinct ID
  // drops the oldest.
  if (sender.known.insert(transferID).second) {
    sender.order.push_back(transferID);
    if (sender.order.size() > kPerContact) {
      sender.known.erase(sender.order.front());
      sender.order.pop_front();
    }
  }
  return sender.inARow;
}

void DroppedOffers::taken(const network::DeviceContact& contact, const std::string& transferID) {
  const auto found = contacts_.find(contact);
  if (found == contacts_.end()) return;
  Sender& sender = found->second;
  sender.inARow = 0;
  if (sender.known.erase(transferID) != 0) std::erase(sender.order, transferID);
}

bool DroppedOffers::contains(const network::DeviceContact& contact,
                             const std::string& transferID) const {
  const auto found = contacts_.find(contact);
  return found != contacts_.end() && found->second.known.contains(transferID);
}

void DroppedOffers::forget(const network::DeviceContact& contact) { contacts_.erase(contact); }

std::size_t DroppedOffers::size() const {
  std::size_t count = 0;
  for (const auto& [contact, sender] : contacts_) count += sender.order.size();
  return count;
}

}  // namespace velmorine::transfer
