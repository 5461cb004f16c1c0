/*
 * Tests that a TrustIndex, refreshed from a LocalStore, lists for each device the contacts whose
 * trust records claim it, with each key's fingerprint, in contact order, and the set of contacts
 * that are not blocked. The tests check that it follows single writes, whole-document updates and
 * a switch to another store. They also check that, after each kind of change, the index kept
 * across refreshes equals one built fresh from the same store.
 */
#include "Velmorine/runtime/trust_index.h"

#include <gtest/gtest.h>

#include <functional>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::runtime {
namespace {

const std::string kDevice = "4d1c0000-0000-4000-8000-000000000001";
const std::string kOther = "4d1c0000-0000-4000-8000-000000000002";
// The device's own contact and a separate contact made for it after a key change; the
// separate one sorts first.
const std::string kSeparate = "0a000000-0000-4000-8000-000000000009";

// Each fill value gives a different 32-byte key, so the fingerprints tell apart which record a
// claim came from.
std::vector<uint8_t> filledKey(uint8_t fill) { return std::vector<uint8_t>(32, fill); }

// The record names the device it claims; the contact it is filed under is the map key the caller
// picks, which may differ from `device`.
store::TrustRecord recordOf(const std::string& device, uint8_t fill, bool blocked = false) {
  return store::TrustRecord{*core::Uuid::parse(device), filledKey(fill), false, blocked};
}

class TrustIndexTest : public ::testing::Test {
 protected:
  velmorine::testing::TemporaryFolder folder;
  store::LocalStore store{folder.path()};
  TrustIndex index;
};

// kSeparate sorts before kDevice, so it comes first among kDevice's claims; kOther is blocked, so
// it is left out of unblockedContacts.
TEST_F(TrustIndexTest, ClaimsOfADeviceComeInContactOrderWithTheirKeysFingerprints) {
  store.update([](store::StoreDocument& document) {
    document.trust[kDevice] = recordOf(kDevice, 1);
    document.trust[kSeparate] = recordOf(kDevice, 2);
    document.trust[kOther] = recordOf(kOther, 3, true);
  });
  index.refresh(store);
  const auto& claims = index.claimsOf(kDevice);
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0].contact, kSeparate);
  EXPECT_EQ(claims[0].fingerprint, VEProtocol::fingerprint(filledKey(2)));
  EXPECT_EQ(claims[1].contact, kDevice);
  EXPECT_EQ(claims[1].fingerprint, VEProtocol::fingerprint(filledKey(1)));
  EXPECT_TRUE(index.claimsOf(kSeparate).empty());  // a contact is not a claimed device
  EXPECT_EQ(index.unblockedContacts(), (std::set<std::string>{kSeparate, kDevice}));
}

TEST_F(TrustIndexTest, FollowsEveryWriteOfTheStoreAndAnotherStoreOfTheSameDocument) {
  index.refresh(store);
  EXPECT_TRUE(index.claimsOf(kDevice).empty());

  store.update(
      [](store::StoreDocument& document) { document.trust[kDevice] = recordOf(kDevice, 1); });
  index.refresh(store);
  EXPECT_EQ(index.claimsOf(kDevice).size(), 1u);
  EXPECT_EQ(index.unblockedContacts(), std::set<std::string>{kDevice});

  store.update([](store::StoreDocument& document) { document.trust[kDevice].blocked = true; });
  index.refresh(store);
  EXPECT_TRUE(index.unblockedContacts().empty());

  // The same document read by another store (after this one is gone) is another revision.
  velmorine::testing::TemporaryFolder otherFolder;
  store::LocalStore other(otherFolder.path());
  other.update(
      [](store::StoreDocument& document) { document.trust[kOther] = recordOf(kOther, 4); });
  // The index held kDevice's record from the first store; after refreshing from `other` it must
  // drop that record, not apply `other`'s changes on top of it.
  index.refresh(other);
  EXPECT_TRUE(index.claimsOf(kDevice).empty());
  EXPECT_EQ(index.claimsOf(kOther).size(), 1u);
}

// The index follows each write by the records it changed; after every kind of change it holds
// what an index made anew from the document holds.
TEST_F(TrustIndexTest, KeptIndexIsTheRebuiltIndexAfterEveryKindOfChange) {
  // One record pinned under `contact`, written through the journal rather than as a whole-document
  // update.
  const auto pin = [](const std::string& contact, const std::string& device, uint8_t fill) {
    store::TrustChange change;
    change.records.emplace(contact, recordOf(device, fill));
    return change;
  };
  // A second spelling of kDevice's identifier, filed as a contact separate from kDevice.
  const std::string upper = store::identifierText(*core::Uuid::parse(kDevice));
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"a pin", [&] { store.journal(pin(kDevice, kDevice, 1)); }},
      {"a separate contact of the same device", [&] { store.journal(pin(kSeparate, kDevice, 2)); }},
      {"the upper-case spelling", [&] { store.journal(pin(upper, kDevice, 3)); }},
      {"a pin taking another's place",
       [&] {
         // One journal entry both adds kOther's record and forgets kSeparate's, so the index must
         // apply both parts of a single change.
         auto change = pin(kOther, kOther, 4);
         change.forgotten.push_back(kSeparate);
         store.journal(change);
       }},
      {"a replaced key, whole",
       [&] {
         store.update([](auto& document) { document.trust[kDevice] = recordOf(kDevice, 5); });
       }},
      {"a block, whole",
       [&] { store.update([](auto& document) { document.trust[kOther].blocked = true; }); }},
      {"a record filed under another device", [&] { store.journal(pin(kSeparate, kOther, 6)); }},
      {"a forgotten record",
       [&] {
         store::TrustChange change;
         change.forgotten.push_back(upper);
         store.journal(change);
       }},
      {"a sighting, which changes nothing", [&] { store.noteSeen(kDevice, store::Date{9}); }},
  };
  // Each step is compared against a fresh TrustIndex on every device, so a claim left over from an
  // earlier step fails the step that should have removed it.
  for (const auto& step : steps) {
    step.change();
    index.refresh(store);
    TrustIndex rebuilt;
    rebuilt.refresh(store);
    for (const auto& device : {kDevice, kOther, kSeparate}) {
      const auto& kept = index.claimsOf(device);
      const auto& derived = rebuilt.claimsOf(device);
      ASSERT_EQ(kept.size(), derived.size()) << step.name << " " << device;
      for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].contact, derived[i].contact) << step.name;
        EXPECT_EQ(kept[i].fingerprint, derived[i].fingerprint) << step.name;
      }
    }
    EXPECT_EQ(index.unblockedContacts(), rebuilt.unblockedContacts()) << step.name;
  }
  // By the end, kOther is claimed by its own record and by kSeparate, which was forgotten in step
  // four and filed again under kOther in step seven.
  EXPECT_EQ(index.claimsOf(kOther).size(), 2u);
}

}  // namespace
}  // namespace velmorine::runtime
