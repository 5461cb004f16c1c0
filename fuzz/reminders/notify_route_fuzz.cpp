// Hostile NOTIFY_ROUTE headers from a peer: the reader and the grant check must never crash, and
// whatever both accept (at a fixed time) must be built again into a header that reads back to
// the same grant.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>

#include "Velmorine/network/reminder_route_client.h"
#include "Velmorine/reminders/notify_route.h"

using namespace velmorine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr double kNow = 1700000000;
  std::optional<network::ReminderGrant> grant;
  try {
    grant = reminders::parseNotifyRoute(std::span<const uint8_t>(data, size), kNow);
  } catch (const std::exception&) {
    return 0;
  }
  if (size > network::kMaximumNotifyRouteBytes) std::abort();
  const auto built = reminders::makeNotifyRoute(grant, kNow);
  if (built.size() > network::kMaximumNotifyRouteBytes) std::abort();
  if (reminders::parseNotifyRoute(built, kNow) != grant) std::abort();
  return 0;
}
