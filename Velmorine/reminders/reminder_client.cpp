#include "Velmorine/reminders/reminder_client.h"

#include <chrono>

#include "Velmorine/reminders/notify_route.h"

namespace velmorine::reminders {

bool isReminderKind(std::string_view kind) {
  return kind == kReminderKindMessage || kind == kReminderKindFile;
}

std::vector<uint8_t> ReminderClient::makeNotifyRoute(
    const std::optional<ReminderGrant>& grant) const {
  return reminders::makeNotifyRoute(grant, now());
}

std::optional<ReminderGrant> ReminderClient::parseNotifyRoute(
    std::span<const uint8_t> header) const {
  return reminders::parseNotifyRoute(header, now());
}

double ReminderClient::systemWallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace velmorine::reminders
