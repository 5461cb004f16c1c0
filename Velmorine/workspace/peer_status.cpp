#include "Velmorine/workspace/peer_status.h"

namespace velmorine::workspace {

PeerStatus peerStatus(const runtime::RuntimePeer& peer) {
  if (peer.blocked) return {"security.blocked", "hand.raised"};
  if (peer.keyChanged) {
    // A key whose record was lost may be the same as before: it asks to be confirmed.
    return {peer.recordLost ? "peers.keyUnconfirmed" : "peers.keyChanged", "exclamationmark.shield",
            true};
  }
  // Online comes from a session or from announcements; encrypted only from a session.
  const std::string_view lock = peer.safetyCode ? "lock.fill" : "lock.open";
  if (peer.online) return {"peers.online", lock, false, true};
  return {"peers.offline", lock};
}

Verification verificationOf(const runtime::RuntimePeer& peer) {
  if (!peer.verified || peer.keyChanged) return Verification::none;
  return Verification::verified;
}

}  // namespace velmorine::workspace
