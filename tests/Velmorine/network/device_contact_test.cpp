// A device and one of its contacts as values: the device's identifier is the same in any case,
// and whether a contact is the device's own is one rule, whatever case either identifier was
// given in (a record an earlier writer kept, a window's call, the wire).

#include "Velmorine/network/device_contact.h"

#include <gtest/gtest.h>

#include <string>

#include "Velmorine/network/device_contact_fields.h"

namespace velmorine::network {
namespace {

constexpr const char* kDeviceInLower = "4d1c0000-0000-4000-8000-00000000abcd";
constexpr const char* kDeviceInUpper = "4D1C0000-0000-4000-8000-00000000ABCD";
constexpr const char* kAnotherContact = "0a000000-0000-4000-8000-000000000009";

struct ContactCase {
  const char* name;
  const char* device;
  const char* contact;
  bool keptApart;
  const char* id;  // the contact's identifier as it is kept
};

class DeviceContactRule : public ::testing::TestWithParam<ContactCase> {};

TEST_P(DeviceContactRule, SaysOnceWhetherAContactIsTheDevicesOwn) {
  const auto& c = GetParam();
  const DeviceContact contact(DeviceID(c.device), c.contact);
  EXPECT_EQ(contact.device().text(), kDeviceInLower);
  EXPECT_EQ(contact.keptApart(), c.keptApart);
  EXPECT_EQ(contact.id(), c.id);
  EXPECT_EQ(contact == DeviceContact::ownOf(DeviceID(kDeviceInLower)), !c.keptApart);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceContactRule,
    ::testing::Values(
        ContactCase{"NoContact", kDeviceInLower, "", false, kDeviceInLower},
        ContactCase{"NoContactOfAnUpperCaseDevice", kDeviceInUpper, "", false, kDeviceInLower},
        ContactCase{"ItsOwnIdentifier", kDeviceInLower, kDeviceInLower, false, kDeviceInLower},
        ContactCase{"ItsOwnIdentifierInUpperCase", kDeviceInLower, kDeviceInUpper, false,
                    kDeviceInUpper},
        ContactCase{"AnUpperCaseDeviceAndItsOwn", kDeviceInUpper, kDeviceInLower, false,
                    kDeviceInLower},
        ContactCase{"AContactKeptApart", kDeviceInUpper, kAnotherContact, true, kAnotherContact}),
    [](const ::testing::TestParamInfo<ContactCase>& row) { return std::string(row.param.name); });

TEST(DeviceContactOrder, ADevicesContactsSortTogetherItsOwnFirst) {
  const DeviceContact own = DeviceContact::ownOf(DeviceID(kDeviceInUpper));
  const DeviceContact apart(DeviceID(kDeviceInLower), kAnotherContact);
  const DeviceContact otherDevice = DeviceContact::ownOf(DeviceID("ff000000-0000-4000-8000-0"));
  EXPECT_LT(own, apart);
  EXPECT_LT(apart, otherDevice);
  EXPECT_NE(own, apart);
}

struct StoredContact {
  DeviceContact contact;
};

// A record an earlier version wrote in upper case opens as the same contact, and is written back
// as it was read.
TEST(DeviceContactField, ARecordInAnotherCaseReadsAsTheSameContact) {
  const auto field = deviceContactField(&StoredContact::contact);
  const store::Json written = {{"peerID", kDeviceInUpper}, {"contactID", kDeviceInUpper}};
  StoredContact read;
  field.read(store::FieldReader(written, "record"), read);
  EXPECT_EQ(read.contact, DeviceContact::ownOf(DeviceID(kDeviceInLower)));
  EXPECT_FALSE(read.contact.keptApart());

  store::OrderedJson again;
  field.write(again, read);
  EXPECT_EQ(again["contactID"], kDeviceInUpper)
      << "the contact's identifier is kept as it was given";
}

}  // namespace
}  // namespace velmorine::network
