// The reminder schedule: which grants count, how often one row is reminded, and what goes
// with a contact.

#include "Velmorine/runtime/reminder_schedule.h"

#include <gtest/gtest.h>

namespace velmorine::runtime {
namespace {

TEST(ReminderSchedule, AGrantCountsUntilItExpiresAndReportsOnlyRealChanges) {
  ReminderSchedule schedule;
  EXPECT_TRUE(schedule.setGrant("a", 100));
  EXPECT_FALSE(schedule.setGrant("a", 100)) << "the same expiry again changes nothing";
  EXPECT_TRUE(schedule.setGrant("a", 200));
  EXPECT_TRUE(schedule.setGrant("b", 50));
  EXPECT_TRUE(schedule.hasLiveGrant("a", 199));
  // Expiry is exclusive: a grant set to 200 is live through 199 and not at 200 itself.
  EXPECT_FALSE(schedule.hasLiveGrant("a", 200)) << "expired at its own second";
  EXPECT_FALSE(schedule.hasLiveGrant("unknown", 0));
  // At 60, b's grant (expiry 50) has lapsed while a's (200) still holds, so only a is listed.
  EXPECT_EQ(schedule.contactsWithLiveGrant(60), std::set<std::string>{"a"});
  EXPECT_TRUE(schedule.setGrant("a", std::nullopt));
  EXPECT_FALSE(schedule.setGrant("a", std::nullopt)) << "nothing left to forget";
  // b's grant is still held here; forgetting all grants takes the count from one to zero.
  schedule.forgetGrants();
  EXPECT_EQ(schedule.grantCount(), 0u);
}

TEST(ReminderSchedule, ARowIsRemindedOncePerIntervalAndForgottenWithItsContact) {
  ReminderSchedule schedule;
  const std::string row = "message:contact-a:m1";
  const std::string other = "message:contact-b:m2";
  EXPECT_TRUE(schedule.takeRowReminder(row, 1000, 60));
  // The window opened at 1000 lasts through 1059; 1060 is the first second that takes a reminder
  // again.
  EXPECT_FALSE(schedule.takeRowReminder(row, 1059, 60));
  EXPECT_TRUE(schedule.takeRowReminder(other, 1059, 60)) << "each row keeps its own window";
  EXPECT_TRUE(schedule.takeRowReminder(row, 1060, 60));

  schedule.forgetRowsOf("contact-a");
  EXPECT_TRUE(schedule.takeRowReminder(row, 1061, 60)) << "its window went with the contact";
  EXPECT_FALSE(schedule.takeRowReminder(other, 1061, 60)) << "another contact's stays";
  // A contact whose identifier is part of another's is not the other.
  schedule.forgetRowsOf("contact");
  // The window taken at 1061 still holds at 1062, so nothing of contact-a was forgotten.
  EXPECT_FALSE(schedule.takeRowReminder(row, 1062, 60));
}

TEST(ReminderSchedule, TheDialTurnComesOncePerInterval) {
  ReminderSchedule schedule;
  EXPECT_TRUE(schedule.takeDialTurn(10, 5));
  // A taken turn sets the next dial to the time plus the interval: 10 + 5 = 15.
  EXPECT_EQ(schedule.nextDial(), 15);
  // Times may be fractional; 14.9 is still short of 15.
  EXPECT_FALSE(schedule.takeDialTurn(14.9, 5));
  EXPECT_TRUE(schedule.takeDialTurn(15, 5));
  EXPECT_EQ(schedule.nextDial(), 20);
}

}  // namespace
}  // namespace velmorine::runtime
