// What waits for the user about a device's keys: a changed key with the keys that proved
// themselves in the device's name and the user's choice among them, settled into a claim once the
// device proves its trusted key, what a refused key is, the proof dials' turns while a change
// waits, and the fixed bound on what strangers leave waiting.

#include "Velmorine/runtime/key_decisions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::runtime {
namespace {

using network::DeviceContact;
using network::DeviceID;

std::vector<uint8_t> key(int n) { return std::vector<uint8_t>(32, static_cast<uint8_t>(n)); }

const DeviceID kPeer("peer");
const DeviceID kOther("other");

// Decisions where no device's contact is the user's and no key was trusted before but `before`.
KeyDecisions decisions(std::vector<uint8_t> before = {}) {
  return KeyDecisions({.isContact = [](const DeviceContact&) { return false; },
                       .trustedBefore =
                           [before](const DeviceID&, const std::vector<uint8_t>& k) {
                             return !before.empty() && k == before;
                           }});
}

// Keys presented in a device's name while its change waits: each waits (WaitingKeys says which
// give way), the most lately proven first and named by the change; the user's choice is held
// only while the change waits. Settled, the newest is the claim and none waits; a change after
// the claim starts afresh, nothing held.
TEST(KeyDecisions, TheKeysThatWaitGoWithTheChange) {
  auto keys = decisions();
  EXPECT_TRUE(keys.waitingKeys(kPeer).empty());
  EXPECT_FALSE(keys.holdKey(kPeer, key(1)));
  keys.recordConflict(kPeer, key(1), "192.0.2.1", store::Date{});
  keys.recordConflict(kPeer, key(2), "192.0.2.2", store::Date{});
  keys.recordConflict(kPeer, key(1), "192.0.2.1", store::Date{});
  EXPECT_EQ(keys.waitingKeys(kPeer), (std::vector{key(1), key(2)}));
  EXPECT_EQ(*keys.conflictingKey(kPeer), key(1));
  EXPECT_TRUE(keys.waitingKeys(kOther).empty());
  EXPECT_EQ(keys.conflictingKey(kOther), nullptr);
  EXPECT_FALSE(keys.holdKey(kPeer, key(9)));
  EXPECT_FALSE(keys.holdKey(kOther, key(2)));
  EXPECT_TRUE(keys.holdKey(kPeer, key(2)));

  keys.recordConflict(kPeer, key(3), "192.0.2.3", store::Date{7});
  const auto claim = keys.settleByProof(DeviceContact::ownOf(kPeer));
  EXPECT_TRUE(keys.waitingKeys(kPeer).empty());
  EXPECT_FALSE(keys.hasConflict(kPeer));
  EXPECT_EQ(keys.conflictingKey(kPeer), nullptr);
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(claim->key, key(3));
  EXPECT_EQ(claim->when, store::Date{7}) << "when the newest key proved itself";
  EXPECT_FALSE(keys.holdKey(kPeer, key(2)));

  keys.recordConflict(kPeer, key(40), "192.0.2.2", store::Date{});
  EXPECT_EQ(keys.waitingKeys(kPeer), std::vector<std::vector<uint8_t>>{key(40)});
  for (int n = 41; n <= 40 + static_cast<int>(KeyDecisions::kWaitingKeys); ++n) {
    keys.recordConflict(kPeer, key(n), "192.0.2.2", store::Date{});
  }
  EXPECT_EQ(std::ranges::count(keys.waitingKeys(kPeer), key(2)), 0) << "the old choice held";
  EXPECT_EQ(std::ranges::count(keys.waitingKeys(kPeer), key(40)), 0) << "the first held";
  keys.resolveConflict(kPeer);
  EXPECT_TRUE(keys.waitingKeys(kPeer).empty());
}

// A key admission refused as a change of the device's own contact is a claim while that contact
// is in session proving the key it is trusted with: it ends nothing and is the caller's to keep,
// none while a change waits, which outranks it. Otherwise it waits as a change, and so does, in
// session or not, a key the contact was trusted with before. Only the named device changes.
TEST(KeyDecisions, ARefusedKeyIsAClaimOrAChange) {
  struct Case {
    const char* name;
    bool changed;  // a change of the device waits before
    bool ownProven;
    int presented;  // 5 was trusted before
    bool change;
    bool claimed;
  };
  const Case cases[] = {
      {"in session, a claim", false, true, 8, false, true},
      {"in session while a change waits, nothing", true, true, 8, false, false},
      {"away, a change", false, false, 8, true, false},
      {"away while a change waits, one more key of it", true, false, 8, true, false},
      {"a key trusted before, in session, a change", false, true, 5, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = decisions(key(5));
    if (c.changed) keys.recordConflict(kPeer, key(2), "192.0.2.1", store::Date{});
    keys.recordConflict(kOther, key(3), "192.0.2.1", store::Date{});
    const auto refusal =
        keys.refuse(kPeer, key(c.presented), "192.0.2.9", store::Date{11}, c.ownProven);
    EXPECT_EQ(refusal.change, c.change);
    ASSERT_EQ(refusal.claim.has_value(), c.claimed);
    if (c.claimed) {
      EXPECT_EQ(refusal.claim->key, key(c.presented));
      EXPECT_EQ(refusal.claim->when, store::Date{11});
    }
    EXPECT_EQ(keys.hasConflict(kPeer), c.changed || c.change);
    EXPECT_EQ(std::ranges::count(keys.waitingKeys(kPeer), key(c.presented)), c.change ? 1 : 0);
    EXPECT_TRUE(keys.hasConflict(kOther)) << "another device's change stays";
  }
}

// A dial asks a changed key's device for a proof once each interval; a key presented meanwhile
// (the proof's own answer among them) does not hasten the next, and a change that went takes its
// turns along, so that a later change is asked at once. A device whose key trusted before waits
// is asked nothing: its own proof would settle nothing.
TEST(KeyDecisions, TheProofTurnsGoWithTheChange) {
  constexpr double kInterval = 30;
  auto keys = decisions(key(5));
  EXPECT_FALSE(keys.takeProofTurn(kPeer, 0, kInterval)) << "no change, no proof";
  keys.recordConflict(kPeer, key(1), "192.0.2.1", store::Date{});
  EXPECT_EQ(keys.proofAskedAt(kPeer), std::nullopt);
  EXPECT_TRUE(keys.takeProofTurn(kPeer, 100, kInterval));
  EXPECT_EQ(keys.proofAskedAt(kPeer), 100.0);
  keys.recordConflict(kPeer, key(2), "192.0.2.1", store::Date{});
  EXPECT_FALSE(keys.takeProofTurn(kPeer, 100 + kInterval - 1, kInterval));
  EXPECT_EQ(keys.proofAskedAt(kPeer), 100.0) << "a turn refused is not taken";
  EXPECT_TRUE(keys.takeProofTurn(kPeer, 100 + kInterval, kInterval));

  ASSERT_TRUE(keys.settleByProof(DeviceContact::ownOf(kPeer)));
  EXPECT_FALSE(keys.takeProofTurn(kPeer, 1000, kInterval)) << "a claim asks for no proof";
  keys.recordConflict(kPeer, key(3), "192.0.2.1", store::Date{});
  EXPECT_EQ(keys.proofAskedAt(kPeer), std::nullopt);
  EXPECT_TRUE(keys.takeProofTurn(kPeer, 131, kInterval)) << "a new change is asked at once";
  keys.resolveConflict(kPeer);
  keys.recordConflict(kPeer, key(4), "192.0.2.1", store::Date{});
  EXPECT_TRUE(keys.takeProofTurn(kPeer, 132, kInterval));

  // What is due is what a turn may be taken of, with when each was asked last.
  keys.recordConflict(kOther, key(6), "192.0.2.1", store::Date{});
  const auto due = keys.dueProofs(132 + kInterval - 1, kInterval);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].device, kOther);
  EXPECT_EQ(due[0].asked, std::nullopt);
  EXPECT_EQ(keys.dueProofs(132 + kInterval, kInterval).size(), 2u);
  keys.recordConflict(kOther, key(5), "192.0.2.1", store::Date{});
  EXPECT_TRUE(keys.trustedBeforeWaits(kOther));
  ASSERT_EQ(keys.dueProofs(132 + kInterval, kInterval).size(), 1u);
  EXPECT_EQ(keys.dueProofs(132 + kInterval, kInterval)[0].device, kPeer);
}

// A change concerns the contact under the device's own identifier alone: it holds that contact
// back and ends the device's dials but the proof's, and only a session proving that contact's key
// settles it; a contact kept apart keeps its own key and goes on. A decision names the key the
// window showed, and no other.
TEST(KeyDecisions, AChangeConcernsTheDevicesOwnContactAlone) {
  auto keys = decisions(key(1));
  const auto own = DeviceContact::ownOf(kPeer);
  const DeviceContact apart(kPeer, "kept-apart");
  EXPECT_FALSE(keys.holdsBack(own));
  EXPECT_TRUE(keys.mayDial(kPeer, false));
  keys.recordConflict(kPeer, key(2), "192.0.2.2", store::Date{});
  EXPECT_TRUE(keys.holdsBack(own));
  EXPECT_TRUE(keys.holdsBack(DeviceContact(DeviceID("PEER"), "Peer")))
      << "the device's own contact, however its identifier is written";
  EXPECT_FALSE(keys.holdsBack(apart));
  EXPECT_FALSE(keys.holdsBack(DeviceContact::ownOf(kOther)));
  EXPECT_FALSE(keys.mayDial(kPeer, false));
  EXPECT_TRUE(keys.mayDial(kPeer, true)) << "the dial that asks for the proof";
  EXPECT_TRUE(keys.mayDial(kOther, false));

  const auto shown = VEProtocol::fingerprint(key(2));
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(keys.waitingKeyShown(kPeer, *shown), key(2));
  EXPECT_EQ(keys.waitingKeyShown(kPeer, *VEProtocol::fingerprint(key(3))), std::nullopt);
  EXPECT_EQ(keys.waitingKeyShown(kOther, *shown), std::nullopt);

  EXPECT_FALSE(keys.settleByProof(apart));
  EXPECT_TRUE(keys.hasConflict(kPeer)) << "a contact kept apart proves only its own key";
  keys.recordConflict(kPeer, key(1), "192.0.2.1", store::Date{});
  EXPECT_TRUE(keys.trustedBeforeWaits(kPeer));
  EXPECT_FALSE(keys.settleByProof(own))
      << "a key the user trusted before waits for the user, whoever proves the key trusted now";
  EXPECT_TRUE(keys.hasConflict(kPeer));

  auto settled = decisions();
  settled.recordConflict(kPeer, key(1), "192.0.2.1", store::Date{});
  settled.recordConflict(kPeer, key(2), "192.0.2.2", store::Date{});
  const auto claim = settled.settleByProof(own);
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(claim->key, key(2));
  EXPECT_FALSE(settled.hasConflict(kPeer));
  EXPECT_FALSE(settled.settleByProof(own)) << "nothing left to settle";
}

// Strangers' changed keys are dropped, the least lately recorded first, until they hold at most
// kStrangersWaitingKeys keys; a contact's never, nor the one just recorded. Whether a device is a
// contact is asked of its own contact, the one its change concerns.
TEST(KeyDecisions, StrangersHoldAFixedTotalAndContactsKeepTheirs) {
  constexpr size_t kBound = KeyDecisions::kStrangersWaitingKeys;
  constexpr size_t kPerDevice = KeyDecisions::kWaitingKeys;
  std::set<std::string> asked;
  KeyDecisions keys(
      {.isContact =
           [&](const DeviceContact& contact) {
             if (contact.keptApart()) asked.insert(contact.id());
             return contact.id().starts_with("contact");
           },
       .trustedBefore = [](const DeviceID&, const std::vector<uint8_t>&) { return false; }});
  const auto present = [&](const std::string& device, int count, double when) {
    for (int n = 0; n < count; ++n) {
      keys.recordConflict(DeviceID(device), key(n), "192.0.2.1", store::Date{when});
    }
  };
  present("contact-0", static_cast<int>(kPerDevice), 0);
  // Strangers presenting more keys each than a list holds, more than the bound holds in all.
  constexpr size_t kEach = kPerDevice;
  const size_t strangers = kBound / kPerDevice + 4;
  for (size_t n = 0; n < strangers; ++n) {
    present("stranger-" + std::to_string(n), static_cast<int>(kEach + 1),
            static_cast<double>(n + 1));
  }
  size_t held = 0;
  for (size_t n = 0; n < strangers; ++n) {
    held += keys.waitingKeys(DeviceID("stranger-" + std::to_string(n))).size();
  }
  EXPECT_LE(held, kBound);
  EXPECT_GE(held, kBound - kEach) << "no more went than the bound asked";
  EXPECT_FALSE(keys.hasConflict(DeviceID("stranger-0"))) << "the least lately recorded goes first";
  EXPECT_EQ(keys.waitingKeys(DeviceID("stranger-" + std::to_string(strangers - 1))).size(), kEach)
      << "the one just recorded stays";
  EXPECT_EQ(keys.waitingKeys(DeviceID("contact-0")).size(), kPerDevice);
  EXPECT_TRUE(asked.empty()) << "no contact kept apart was asked for its device";
}

// The bound goes by when each change was recorded: at one key over it, an old change of a single
// key goes before newer ones, and that is enough.
TEST(KeyDecisions, AStrangersOldChangeGoesBeforeNewerOnes) {
  constexpr size_t kBound = KeyDecisions::kStrangersWaitingKeys;
  auto keys = decisions();
  const DeviceID old("old-change");
  keys.recordConflict(old, key(1), "192.0.2.1", store::Date{1});
  // Newer changes fill the bound exactly, the old change's key with them.
  for (size_t held = 1, device = 0; held < kBound; ++device) {
    const DeviceID name("stranger-" + std::to_string(device));
    for (size_t n = 0; n < KeyDecisions::kWaitingKeys && held < kBound; ++n, ++held) {
      keys.recordConflict(name, key(static_cast<int>(n)), "192.0.2.1",
                          store::Date{2.0 + static_cast<double>(device)});
    }
  }
  ASSERT_TRUE(keys.hasConflict(old)) << "within the bound";
  keys.recordConflict(DeviceID("newest"), key(1), "192.0.2.1", store::Date{5000});
  EXPECT_FALSE(keys.hasConflict(old));
  EXPECT_TRUE(keys.hasConflict(DeviceID("stranger-0"))) << "one key made room enough";
  EXPECT_TRUE(keys.hasConflict(DeviceID("newest")));
}

}  // namespace
}  // namespace velmorine::runtime
