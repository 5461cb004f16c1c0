/*
 * Chooses which waiting offers end when their summed charges exceed the bound, removing one offer
 * per round. Each round weighs the strangers' remaining offers by contact and by address. It then
 * takes the largest offer of the heaviest group that outweighs the claimant's own.
 */
#include "Velmorine/transfer/waiting_offer_room.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace velmorine::transfer {

std::optional<std::vector<std::string>> offersGivingWay(
    const std::vector<WaitingOfferCharge>& offers, const WaitingOfferCharge& claimant,
    std::uint64_t bound) {
  std::vector<bool> ending(offers.size(), false);
  std::vector<std::string> ended;
  // For example, with bound 10 and strangers' offers A (contact X, 6), B (X, 3) and C (Y, 4, the
  // claimant), held is 13. Then X weighs 9 and own is 4, so A ends and held becomes 7.
  std::uint64_t held = std::accumulate(
      offers.begin(), offers.end(), std::uint64_t{0},
      [](std::uint64_t sum, const WaitingOfferCharge& offer) { return sum + offer.charge; });
  while (held > bound) {
    // What strangers hold, by contact and by address: many identities at one address weigh as
    // one.
    std::map<network::DeviceContact, std::uint64_t> byContact;
    std::map<std::string, std::uint64_t> byAddress;
    for (std::size_t i = 0; i < offers.size(); ++i) {
      if (ending[i] || offers[i].usersContact) continue;
      byContact[offers[i].sender] += offers[i].charge;
      if (offers[i].address) byAddress[*offers[i].address] += offers[i].charge;
    }
    std::uint64_t own = 0;
    if (!claimant.usersContact) {
      if (const auto found = byContact.find(claimant.sender); found != byContact.end()) {
        own = found->second;
      }
      if (claimant.address) {
        if (const auto found = byAddress.find(*claimant.address); found != byAddress.end()) {
          own = std::max(own, found->second);
        }
      }
    }
    // Only a group heavier than the claimant's own is asked, so it is never the claimant's.
    std::optional<network::DeviceContact> heaviestContact;
    std::optional<std::string> heaviestAddress;
    std::uint64_t weight = own;
    for (const auto& [contact, holding] : byContact) {
      if (holding > weight) {
        heaviestContact = contact;
        weight = holding;
      }
    }
    // Address groups are scanned after contact groups and need a strictly greater weight, so on a
    // tie the contact group is the one asked.
    for (const auto& [address, holding] : byAddress) {
      if (holding > weight) {
        heaviestContact.reset();
        heaviestAddress = address;
        weight = holding;
      }
    }
    if (!heaviestContact && !heaviestAddress) return std::nullopt;
    // Its largest offer goes, the newest of equals.
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < offers.size(); ++i) {
      const auto& offer = offers[i];
      if (ending[i] || offer.usersContact) continue;
      const bool member =
          heaviestContact ? offer.sender == *heaviestContact : offer.address == heaviestAddress;
      // The >= lets a later equal charge replace the earlier choice, so the last in offer order
      // wins a tie.
      if (member && (!chosen || offer.charge >= offers[*chosen].charge)) chosen = i;
    }
    ending[*chosen] = true;
    ended.push_back(offers[*chosen].id);
    held -= offers[*chosen].charge;
  }
  return ended;
}

}  // namespace velmorine::transfer
