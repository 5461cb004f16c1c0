/*
 * Keeps three independent timers in wall seconds: each contact's grant expiry, each outbox row's
 * next allowed reminder, and one next dial time. Grant queries compare the expiry strictly against
 * the given time. The take methods test and advance their timer in one call, so a caller that gets
 * true has already used its turn.
 */
#include "Velmorine/runtime/reminder_schedule.h"

#include <algorithm>

namespace velmorine::runtime {

bool ReminderSchedule::setGrant(const std::string& contact, std::optional<double> expires) {
  // With no expiry the grant is dropped, and the result is true only when one was held.
  if (!expires) return grantExpiry_.erase(contact) > 0;
  const auto [entry, added] = grantExpiry_.try_emplace(contact, *expires);
  // A new contact or a different expiry counts as a change; setting 100 over a held 100 returns
  // false.
  const bool changed = added || entry->second != *expires;
  entry->second = *expires;
  return changed;
}

std::optional<double> ReminderSchedule::grantExpiry(const std::string& contact) const {
  const auto found = grantExpiry_.find(contact);
  if (found == grantExpiry_.end()) return std::nullopt;
  return found->second;
}

bool ReminderSchedule::hasLiveGrant(const std::string& contact, double wall) const {
  const auto expiry = grantExpiry(contact);
  // An expiry equal to `wall` already counts as lapsed.
  return expiry && *expiry > wall;
}

std::set<std::string> ReminderSchedule::contactsWithLiveGrant(double wall) const {
  std::set<std::string> live;
  for (const auto& [contact, expiry] : grantExpiry_) {
    if (expiry > wall) live.insert(contact);
  }
  return live;
}

// The first call for a row always succeeds; with interval 60 at wall 10 the next is 70, so wall 69
// returns false and wall 70 returns true and moves it to 130.
bool ReminderSchedule::takeRowReminder(const std::string& rowKey, double wall, double interval) {
  if (const auto next = nextRowReminder_.find(rowKey);
      next != nextRowReminder_.end() && wall < next->second) {
    return false;
  }
  nextRowReminder_[rowKey] = wall + interval;
  return true;
}

void ReminderSchedule::forgetRowsOf(const std::string& loweredContact) {
  // A row's history key is kind, ":", contact, ":", identifier.
  const std::string marker = ":" + loweredContact + ":";
  // The match is by substring, case-sensitive, so "ab" removes "chat:ab:x" but not "chat:abc:x";
  // keys written in another case survive.
  std::erase_if(nextRowReminder_,
                [&](const auto& entry) { return entry.first.find(marker) != std::string::npos; });
}

bool ReminderSchedule::takeDialTurn(double now, double interval) {
  // nextDial_ starts at 0, so the first call at any non-negative time is due.
  if (now < nextDial_) return false;
  nextDial_ = now + interval;
  return true;
}

}  // namespace velmorine::runtime
