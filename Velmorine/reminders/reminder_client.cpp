/*
 * Implements the client's final NOTIFY_ROUTE methods by judging grants at the overridable now()
 * and turning each ReminderFailure into std::invalid_argument, the exception sessions read as a
 * refused route; also gives the reminder-kind check and the wall clock.
 */
#include "Velmorine/reminders/reminder_client.h"

#include <chrono>
#include <stdexcept>

#include "Velmorine/reminders/notify_route.h"
#include "Velmorine/reminders/reminder_failure.h"

namespace velmorine::reminders {

bool isReminderKind(std::string_view kind) {
  return kind == kReminderKindMessage || kind == kReminderKindFile;
}

// The sessions know a refused NOTIFY_ROUTE by the route client's std::invalid_argument.
std::vector<uint8_t> ReminderClient::makeNotifyRoute(
    const std::optional<ReminderGrant>& grant) const {
  try {
    return reminders::makeNotifyRoute(grant, now());
  } catch (const ReminderFailure& refused) {
    // Keeps the refusal's message text for whoever reports it.
    throw std::invalid_argument(refused.what());
  }
}

std::optional<ReminderGrant> ReminderClient::parseNotifyRoute(
    std::span<const uint8_t> header) const {
  try {
    return reminders::parseNotifyRoute(header, now());
  } catch (const ReminderFailure& refused) {
    throw std::invalid_argument(refused.what());
  }
}

double ReminderClient::systemWallClock() {
  // Fractional seconds, so sub-second grant boundaries are not rounded away.
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace velmorine::reminders
