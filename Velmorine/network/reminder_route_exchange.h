#pragma once

// The reminder client's half of handing reminder grants across an authenticated control
// session: the grant of this device to offer the peer, as the NOTIFY_ROUTE JSON, and the filing
// of a grant the peer sent. It knows no session: the session calls it on its queue and gets the
// answer through its callback, which the client may call later and on another thread; the
// session returns to its queue and checks that it is still there, still open and, for an
// offer, still with the same peer before it acts. A failure of the reminder client ends the
// step without an answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Velmorine/network/authenticated_peer.h"
#include "Velmorine/network/reminder_route_client.h"

namespace velmorine::network {

class ReminderRouteExchange {
 public:
  // The NOTIFY_ROUTE JSON of the grant issued for the peer.
  using Offered = std::function<void(std::vector<uint8_t> json)>;
  // Whether the client took the peer's grant.
  using Accepted = std::function<void(bool taken)>;

  // After the session became ready, with reminder routes negotiated.
  static void offer(const std::shared_ptr<ReminderRouteClient>& client,
                    std::vector<uint8_t> localKey, AuthenticatedPeer peer, Offered offered);
  // For a NOTIFY_ROUTE frame that passed the session's checks.
  static void accept(const std::shared_ptr<ReminderRouteClient>& client,
                     std::vector<uint8_t> localKey, AuthenticatedPeer peer,
                     std::optional<ReminderGrant> grant, Accepted accepted);
};

}  // namespace velmorine::network
