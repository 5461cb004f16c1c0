#pragma once

// The status of a peer as its row, the conversation header and the security pane say it: one
// rule for all three.

#include <string_view>

#include "Velmorine/runtime/runtime_snapshot.h"

namespace velmorine::workspace {

struct PeerStatus {
  std::string_view key;     // the text
  std::string_view symbol;  // beside the text in the security pane
  // The user has a decision to make: the symbol shows wherever the status does.
  bool warning = false;
  // It says "peers.online": what each view offers for a peer that is there (a connection to
  // ask for) follows this, never the row's `online` read apart.
  bool online = false;
};

// The first that applies: blocked ("security.blocked"); a changed key the user has not settled
// ("peers.keyChanged", a warning: it comes before online, since the device's handshakes end
// until the user decides); "peers.online"; "peers.offline".
PeerStatus peerStatus(const runtime::RuntimePeer& peer);
inline std::string_view peerStatusKey(const runtime::RuntimePeer& peer) {
  return peerStatus(peer).key;
}

// What the user's verification says of the peer. The user verified the key its contact holds:
// while the device presents another one, the mark would vouch for a key nobody compared.
enum class Verification { none, verified };
Verification verificationOf(const runtime::RuntimePeer& peer);
// Whether the peer shows the verified mark beside its name.
inline bool showsVerified(const runtime::RuntimePeer& peer) {
  return verificationOf(peer) == Verification::verified;
}

}  // namespace velmorine::workspace
