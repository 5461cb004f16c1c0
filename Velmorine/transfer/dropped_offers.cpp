#include "Velmorine/transfer/dropped_offers.h"

#include <algorithm>

namespace velmorine::transfer {

std::size_t DroppedOffers::remember(const std::string& peerID, const std::string& sessionID,
                                    const std::string& transferID) {
  if (!peers_.contains(peerID) && peers_.size() >= kPeers) {
    const auto quietest = std::ranges::min_element(
        peers_, {}, [](const auto& entry) { return entry.second.lastHeard; });
    peers_.erase(quietest);
  }
  Peer& peer = peers_[peerID];
  peer.lastHeard = ++clock_;
  // A new session starts a new run.
  if (peer.sessionID != sessionID) {
    peer.sessionID = sessionID;
    peer.inARow = 0;
  }
  ++peer.inARow;
  if (peer.known.insert(transferID).second) {
    peer.order.push_back(transferID);
    if (peer.order.size() > kPerPeer) {
      peer.known.erase(peer.order.front());
      peer.order.pop_front();
    }
  }
  return peer.inARow;
}

void DroppedOffers::taken(const std::string& peerID, const std::string& transferID) {
  const auto found = peers_.find(peerID);
  if (found == peers_.end()) return;
  Peer& peer = found->second;
  peer.inARow = 0;
  if (peer.known.erase(transferID) != 0) std::erase(peer.order, transferID);
}

bool DroppedOffers::contains(const std::string& peerID, const std::string& transferID) const {
  const auto found = peers_.find(peerID);
  return found != peers_.end() && found->second.known.contains(transferID);
}

void DroppedOffers::forgetPeer(const std::string& peerID) { peers_.erase(peerID); }

std::size_t DroppedOffers::size() const {
  std::size_t count = 0;
  for (const auto& [id, peer] : peers_) count += peer.order.size();
  return count;
}

}  // namespace velmorine::transfer
