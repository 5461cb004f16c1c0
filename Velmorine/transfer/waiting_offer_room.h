#pragma once

// Who gives way when the manifests of the offers waiting for our user outgrow their bound. An
// offer is charged for the manifest it has sent, so what holds the room was paid for; the room a
// growing offer needs then comes from the peer, or the address, that holds the most, so that one
// or two devices cannot keep every other one out, however many identities they make. An offer
// of the user's contact never gives way to strangers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmorine::transfer {

struct WaitingOfferCharge {
  std::string id;
  std::string peer;
  std::optional<std::string> address;  // the control session's remote host, when known
  bool contact = false;                // the user's contact
  std::uint64_t charge = 0;
};

// The offers, in `offers`, that end so that all of them fit within `bound`, given that the
// offers of `claimant` (one of `offers`, which carries its grown charge) just grew. None when
// the claimant itself gives way: it is a stranger, and no stranger's peer or address holds more
// than its own peer or address does. Offers of the user's contacts are never among those ending;
// a contact's claim takes from strangers, whichever holds the most.
std::optional<std::vector<std::string>> offersGivingWay(
    const std::vector<WaitingOfferCharge>& offers, const WaitingOfferCharge& claimant,
    std::uint64_t bound);

}  // namespace velmorine::transfer
