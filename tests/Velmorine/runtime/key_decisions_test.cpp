// What waits for the user about a device's keys: a changed key with the keys that proved
// themselves in the device's name and the user's choice among them, settled into a claim once the
// device proves its trusted key, the proof dials' turns while it waits, and the fixed bound on
// what strangers leave waiting.

#include "Velmorine/runtime/key_decisions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::runtime {
namespace {

std::vector<uint8_t> key(int n) { return std::vector<uint8_t>(32, static_cast<uint8_t>(n)); }

bool noContacts(const std::string&) { return false; }

// Keys presented in a device's name while its change waits: each waits (WaitingKeys says which
// give way), the most lately proven first and named by the change; the user's choice is held
// only while the change waits. Settled, the newest is the claim and none waits; a change after
// the claim starts afresh, nothing held.
TEST(KeyDecisions, TheKeysThatWaitGoWithTheChange) {
  KeyDecisions keys(noContacts);
  EXPECT_TRUE(keys.waitingKeys("peer").empty());
  EXPECT_FALSE(keys.holdKey("peer", key(1)));
  keys.recordConflict("peer", key(1), "192.0.2.1", store::Date{});
  keys.recordConflict("peer", key(2), "192.0.2.2", store::Date{});
  keys.recordConflict("peer", key(1), "192.0.2.1", store::Date{});
  EXPECT_EQ(keys.waitingKeys("peer"), (std::vector{key(1), key(2)}));
  EXPECT_EQ(*keys.conflictingKey("peer"), key(1));
  EXPECT_TRUE(keys.waitingKeys("other").empty());
  EXPECT_EQ(keys.conflictingKey("other"), nullptr);
  EXPECT_FALSE(keys.holdKey("peer", key(9)));
  EXPECT_FALSE(keys.holdKey("other", key(2)));
  EXPECT_TRUE(keys.holdKey("peer", key(2)));

  keys.recordConflict("peer", key(3), "192.0.2.3", store::Date{7});
  keys.settleConflict("peer");
  EXPECT_TRUE(keys.waitingKeys("peer").empty());
  EXPECT_FALSE(keys.hasConflict("peer"));
  EXPECT_EQ(keys.conflictingKey("peer"), nullptr);
  ASSERT_NE(keys.claimOf("peer"), nullptr);
  EXPECT_EQ(keys.claimOf("peer")->key, key(3));
  EXPECT_EQ(keys.claimOf("peer")->when, store::Date{7}) << "when the newest key proved itself";
  EXPECT_FALSE(keys.holdKey("peer", key(2)));

  keys.recordConflict("peer", key(40), "192.0.2.2", store::Date{});
  EXPECT_EQ(keys.waitingKeys("peer"), std::vector<std::vector<uint8_t>>{key(40)});
  EXPECT_EQ(keys.claimOf("peer"), nullptr) << "the change takes the claim's place";
  for (int n = 41; n <= 40 + static_cast<int>(KeyDecisions::kWaitingKeys); ++n) {
    keys.recordConflict("peer", key(n), "192.0.2.2", store::Date{});
  }
  EXPECT_EQ(std::ranges::count(keys.waitingKeys("peer"), key(2)), 0) << "the old choice held";
  EXPECT_EQ(std::ranges::count(keys.waitingKeys("peer"), key(40)), 0) << "the first held";
  keys.resolveConflict("peer");
  EXPECT_TRUE(keys.waitingKeys("peer").empty());
}

// A device has a changed key or a claim, never both, and each decision reaches only what it
// names: a claim refused in session never hides a change that waits, dismissing a claim leaves a
// change, and the user's decision ends either.
TEST(KeyDecisions, AChangeAndAClaimNeverStandTogether) {
  struct Case {
    const char* name;
    bool changed;  // the device's key changed, before the steps
    bool claimed;  // the device has a claim, before the steps
    void (*step)(KeyDecisions&);
    bool changedAfter;
    bool claimedAfter;
  };
  const Case cases[] = {
      {"a claim while a change waits is none", true, false,
       [](KeyDecisions& k) { k.recordClaim("peer", key(8), store::Date{}); }, true, false},
      {"a claim replaces a claim", false, true,
       [](KeyDecisions& k) { k.recordClaim("peer", key(8), store::Date{}); }, false, true},
      {"dismissing leaves the change", true, false, [](KeyDecisions& k) { k.dismissClaim("peer"); },
       true, false},
      {"dismissing ends the claim", false, true, [](KeyDecisions& k) { k.dismissClaim("peer"); },
       false, false},
      {"resolving ends the change", true, false, [](KeyDecisions& k) { k.resolveConflict("peer"); },
       false, false},
      {"resolving ends the claim", false, true, [](KeyDecisions& k) { k.resolveConflict("peer"); },
       false, false},
      {"settling without a change leaves the claim", false, true,
       [](KeyDecisions& k) { k.settleConflict("peer"); }, false, true},
      {"settling nothing makes nothing", false, false,
       [](KeyDecisions& k) { k.settleConflict("peer"); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecisions keys(noContacts);
    if (c.claimed) keys.recordClaim("peer", key(1), store::Date{});
    if (c.changed) keys.recordConflict("peer", key(2), "192.0.2.1", store::Date{});
    keys.recordConflict("other", key(3), "192.0.2.1", store::Date{});
    c.step(keys);
    EXPECT_EQ(keys.hasConflict("peer"), c.changedAfter);
    EXPECT_EQ(keys.claimOf("peer") != nullptr, c.claimedAfter);
    if (c.claimedAfter && !c.claimed) {
      EXPECT_EQ(keys.claimOf("peer")->key, key(8));
    }
    const std::vector<std::string> changed = c.changedAfter
                                                 ? std::vector<std::string>{"other", "peer"}
                                                 : std::vector<std::string>{"other"};
    EXPECT_EQ(keys.changedKeyDevices(), changed) << "another device's change stays";
  }
}

// A dial asks a changed key's device for a proof once each interval; a key presented meanwhile
// (the proof's own answer among them) does not hasten the next, and a change that went takes its
// turns along, so that a later change is asked at once.
TEST(KeyDecisions, TheProofTurnsGoWithTheChange) {
  constexpr double kInterval = 30;
  KeyDecisions keys(noContacts);
  EXPECT_FALSE(keys.takeProofTurn("peer", 0, kInterval)) << "no change, no proof";
  keys.recordConflict("peer", key(1), "192.0.2.1", store::Date{});
  EXPECT_EQ(keys.proofAskedAt("peer"), std::nullopt);
  EXPECT_TRUE(keys.takeProofTurn("peer", 100, kInterval));
  EXPECT_EQ(keys.proofAskedAt("peer"), 100.0);
  keys.recordConflict("peer", key(2), "192.0.2.1", store::Date{});
  EXPECT_FALSE(keys.takeProofTurn("peer", 100 + kInterval - 1, kInterval));
  EXPECT_EQ(keys.proofAskedAt("peer"), 100.0) << "a turn refused is not taken";
  EXPECT_TRUE(keys.takeProofTurn("peer", 100 + kInterval, kInterval));

  keys.settleConflict("peer");
  EXPECT_FALSE(keys.takeProofTurn("peer", 1000, kInterval)) << "a claim asks for no proof";
  keys.recordConflict("peer", key(3), "192.0.2.1", store::Date{});
  EXPECT_EQ(keys.proofAskedAt("peer"), std::nullopt);
  EXPECT_TRUE(keys.takeProofTurn("peer", 131, kInterval)) << "a new change is asked at once";
  keys.resolveConflict("peer");
  keys.recordConflict("peer", key(4), "192.0.2.1", store::Date{});
  EXPECT_TRUE(keys.takeProofTurn("peer", 132, kInterval));

  // What is due is what a turn may be taken of, with when each was asked last.
  keys.recordConflict("other", key(5), "192.0.2.1", store::Date{});
  const auto due = keys.dueProofs(132 + kInterval - 1, kInterval);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].deviceID, "other");
  EXPECT_EQ(due[0].asked, std::nullopt);
  EXPECT_EQ(keys.dueProofs(132 + kInterval, kInterval).size(), 2u);
}

// A change concerns the contact under the device's own identifier alone: it holds that contact
// back, and only a session proving that contact's key settles it; a contact kept apart keeps its
// own key and goes on. A decision names the key the window showed, and no other.
TEST(KeyDecisions, AChangeConcernsTheDevicesOwnContactAlone) {
  KeyDecisions keys(noContacts);
  const network::DeviceContact own = network::DeviceContact::ownOf("peer");
  const network::DeviceContact apart("peer", "kept-apart");
  EXPECT_FALSE(keys.holdsBack(own));
  keys.recordConflict("peer", key(1), "192.0.2.1", store::Date{});
  keys.recordConflict("peer", key(2), "192.0.2.2", store::Date{});
  EXPECT_TRUE(keys.holdsBack(own));
  EXPECT_FALSE(keys.holdsBack(apart));
  EXPECT_FALSE(keys.holdsBack(network::DeviceContact::ownOf("other")));

  const auto shown = VEProtocol::fingerprint(key(1));
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(keys.waitingKeyShown("peer", *shown), key(1));
  EXPECT_EQ(keys.waitingKeyShown("peer", *VEProtocol::fingerprint(key(3))), std::nullopt);
  EXPECT_EQ(keys.waitingKeyShown("other", *shown), std::nullopt);

  const auto none = [](const std::vector<uint8_t>&) { return false; };
  EXPECT_FALSE(keys.settleByProof(apart, none));
  EXPECT_TRUE(keys.hasConflict("peer")) << "a contact kept apart proves only its own key";
  const auto firstTrustedBefore = [](const std::vector<uint8_t>& waiting) {
    return waiting == key(1);
  };
  EXPECT_TRUE(keys.waitsWith("peer", firstTrustedBefore));
  EXPECT_FALSE(keys.settleByProof(own, firstTrustedBefore))
      << "a key the user trusted before waits for the user, whoever proves the key trusted now";
  EXPECT_TRUE(keys.hasConflict("peer"));
  EXPECT_TRUE(keys.settleByProof(own, none));
  EXPECT_FALSE(keys.hasConflict("peer"));
  ASSERT_NE(keys.claimOf("peer"), nullptr);
  EXPECT_EQ(keys.claimOf("peer")->key, key(2));
  EXPECT_FALSE(keys.settleByProof(own, none)) << "nothing left to settle";
}

// Strangers' changed keys and claims are dropped, the least lately recorded first, until they
// hold at most kStrangersWaitingKeys keys; a contact's never, nor the one just recorded.
TEST(KeyDecisions, StrangersHoldAFixedTotalAndContactsKeepTheirs) {
  constexpr size_t kBound = KeyDecisions::kStrangersWaitingKeys;
  constexpr size_t kPerDevice = KeyDecisions::kWaitingKeys;
  KeyDecisions keys([](const std::string& device) { return device.starts_with("contact"); });
  const auto present = [&](const std::string& device, int count, double when) {
    for (int n = 0; n < count; ++n) {
      keys.recordConflict(device, key(n), "192.0.2.1", store::Date{when});
    }
  };
  present("contact-0", static_cast<int>(kPerDevice), 0);
  keys.recordClaim("contact-1", key(1), store::Date{0});
  // Strangers presenting more keys each than a list holds, more than the bound holds in all,
  // then one claim in session.
  constexpr size_t kEach = kPerDevice;
  const size_t strangers = kBound / kPerDevice + 4;
  for (size_t n = 0; n < strangers; ++n) {
    present("stranger-" + std::to_string(n), static_cast<int>(kEach + 1),
            static_cast<double>(n + 1));
  }
  const auto strangersHold = [&] {
    size_t held = keys.claimOf("stranger-claim") != nullptr;
    for (size_t n = 0; n < strangers; ++n) {
      held += keys.waitingKeys("stranger-" + std::to_string(n)).size();
    }
    return held;
  };
  EXPECT_LE(strangersHold(), kBound);
  keys.recordClaim("stranger-claim", key(9), store::Date{1000});

  const size_t held = strangersHold();
  EXPECT_LE(held, kBound);
  EXPECT_GE(held, kBound - kEach) << "no more went than the bound asked";
  EXPECT_NE(keys.claimOf("stranger-claim"), nullptr) << "the one just recorded stays";
  EXPECT_FALSE(keys.hasConflict("stranger-0")) << "the least lately recorded goes first";
  EXPECT_EQ(keys.waitingKeys("stranger-" + std::to_string(strangers - 1)).size(), kEach);
  EXPECT_EQ(keys.waitingKeys("contact-0").size(), kPerDevice);
  EXPECT_NE(keys.claimOf("contact-1"), nullptr);
}

// Claims count one key each and go by when they were recorded like changed keys: an old claim
// goes before a newer change.
TEST(KeyDecisions, AStrangersOldClaimGoesBeforeANewerChange) {
  constexpr size_t kBound = KeyDecisions::kStrangersWaitingKeys;
  KeyDecisions keys(noContacts);
  keys.recordClaim("old-claim", key(1), store::Date{1});
  // Newer changes fill the bound exactly, the claim's key with them.
  for (size_t held = 1, device = 0; held < kBound; ++device) {
    const auto name = "stranger-" + std::to_string(device);
    for (size_t n = 0; n < KeyDecisions::kWaitingKeys && held < kBound; ++n, ++held) {
      keys.recordConflict(name, key(static_cast<int>(n)), "192.0.2.1",
                          store::Date{2.0 + static_cast<double>(device)});
    }
  }
  ASSERT_NE(keys.claimOf("old-claim"), nullptr) << "within the bound";
  keys.recordConflict("newest", key(1), "192.0.2.1", store::Date{5000});
  EXPECT_EQ(keys.claimOf("old-claim"), nullptr);
  EXPECT_TRUE(keys.hasConflict("stranger-0")) << "one key made room enough";
  EXPECT_TRUE(keys.hasConflict("newest"));
}

}  // namespace
}  // namespace velmorine::runtime
