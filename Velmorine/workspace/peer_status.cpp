#include "Velmorine/workspace/peer_status.h"

namespace velmorine::workspace {

PeerStatus peerStatus(const runtime::RuntimePeer& peer) {
  if (peer.blocked) return {"security.blocked", "hand.raised"};
  if (peer.keyChanged) return {"peers.keyChanged", "exclamationmark.shield", true};
  if (peer.historical && peer.superseded) return {"peers.history", "lock.open"};
  // Online comes from a session or from announcements; encrypted only from a session.
  const std::string_view lock = peer.safetyCode ? "lock.fill" : "lock.open";
  if (peer.online) return {"peers.online", lock};
  return {"peers.offline", lock};
}

bool showsVerified(const runtime::RuntimePeer& peer) { return peer.verified && !peer.keyChanged; }

}  // namespace velmorine::workspace
