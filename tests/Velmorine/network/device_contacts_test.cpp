// Which of a device's contacts a key it presents is filed under: every contact keeps its own key,
// whatever earlier versions wrote beside it.

#include "Velmorine/network/device_contacts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::network {
namespace {

constexpr const char* kContactDevice = "6f1c2a4e-93b5-4d7e-8a21-3c4b5d6e7f80";

// One record of the device: under its own identifier, or separate as the key `keptAs` made it;
// holding `key`, and marked retired as earlier versions did or not.
struct RecordCase {
  bool separate;
  uint8_t keptAs;
  uint8_t key;
  bool marked;
};

struct KeyCase {
  const char* name;
  std::vector<RecordCase> records;
  uint8_t presented;
  // Where the key is filed: the device's own contact (0) or the separate one `keptAs` made.
  uint8_t filedUnder;
};

std::string separateOf(uint8_t keptAs) {
  return *VEProtocol::separateContactWithClaimedID(kContactDevice, store::Bytes(32, keptAs));
}

class DeviceContactsRule : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DeviceContactsRule, FilesAKeyUnderTheContactThatPinnedIt) {
  const auto& c = GetParam();
  std::map<std::string, store::TrustRecord> trust;
  for (const auto& made : c.records) {
    store::TrustRecord record{*core::Uuid::parse(kContactDevice), store::Bytes(32, made.key), false,
                              false};
    if (made.marked) record.retired = store::Date{700000000};
    trust[made.separate ? separateOf(made.keptAs) : std::string(kContactDevice)] = record;
  }
  EXPECT_EQ(
      contactOfKey(trust, store::TrustIndex(trust), kContactDevice, store::Bytes(32, c.presented)),
      c.filedUnder == 0 ? std::string(kContactDevice) : separateOf(c.filedUnder));
}

INSTANTIATE_TEST_SUITE_P(
    Records, DeviceContactsRule,
    ::testing::Values(
        KeyCase{"NoRecords", {}, 1, 0}, KeyCase{"OwnKey", {{false, 0, 1, false}}, 1, 0},
        KeyCase{"OtherKeyIsTheOwnContactsChange", {{false, 0, 1, false}}, 2, 0},
        KeyCase{"KeptSeparately", {{false, 0, 1, false}, {true, 2, 2, false}}, 2, 2},
        // The contact of the earlier key keeps it: the device (or whoever holds it) goes on
        // under that contact, not as a change of the separate one.
        KeyCase{"EarlierKeyStaysItsContacts", {{false, 0, 1, false}, {true, 2, 2, false}}, 1, 0},
        // Earlier versions marked that contact retired; the mark decides nothing.
        KeyCase{"MarkedRetired", {{false, 0, 1, true}, {true, 2, 2, false}}, 1, 0},
        KeyCase{"NeitherKey", {{false, 0, 1, true}, {true, 2, 2, false}}, 3, 0},
        // Earlier versions could give a separate contact a later key.
        KeyCase{"SeparateGivenALaterKey", {{false, 0, 1, true}, {true, 2, 3, false}}, 3, 2},
        KeyCase{"KeptSeparatelyTwice",
                {{false, 0, 1, false}, {true, 2, 2, false}, {true, 4, 4, false}},
                4,
                4}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::network
