/*
 * Answers every ReminderClient operation at once, inside the call, without reaching any service.
 * configure only checks the key's length. The grant operations answer with nothing or false,
 * sending a reminder fails with `unavailable`, and revoking succeeds.
 */
#include "Velmorine/reminders/unconfigured_reminder_client.h"

#include "Velmorine/reminders/reminder_failure.h"

namespace velmorine::reminders {

void UnconfiguredReminderClient::configure(std::vector<uint8_t> localPublicKey, Configured done) {
  // A key of any other length, an empty one included, fails with `invalid`; a key of the right
  // length succeeds even though nothing is stored.
  if (localPublicKey.size() != kIdentityKeyBytes) {
    done(std::make_exception_ptr(ReminderFailure::invalid()));
    return;
  }
  done(nullptr);
}

void UnconfiguredReminderClient::issueGrant(network::AuthenticatedPeer, Issued done) {
  // No grant to issue: an empty answer, but no error.
  done(std::nullopt, nullptr);
}

void UnconfiguredReminderClient::acceptGrant(std::optional<ReminderGrant>,
                                             network::AuthenticatedPeer, Accepted done) {
  done(false, nullptr);
}

void UnconfiguredReminderClient::receivedGrant(std::string, std::vector<uint8_t>, Granted done) {
  done(std::nullopt, nullptr);
}

void UnconfiguredReminderClient::sendReminder(std::string, std::vector<uint8_t>, std::string,
                                              std::string, Done done) {
  // Whatever the event and kind, there is no grant to post it with.
  done(std::make_exception_ptr(ReminderFailure::unavailable()));
}

// Nothing was ever granted, so there is nothing to revoke and the call succeeds.
void UnconfiguredReminderClient::revokeGrants(std::string, Done done) { done(nullptr); }

}  // namespace velmorine::reminders
