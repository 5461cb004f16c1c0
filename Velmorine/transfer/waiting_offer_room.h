#pragma once

// Who gives way when the manifests of the offers waiting for our user outgrow their bound. An
// offer is charged for the manifest it has sent, so what holds the room was paid for; the room a
// growing offer needs then comes from the contact, or the address, that holds the most, so that
// one or two devices cannot keep every other one out, however many identities they make. Each
// contact of a device is charged its own offers: a contact kept apart is another key, often
// another machine, and what it holds makes no other contact of the device give way. Contacts at
// one address still weigh as one, and the bound holds for all of them together. An offer of the
// user's contact never gives way to strangers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/network/device_contact.h"

namespace velmorine::transfer {

struct WaitingOfferCharge {
  std::string id;
  network::DeviceContact sender;       // the contact whose offer it is
  std::optional<std::string> address;  // the control session's remote host, when known
  bool usersContact = false;
  std::uint64_t charge = 0;
};

// The offers, in `offers`, that end so that all of them fit within `bound`, given that the
// offers of `claimant` (one of `offers`, which carries its grown charge) just grew. None when
// the claimant itself gives way: it is a stranger, and no stranger's contact or address holds
// more than its own contact or address does. Offers of the user's contacts are never among those
// ending; a contact's claim takes from strangers, whichever holds the most.
std::optional<std::vector<std::string>> offersGivingWay(
    const std::vector<WaitingOfferCharge>& offers, const WaitingOfferCharge& claimant,
    std::uint64_t bound);

}  // namespace velmorine::transfer
