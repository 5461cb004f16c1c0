// A key the user trusted by mistake in place of a device's own: when the device comes back on the
// key trusted until that decision, the runtime says so and lets that key wait for the user,
// whoever proves the key trusted now, and the texts that came under a key no longer trusted are
// told apart in the thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime {
namespace {

using testing::messageWithText;
using testing::TestRuntime;

// Whether the thread of `contact` tells `text` apart as having come under a key no longer
// trusted, as the window reads it.
bool toldApart(const RuntimeSnapshot& snapshot, const std::string& contact,
               const std::string& text) {
  const auto* message = messageWithText(snapshot, text);
  const auto row = std::ranges::find(snapshot.peers, contact, &RuntimePeer::id);
  return message && row != snapshot.peers.end() && cameUnderAnotherKey(*message, *row);
}

// Where the stranger is when the device comes back: in session, or away and proving the key
// trusted now only after the device presented its own.
enum class Stranger { inSession, provesAfter };

class RuntimeWrongTrust : public testing::MetStudio<::testing::TestWithParam<Stranger>> {};

// Studio talked with A and went away. A stranger dialled A under Studio's identifier with a key
// of its own, and A's user pressed "Trust the new key". The stranger writes. Then Studio comes
// back on the key A trusted until that decision and writes: A tells that this key is the one it
// trusted until then, the stranger proving the key trusted now settles nothing and no claim
// speaks of "another device", and Studio's text waits until the user trusts its key again. Then
// the stranger's text is told apart, Studio's are not, also after a restart.
TEST_P(RuntimeWrongTrust, TheEarlierKeyWaitsForTheUserAndTheStrangersTextIsToldApart) {
  const std::string studioCode = *VEProtocol::fingerprint(studioKey);

  testing::ScriptedPeer stranger(world, a, {}, studioID);
  const std::string strangerCode = *VEProtocol::fingerprint(stranger.publicKey());
  ASSERT_TRUE(testing::presentKeyInItsName(stranger, a));
  // A stranger's key is no key the device was trusted with before.
  EXPECT_TRUE(a.peer(studioID)->trustedBefore.empty());
  const store::Date decided = store::Date::fromSystemTime(world.wallNow());
  ASSERT_TRUE(testing::decideOnShownKey(a, studioID, false));
  ASSERT_TRUE(stranger.connect());
  ASSERT_TRUE(stranger.send(stranger.chat(testing::newID(), "from the stranger")));
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return messageWithText(s, "from the stranger") != nullptr;
  }));
  // While the stranger's key is the one trusted, Studio's earlier text is the one told apart.
  EXPECT_EQ(messageWithText(a.latest(), "from the stranger")->keyFingerprint, strangerCode);
  EXPECT_FALSE(toldApart(a.latest(), studioID, "from the stranger"));
  EXPECT_TRUE(toldApart(a.latest(), studioID, "from Studio"));
  if (GetParam() == Stranger::provesAfter) {
    stranger.drop();
    ASSERT_TRUE(a.waitOnQueue([&] {
      return !inside(a).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(studioID)));
    }));
  }
  world.advance(60);

  // Studio comes back on its key and writes.
  TestRuntime back(world, testing::RuntimeOptions().withKeychain(studioKeys));
  ASSERT_TRUE(back.startNetworking());
  ASSERT_TRUE(testing::introduce(world, back, a));
  EXPECT_EQ(testing::sendAnswered(world, back, a.id(), "Studio is back"), std::nullopt);
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, studioID);
    return row && row->keyChanged && row->keyFingerprint == studioCode;
  }));
  if (GetParam() == Stranger::provesAfter) {
    // The stranger proves the key trusted now: that settles nothing.
    EXPECT_TRUE(stranger.connect());
    a.settle();
  }
  const auto* row = a.peer(studioID);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->keyChanged);
  EXPECT_EQ(row->waitingKeys, std::vector{studioCode});
  EXPECT_EQ(row->trustedBefore, (std::vector<RuntimePeer::TrustedBefore>{{studioCode, decided}}));
  EXPECT_EQ(row->trustedFingerprint, strangerCode);
  EXPECT_FALSE(row->claim.has_value());
  EXPECT_EQ(a.diagnosticCount("trust.otherKeyWhileInSession"), 0u);
  EXPECT_EQ(a.diagnosticCount("trust.claimSettled"), 0u);
  EXPECT_EQ(messageWithText(a.latest(), "Studio is back"), nullptr);

  // The user trusts Studio's key again: Studio's text comes, and the stranger's reads apart.
  a->resolveChangedKey(DeviceID(studioID), KeyFingerprint(studioCode), false);
  // Both announce themselves now and then, as devices on a network do. Studio's text goes again
  // after a pause that doubles with its attempts: turns enough for a few of them, under load too.
  for (int turn = 0; turn < 16 && !messageWithText(a.latest(), "Studio is back"); ++turn) {
    back.announce();
    a.announce();
    world.advance(kOutboxPumpInterval);
    back.settle();
    a.settle();
  }
  ASSERT_TRUE(a.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return messageWithText(s, "Studio is back") != nullptr; }));
  row = a.peer(studioID);
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->keyChanged);
  EXPECT_EQ(row->trustedFingerprint, studioCode);
  EXPECT_TRUE(toldApart(a.latest(), studioID, "from the stranger"));
  EXPECT_FALSE(toldApart(a.latest(), studioID, "from Studio"));
  EXPECT_FALSE(toldApart(a.latest(), studioID, "Studio is back"));
  const auto record = a.onQueue([&] { return inside(a).store->document().trust.at(studioID); });
  EXPECT_EQ(record.publicKey, studioKey);
  // Trusting it again undid the mistake: the stranger's key is no key Studio was trusted with,
  // and presenting it again is an ordinary claim while Studio is in session.
  EXPECT_EQ(record.replacedKeys, std::nullopt);
  EXPECT_FALSE(stranger.connect());
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* claimed = TestRuntime::peerIn(s, studioID);
    return claimed && claimed->claim && claimed->claim->fingerprint == strangerCode;
  }));
  EXPECT_FALSE(a.peer(studioID)->keyChanged);

  // What each text came under is kept with it.
  ASSERT_TRUE(a.shutdown());
  TestRuntime restarted(
      world, testing::RuntimeOptions().withFolder(a.folder()).withKeychain(a.keychain()));
  ASSERT_TRUE(restarted.start());
  restarted->selectConversation(DeviceContact::ownOf(DeviceID(studioID)), false);
  ASSERT_TRUE(restarted.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return messageWithText(s, "from the stranger") && messageWithText(s, "Studio is back");
  }));
  EXPECT_TRUE(toldApart(restarted.latest(), studioID, "from the stranger"));
  EXPECT_FALSE(toldApart(restarted.latest(), studioID, "from Studio"));
  EXPECT_FALSE(toldApart(restarted.latest(), studioID, "Studio is back"));
}

INSTANTIATE_TEST_SUITE_P(Strangers, RuntimeWrongTrust,
                         ::testing::Values(Stranger::inSession, Stranger::provesAfter),
                         [](const ::testing::TestParamInfo<Stranger>& row) {
                           return std::string(row.param == Stranger::inSession ? "InSession"
                                                                               : "ProvesAfter");
                         });

}  // namespace
}  // namespace velmorine::runtime
