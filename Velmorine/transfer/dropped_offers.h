#pragma once

// Offers the receiver let go unanswered, contact by contact: their later frames are dropped too
// instead of refused, and a session that goes on sending offers that are all dropped is told
// apart from one that sent a few too many. Each contact of a device has its own control session,
// so each keeps its own run: another contact of the same device whose offers are taken never
// breaks it. What each contact can make it keep is bounded: its own oldest drop is forgotten
// first, and the contact heard from least recently makes way for another, so that all of them
// together keep at most kContacts times kPerContact offers, however many contacts a device has.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "Velmorine/network/device_contact.h"

namespace velmorine::transfer {

class DroppedOffers {
 public:
  static constexpr std::size_t kPerContact = 64;
  static constexpr std::size_t kContacts = 64;

  // Remembers an offer dropped on the contact's control session `sessionID`; returns how many
  // offers that session has had dropped since it last had one taken (this one included).
  std::size_t remember(const network::DeviceContact& contact, const std::string& sessionID,
                       const std::string& transferID);
  // An offer of the contact was taken: it is no longer a dropped one, and the run of drops ends.
  void taken(const network::DeviceContact& contact, const std::string& transferID);
  bool contains(const network::DeviceContact& contact, const std::string& transferID) const;
  // The contact's session ended: what it sent is gone with it.
  void forget(const network::DeviceContact& contact);
  std::size_t size() const;

 private:
  struct Sender {
    std::deque<std::string> order;
    std::set<std::string> known;
    std::string sessionID;
    std::size_t inARow = 0;
    std::uint64_t lastHeard = 0;
  };

  std::map<network::DeviceContact, Sender> contacts_;
  std::uint64_t clock_ = 0;
};

}  // namespace velmorine::transfer
