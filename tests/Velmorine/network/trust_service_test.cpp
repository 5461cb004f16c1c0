/*
 * Tests TrustService, which pins a device's public key into a LocalStore document on first
 * admission, audits each decision, and maps each later key to a contact: either the device's own
 * identifier or a separate contact derived from the claimed identifier and the key. The tests
 * drive admit, resolveChangedKey, setBlocked and markVerified against a fixed or test-set clock.
 * They copy the whole document before each refusal and compare it afterwards, which shows that
 * nothing was written. The last fixtures open a small store with callbacks naming contacts and
 * records that give way last, and check which pinned record a newcomer replaces when the trust map
 * is full.
 */
#include "Velmorine/network/trust_service.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::network {
namespace {

using store::Bytes;
using TrustCase = TrustFailure::Case;

constexpr const char* kTrustedDevice = "6f1c2a4e-93b5-4d7e-8a21-3c4b5d6e7f80";
// The same identifier as kTrustedDevice in upper case; the tests below show the service keeps it
// as a distinct contact string rather than folding case.
constexpr const char* kDeviceUpper = "6F1C2A4E-93B5-4D7E-8A21-3C4B5D6E7F80";
constexpr const char* kOtherDevice = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";

// A key of `length` bytes all equal to `seed`, so different seeds stand for different keys; 32
// bytes is the length that admit accepts, and 31, 33 and 0 are refused.
Bytes key(uint8_t seed, size_t length = 32) { return Bytes(length, seed); }

// Returns the case of a TrustFailure the call threw, or nullopt if it returned; any other
// exception leaves this helper and fails the test.
template <typename Call>
std::optional<TrustCase> trustFailureOf(Call call) {
  try {
    call();
  } catch (const TrustFailure& failure) {
    return failure.failure();
  }
  return std::nullopt;
}

class TrustServiceTest : public ::testing::Test {
 protected:
  // A fixed instant, so audit dates and replaced-key dates equal Date::fromSystemTime(kNow)
  // exactly.
  static constexpr std::chrono::system_clock::time_point kNow{std::chrono::seconds(1'800'000'000)};

  velmorine::testing::TemporaryFolder root;
  // Members initialise in declaration order: the folder exists before the store opens in it, and
  // the store exists before the service that shares it.
  std::shared_ptr<store::LocalStore> store = std::make_shared<store::LocalStore>(root / "store");
  TrustService trust{store, [] { return kNow; }};

  const store::StoreDocument& document() const { return store->document(); }
  const store::TrustRecord& record(const std::string& contact) const {
    return document().trust.at(contact);
  }
  std::vector<std::string> actions() const {
    std::vector<std::string> result;
    for (const auto& entry : document().audit) result.push_back(entry.action);
    return result;
  }
  // The contact identifier VEProtocol derives from a claimed identifier and a key, which
  // resolveChangedKey is expected to return when keeping a key apart; it is dereferenced on the
  // assumption that these inputs always yield one.
  static std::string separateOf(const std::string& claimed, const Bytes& publicKey) {
    return *VEProtocol::separateContactWithClaimedID(claimed, publicKey);
  }
};

TEST_F(TrustServiceTest, FirstSessionPinsOnceAndLaterSessionsWithTheSameKeyWriteNothing) {
  EXPECT_EQ(trust.admit(kTrustedDevice, key(1)), kTrustedDevice);
  ASSERT_EQ(document().trust.size(), 1u);
  EXPECT_EQ(record(kTrustedDevice),
            (store::TrustRecord{*core::Uuid::parse(kTrustedDevice), key(1), false, false}));
  ASSERT_EQ(document().audit.size(), 1u);
  const auto& entry = document().audit[0];
  EXPECT_EQ(entry.action, "first-trust");
  EXPECT_EQ(entry.contactID, *core::Uuid::parse(kTrustedDevice));
  EXPECT_EQ(entry.date, store::Date::fromSystemTime(kNow));
  // Each audit entry gets a fresh identifier that is not nil.
  EXPECT_FALSE(entry.id.is_nil());

  // A full copy of the document; equality after the second admit shows that admitting an unchanged
  // key writes neither the record nor an audit entry.
  const auto before = document();
  EXPECT_EQ(trust.admit(kTrustedDevice, key(1)), kTrustedDevice);
  EXPECT_EQ(document(), before);
}

TEST_F(TrustServiceTest, PinnedKeyIsOnDiskForTheNextStore) {
  trust.admit(kTrustedDevice, key(1));
  // Dropping the fixture's shared_ptr and replacing the service with one holding no store releases
  // the first LocalStore, so the reopened store reads what reached the disk.
  store.reset();
  trust = TrustService(nullptr);
  store::LocalStore reopened(root / "store");
  EXPECT_EQ(reopened.document().trust.at(kTrustedDevice).publicKey, key(1));
}

// Claims are used as the exact strings given: the upper-case claim pins its own record, and the
// lower-case claim with a different key pins a second record instead of failing with changedKey.
TEST_F(TrustServiceTest, UpperCaseClaimIsItsOwnContact) {
  EXPECT_EQ(trust.admit(kDeviceUpper, key(1)), kDeviceUpper);
  EXPECT_EQ(trust.admit(kTrustedDevice, key(2)), kTrustedDevice);
  EXPECT_EQ(document().trust.size(), 2u);
  EXPECT_EQ(record(kDeviceUpper).publicKey, key(1));
  EXPECT_EQ(record(kTrustedDevice).publicKey, key(2));
}

TEST_F(TrustServiceTest, ChangedKeyIsReportedAndNothingIsWritten) {
  trust.admit(kTrustedDevice, key(1));
  const auto before = document();
  // A different key for a pinned contact throws changedKey, and the unchanged document shows the
  // refusal writes nothing, not even an audit entry.
  EXPECT_EQ(trustFailureOf([&] { trust.admit(kTrustedDevice, key(2)); }), TrustCase::changedKey);
  EXPECT_EQ(document(), before);
}

struct InvalidAdmission {
  const char* name;
  std::string claimed;
  size_t keyLength;
};

class TrustServiceInvalidAdmission : public TrustServiceTest,
                                     public ::testing::WithParamInterface<InvalidAdmission> {};

// The contact is pinned and blocked first, so each row shows that a malformed claim or key gives
// invalidIdentity rather than blocked.
TEST_P(TrustServiceInvalidAdmission, IsInvalidIdentityAndWritesNothingEvenForABlockedContact) {
  trust.admit(kTrustedDevice, key(1));
  trust.setBlocked(true, kTrustedDevice);
  const auto before = document();
  const auto& c = GetParam();
  EXPECT_EQ(trustFailureOf([&] { trust.admit(c.claimed, key(1, c.keyLength)); }),
            TrustCase::invalidIdentity);
  EXPECT_EQ(document(), before);
}

// Key lengths around the accepted 32 bytes, and claims that are not a hyphenated UUID, including
// one with a trailing space and the empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustServiceInvalidAdmission,
    ::testing::Values(InvalidAdmission{"ShortKey", kTrustedDevice, 31},
                      InvalidAdmission{"LongKey", kTrustedDevice, 33},
                      InvalidAdmission{"EmptyKey", kTrustedDevice, 0},
                      InvalidAdmission{"NotUuid", "not-a-device", 32},
                      InvalidAdmission{"NoHyphens", "6f1c2a4e93b54d7e8a213c4b5d6e7f80", 32},
                      InvalidAdmission{"TrailingSpace", std::string(kTrustedDevice) + " ", 32},
                      InvalidAdmission{"Empty", "", 32}),
    [](const auto& test) { return std::string(test.param.name); });

// A separate contact for key 2 exists before the block, yet blocking the device's own contact
// refuses key 1, key 2 and the never-seen key 3 alike; `+seed` prints the seed as a number rather
// than a character.
TEST_F(TrustServiceTest, BlockedClaimedContactRefusesEveryKeyOfTheDevice) {
  trust.admit(kTrustedDevice, key(1));
  EXPECT_EQ(trust.resolveChangedKey(kTrustedDevice, key(2), true),
            separateOf(kTrustedDevice, key(2)));
  trust.setBlocked(true, kTrustedDevice);
  for (uint8_t seed : {1, 2, 3}) {
    EXPECT_EQ(trustFailureOf([&] { trust.admit(kTrustedDevice, key(seed)); }), TrustCase::blocked)
        << +seed;
  }
}

TEST_F(TrustServiceTest, SeparateContactTakesTheNewKeyAndTheOldContactKeepsItsOwn) {
  trust.admit(kTrustedDevice, key(1));
  trust.markVerified(kTrustedDevice, key(1));
  const auto old = record(kTrustedDevice);
  const std::string separate = separateOf(kTrustedDevice, key(2));

  // Keeping key 2 apart returns the derived identifier, files key 2 there with both flags false,
  // and audits the decision under the new contact's UUID.
  EXPECT_EQ(trust.resolveChangedKey(kTrustedDevice, key(2), true), separate);
  // The old contact keeps its key, its verification and its block state, exactly.
  EXPECT_EQ(record(kTrustedDevice), old);
  EXPECT_FALSE(record(kTrustedDevice).retired.has_value());
  EXPECT_EQ(record(separate),
            (store::TrustRecord{*core::Uuid::parse(kTrustedDevice), key(2), false, false}));
  EXPECT_EQ(document().audit.back().action, "separate-contact");
  EXPECT_EQ(document().audit.back().contactID, *core::Uuid::parse(separate));

  // Each key goes on under its own contact; any other is a change of the device's own contact.
  EXPECT_EQ(trust.admit(kTrustedDevice, key(2)), separate);
  EXPECT_EQ(trust.admit(kTrustedDevice, key(1)), kTrustedDevice);
  EXPECT_EQ(trustFailureOf([&] { trust.admit(kTrustedDevice, key(3)); }), TrustCase::changedKey);
}

// Once the user kept a key separately, a later key change concerns only the contact under the
// device's own identifier: trusting it replaces that contact's key, and a contact kept apart
// keeps its key through every later decision.
TEST_F(TrustServiceTest, ALaterKeyChangeConcernsOnlyTheContactUnderTheDevicesIdentifier) {
  trust.admit(kTrustedDevice, key(1));
  const std::string second = trust.resolveChangedKey(kTrustedDevice, key(2), true);
  const auto kept = record(second);

  EXPECT_EQ(trustFailureOf([&] { trust.admit(kTrustedDevice, key(3)); }), TrustCase::changedKey);
  // Replacing changes only the own contact (key 1 becomes key 3); the record kept apart for key 2
  // compares equal to its earlier copy, and key 1, now replaced, is refused.
  EXPECT_EQ(trust.resolveChangedKey(kTrustedDevice, key(3), false), kTrustedDevice);
  EXPECT_EQ(record(kTrustedDevice).publicKey, key(3));
  EXPECT_EQ(record(second), kept);
  EXPECT_EQ(trust.admit(kTrustedDevice, key(3)), kTrustedDevice);
  EXPECT_EQ(trust.admit(kTrustedDevice, key(2)), second);
  EXPECT_EQ(trustFailureOf([&] { trust.admit(kTrustedDevice, key(1)); }), TrustCase::changedKey);

  // A second decision to keep a key apart makes a new contact for key 4 next to the first, leaving
  // key 3 on the own contact and key 2 on its separate contact.
  const std::string third = trust.resolveChangedKey(kTrustedDevice, key(4), true);
  EXPECT_EQ(third, separateOf(kTrustedDevice, key(4)));
  EXPECT_EQ(record(second), kept);
  EXPECT_EQ(record(kTrustedDevice).publicKey, key(3));
  EXPECT_EQ(trust.admit(kTrustedDevice, key(4)), third);
  EXPECT_EQ(trust.admit(kTrustedDevice, key(2)), second);
  EXPECT_EQ(trust.admit(kTrustedDevice, key(3)), kTrustedDevice);
}

// Documents of earlier versions, which marked the contact of an earlier key retired (or, before
// that, said nothing) and could give a separate contact a later key: every record still admits
// the key it holds, the mark decides nothing and stays as it was, and a change concerns the
// contact under the device's identifier.
struct EarlierDocument {
  const char* name;
  bool marked;
  uint8_t separateHolds;  // the key the separate contact of key 2 holds
};

class TrustServiceEarlierDocument : public TrustServiceTest,
                                    public ::testing::WithParamInterface<EarlierDocument> {};

TEST_P(TrustServiceEarlierDocument, EveryContactKeepsItsKey) {
  const auto& c = GetParam();
  const auto device = *core::Uuid::parse(kTrustedDevice);
  const std::string separate = separateOf(kTrustedDevice, key(2));
  // The earlier document is written straight through the store, bypassing the service. The own
  // contact holds key 1, optionally marked retired, and the separate contact derived from key 2
  // holds key(separateHolds), which is 3 in the last row.
  store->update([&](store::StoreDocument& document) {
    document.trust[kTrustedDevice] = store::TrustRecord{device, key(1), true, false};
    if (c.marked) document.trust[kTrustedDevice].retired = store::Date{700000000};
    document.trust[separate] = store::TrustRecord{device, key(c.separateHolds), false, false};
  });
  const auto claimedRecord = record(kTrustedDevice);
  EXPECT_EQ(trust.admit(kTrustedDevice, key(1)), kTrustedDevice);
  // Admission follows the key a record holds, not the key its identifier was derived from: in the
  // last row key 3 still reaches `separate`.
  EXPECT_EQ(trust.admit(kTrustedDevice, key(c.separateHolds)), separate);
  EXPECT_EQ(trustFailureOf([&] { trust.admit(kTrustedDevice, key(5)); }), TrustCase::changedKey);
  EXPECT_EQ(record(kTrustedDevice), claimedRecord);

  // Keeping key 5 apart makes a new contact and leaves both existing records as they were,
  // including any retired mark.
  EXPECT_EQ(trust.resolveChangedKey(kTrustedDevice, key(5), true),
            separateOf(kTrustedDevice, key(5)));
  EXPECT_EQ(record(kTrustedDevice), claimedRecord);
  EXPECT_EQ(record(separate).publicKey, key(c.separateHolds));
}

INSTANTIATE_TEST_SUITE_P(Documents, TrustServiceEarlierDocument,
                         ::testing::Values(EarlierDocument{"Unmarked", false, 2},
                                           EarlierDocument{"MarkedRetired", true, 2},
                                           EarlierDocument{"SeparateGivenALaterKey", true, 3}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(TrustServiceTest, ReplaceForgetsTheOldKeyAndItsVerification) {
  trust.admit(kTrustedDevice, key(1));
  trust.markVerified(kTrustedDevice, key(1));
  // Replacing clears the verification along with the key: the record holds key 2 with both flags
  // false, and key 1 is listed in replacedKeys with the decision time kNow.
  EXPECT_EQ(trust.resolveChangedKey(kTrustedDevice, key(2), false), kTrustedDevice);
  store::TrustRecord replaced{*core::Uuid::parse(kTrustedDevice), key(2), false, false};
  replaced.replacedKeys = {{key(1), store::Date::fromSystemTime(kNow)}};
  EXPECT_EQ(record(kTrustedDevice), replaced);
  EXPECT_EQ(trustFailureOf([&] { trust.admit(kTrustedDevice, key(1)); }), TrustCase::changedKey);
  EXPECT_EQ(trust.admit(kTrustedDevice, key(2)), kTrustedDevice);
  EXPECT_EQ(actions(),
            (std::vector<std::string>{"first-trust", "manually-verified", "replace-trust"}));
}

// The keys a contact was trusted with until the user trusted another in their place, with when:
// a key trusted again is no longer among them, nor is the one it replaced (that decision is
// undone), a key kept apart replaces none, and the newest few stay.
struct Replacement {
  // The seed of the key resolved, whether it is kept apart, and the clock's offset from kStart in
  // seconds at that decision.
  uint8_t key;
  bool separate;
  int secondsLater;
};

struct ReplacedKeysCase {
  const char* name;
  std::vector<Replacement> decisions;
  // (key seed, seconds after the start it was trusted until), oldest first.
  std::vector<std::pair<uint8_t, int>> replaced;
};

class TrustServiceReplacedKeys : public ::testing::TestWithParam<ReplacedKeysCase> {
 protected:
  static constexpr std::chrono::system_clock::time_point kStart{
      std::chrono::seconds(1'800'000'000)};
  velmorine::testing::TemporaryFolder root;
  std::shared_ptr<store::LocalStore> store = std::make_shared<store::LocalStore>(root / "store");
  std::chrono::system_clock::time_point now = kStart;
  // The clock reads `now`, which the test moves before each decision, so each replaced key is
  // dated when it was replaced.
  TrustService trust{store, [this] { return now; }};
};

TEST_P(TrustServiceReplacedKeys, AreKeptWithUntilWhen) {
  // Key 1 is pinned at kStart, and every decision then concerns the device's own contact.
  trust.admit(kTrustedDevice, key(1));
  for (const auto& decision : GetParam().decisions) {
    now = kStart + std::chrono::seconds(decision.secondsLater);
    trust.resolveChangedKey(kTrustedDevice, key(decision.key), decision.separate);
  }
  std::vector<store::ReplacedKey> expected;
  for (const auto& [seed, seconds] : GetParam().replaced) {
    expected.push_back(
        {key(seed), store::Date::fromSystemTime(kStart + std::chrono::seconds(seconds))});
  }
  // replacedKeys is absent rather than an empty list when nothing stays replaced; the second check
  // tells the two apart.
  const auto& kept = store->document().trust.at(kTrustedDevice).replacedKeys;
  EXPECT_EQ(kept.value_or(std::vector<store::ReplacedKey>()), expected);
  EXPECT_EQ(kept.has_value(), !expected.empty());
}

// Worked example for TrustedAgainAfterTwo: key 2 at 10 lists (1,10), and key 3 at 20 lists
// (1,10),(2,20). Trusting key 1 again at 30 drops key 1 and does not list key 3, leaving (2,20).
// In TheNewestFour, five replacements list keys 1 to 5, and only the newest four, keys 2 to 5,
// stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustServiceReplacedKeys,
    ::testing::Values(
        ReplacedKeysCase{"NeverReplaced", {}, {}},
        ReplacedKeysCase{"Replaced", {{2, false, 10}}, {{1, 10}}},
        ReplacedKeysCase{"TrustedAgain", {{2, false, 10}, {1, false, 20}}, {}},
        ReplacedKeysCase{
            "TrustedAgainAfterTwo", {{2, false, 10}, {3, false, 20}, {1, false, 30}}, {{2, 20}}},
        ReplacedKeysCase{"KeptApart", {{2, true, 10}}, {}},
        ReplacedKeysCase{"KeptApartAfterAReplacement", {{2, false, 10}, {3, true, 20}}, {{1, 10}}},
        ReplacedKeysCase{"SameKeyAgain", {{2, false, 10}, {2, false, 20}}, {{1, 10}}},
        ReplacedKeysCase{
            "TheNewestFour",
            {{2, false, 10}, {3, false, 20}, {4, false, 30}, {5, false, 40}, {6, false, 50}},
            {{2, 20}, {3, 30}, {4, 40}, {5, 50}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TrustServiceTest, ResolvingAKeyOfAnUnknownContactFilesIt) {
  // With no record yet, resolving files the key under the device and audits only replace-trust,
  // without a first-trust entry.
  EXPECT_EQ(trust.resolveChangedKey(kTrustedDevice, key(4), false), kTrustedDevice);
  EXPECT_EQ(record(kTrustedDevice).publicKey, key(4));
  EXPECT_EQ(actions(), std::vector<std::string>{"replace-trust"});
}

struct RefusedResolution {
  const char* name;
  std::string contact;
  size_t keyLength;
  bool separate;
  bool blockContact;
  bool blockSeparate;
  TrustCase expected;
};

class TrustServiceRefusedResolution : public TrustServiceTest,
                                      public ::testing::WithParamInterface<RefusedResolution> {};

TEST_P(TrustServiceRefusedResolution, RefusesAndWritesNothing) {
  const auto& c = GetParam();
  trust.admit(kTrustedDevice, key(1));
  // blockSeparate first keeps key 2 apart and blocks that contact, so resolving key 2 apart again
  // lands on a blocked target.
  if (c.blockSeparate) {
    const std::string separate = trust.resolveChangedKey(kTrustedDevice, key(2), true);
    trust.setBlocked(true, separate);
  }
  if (c.blockContact) trust.setBlocked(true, kTrustedDevice);
  const auto before = document();
  EXPECT_EQ(
      trustFailureOf([&] { trust.resolveChangedKey(c.contact, key(2, c.keyLength), c.separate); }),
      c.expected);
  EXPECT_EQ(document(), before);
}

// The identity checks are covered both for replacing and for keeping apart; a block refuses both
// kinds of decision, whether it lies on the device's contact or on the separate contact that
// keeping key 2 apart would reuse.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustServiceRefusedResolution,
    ::testing::Values(RefusedResolution{"NotUuid", "device", 32, false, false, false,
                                        TrustCase::invalidIdentity},
                      RefusedResolution{"ShortKey", kTrustedDevice, 31, true, false, false,
                                        TrustCase::invalidIdentity},
                      RefusedResolution{"BlockedContactReplace", kTrustedDevice, 32, false, true,
                                        false, TrustCase::blocked},
                      RefusedResolution{"BlockedContactSeparate", kTrustedDevice, 32, true, true,
                                        false, TrustCase::blocked},
                      RefusedResolution{"BlockedSeparateTarget", kTrustedDevice, 32, true, false,
                                        true, TrustCase::blocked}),
    [](const auto& test) { return std::string(test.param.name); });

// Blocking an already blocked contact is audited again, so two block calls give two "block"
// entries; unblocking restores admission of the pinned key.
TEST_F(TrustServiceTest, BlockAndUnblockAreAuditedEveryTime) {
  trust.admit(kTrustedDevice, key(1));
  trust.setBlocked(true, kTrustedDevice);
  trust.setBlocked(true, kTrustedDevice);
  EXPECT_TRUE(record(kTrustedDevice).blocked);
  EXPECT_EQ(trustFailureOf([&] { trust.admit(kTrustedDevice, key(1)); }), TrustCase::blocked);
  trust.setBlocked(false, kTrustedDevice);
  EXPECT_FALSE(record(kTrustedDevice).blocked);
  EXPECT_EQ(trust.admit(kTrustedDevice, key(1)), kTrustedDevice);
  EXPECT_EQ(actions(), (std::vector<std::string>{"first-trust", "block", "block", "unblock"}));
}

// setBlocked needs an existing record under the exact string given. A well-formed UUID without a
// record, a non-UUID, and the upper-case form of a pinned device all give invalidIdentity.
TEST_F(TrustServiceTest, BlockingAContactWithoutRecordOrIdentifierIsInvalidIdentity) {
  trust.admit(kTrustedDevice, key(1));
  const auto before = document();
  EXPECT_EQ(trustFailureOf([&] { trust.setBlocked(true, kOtherDevice); }),
            TrustCase::invalidIdentity);
  EXPECT_EQ(trustFailureOf([&] { trust.setBlocked(true, "nobody"); }), TrustCase::invalidIdentity);
  EXPECT_EQ(trustFailureOf([&] { trust.setBlocked(true, kDeviceUpper); }),
            TrustCase::invalidIdentity);
  EXPECT_EQ(document(), before);
}

struct RefusedVerification {
  const char* name;
  std::string contact;
  uint8_t keySeed;
  bool block;
};

class TrustServiceRefusedVerification : public TrustServiceTest,
                                        public ::testing::WithParamInterface<RefusedVerification> {
};

// Every refusal by markVerified has the case changedKey: a mismatched key, a blocked contact, a
// missing record and a malformed identifier alike.
TEST_P(TrustServiceRefusedVerification, IsChangedKeyAndWritesNothing) {
  const auto& c = GetParam();
  trust.admit(kTrustedDevice, key(1));
  if (c.block) trust.setBlocked(true, kTrustedDevice);
  const auto before = document();
  EXPECT_EQ(trustFailureOf([&] { trust.markVerified(c.contact, key(c.keySeed)); }),
            TrustCase::changedKey);
  EXPECT_EQ(document(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustServiceRefusedVerification,
                         ::testing::Values(RefusedVerification{"OtherKey", kTrustedDevice, 2,
                                                               false},
                                           RefusedVerification{"Blocked", kTrustedDevice, 1, true},
                                           RefusedVerification{"NoRecord", kOtherDevice, 1, false},
                                           RefusedVerification{"NotUuid", "device", 1, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// Verifying an already verified contact is audited again.
TEST_F(TrustServiceTest, VerifyingTwiceIsAuditedTwice) {
  trust.admit(kTrustedDevice, key(1));
  trust.markVerified(kTrustedDevice, key(1));
  trust.markVerified(kTrustedDevice, key(1));
  EXPECT_TRUE(record(kTrustedDevice).manuallyVerified);
  EXPECT_EQ(actions(),
            (std::vector<std::string>{"first-trust", "manually-verified", "manually-verified"}));
}

TEST_F(TrustServiceTest, FullTrustMapRefusesANewDeviceWithTheStoresCapacity) {
  // The map is filled through the store directly with pinned records. Admitting one more device
  // through this fixture's two-argument service throws the store's capacity error, and the
  // document is unchanged.
  store->update([](store::StoreDocument& document) {
    for (size_t i = 0; i < store::LocalStore::kMaximumTrustRecords; ++i) {
      const auto id = core::Uuid::random();
      document.trust[id.to_string()] = store::TrustRecord{id, key(7), false, false};
    }
  });
  const auto before = document();
  try {
    trust.admit(kTrustedDevice, key(1));
    FAIL() << "admitted past the store's limit";
  } catch (const store::LocalStoreError& error) {
    EXPECT_EQ(error.errorCase(), store::LocalStoreError::Case::capacity);
  }
  EXPECT_EQ(document(), before);
}

// A full store of trust records: a new device takes the place of the record seen least recently
// among those only pinned, and never that of a record the user verified, blocked, settled or
// made a contact.
class TrustRecordsGivingWay : public ::testing::Test {
 protected:
  // A small limit, so the order in which records give way can be walked with a handful of devices.
  static constexpr size_t kMaximum = 6;

  // A UUID whose last group is 100000000000 plus `number`; for example, device(20) ends in
  // 100000000020, so distinct small numbers give distinct devices.
  static std::string device(int number) {
    return "00000000-0000-4000-8000-" + std::to_string(100000000000 + number);
  }
  // The service is reset before the store so that it lets go of the old LocalStore before the same
  // folder is reopened with `maximum` records. The new service's clock reads `now` in seconds, and
  // its callbacks ask the `contacts` and `last` sets. Calling it again stands for a restart.
  void open(size_t maximum = kMaximum) {
    trust.reset();
    store.reset();
    store = std::make_shared<store::LocalStore>(root / "store", maximum);
    trust = std::make_unique<TrustService>(
        store, [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); },
        [this](const std::string& contact) { return contacts.contains(contact); },
        [this](const std::string& contact) { return last.contains(contact); });
  }
  // Admits device `number` at time `at`.
  std::string admit(int number, int at) {
    now = at;
    // Each device has its own key, so admitting the same number again presents the key it was
    // pinned with.
    return trust->admit(device(number), key(static_cast<uint8_t>(number)));
  }
  bool has(int number) const { return store->document().trust.contains(device(number)); }

  velmorine::testing::TemporaryFolder root;
  std::shared_ptr<store::LocalStore> store;
  std::unique_ptr<TrustService> trust;
  std::set<std::string> contacts;
  // Records that give way after the others (their devices are known otherwise).
  std::set<std::string> last;
  int now = 0;
};

TEST_F(TrustRecordsGivingWay, LeastRecentlySeenPinnedRecordGoesFirst_TheUsersNever) {
  open();
  // Six devices, numbered 1 to 6, fill the six places; the first four are made the user's by
  // verifying, blocking, replacing and listing as a contact.
  enum { kVerified = 1, kBlocked, kSettled, kContact, kSeenEarly, kSeenLate };
  admit(kVerified, 1);
  trust->markVerified(device(kVerified), key(kVerified));
  admit(kBlocked, 2);
  trust->setBlocked(true, device(kBlocked));
  admit(kSettled, 3);
  // Replacing with key 99 is the user's decision that makes this record settled.
  trust->resolveChangedKey(device(kSettled), key(99), false);
  admit(kContact, 4);
  contacts.insert(device(kContact));
  admit(kSeenLate, 5);
  admit(kSeenEarly, 6);
  ASSERT_EQ(store->document().trust.size(), kMaximum);
  // Seen in sessions after their pins, in the other order; the times are written along with the
  // next write that happens anyway, and hold after a restart.
  admit(kSeenEarly, 7);
  admit(kSeenLate, 8);
  // A write that happens anyway carries the seen times to disk before open() restarts the service.
  store->update([](store::StoreDocument& document) { document.preferences.language = "fr"; });
  open();

  // The newcomers: each takes the place the order gives, then itself goes in its turn.
  struct Step {
    int newcomer;
    int givesWay;
  };
  // kSeenEarly goes first (seen at 7), then kSeenLate (seen at 8). Newcomers 20 and 21, pinned at
  // 10 and 11, are then the least recently seen pinned records and give way to 22 and 23.
  const std::vector<Step> steps = {{20, kSeenEarly}, {21, kSeenLate}, {22, 20}, {23, 21}};
  int at = 10;
  for (const auto& step : steps) {
    ASSERT_TRUE(has(step.givesWay)) << step.newcomer;
    EXPECT_EQ(admit(step.newcomer, at++), device(step.newcomer));
    EXPECT_TRUE(has(step.newcomer));
    EXPECT_FALSE(has(step.givesWay)) << step.newcomer << " took the place of another";
    EXPECT_EQ(store->document().trust.size(), kMaximum);
  }
  for (int kept : {kVerified, kBlocked, kSettled, kContact}) EXPECT_TRUE(has(kept)) << kept;
  EXPECT_EQ(store->document().trust.at(device(kSettled)).publicKey, key(99));
  EXPECT_TRUE(store->document().trust.at(device(kBlocked)).blocked);

  // Records of the user's only: nobody gives way, and nothing changes.
  contacts.insert(device(22));
  contacts.insert(device(23));
  const auto before = store->document();
  try {
    admit(30, at);
    ADD_FAILURE() << "a contact of the user's gave way";
  } catch (const store::LocalStoreError& error) {
    EXPECT_EQ(error.errorCase(), store::LocalStoreError::Case::capacity);
  }
  EXPECT_EQ(store->document(), before);
}

// Records that give way last: the newcomer takes the place of the record seen least recently
// among the others, unless none of those the look-ahead reaches is such a record.
struct GivingWayLast {
  const char* name;
  int lastFirst;   // records pinned first, each giving way last
  int otherAfter;  // records pinned after them
  // True when device 1 is the one that goes, otherwise the first device pinned after those giving
  // way last.
  bool aLastGoes;  // whether the first of those giving way last goes, else the first other
};

void PrintTo(const GivingWayLast& row, std::ostream* out) { *out << row.name; }

constexpr int kLookahead = static_cast<int>(TrustService::kGivingWayLookahead);

class TrustRecordsGivingWayLast : public TrustRecordsGivingWay,
                                  public ::testing::WithParamInterface<GivingWayLast> {};

TEST_P(TrustRecordsGivingWayLast, GoAfterTheOthersWithinTheLookAhead) {
  const auto& c = GetParam();
  // The store holds exactly the devices pinned here, so admitting device 1000 forces exactly one
  // record to give way.
  open(static_cast<size_t>(c.lastFirst + c.otherAfter));
  int at = 1;
  for (int number = 1; number <= c.lastFirst + c.otherAfter; ++number) {
    // Devices 1 to lastFirst are pinned first and are therefore the least recently seen, yet being
    // in `last` they should go after the others.
    if (number <= c.lastFirst) last.insert(device(number));
    admit(number, at++);
  }
  admit(1000, at);
  // The device expected to go: 1 when a record giving way last goes, otherwise lastFirst + 1, the
  // first of the others.
  const int gone = c.aLastGoes ? 1 : c.lastFirst + 1;
  for (int number = 1; number <= c.lastFirst + c.otherAfter; ++number) {
    EXPECT_EQ(has(number), number != gone) << number;
  }
}

// AnOtherGoesFirst: device 2 goes ahead of device 1. OnlyRecordsGivingWayLast: with no others,
// device 1 goes. With kLookahead - 1 devices giving way last, the other is still among the first
// kLookahead candidates and goes. With kLookahead of them it is not reached, so device 1 goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustRecordsGivingWayLast,
    ::testing::Values(GivingWayLast{"AnOtherGoesFirst", 1, 3, false},
                      GivingWayLast{"OnlyRecordsGivingWayLast", 4, 0, true},
                      GivingWayLast{"TheLastWithinTheLookAhead", kLookahead - 1, 1, false},
                      // Past the look-ahead the order alone decides: a pin's cost stays bounded.
                      GivingWayLast{"BeyondTheLookAhead", kLookahead, 1, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::network
