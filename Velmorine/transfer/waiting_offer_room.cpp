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
  std::uint64_t held = std::accumulate(
      offers.begin(), offers.end(), std::uint64_t{0},
      [](std::uint64_t sum, const WaitingOfferCharge& offer) { return sum + offer.charge; });
  while (held > bound) {
    // What strangers hold, by peer and by address: many identities at one address weigh as one.
    std::map<std::string, std::uint64_t> byPeer;
    std::map<std::string, std::uint64_t> byAddress;
    for (std::size_t i = 0; i < offers.size(); ++i) {
      if (ending[i] || offers[i].contact) continue;
      byPeer[offers[i].peer] += offers[i].charge;
      if (offers[i].address) byAddress[*offers[i].address] += offers[i].charge;
    }
    std::uint64_t own = 0;
    if (!claimant.contact) {
      if (const auto found = byPeer.find(claimant.peer); found != byPeer.end()) own = found->second;
      if (claimant.address) {
        if (const auto found = byAddress.find(*claimant.address); found != byAddress.end()) {
          own = std::max(own, found->second);
        }
      }
    }
    // Only a group heavier than the claimant's own is asked, so it is never the claimant's.
    const std::map<std::string, std::uint64_t>* heaviestIn = nullptr;
    std::string heaviest;
    std::uint64_t weight = own;
    for (const auto* groups : {&byPeer, &byAddress}) {
      for (const auto& [key, holding] : *groups) {
        if (holding > weight) {
          heaviestIn = groups;
          heaviest = key;
          weight = holding;
        }
      }
    }
    if (!heaviestIn) return std::nullopt;
    // Its largest offer goes, the newest of equals.
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < offers.size(); ++i) {
      const auto& offer = offers[i];
      if (ending[i] || offer.contact) continue;
      const bool member =
          heaviestIn == &byPeer ? offer.peer == heaviest : offer.address == heaviest;
      if (member && (!chosen || offer.charge >= offers[*chosen].charge)) chosen = i;
    }
    ending[*chosen] = true;
    ended.push_back(offers[*chosen].id);
    held -= offers[*chosen].charge;
  }
  return ended;
}

}  // namespace velmorine::transfer
