#include "Velmorine/reminders/reminder_service_url.h"

#include <gtest/gtest.h>

namespace velmorine::reminders {
namespace {

struct AddressCase {
  const char* text;
  bool accepted;
};

class ReminderServiceAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ReminderServiceAddress, OnlyPlainHttpsAddressesTurnTheServiceOn) {
  EXPECT_EQ(validatedReminderServiceURL(GetParam().text).has_value(), GetParam().accepted)
      << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReminderServiceAddress,
    ::testing::Values(AddressCase{"https://reminders.example/base/", true},
                      AddressCase{"https://reminders.example/base", true},
                      AddressCase{"https://reminders.example/", true},
                      AddressCase{"https://reminders.example", true},
                      AddressCase{"https://reminders.example/v_1/a-b/C9", true},
                      AddressCase{"https://[2001:db8::1]/base", true},
                      AddressCase{"http://reminders.example/base/", false},
                      AddressCase{"HTTPS://reminders.example/base/", false},
                      AddressCase{"Https://reminders.example/base/", false},
                      AddressCase{"https://user@reminders.example/base/", false},
                      AddressCase{"https://user:secret@reminders.example/base/", false},
                      AddressCase{"https://@reminders.example/base/", false},
                      AddressCase{"https://reminders.example:443/base/", false},
                      AddressCase{"https://reminders.example:/base/", false},
                      AddressCase{"https://[2001:db8::1]:8443/base", false},
                      AddressCase{"https://reminders.example/ba.se/", false},
                      AddressCase{"https://reminders.example/a/../base", false},
                      AddressCase{"https://reminders.example/ba se/", false},
                      AddressCase{"https://reminders.example/ba%20se/", false},
                      AddressCase{"https://reminders.example//base", false},
                      AddressCase{"https://reminders.example/base//", false},
                      AddressCase{"https://reminders.example/base/?x=1", false},
                      AddressCase{"https://reminders.example/base/?", false},
                      AddressCase{"https://reminders.example/base/#top", false},
                      AddressCase{"https://reminders.example/base/#", false},
                      AddressCase{"https:///base", false},
                      AddressCase{"https:reminders.example/base", false},
                      AddressCase{" https://reminders.example/base", false},
                      AddressCase{"reminders.example/base", false}, AddressCase{"", false}));

struct JoinCase {
  const char* base;
  const char* path;
  const char* url;
};

class ReminderServicePaths : public ::testing::TestWithParam<JoinCase> {};

TEST_P(ReminderServicePaths, PathGoesUnderTheBaseAsOneComponent) {
  const auto base = validatedReminderServiceURL(GetParam().base);
  ASSERT_TRUE(base) << GetParam().base;
  EXPECT_EQ(base->join(GetParam().path), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReminderServicePaths,
    ::testing::Values(
        JoinCase{"https://r.example/base", "v1/devices", "https://r.example/base/v1/devices"},
        JoinCase{"https://r.example/base/", "v1/devices", "https://r.example/base/v1/devices"},
        JoinCase{"https://r.example", "v1/devices", "https://r.example/v1/devices"},
        JoinCase{"https://r.example/", "v1/devices", "https://r.example/v1/devices"},
        JoinCase{"https://r.example/a/b", "v1/devices/x/grants/y",
                 "https://r.example/a/b/v1/devices/x/grants/y"}));

TEST(ReminderServiceAddressInBundle, ReadOnlyFromTextOfTheInfoKey) {
  EXPECT_EQ(reminderServiceBaseURL(platform::Bundle(nlohmann::json::object())), std::nullopt);
  EXPECT_EQ(
      reminderServiceBaseURL(platform::Bundle(nlohmann::json{{kReminderServiceURLInfoKey, 7}})),
      std::nullopt);
  EXPECT_EQ(
      reminderServiceBaseURL(platform::Bundle(nlohmann::json{{kReminderServiceURLInfoKey, ""}})),
      std::nullopt);
  const auto url = reminderServiceBaseURL(
      platform::Bundle(nlohmann::json{{kReminderServiceURLInfoKey, "https://r.example/base/"}}));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->origin(), "https://r.example");
  EXPECT_EQ(url->path(), "/base");
}

TEST(ReminderServiceAddressForTests, ExplicitPortIsKeptOutsideTheShippedRules) {
  const auto url = ReminderServiceURL::parse("https://127.0.0.1:4433/base");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->join("v1/devices"), "https://127.0.0.1:4433/base/v1/devices");
  EXPECT_EQ(ReminderServiceURL::parse("http://127.0.0.1:4433/base"), std::nullopt);
  EXPECT_EQ(ReminderServiceURL::parse("https://127.0.0.1:4433/base?x"), std::nullopt);
}

}  // namespace
}  // namespace velmorine::reminders
