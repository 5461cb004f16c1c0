// Which of a device's contacts are retired and which one it goes on under, from its records as
// this version writes them and as earlier ones did, which did not say so.

#include "Velmorine/network/device_contacts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::network {
namespace {

constexpr const char* kContactDevice = "6f1c2a4e-93b5-4d7e-8a21-3c4b5d6e7f80";

// One record of the device: under its own identifier, or separate with the key it was kept with.
struct RecordCase {
  bool separate;
  uint8_t key;
  bool marked;
};

struct ContactsCase {
  const char* name;
  std::vector<RecordCase> records;
  std::vector<bool> retired;
  std::optional<size_t> current;
};

class DeviceContactsRule : public ::testing::TestWithParam<ContactsCase> {};

TEST_P(DeviceContactsRule, SaysWhichAreRetiredAndWhichOneTheDeviceGoesOnUnder) {
  const auto& c = GetParam();
  const auto device = *core::Uuid::parse(kContactDevice);
  std::vector<std::string> contacts;
  std::vector<store::TrustRecord> records(c.records.size());
  for (size_t index = 0; index < c.records.size(); ++index) {
    const auto& made = c.records[index];
    const store::Bytes key(32, made.key);
    contacts.push_back(made.separate
                           ? *VEProtocol::separateContactWithClaimedID(kContactDevice, key)
                           : std::string(kContactDevice));
    records[index].claimedID = device;
    records[index].publicKey = key;
    if (made.marked) records[index].retired = store::Date{700000000};
  }
  std::vector<DeviceRecord> entries;
  for (size_t index = 0; index < records.size(); ++index) {
    entries.push_back({&contacts[index], &records[index]});
  }
  const auto found = deviceContacts(entries);
  EXPECT_EQ(found.retired, c.retired);
  EXPECT_EQ(found.current, c.current);
}

INSTANTIATE_TEST_SUITE_P(
    Records, DeviceContactsRule,
    ::testing::Values(
        ContactsCase{"OneRecord", {{false, 1, false}}, {false}, 0},
        ContactsCase{"KeptSeparately", {{false, 1, true}, {true, 2, false}}, {true, false}, 1},
        ContactsCase{"KeptSeparatelyTwice",
                     {{false, 1, true}, {true, 2, true}, {true, 3, false}},
                     {true, true, false},
                     2},
        // Written before records said which were retired: the device went on under the
        // separate contact, as the window showed it.
        ContactsCase{"EarlierDocument", {{false, 1, false}, {true, 2, false}}, {true, false}, 1},
        // Once a record says so, the records say it alone.
        ContactsCase{"MarkedSeparateOnly", {{false, 1, false}, {true, 2, true}}, {false, true}, 0},
        ContactsCase{"EveryRecordRetired", {{false, 1, true}}, {true}, std::nullopt},
        ContactsCase{"NoRecords", {}, {}, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::network
