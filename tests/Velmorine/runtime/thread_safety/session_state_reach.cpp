// A peer session's own code writing its state from a thread it started.
// Expected: writing variable 'closed_' requires holding

#include "Velmorine/network/secure_peer_session.h"
#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::network {

void SecurePeerSession::retryHello() {
  std::thread([this] { closed_ = true; }).join();
}

}  // namespace velmorine::network
