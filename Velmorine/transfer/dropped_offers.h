#pragma once

// Offers the receiver let go unanswered, peer by peer: their later frames are dropped too
// instead of refused, and a session that goes on sending offers that are all dropped is told
// apart from one that sent a few too many. What each peer can make it keep is bounded: its own
// oldest drop is forgotten first, and the peer heard from least recently makes way for another.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace velmorine::transfer {

class DroppedOffers {
 public:
  static constexpr std::size_t kPerPeer = 64;
  static constexpr std::size_t kPeers = 64;

  // Remembers an offer dropped on the peer's control session `sessionID`; returns how many
  // offers that session has had dropped since it last had one taken (this one included).
  std::size_t remember(const std::string& peerID, const std::string& sessionID,
                       const std::string& transferID);
  // An offer of the peer was taken: it is no longer a dropped one, and the run of drops ends.
  void taken(const std::string& peerID, const std::string& transferID);
  bool contains(const std::string& peerID, const std::string& transferID) const;
  // The peer's session ended: what it sent is gone with it.
  void forgetPeer(const std::string& peerID);
  std::size_t size() const;

 private:
  struct Peer {
    std::deque<std::string> order;
    std::set<std::string> known;
    std::string sessionID;
    std::size_t inARow = 0;
    std::uint64_t lastHeard = 0;
  };

  std::map<std::string, Peer> peers_;
  std::uint64_t clock_ = 0;
};

}  // namespace velmorine::transfer
