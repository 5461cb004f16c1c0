// A peer session's state written from another thread by code that may reach it.
// Expected: writing variable 'closed_' requires holding

#include "Velmorine/network/reminder_route_exchange.h"
#include "tests/Velmorine/runtime/thread_safety/reach.h"

namespace velmorine::network {

void ReminderRouteExchange::offer(const std::shared_ptr<SecurePeerSession>& session) {
  std::thread([session] { session->closed_ = true; }).join();
}

}  // namespace velmorine::network
