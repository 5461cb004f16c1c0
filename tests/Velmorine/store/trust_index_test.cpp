/*
 * Tests the trust index a LocalStore keeps beside its document: for each claimed device, the
 * contacts whose records claim it, in contact order and with their keys' fingerprints, and the
 * sets of unblocked and of verified contacts. Records reach the store through whole writes
 * (update), single journal changes (journal) and sightings (noteSeen). After each write the index
 * is read back through the store and checked against fixed expectations or against a TrustIndex
 * built afresh from store.document().trust. A store reopened on the same folder must rebuild the
 * index from the document and the journal together.
 */
#include "Velmorine/store/trust_index.h"

#include <gtest/gtest.h>

#include <functional>

#include "Velmorine/store/local_store.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::store {
namespace {

// Each identifier serves both as a contact key and as a claimed device.
const std::string kDevice = "4d1c0000-0000-4000-8000-000000000001";
const std::string kOther = "4d1c0000-0000-4000-8000-000000000002";
// The device's own contact and a separate contact made for it after a key change; the
// separate one sorts first.
const std::string kSeparate = "0a000000-0000-4000-8000-000000000009";

// A 32-byte key of one repeated byte, so each fill value gives a distinct key and fingerprint.
std::vector<uint8_t> filledKey(uint8_t fill) { return std::vector<uint8_t>(32, fill); }

// The claimed device is set apart from the contact key the caller files the record under, so
// several contacts can claim one device. The record starts out not manually verified.
TrustRecord recordOf(const std::string& device, uint8_t fill, bool blocked = false) {
  return TrustRecord{*core::Uuid::parse(device), filledKey(fill), false, blocked};
}

core::Uuid device(const std::string& text) { return *core::Uuid::parse(text); }

// Each test gets a fresh folder and a store on it. The folder is declared first, so it is built
// before the store and destroyed after it.
class TrustIndexTest : public ::testing::Test {
 protected:
  // A reference into the store, so each call sees the index as it stands after the latest write.
  const TrustIndex& index() const { return store.trustIndex(); }

  velmorine::testing::TemporaryFolder folder;
  LocalStore store{folder.path()};
};

// kSeparate sorts before kDevice by its text, so it comes first among kDevice's claims. kOther is
// left out of the unblocked set because it is blocked, yet it still counts as verified.
TEST_F(TrustIndexTest, ClaimsOfADeviceComeInContactOrderWithTheirKeysFingerprints) {
  store.update([](StoreDocument& document) {
    document.trust[kDevice] = recordOf(kDevice, 1);
    document.trust[kSeparate] = recordOf(kDevice, 2);
    document.trust[kOther] = recordOf(kOther, 3, true);
    document.trust[kOther].manuallyVerified = true;
  });
  const auto& claims = index().claimsOf(device(kDevice));
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0].contact, kSeparate);
  EXPECT_EQ(claims[0].fingerprint, VEProtocol::fingerprint(filledKey(2)));
  EXPECT_EQ(claims[1].contact, kDevice);
  EXPECT_EQ(claims[1].fingerprint, VEProtocol::fingerprint(filledKey(1)));
  // kSeparate is a key in the trust map, but no record claims it as a device.
  EXPECT_TRUE(index().claimsOf(device(kSeparate)).empty());  // a contact is not a claimed device
  EXPECT_EQ(index().unblockedContacts(), (std::set<std::string>{kSeparate, kDevice}));
  EXPECT_EQ(index().verifiedContacts(), std::set<std::string>{kOther});
}

TEST_F(TrustIndexTest, FollowsEveryWriteOfTheStore) {
  EXPECT_TRUE(index().claimsOf(device(kDevice)).empty());

  store.update([](StoreDocument& document) { document.trust[kDevice] = recordOf(kDevice, 1); });
  EXPECT_EQ(index().claimsOf(device(kDevice)).size(), 1u);
  EXPECT_EQ(index().unblockedContacts(), std::set<std::string>{kDevice});

  // Blocking through a whole write must drop the contact from the unblocked set.
  store.update([](StoreDocument& document) { document.trust[kDevice].blocked = true; });
  EXPECT_TRUE(index().unblockedContacts().empty());

  // A journal change that carries only a record must also reach the index.
  TrustChange pin;
  pin.records.emplace(kOther, recordOf(kOther, 4));
  store.journal(pin);
  EXPECT_EQ(index().claimsOf(device(kOther)).size(), 1u);
}

// A store opened on the folder reads the index of what the document and the journal hold.
TEST(TrustIndexOfAnOpenedStore, HoldsWhatWasWrittenBefore) {
  // The inner scope closes the first store before the folder is reopened.
  velmorine::testing::TemporaryFolder folder;
  {
    LocalStore store(folder.path());
    store.update([](StoreDocument& document) {
      // kDevice's own contact is blocked, so only kSeparate and kOther stay unblocked, while both
      // records still count as claims on kDevice.
      document.trust[kDevice] = recordOf(kDevice, 1, true);
      document.trust[kSeparate] = recordOf(kDevice, 2);
    });
    TrustChange pin;
    pin.records.emplace(kOther, recordOf(kOther, 4));
    store.journal(pin);
  }
  const LocalStore reopened(folder.path());
  const auto& claims = reopened.trustIndex().claimsOf(device(kDevice));
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0].contact, kSeparate);
  EXPECT_EQ(reopened.trustIndex().claimsOf(device(kOther)).size(), 1u);
  EXPECT_EQ(reopened.trustIndex().unblockedContacts(), (std::set<std::string>{kSeparate, kOther}));
}

// The index follows each write by the records it changed; after every kind of change it holds
// what an index made anew from the document holds.
TEST_F(TrustIndexTest, KeptIndexIsTheRebuiltIndexAfterEveryKindOfChange) {
  // The contact key and the claimed device are passed separately, so a step can file a record
  // under a key other than its device.
  const auto pin = [](const std::string& contact, const std::string& device, uint8_t fill) {
    TrustChange change;
    change.records.emplace(contact, recordOf(device, fill));
    return change;
  };
  // A second spelling of kDevice's identifier, used as a contact key of its own that claims
  // kDevice.
  const std::string upper = identifierText(*core::Uuid::parse(kDevice));
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps run in order, each on the state the one before it left. Step 7 files kSeparate
  // again, this time claiming kOther, after step 4 forgot it. Step 8 forgets the contact the third
  // step added.
  const std::vector<Step> steps = {
      {"a pin", [&] { store.journal(pin(kDevice, kDevice, 1)); }},
      {"a separate contact of the same device", [&] { store.journal(pin(kSeparate, kDevice, 2)); }},
      {"the upper-case spelling", [&] { store.journal(pin(upper, kDevice, 3)); }},
      {"a pin taking another's place",
       [&] {
         auto change = pin(kOther, kOther, 4);
         // The same change forgets kSeparate, so the index must drop kSeparate's claim on kDevice.
         change.forgotten.push_back(kSeparate);
         store.journal(change);
       }},
      {"a replaced key, whole",
       [&] {
         // A new key for kDevice changes its fingerprint, which the comparison below checks entry
         // by entry.
         store.update([](auto& document) { document.trust[kDevice] = recordOf(kDevice, 5); });
       }},
      {"a block, whole",
       [&] { store.update([](auto& document) { document.trust[kOther].blocked = true; }); }},
      {"a record filed under another device", [&] { store.journal(pin(kSeparate, kOther, 6)); }},
      {"a forgotten record",
       [&] {
         TrustChange change;
         change.forgotten.push_back(upper);
         store.journal(change);
       }},
      {"a verification, whole",
       [&] {
         store.update([](auto& document) { document.trust[kDevice].manuallyVerified = true; });
       }},
      {"a sighting, which changes nothing", [&] { store.noteSeen(kDevice, Date{9}); }},
  };
  for (const auto& step : steps) {
    step.change();
    // The reference index, built from the trust map as it now stands.
    const TrustIndex rebuilt(store.document().trust);
    for (const auto& text : {kDevice, kOther, kSeparate}) {
      const auto& kept = index().claimsOf(device(text));
      const auto& derived = rebuilt.claimsOf(device(text));
      // The message names the failing step and device, and the ASSERT stops at the first mismatch
      // in size.
      ASSERT_EQ(kept.size(), derived.size()) << step.name << " " << text;
      for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].contact, derived[i].contact) << step.name;
        EXPECT_EQ(kept[i].fingerprint, derived[i].fingerprint) << step.name;
      }
    }
    EXPECT_EQ(index().unblockedContacts(), rebuilt.unblockedContacts()) << step.name;
    EXPECT_EQ(index().verifiedContacts(), rebuilt.verifiedContacts()) << step.name;
  }
  // Blocking kOther in step 6 keeps its claim, and step 7 adds kSeparate's, so kOther ends with
  // two claims.
  EXPECT_EQ(index().claimsOf(device(kOther)).size(), 2u);
}

}  // namespace
}  // namespace velmorine::store
