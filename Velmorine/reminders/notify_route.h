#pragma once

// The NOTIFY_ROUTE message with which a device hands a peer its grant, or withdraws it: its form
// (network::encodeNotifyRoute and decodeNotifyRoute) plus the rule that only a grant valid at
// the time crosses in either direction.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Velmorine/reminders/reminder_grant.h"

namespace velmorine::reminders {

// The JSON for the grant (none: a null grant). A grant not valid at `now` (seconds since 1970)
// fails with ReminderFailure `invalid`.
std::vector<uint8_t> makeNotifyRoute(const std::optional<ReminderGrant>& grant, double now);

// The grant of a received header (none: a null grant). A header that is not JSON throws the
// JSON reader's error; any other departure from the form, and a grant not valid at `now`, fail
// with ReminderFailure `invalid`.
std::optional<ReminderGrant> parseNotifyRoute(std::span<const uint8_t> header, double now);

}  // namespace velmorine::reminders
