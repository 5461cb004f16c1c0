#pragma once

// Which session makes way when a newcomer needs its place. Connections cost nothing to open, so
// the places of sessions no handshake has proven yet are shared out by the address they come
// from: the address holding the most gives way first, its oldest handshake. Among equal holdings
// the newcomer's own address gives up its oldest; one that holds nothing else takes the place of
// the oldest handshake of all, so that however many addresses hold one place each a device's
// connection gets in, and a connection that never begins its handshake holds its place no longer
// than its deadline. Handshakes compete only with each other: a connection that proved no key
// never takes the place of a session that did.
// A HELLO waiting for the announcement of a process this device proved before never gives way
// to a newcomer: only that device's key can make one.
//
// Identities cost nothing either, so a session that finished its handshake holds its place by
// standing: an incoming session of a device that is not the user's contact (a stranger's) gives
// way to a device that finished its handshake, and to our own dial to a contact, the stranger
// holding the most places first, then the one longest idle. Our own dials and the sessions of
// the user's contacts never make way. Plain functions over what the session table lists.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Velmorine/network/device_id.h"
#include "native/protocol/uuid.h"

namespace velmorine::runtime {

struct WaitingHandshake {
  core::Uuid id;
  std::string host;      // the address it comes from; empty when unknown
  uint64_t arrival = 0;  // the order sessions came in
  bool kept = false;     // its HELLO waits for a process proven before
};

// An incoming session authenticated as a device that is not the user's contact.
struct StrangerSession {
  core::Uuid id;
  network::DeviceID device;
  double lastHeard = 0;  // uptime of its last frame, or of its arrival
};

// What an incoming connection from `host` finds among `handshakes`.
struct HandshakeRoom {
  bool admitted = false;
  std::optional<core::Uuid> givesWay;  // closed to make its place
};

// At `perAddress` handshakes from `host`, its own oldest gives way (or the newcomer is refused
// when all of them are kept); otherwise, when every handshake place is taken (`full`), one is
// shared out as above.
HandshakeRoom roomForIncoming(std::span<const WaitingHandshake> handshakes, const std::string& host,
                              size_t perAddress, bool full);

// The stranger's session in `strangers` that gives way when every place of a proven session is
// taken; none when there is none.
std::optional<core::Uuid> strangerGivingWay(std::span<const StrangerSession> strangers);

}  // namespace velmorine::runtime
