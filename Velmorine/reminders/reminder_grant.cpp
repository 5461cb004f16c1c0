/*
 * Checks grants by the header's rules: the route must be a UUID whose printed form equals the
 * text, the bearer exactly kTokenLength characters of A–Z, a–z, 0–9, '_' and '-', and the expiry
 * inside the lifetime window after now.
 */
#include "Velmorine/reminders/reminder_grant.h"

#include "native/protocol/uuid.h"

namespace velmorine::reminders {

namespace {

bool isBearerCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

bool isUuidText(std::string_view text) { return core::Uuid::parse(text).has_value(); }

bool isRouteText(std::string_view text) {
  const auto route = core::Uuid::parse(text);
  // Parsing is not enough; the text must also equal the UUID's printed form.
  return route && route->to_string() == text;
}

bool isValidGrant(const ReminderGrant& grant, double now) {
  if (!isRouteText(grant.route)) return false;
  if (grant.bearer.size() != kTokenLength) return false;
  for (const char c : grant.bearer) {
    if (!isBearerCharacter(c)) return false;
  }
  // Written so that a NaN expiry fails both comparisons.
  return now < grant.expires && grant.expires <= now + kMaximumGrantLifetime;
}

}  // namespace velmorine::reminders
