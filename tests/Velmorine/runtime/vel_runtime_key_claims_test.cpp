// A stranger presenting a key of its own in a device's name, again and again: what it makes the
// runtime write, and what it leaves of the device's session and of the user's decision on the
// device's own changed key.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

bool received(TestRuntime& runtime, const std::string& text) {
  return runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return std::ranges::any_of(s.messages, [&](const RuntimeMessage& message) {
      return message.text == text && message.delivery == MessageDelivery::received;
    });
  });
}

// A stranger claims A's identifier with a fresh key each second while A is in session with B.
class ClaimsInSession : public ::testing::TestWithParam<int> {
 protected:
  // What B's store holds on disk: the journal's lines and the document's text.
  std::vector<std::string> journal() {
    std::vector<std::string> lines;
    std::ifstream in(b.folder() / store::LocalStore::kJournalName);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string document() {
    std::ifstream in(b.folder() / store::LocalStore::kDocumentName);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  RuntimeWorld world;
  TestRuntime a{world};
  TestRuntime b{world};
};

TEST_P(ClaimsInSession, WriteAtMostOnceAMinuteAndLeaveTheSessionItsTexts) {
  const int seconds = GetParam();
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, a, b));
  const std::string aID = a.id();
  b.settle();
  const size_t lines = journal().size();
  const std::string written = document();
  std::vector<uint8_t> newest;
  for (int second = 0; second < seconds; ++second) {
    testing::ScriptedPeer stranger(world, b, {}, aID);
    EXPECT_FALSE(stranger.connect());
    newest = stranger.publicKey();
    world.advance(1);
    b.settle();
  }
  EXPECT_EQ(b.diagnosticCount("trust.otherKeyWhileInSession"), static_cast<size_t>(seconds));
  // One line a minute at most, the first at once; the document is not rewritten.
  const auto after = journal();
  EXPECT_GE(after.size(), lines + 1);
  EXPECT_LE(after.size(), lines + static_cast<size_t>(seconds / 60 + 1));
  EXPECT_EQ(document(), written);

  // The device's session carries on: its next text arrives.
  const std::string text = "after the claims";
  EXPECT_EQ(testing::sendAnswered(world, a, b.id(), text), std::nullopt);
  EXPECT_TRUE(received(b, text));
  const auto* row = b.peer(aID);
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->claim.has_value());
  EXPECT_EQ(row->claim->fingerprint, *VEProtocol::fingerprint(newest));

  // Quitting writes the newest claim, which a restart shows.
  ASSERT_TRUE(b.shutdown());
  TestRuntime restarted(
      world, testing::RuntimeOptions().withFolder(b.folder()).withKeychain(b.keychain()));
  ASSERT_TRUE(restarted.start());
  restarted.settle();
  const auto* kept = restarted.peer(aID);
  ASSERT_NE(kept, nullptr);
  ASSERT_TRUE(kept->claim.has_value());
  EXPECT_EQ(kept->claim->fingerprint, *VEProtocol::fingerprint(newest));
}

INSTANTIATE_TEST_SUITE_P(Seconds, ClaimsInSession, ::testing::Values(61, 180),
                         [](const auto& row) { return std::to_string(row.param) + "Seconds"; });

// The claim shown on the row of `contact` (not a row the device heads for another contact).
std::optional<RuntimePeer::KeyClaim> claimShownFor(const RuntimeSnapshot& snapshot,
                                                   const std::string& contact) {
  const auto row = std::ranges::find(snapshot.peers, contact, &RuntimePeer::id);
  return row == snapshot.peers.end() ? std::nullopt : row->claim;
}

// A stranger claims B's identifier while B is in session, and again a minute and a half later
// with the same key. Then, B away, another key presents itself in B's name and the user keeps it
// as a separate device, a decision on another key than the claim's. The note names the same key
// and the same moment throughout, and after a restart: it tells what happened, once.
TEST(RuntimeClaimNote, TellsTheSameClaimThroughoutAndAfterARestart) {
  RuntimeWorld world;
  TestRuntime a{world};
  TestRuntime b{world};
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, a, b));
  const std::string bID = b.id();
  // A thread keeps B listed while it is away.
  ASSERT_TRUE(testing::textArrives(b, a, "from B"));
  testing::ScriptedPeer stranger(world, a, {}, bID);
  EXPECT_FALSE(stranger.connect());
  ASSERT_TRUE(a.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return claimShownFor(s, bID).has_value(); }));
  const RuntimePeer::KeyClaim first = *claimShownFor(a.latest(), bID);
  EXPECT_EQ(first.fingerprint, *VEProtocol::fingerprint(stranger.publicKey()));
  const size_t claimed = a.snapshots.size() - 1;
  world.advance(90);
  EXPECT_FALSE(stranger.connect());
  a.settle();

  b->setNetworkEnabled(false);
  ASSERT_TRUE(a.waitOnQueue([&] {
    return !inside(a).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(bID)));
  }));
  testing::ScriptedPeer other(world, a, {}, bID);
  EXPECT_FALSE(other.connect());
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto row = std::ranges::find(s.peers, bID, &RuntimePeer::id);
    return row != s.peers.end() && row->keyChanged;
  }));
  a->resolveChangedKey(DeviceID(bID), a.shownKey(bID), true);
  ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).keyDecisions.hasConflict(DeviceID(bID)); }));
  a.settle();
  for (size_t index = claimed; index < a.snapshots.size(); ++index) {
    const auto shown = claimShownFor(a.snapshots[index], bID);
    if (shown) {
      EXPECT_EQ(*shown, first) << "snapshot " << index;
    }
  }
  EXPECT_EQ(claimShownFor(a.latest(), bID), first);

  ASSERT_TRUE(a.shutdown());
  TestRuntime restarted(
      world, testing::RuntimeOptions().withFolder(a.folder()).withKeychain(a.keychain()));
  ASSERT_TRUE(restarted.start());
  restarted.settle();
  EXPECT_EQ(claimShownFor(restarted.latest(), bID), first);
}

// A device comes back with a new key while, with a stranger, another key presents itself in its
// name every second. The device presents its key again every ten seconds; a second after its code
// showed (a stranger's replaced it since), the user decides on it, as one who has the code from
// the device's owner would. That key is trusted and no other; without the stranger the decision
// is the same, at once.
// A device trusted with an earlier key, whose new key waits beside those strangers present in its
// name; the user's decision must trust the key it names and no other.
template <typename Param>
class KeysPresentedInADevicesName : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.startNetworking());
    a.onQueue([&] {
      inside(a).store->update([&](store::StoreDocument& document) {
        document.trust[device] =
            store::TrustRecord{*core::Uuid::parse(device), testing::peerKey(3), false, false};
      });
    });
  }
  void presentOther() {
    testing::ScriptedPeer other(world, a, {}, device);
    EXPECT_FALSE(other.connect());
    others.push_back(other.publicKey());
  }
  std::vector<std::string> waiting() {
    const auto* row = a.peer(device);
    return row && row->keyChanged ? row->waitingKeys : std::vector<std::string>();
  }
  // The user decides on `code`, the key of `own`: that key is trusted, no stranger's ever, and a
  // stranger presenting keys afterwards changes nothing.
  void expectTheDecisionTrustsOnly(testing::ScriptedPeer& own, const std::string& code,
                                   bool strangerKeepsOn) {
    a->resolveChangedKey(DeviceID(device), KeyFingerprint(code), false);
    ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* row = TestRuntime::peerIn(s, device);
      return row && !row->keyChanged;
    }));
    EXPECT_EQ(a.diagnosticCount("trust.decisionOnAnEarlierKey"), 0u);
    const auto trust = a.onQueue([&] { return inside(a).store->document().trust; });
    ASSERT_EQ(trust.size(), 1u);
    EXPECT_EQ(trust.at(device).publicKey, own.publicKey());
    EXPECT_TRUE(own.connect());
    if (strangerKeepsOn) presentOther();
    a.settle();
    EXPECT_EQ(a.onQueue([&] { return inside(a).store->document().trust.at(device).publicKey; }),
              own.publicKey());
  }

  RuntimeWorld world;
  TestRuntime a{world};
  const std::string device = testing::newID();
  std::vector<std::vector<uint8_t>> others;
};

class KeyDecisionAmidStrangers : public KeysPresentedInADevicesName<bool> {};

TEST_P(KeyDecisionAmidStrangers, TrustsTheKeyTheUserNamedAndNoOther) {
  const bool stranger = GetParam();
  testing::ScriptedPeer own(world, a, {}, device);
  const std::string code = *VEProtocol::fingerprint(own.publicKey());
  for (int second = 0; second < (stranger ? 21 : 1); ++second) {
    if (second % 10 == 0) {
      EXPECT_FALSE(own.connect());
    }
    if (stranger) presentOther();
    world.advance(1);
    a.settle();
  }
  if (stranger) {
    // A stranger's code is the newest; the device's is on screen among the others.
    EXPECT_NE(a.shownKey(device).text(), code);
    const auto shown = waiting();
    EXPECT_NE(std::ranges::find(shown, code), shown.end());
    EXPECT_LE(waiting().size(), KeyDecisions::kWaitingKeys + 1);
  } else {
    EXPECT_EQ(waiting(), std::vector{code});
  }
  expectTheDecisionTrustsOnly(own, code, stranger);
}

INSTANTIATE_TEST_SUITE_P(Decisions, KeyDecisionAmidStrangers, ::testing::Bool(),
                         [](const auto& row) {
                           return std::string(row.param ? "StrangerEverySecond" : "NoStranger");
                         });

// B's key changed while it was away (another key presented itself in its name) and the user
// closed the banner without deciding; then only what B's announcements say is heard for a minute.
// An announcement is only a reason to dial: the handshake that proves B's trusted key settles the
// change into a claim, and a forged announcement of that key, or B heard on its new key alone,
// settles nothing.
enum class Heard { deviceBack, forgedTrustedKey, newKeyAlone };

struct ReturnCase {
  const char* name;
  Heard heard;
};

class ChangedKeyThenHeard : public ::testing::TestWithParam<ReturnCase> {
 protected:
  RuntimeWorld world;
  TestRuntime a{world};
  TestRuntime b{world};
};

TEST_P(ChangedKeyThenHeard, OnlyAHandshakeOnTheTrustedKeySettlesTheChange) {
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, a, b));
  const std::string bID = b.id();
  const auto trusted = testing::lastAnnouncement(b);
  ASSERT_TRUE(trusted.has_value());
  b->setNetworkEnabled(false);
  ASSERT_TRUE(a.waitOnQueue([&] {
    return !inside(a).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(bID)));
  }));
  // B's routes go stale: what is heard from now on is all A has to go by.
  world.advance(network::kRouteFreshness + 1);
  a.settle();

  testing::ScriptedPeer newKey(world, a, {}, bID);
  EXPECT_FALSE(newKey.connect());
  const std::string newCode = *VEProtocol::fingerprint(newKey.publicKey());
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, bID);
    return row && row->keyChanged && row->waitingKeys == std::vector{newCode};
  }));
  const size_t closedBefore = a.diagnosticCount("control.closed");

  testing::RefusingPort forged;
  if (GetParam().heard == Heard::deviceBack) {
    b->setNetworkEnabled(true);
    ASSERT_TRUE(b.waitOnQueue([&] { return inside(b).discovery != nullptr; }));
    b.settle();
  }
  constexpr int kSeconds = 61;
  for (int second = 0; second < kSeconds; ++second) {
    switch (GetParam().heard) {
      case Heard::deviceBack:
        b.announce();
        break;
      case Heard::forgedTrustedKey:
        a.discovery()->hear(testing::announcementLike(*trusted, forged.port(),
                                                      1000 + static_cast<uint64_t>(second)));
        break;
      case Heard::newKeyAlone:
        newKey.announce();
        break;
    }
    world.advance(1);
    a.settle();
    if (GetParam().heard == Heard::deviceBack && !a.peer(bID)->keyChanged) break;
  }
  ASSERT_TRUE(a.waitOnQueue([&] { return !inside(a).sessionTable.isConnecting(DeviceID(bID)); }));
  a.settle();
  const auto* row = a.peer(bID);
  ASSERT_NE(row, nullptr);
  const size_t dials = a.diagnosticCount("control.closed") - closedBefore;

  if (GetParam().heard != Heard::deviceBack) {
    EXPECT_TRUE(row->keyChanged);
    EXPECT_EQ(row->waitingKeys, std::vector{newCode});
    EXPECT_EQ(a.diagnosticCount("trust.claimSettled"), 0u);
    // A forged announcement costs a dial now and then, never one a datagram.
    const size_t paced = 1 + static_cast<size_t>((kSeconds - 1) / kKeyProofInterval);
    if (GetParam().heard == Heard::forgedTrustedKey) {
      EXPECT_GE(dials, 1u);
      EXPECT_LE(dials, paced);
    } else {
      EXPECT_EQ(dials, 0u);
    }
    // The user's decision still waits, and still names the new key.
    a->resolveChangedKey(DeviceID(bID), KeyFingerprint(newCode), false);
    EXPECT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
      const auto* decided = TestRuntime::peerIn(s, bID);
      return decided && !decided->keyChanged;
    }));
    EXPECT_EQ(a.onQueue([&] { return inside(a).store->document().trust.at(bID).publicKey; }),
              newKey.publicKey());
    return;
  }

  // B proved its trusted key: the change is a claim to read, B is in session, and a text goes.
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* back = TestRuntime::peerIn(s, bID);
    return back && !back->keyChanged && back->safetyCode.has_value();
  }));
  row = a.peer(bID);
  EXPECT_TRUE(row->waitingKeys.empty());
  ASSERT_TRUE(row->claim.has_value());
  EXPECT_EQ(row->claim->fingerprint, newCode);
  EXPECT_EQ(a.diagnosticCount("trust.claimSettled"), 1u);
  EXPECT_EQ(a.onQueue([&] { return inside(a).store->document().trust.at(bID).publicKey; }),
            b.onQueue([&] { return inside(b).identity->publicKey(); }));
  EXPECT_EQ(testing::sendAnswered(world, a, bID, "back on your key"), std::nullopt);
  EXPECT_TRUE(received(b, "back on your key"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedKeyThenHeard,
    ::testing::Values(ReturnCase{"TheDeviceBackOnItsTrustedKey", Heard::deviceBack},
                      ReturnCase{"AForgedAnnouncementOfTheTrustedKey", Heard::forgedTrustedKey},
                      ReturnCase{"TheNewKeyAlone", Heard::newKeyAlone}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
