#pragma once

// Which incoming session still in its handshake makes way when a newcomer needs its place.
// Connections cost nothing to open, so the places of sessions no handshake has proven yet are
// shared out by the address they come from: the address holding the most gives way first, its
// oldest handshake, and a newcomer never takes the place of an address that would then hold
// fewer than its own. However fast one address or many connect, an address holding fewer than
// the rest keeps what it holds, a device's HELLO waiting for its announcement among them. A
// HELLO waiting for the announcement of a process this device proved before never gives way to
// a newcomer: only that device's key can make one. Our own dials and authenticated sessions are
// not listed here; they never make way. Plain functions over what the session table lists.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "native/protocol/uuid.h"

namespace velmorine::runtime {

struct WaitingHandshake {
  core::Uuid id;
  std::string host;      // the address it comes from; empty when unknown
  uint64_t arrival = 0;  // the order sessions came in
  bool kept = false;     // its HELLO waits for a process proven before
};

// What an incoming connection from `host` finds among `handshakes`.
struct HandshakeRoom {
  bool admitted = false;
  std::optional<core::Uuid> givesWay;  // closed to make its place
};

// At `perAddress` handshakes from `host`, its own oldest gives way (or the newcomer is refused
// when all of them are kept); otherwise, when every place is taken (`full`), one is shared out
// as above.
HandshakeRoom roomForIncoming(std::span<const WaitingHandshake> handshakes, const std::string& host,
                              size_t perAddress, bool full);

// Our own dial at full places: the handshake that gives way, from the address holding the
// most; none when every handshake is kept.
std::optional<core::Uuid> roomForDial(std::span<const WaitingHandshake> handshakes);

}  // namespace velmorine::runtime
