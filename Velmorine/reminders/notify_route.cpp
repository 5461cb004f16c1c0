/*
 * Applies the grant validity rule around the network layer's NOTIFY_ROUTE encoding: a grant not
 * valid at `now` is refused before encoding and again after decoding, while a null grant skips the
 * check.
 */
#include "Velmorine/reminders/notify_route.h"

#include <stdexcept>

#include "Velmorine/reminders/reminder_failure.h"

namespace velmorine::reminders {

std::vector<uint8_t> makeNotifyRoute(const std::optional<ReminderGrant>& grant, double now) {
  if (grant && !isValidGrant(*grant, now)) throw ReminderFailure::invalid();
  return network::encodeNotifyRoute(grant);
}

std::optional<ReminderGrant> parseNotifyRoute(std::span<const uint8_t> header, double now) {
  std::optional<ReminderGrant> grant;
  try {
    grant = network::decodeNotifyRoute(header);
  } catch (const std::invalid_argument&) {
    // Only invalid_argument becomes ReminderFailure; the JSON reader's errors pass through
    // unchanged.
    throw ReminderFailure::invalid();
  }
  if (grant && !isValidGrant(*grant, now)) throw ReminderFailure::invalid();
  return grant;
}

}  // namespace velmorine::reminders
