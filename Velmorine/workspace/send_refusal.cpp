/*
 * Tests the peer's standing in a fixed order and returns the key of the first refusal that
 * applies, so a blocked peer reports blocked even when its key has also changed.
 */
#include "Velmorine/workspace/send_refusal.h"

namespace velmorine::workspace {

std::optional<SendRefusal> sendRefusalFor(const runtime::RuntimePeer& peer,
                                          const runtime::RuntimeSnapshot& snapshot,
                                          bool decisionPutOff) {
  if (peer.blocked) return SendRefusal{"send.blocked"};
  if (peer.keyChanged && decisionPutOff) {
    return SendRefusal{peer.recordLost ? "send.keyUnconfirmedCancelled"
                                       : "send.keyChangedCancelled"};
  }
  if (peer.keyChanged) {
    return SendRefusal{peer.recordLost ? "send.keyUnconfirmed" : "send.keyChanged"};
  }
  const bool queueable = snapshot.outboxPeers.contains(peer.id());
  // A device is online only through networking; one that is not waits for it.
  if (!peer.online && !snapshot.enabled) return SendRefusal{"send.networkPaused"};
  // A historical peer is out of reach even while online; only an outbox entry for its id lets it,
  // or an offline peer, through.
  if ((!peer.online || peer.historical) && !queueable) return SendRefusal{"send.offline"};
  return std::nullopt;
}

}  // namespace velmorine::workspace
