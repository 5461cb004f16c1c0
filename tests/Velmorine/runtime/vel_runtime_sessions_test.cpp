// Admitting sessions: one control session per peer, the duplicate rule, a restarted peer
// process, forged announcements, and the limits on incoming connections.

#include <gtest/gtest.h>

#include "Velmorine/network/process_agreement.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "tests/Velmorine/network/fake_stream.h"
#include "tests/Velmorine/reminders/late_reminder_client.h"
#include "tests/Velmorine/runtime/control_session_cases.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime {
namespace {

using network::testing::FakeStream;
using network::testing::FakeStreamState;
using testing::RuntimeWorld;
using testing::TestRuntime;

using testing::DuplicateCase;
using testing::kFirstID;
using testing::kLastID;

// Control sessions attached to a running runtime over streams that never move, so the test
// decides when each becomes ready.
class AttachedSessions {
 public:
  explicit AttachedSessions(TestRuntime& runtime) : runtime_(runtime) {}

  // On the queue: a session this device dialled to `peer`, or one it accepted.
  std::shared_ptr<network::SecurePeerSession> attach(const std::string& peer, bool dialled) {
    auto self = inside(runtime_);
    auto state = std::make_shared<FakeStreamState>();
    auto channel = VESecureChannel::withIdentity(self.identity, dialled,
                                                 dialled ? VEProtocol::kPurposeControl : 0);
    auto connection =
        network::SecureConnection::over(std::make_unique<FakeStream>(state), std::move(*channel),
                                        self.queue(), self.sessions.outputBudget());
    return self.attachSession(connection, dialled ? std::optional(DeviceID(peer)) : std::nullopt,
                              self.generation);
  }
  // On the queue: the session's HELLO was accepted.
  void ready(const std::shared_ptr<network::SecurePeerSession>& session, const std::string& peer,
             std::optional<uint64_t> generation = std::nullopt) {
    auto self = inside(runtime_);
    network::AuthenticatedPeer authenticated{DeviceContact::ownOf(DeviceID(peer)), "nonce",
                                             testing::peerKey(), "code"};
    self.handleSessionReady(authenticated, session, generation.value_or(self.generation),
                            session->connection()->id(), *self.localID);
  }

 private:
  TestRuntime& runtime_;
};

class DuplicateRule : public ::testing::TestWithParam<DuplicateCase> {
 protected:
  RuntimeWorld world;
};

TEST_P(DuplicateRule, KeepsTheSessionTheSmallerIdentifierDialled) {
  const auto& c = GetParam();
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  const std::string peer = c.localFirst ? kLastID : kFirstID;
  ASSERT_EQ(runtime.id() < peer, c.localFirst);

  AttachedSessions attached(runtime);
  std::shared_ptr<network::SecurePeerSession> first, second;
  runtime.onQueue([&] {
    first = attached.attach(peer, c.oldDialled);
    second = attached.attach(peer, c.newDialled);
    attached.ready(first, peer);
  });
  const size_t readyBefore = runtime.diagnosticCount("control.ready");
  runtime.onQueue([&] { attached.ready(second, peer); });
  runtime.settle();

  const auto& survivor = c.newSurvives ? second : first;
  const auto& loser = c.newSurvives ? first : second;
  EXPECT_EQ(runtime.onQueue([&] {
    return inside(runtime).sessionTable.activeContacts().at(
        network::DeviceContact::ownOf(DeviceID(peer)));
  }),
            survivor->connection()->id());
  EXPECT_FALSE(survivor->closed());
  EXPECT_TRUE(loser->closed());
  EXPECT_EQ(runtime.onQueue([&] { return inside(runtime).sessionTable.size(); }), 1u);
  EXPECT_EQ(runtime.diagnosticCount("control.replaced"), c.newSurvives ? 1u : 0u);
  EXPECT_EQ(runtime.diagnosticCount("control.duplicateRejected"), c.newSurvives ? 0u : 1u);
  EXPECT_EQ(runtime.diagnosticCount("control.ready"), readyBefore + (c.newSurvives ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(WhoDialledWhoIsFirstWhoIsReadyFirst, DuplicateRule,
                         ::testing::ValuesIn(testing::duplicateCases()),
                         [](const ::testing::TestParamInfo<DuplicateCase>& row) {
                           return std::string(row.param.name);
                         });

class RuntimeSessions : public ::testing::Test {
 protected:
  RuntimeWorld world;
};

TEST_F(RuntimeSessions, AReplacedSessionPutsWhatWasUnderWayOnItBackForTheNewOne) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  AttachedSessions attached(runtime);
  const auto message = testing::outgoingMessage(kLastID, MessageDelivery::sending);
  runtime.onQueue([&] {
    attached.ready(attached.attach(kLastID, true), kLastID);
    // The CHAT on its way over the first session, its row sending.
    testing::seedHandedOver(runtime, message, testing::peerKey(), kLastID);
    attached.ready(attached.attach(kLastID, true), kLastID);
  });
  ASSERT_EQ(runtime.diagnosticCount("control.replaced"), 1u);
  runtime.settle();
  EXPECT_TRUE(runtime.onQueue([&] {
    return inside(runtime).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(kLastID)));
  }));
  // The peer may have closed the first session unread: the row is put back as after any
  // session that ended under it, and the new session decides what becomes of it.
  const auto rows =
      runtime.onQueue([&] { return testing::outboxRows(*inside(runtime).history, message.id); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].state, store::ConversationOutboxState::sending);
  ASSERT_EQ(runtime.latest().messages.size(), 1u);
  EXPECT_NE(runtime.latest().messages[0].delivery, MessageDelivery::sending);
}

TEST_F(RuntimeSessions, AReadyReportOfAnOlderGenerationClosesTheSession) {
  TestRuntime runtime(world);
  ASSERT_TRUE(runtime.startNetworking());
  AttachedSessions attached(runtime);
  std::shared_ptr<network::SecurePeerSession> session;
  runtime.onQueue([&] {
    session = attached.attach(kLastID, false);
    attached.ready(session, kLastID, inside(runtime).generation - 1);
  });
  EXPECT_TRUE(session->closed());
  EXPECT_FALSE(runtime.onQueue([&] {
    return inside(runtime).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(kLastID)));
  }));
  EXPECT_EQ(runtime.diagnosticCount("control.ready"), 0u);
}

TEST_F(RuntimeSessions, TwoRuntimesConnectWithOneSafetyCode) {
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, a, b));
  EXPECT_EQ(a.peer(b.id())->safetyCode, b.peer(a.id())->safetyCode);
  EXPECT_TRUE(a.peer(b.id())->online);
  // The dialling side's attempt is over, and the peer counts as contacted.
  EXPECT_TRUE(a.onQueue([&] { return inside(a).sessionTable.attempts().empty(); }));
  EXPECT_TRUE(a.onQueue([&] { return inside(a).directory.peers().at(b.id()).contacted; }));
}

TEST_F(RuntimeSessions, TheSessionsReadFromOutsideAreThoseTheRuntimeHolds) {
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, a, b));
  std::optional<SessionsSummary> read;
  a->readSessions([&](SessionsSummary summary) { read = std::move(summary); });
  a.settle();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->attempts, 0u);
  EXPECT_EQ(read->activePeers, 1u);
  ASSERT_EQ(read->sessions.size(), 1u);
  const auto& session = read->sessions[0];
  EXPECT_EQ(session.peer, b.id());
  EXPECT_EQ(session.nonce, b.onQueue([&] { return inside(b).nonce; }));
  EXPECT_TRUE(session.active);
  EXPECT_FALSE(session.closed);
  EXPECT_TRUE(session.dialled) << "a dialled b";
  EXPECT_TRUE(session.local && session.remote);
  EXPECT_EQ(session.remote->port, b.port());
  // b's side of the same session: accepted, not dialled.
  const auto other = b.onQueue([&] { return b->sessionsSummary(); });
  ASSERT_EQ(other.sessions.size(), 1u);
  EXPECT_FALSE(other.sessions[0].dialled);
  EXPECT_EQ(other.sessions[0].peer, a.id());
  EXPECT_EQ(other.sessions[0].local->port, b.port());
}

TEST_F(RuntimeSessions, CrossingDialsLeaveOneSessionOnBothSides) {
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::introduce(world, a, b));
  a->connectPeer(DeviceID(b.id()));
  b->connectPeer(DeviceID(a.id()));
  auto settledOn = [](TestRuntime& side, const std::string& peer) {
    return side.onQueue([&] {
      return inside(side).sessionTable.attempts().empty() &&
             inside(side).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(peer))) &&
             inside(side).sessionTable.size() == 1;
    });
  };
  ASSERT_TRUE(world.main.waitUntil([&] { return settledOn(a, b.id()) && settledOn(b, a.id()); }));
  // Both keep one connection, dialled by exactly one of them. (When both dials get through,
  // that is the smaller identifier's; one side may be admitted before the other dials, so
  // which one is left to the duplicate-rule table.)
  TestRuntime& first = a.id() < b.id() ? a : b;
  TestRuntime& second = a.id() < b.id() ? b : a;
  const bool firstDialled = first.onQueue([&] {
    return inside(first).sessionTable.dialled(inside(first).sessionTable.activeContacts().at(
        network::DeviceContact::ownOf(DeviceID(second.id()))));
  });
  const bool secondDialled = second.onQueue([&] {
    return inside(second).sessionTable.dialled(inside(second).sessionTable.activeContacts().at(
        network::DeviceContact::ownOf(DeviceID(first.id()))));
  });
  EXPECT_NE(firstDialled, secondDialled);
  const auto firstLocal = first.onQueue([&] {
    return inside(first).sessionTable.all().begin()->second->connection()->localEndpoint();
  });
  const auto secondRemote = second.onQueue(
      [&] { return inside(second).sessionTable.all().begin()->second->connection()->endpoint(); });
  ASSERT_TRUE(firstLocal && secondRemote);
  EXPECT_EQ(firstLocal->port, secondRemote->port);
}

// A device whose process restarted: the same identity in a second runtime (a copy of its
// folder, the same keychain) while the first one still holds its session.
TEST_F(RuntimeSessions, ASessionOfTheDevicesNewProcessReplacesTheOldProcesss) {
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, a, b));
  const std::string bID = b.id();
  const std::string oldNonce = b.onQueue([&] { return inside(b).nonce; });

  velmorine::testing::TemporaryFolder copy;
  std::filesystem::copy_file(b.folder() / store::LocalStore::kDocumentName,
                             copy / store::LocalStore::kDocumentName);
  TestRuntime restarted(
      world, testing::RuntimeOptions().withFolder(copy.path()).withKeychain(b.keychain()));
  ASSERT_TRUE(restarted.startNetworking());
  ASSERT_EQ(restarted.id(), bID);

  // Its announcement alone proves nothing: the session to the old process stays.
  restarted.announce();
  ASSERT_TRUE(a.waitForDiagnostic("discovery.disagreesWithSession"));
  a.settle();
  EXPECT_TRUE(a.peer(bID)->safetyCode);
  EXPECT_EQ(a.diagnosticCount("control.closed"), 0u);

  // A session of the new process does.
  a.announce();
  ASSERT_TRUE(restarted.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, a.id()) != nullptr; }));
  restarted->connectPeer(DeviceID(a.id()));
  ASSERT_TRUE(restarted.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* peer = TestRuntime::peerIn(s, a.id());
    return peer && peer->safetyCode;
  }));
  ASSERT_TRUE(b.waitForDiagnostic("control.closed"));
  const std::string newNonce = restarted.onQueue([&] { return inside(restarted).nonce; });
  ASSERT_TRUE(a.waitOnQueue([&] {
    return inside(a).sessionTable.size() == 1 &&
           inside(a).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(bID))) &&
           inside(a)
                   .sessionTable.all()
                   .at(inside(a).sessionTable.activeContacts().at(
                       network::DeviceContact::ownOf(DeviceID(bID))))
                   ->peer()
                   ->nonce == newNonce;
  }));
  EXPECT_NE(newNonce, oldNonce);
  EXPECT_EQ(a.diagnosticCount("control.replaced"), 0u);
  EXPECT_EQ(a.diagnosticCount("control.duplicateRejected"), 0u);
}

struct ForgedCase {
  const char* name;
  bool newNonce;
  bool otherKey;
  const char* host;  // the session's own address, or the forger's
  // Whether it disagrees with what the session proved. None renames the device, whose name
  // was kept: a forged source under the proven process and key is found out by the device's
  // next announcement before its name settles.
  bool disagrees;
};

class ForgedAnnouncement : public RuntimeSessions,
                           public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedAnnouncement, LeavesTheSessionItsRoutesNameAndPresence) {
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, a, b));
  ASSERT_TRUE(testing::agreeOnName(world, a, b));
  const auto genuine = testing::lastAnnouncement(b);
  ASSERT_TRUE(genuine);
  a.settle();
  const std::string name = a.peer(b.id())->name;
  const auto routes = a.peer(b.id())->routes;
  ASSERT_EQ(routes.size(), 1u);
  const auto impostor = *VEIdentity::generate();
  const auto forged = *VEProtocol::discoveryWithID(
      genuine->deviceID(), "Forged",
      GetParam().otherKey ? impostor->fingerprint() : genuine->fingerprint(),
      GetParam().newNonce ? std::string(64, 'e') : genuine->nonce(), genuine->port(), 15,
      genuine->sequence() + 1000);

  a.discovery()->hear(forged, GetParam().host);
  a.settle();
  b.settle();
  EXPECT_TRUE(a.peer(b.id())->safetyCode);
  EXPECT_TRUE(b.peer(a.id())->safetyCode);
  EXPECT_TRUE(a.peer(b.id())->online);
  EXPECT_EQ(a.diagnosticCount("control.closed"), 0u);
  EXPECT_EQ(b.diagnosticCount("control.closed"), 0u);
  EXPECT_EQ(a.diagnosticCount("discovery.processChanged"), 0u);
  EXPECT_EQ(a.diagnosticCount("discovery.disagreesWithSession"), GetParam().disagrees ? 1u : 0u);
  EXPECT_EQ(a.peer(b.id())->name, name);
  if (GetParam().disagrees) {
    EXPECT_EQ(a.peer(b.id())->routes, routes);
  }

  // The device's next announcement, its sequence far behind the forged one, is taken.
  world.advance(network::kSequenceHold);
  b.announce();
  a.settle();
  EXPECT_EQ(a.peer(b.id())->name, name);
  EXPECT_TRUE(a.peer(b.id())->online);
  // Only what is shown waits for a snapshot: the route's sequence is read where it is kept.
  EXPECT_EQ(a.onQueue([&] { return inside(a).directory.peers().at(b.id()).routes.at(0).sequence; }),
            genuine->sequence() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Forgeries, ForgedAnnouncement,
    ::testing::Values(ForgedCase{"NewNonce", true, false, "127.0.0.9", true},
                      ForgedCase{"OtherKey", false, true, "127.0.0.9", true},
                      ForgedCase{"Both", true, true, "127.0.0.9", true},
                      ForgedCase{"NewNonceFromTheSessionsAddress", true, false, "127.0.0.1", true},
                      ForgedCase{"TheProcessFromElsewhere", false, false, "127.0.0.9", false},
                      ForgedCase{"TheProcessFromTheSessionsAddress", false, false, "127.0.0.1",
                                 false}),
    [](const ::testing::TestParamInfo<ForgedCase>& row) { return std::string(row.param.name); });

// A stranger claims the identifier of a device B knows, with a key and process of its own, and
// shakes hands with B. Its key is weighed against the key it would replace, that of the contact
// under A's identifier.
//
// When that contact holds A's key: while A's own session proves it, the stranger is refused and
// reported, no changed key, and texts go on both ways. Without that session the changed key is
// recorded for the user to settle, until A comes back and proves its pinned key: that settles
// it, and B only tells the user of the claim.
//
// When B files A's key under a contact kept apart from an earlier key of A's, which the contact
// under A's identifier keeps: the stranger's key is a change of that earlier key, recorded for
// the user on its row whether A is in session or comes back, since A's session proves only the
// key kept apart and says nothing of it. A's contact kept apart goes on: its row shows no change
// and texts go on both ways.
struct ClaimCase {
  const char* name;
  bool keptApart;
  bool deviceInSession;
  bool comesBack;
};

class StrangerClaimingADevice : public RuntimeSessions,
                                public ::testing::WithParamInterface<ClaimCase> {
 protected:
  static std::string fingerprintOf(std::span<const uint8_t> key) {
    return VEProtocol::fingerprint(key).value_or("");
  }
  // Whether `runtime` shows `text` received, from the contact when one is named.
  static bool received(TestRuntime& runtime, const std::string& text,
                       const std::optional<std::string>& contact = std::nullopt) {
    return runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
      return std::ranges::any_of(s.messages, [&](const RuntimeMessage& message) {
        return message.text == text && message.delivery == MessageDelivery::received &&
               (!contact || message.contact.id() == *contact);
      });
    });
  }
  std::optional<SendRejection> send(TestRuntime& from, const std::string& to,
                                    const std::string& text) {
    return testing::sendAnswered(world, from, to, text);
  }
  void comeBack(TestRuntime& a, TestRuntime& b) {
    a->setNetworkEnabled(true);
    ASSERT_TRUE(a.waitOnQueue([&] { return inside(a).discovery != nullptr; }));
    ASSERT_TRUE(testing::connectPair(world, a, b));
  }

  // A's key pinned under A's identifier: A proves it, or settles the claim once back.
  void expectTheDeviceOutranksTheClaim(TestRuntime& a, TestRuntime& b,
                                       const testing::ScriptedPeer& stranger);
  // A's key kept apart: the claim is a change of the earlier key, and the contact kept apart
  // goes on.
  void expectAChangeOfTheEarlierKey(TestRuntime& a, TestRuntime& b,
                                    const testing::ScriptedPeer& stranger,
                                    const std::string& separate);

  // A's identifier and key, read while A is on the network.
  std::string aID;
  std::vector<uint8_t> aKey;
};

TEST_P(StrangerClaimingADevice, IsWeighedAgainstTheKeyItWouldReplace) {
  const auto& c = GetParam();
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  aID = a.id();
  aKey = a.onQueue([&] { return inside(a).identity->publicKey(); });
  std::string contact = aID;
  if (c.keptApart) {
    contact = *VEProtocol::separateContactWithClaimedID(aID, aKey);
    b.onQueue([&] {
      inside(b).store->update([&](store::StoreDocument& document) {
        const auto device = *core::Uuid::parse(aID);
        document.trust[aID] = store::TrustRecord{device, testing::peerKey(3), false, false};
        document.trust[contact] = store::TrustRecord{device, aKey, false, false};
      });
    });
  }
  ASSERT_TRUE(testing::connectPair(world, a, b));
  ASSERT_NE(b.peer(contact), nullptr);
  ASSERT_EQ(b.peer(contact)->id(), contact);
  ASSERT_TRUE(b.peer(contact)->safetyCode.has_value());
  if (!c.deviceInSession) {
    a->setNetworkEnabled(false);
    ASSERT_TRUE(b.waitOnQueue([&] {
      return !inside(b).sessionTable.hasOpenAuthenticated(
          network::DeviceContact::ownOf(DeviceID(aID)));
    }));
    // Queued for A's pinned key while A is away: the claim does not end it.
    if (!c.keptApart) {
      EXPECT_EQ(send(b, aID, "while away"), std::nullopt);
    }
  }

  testing::ScriptedPeer stranger(world, b, {}, aID);
  EXPECT_FALSE(stranger.connect());
  b.settle();
  if (c.keptApart) {
    expectAChangeOfTheEarlierKey(a, b, stranger, contact);
  } else {
    expectTheDeviceOutranksTheClaim(a, b, stranger);
  }
}

void StrangerClaimingADevice::expectTheDeviceOutranksTheClaim(
    TestRuntime& a, TestRuntime& b, const testing::ScriptedPeer& stranger) {
  const auto& c = GetParam();
  const bool recorded =
      b.onQueue([&] { return inside(b).keyDecisions.hasConflict(DeviceID(aID)); });
  if (!c.deviceInSession) {
    EXPECT_TRUE(recorded);
    EXPECT_TRUE(b.peer(aID)->keyChanged);
    EXPECT_EQ(b.peer(aID)->id(), aID);
    EXPECT_EQ(b.peer(aID)->keyFingerprint, fingerprintOf(stranger.publicKey()));
    EXPECT_EQ(b.diagnosticCount("trust.otherKeyWhileInSession"), 0u);
    if (!c.comesBack) return;
    ASSERT_NO_FATAL_FAILURE(comeBack(a, b));
    EXPECT_EQ(b.diagnosticCount("trust.claimSettled"), 1u);
    EXPECT_TRUE(received(a, "while away"));
  } else {
    EXPECT_EQ(b.diagnosticCount("trust.otherKeyWhileInSession"), 1u);
  }
  EXPECT_FALSE(b.onQueue([&] { return inside(b).keyDecisions.hasConflict(DeviceID(aID)); }));
  b.onQueue([&] { inside(b).snapshots.markDue(); });
  b.settle();
  const auto* row = b.peer(aID);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->id(), aID);
  EXPECT_FALSE(row->keyChanged);
  EXPECT_EQ(row->keyFingerprint, fingerprintOf(aKey));
  // The user is told, without a decision to make: when, and the other key's code.
  ASSERT_TRUE(row->claim.has_value());
  EXPECT_EQ(row->claim->fingerprint, fingerprintOf(stranger.publicKey()));
  EXPECT_EQ(row->claim->when, store::Date::fromSystemTime(world.wallNow()));

  EXPECT_EQ(send(b, aID, "to the device"), std::nullopt);
  EXPECT_TRUE(received(a, "to the device"));
  EXPECT_EQ(send(a, b.id(), "from the device"), std::nullopt);
  EXPECT_TRUE(received(b, "from the device"));
  EXPECT_EQ(b.diagnosticCount("control.replaced"), 0u);

  // The note outlives a restart of the program until the user read it.
  const auto claimAfterRestart = [&] {
    // The store and the history as they are on disk: the history lists the device's row.
    velmorine::testing::TemporaryFolder copy;
    for (const auto& entry : std::filesystem::directory_iterator(b.folder())) {
      if (entry.is_regular_file()) {
        std::filesystem::copy_file(entry.path(), copy / entry.path().filename());
      }
    }
    TestRuntime restarted(
        world, testing::RuntimeOptions().withFolder(copy.path()).withKeychain(b.keychain()));
    EXPECT_TRUE(restarted.start());
    restarted.settle();
    const auto* peer = restarted.peer(aID);
    EXPECT_NE(peer, nullptr);
    return peer ? peer->claim : std::nullopt;
  };
  const auto kept = claimAfterRestart();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->fingerprint, fingerprintOf(stranger.publicKey()));

  // Nothing of it comes back later; read, the note goes.
  world.advance(60);
  b.settle();
  EXPECT_FALSE(b.onQueue([&] { return inside(b).keyDecisions.hasConflict(DeviceID(aID)); }));
  b->dismissKeyClaim(DeviceID(aID));
  EXPECT_TRUE(b.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* peer = TestRuntime::peerIn(s, aID);
    return peer && !peer->claim && !peer->keyChanged;
  }));
  EXPECT_FALSE(claimAfterRestart().has_value()) << "dismissed, the note stays gone";
}

void StrangerClaimingADevice::expectAChangeOfTheEarlierKey(TestRuntime& a, TestRuntime& b,
                                                           const testing::ScriptedPeer& stranger,
                                                           const std::string& separate) {
  if (GetParam().comesBack) {
    ASSERT_NO_FATAL_FAILURE(comeBack(a, b));
  }
  b.onQueue([&] { inside(b).snapshots.markDue(); });
  b.settle();
  EXPECT_TRUE(b.onQueue([&] { return inside(b).keyDecisions.hasConflict(DeviceID(aID)); }));
  EXPECT_EQ(b.diagnosticCount("trust.otherKeyWhileInSession"), 0u);
  EXPECT_EQ(b.diagnosticCount("trust.claimSettled"), 0u);
  const auto row = [&](const std::string& contact) {
    const auto found = std::ranges::find(b.latest().peers, contact, &RuntimePeer::id);
    return found == b.latest().peers.end() ? nullptr : &*found;
  };
  ASSERT_NE(row(aID), nullptr);
  EXPECT_TRUE(row(aID)->keyChanged);
  EXPECT_EQ(row(aID)->keyFingerprint, fingerprintOf(stranger.publicKey()));
  EXPECT_EQ(row(aID)->ownKeyFingerprint, fingerprintOf(testing::peerKey(3)));
  ASSERT_NE(row(separate), nullptr);
  EXPECT_FALSE(row(separate)->keyChanged);
  EXPECT_TRUE(row(separate)->safetyCode.has_value());

  std::optional<std::optional<SendRejection>> answered;
  b->sendText(DeviceContact(DeviceID(aID), separate), "to the contact kept apart",
              [&](std::optional<SendRejection> rejection) { answered = rejection; });
  ASSERT_TRUE(world.main.waitUntil([&] { return answered.has_value(); }));
  EXPECT_EQ(*answered, std::nullopt);
  EXPECT_TRUE(received(a, "to the contact kept apart", b.id()));
  EXPECT_EQ(send(a, b.id(), "from the device"), std::nullopt);
  EXPECT_TRUE(received(b, "from the device", separate));
  EXPECT_TRUE(b.onQueue([&] { return inside(b).keyDecisions.hasConflict(DeviceID(aID)); }));
}

INSTANTIATE_TEST_SUITE_P(Claims, StrangerClaimingADevice,
                         ::testing::Values(ClaimCase{"InSession", false, true, false},
                                           ClaimCase{"Away", false, false, false},
                                           ClaimCase{"AwayThenBack", false, false, true},
                                           ClaimCase{"KeptApartInSession", true, true, false},
                                           ClaimCase{"KeptApartAwayThenBack", true, false, true}),
                         [](const ::testing::TestParamInfo<ClaimCase>& row) {
                           return std::string(row.param.name);
                         });

// A device renamed during its session (its new name taken once heard for a while); the session
// ends. Announcements in its name, from anywhere and under its own process and key, then change
// nothing: the name last proven stays until a session vouches for another.
TEST_F(RuntimeSessions, WithoutASessionTheNameLastProvenStays) {
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, a, b));
  b->updatePreferences(
      [](store::AppPreferences& preferences) { preferences.displayName = "Renamed"; });
  b.settle();
  b.announce();
  a.settle();
  EXPECT_NE(a.peer(b.id())->name, "Renamed") << "a new name is not taken at once";
  world.advance(network::ProcessAgreement::kNameSettle);
  b.announce();
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, b.id());
    return row && row->name == "Renamed";
  }));
  const auto genuine = testing::lastAnnouncement(b);
  ASSERT_TRUE(genuine);
  b->setNetworkEnabled(false);
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, b.id());
    return row && !row->safetyCode;
  }));
  for (const char* host : {"127.0.0.9", "127.0.0.1"}) {
    a.discovery()->hear(
        *VEProtocol::discoveryWithID(b.id(), "Forged", genuine->fingerprint(), genuine->nonce(),
                                     genuine->port(), 15, genuine->sequence() + 1000),
        host);
    a.settle();
    EXPECT_EQ(a.peer(b.id())->name, "Renamed") << host;
  }
}

// Announcements of made-up processes of a device, one a datagram, while it holds a session:
// none ends the session or empties its routes, and they are reported once a second, not once
// a datagram.
TEST_F(RuntimeSessions, AFloodOfMadeUpProcessesLeavesTheSessionAndIsReportedOnceASecond) {
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, a, b));
  const auto genuine = testing::lastAnnouncement(b);
  ASSERT_TRUE(genuine);
  a.settle();
  const auto session = a.onQueue([&] {
    return inside(a).sessionTable.activeID(network::DeviceContact::ownOf(DeviceID(b.id())));
  });
  const auto routes = a.peer(b.id())->routes;
  for (int second = 0; second < 2; ++second) {
    for (int n = 0; n < 50; ++n) {
      std::string nonce = std::to_string(second * 100 + n);
      nonce = std::string(64 - nonce.size(), 'e') + nonce;
      a.discovery()->hear(*VEProtocol::discoveryWithID(b.id(), "Forged", genuine->fingerprint(),
                                                       nonce, 4242, 15, 1),
                          "127.0.0.9");
    }
    a.settle();
    world.advance(kDisagreementReportInterval);
  }
  b.settle();
  EXPECT_EQ(a.diagnosticCount("discovery.disagreesWithSession"), 2u);
  EXPECT_EQ(a.onQueue([&] {
    return inside(a).sessionTable.activeID(network::DeviceContact::ownOf(DeviceID(b.id())));
  }),
            session);
  EXPECT_EQ(a.diagnosticCount("control.closed"), 0u);
  EXPECT_EQ(a.peer(b.id())->routes, routes);
  EXPECT_NE(a.peer(b.id())->name, "Forged");
}

// Without a session, whoever announced last under a device's identifier decides nothing of the
// device's HELLO: it is checked against the device's own announcement of its process, and the
// session shows the name the device's own announcements carry.
TEST_F(RuntimeSessions, AHelloIsCheckedAgainstTheProcessItClaimsNotTheLastAnnouncement) {
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  ASSERT_TRUE(testing::introduce(world, a, b));
  const auto genuine = testing::lastAnnouncement(b);
  ASSERT_TRUE(genuine);
  a.discovery()->hear(*VEProtocol::discoveryWithID(b.id(), "Forged", genuine->fingerprint(),
                                                   std::string(64, 'e'), 4242, 15, 1),
                      "127.0.0.9");
  ASSERT_TRUE(a.waitForDiagnostic("discovery.processChanged"));

  b->connectPeer(DeviceID(a.id()));
  ASSERT_TRUE(world.main.waitUntil([&] {
    const auto* ab = a.peer(b.id());
    const auto* ba = b.peer(a.id());
    return ab && ab->safetyCode && ba && ba->safetyCode;
  }));
  EXPECT_EQ(a.onQueue([&] {
    return inside(a)
        .sessionTable.activePeer(network::DeviceContact::ownOf(DeviceID(b.id())))
        ->nonce;
  }),
            genuine->nonce());
  EXPECT_TRUE(testing::agreeOnName(world, a, b));
  EXPECT_EQ(a.peer(b.id())->name, genuine->displayName());
}

// Copies of a device's announcement (its process and key) under another name, heard before its
// first session: the session shows no name until the device's own announcements agree on one
// since, and keeps none before; the name kept is the device's own, and a later session shows
// it at once, whatever was announced before it.
TEST_F(RuntimeSessions, ANameHeardBeforeTheProofIsNeitherShownNorKept) {
  TestRuntime a(world), b(world);
  ASSERT_TRUE(a.startNetworking());
  ASSERT_TRUE(b.startNetworking());
  const std::string name = b.latest().preferences.displayName;
  auto forge = [&] {
    const auto genuine = testing::lastAnnouncement(b);
    a.discovery()->hear(*VEProtocol::discoveryWithID(b.id(), "Forged", genuine->fingerprint(),
                                                     genuine->nonce(), genuine->port(), 15,
                                                     genuine->sequence() + 1000));
    return a.waitOnQueue([&] {
      const auto* entry = inside(a).directory.find(b.id());
      return entry && entry->announcement.displayName() == "Forged";
    });
  };
  const auto connected = [&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, b.id());
    return row && row->safetyCode;
  };
  ASSERT_TRUE(testing::introduce(world, a, b));
  ASSERT_TRUE(forge());
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, b.id());
    return row && row->name == "Forged";
  })) << "before a session, the name last announced";
  b->connectPeer(DeviceID(a.id()));
  ASSERT_TRUE(a.waitForSnapshot(connected));
  EXPECT_TRUE(a.peer(b.id())->nameUnconfirmed);
  EXPECT_EQ(a.peer(b.id())->name, "");

  // B's own announcements, heard alone for the settling time.
  EXPECT_TRUE(testing::agreeOnName(world, a, b));
  EXPECT_TRUE(a.peer(b.id())->safetyCode);

  // The session ends, B comes back as a new process, copied under another name again.
  b->setNetworkEnabled(false);
  ASSERT_TRUE(a.waitForSnapshot([&](const RuntimeSnapshot& s) { return !connected(s); }));
  EXPECT_EQ(a.peer(b.id())->name, name) << "the name kept";
  b->setNetworkEnabled(true);
  ASSERT_TRUE(b.waitOnQueue(
      [&] { return inside(b).lifecycle.networking() && inside(b).discovery != nullptr; }));
  ASSERT_TRUE(testing::introduce(world, a, b));
  ASSERT_TRUE(forge());
  b->connectPeer(DeviceID(a.id()));
  ASSERT_TRUE(a.waitForSnapshot(connected));
  EXPECT_EQ(a.peer(b.id())->name, name);
  EXPECT_FALSE(a.peer(b.id())->nameUnconfirmed);
}

// Anyone can announce a new process of a device: the dial under way to it goes on.
TEST_F(RuntimeSessions, AProcessChangeHeardEndsNoDialInProgress) {
  TestRuntime a(world);
  ASSERT_TRUE(a.startNetworking());
  testing::SilentPort silent;
  const auto device = *VEIdentity::generate();
  const std::string deviceID = testing::newID();
  auto heard = [&](const std::string& nonce, uint64_t sequence) {
    return *VEProtocol::discoveryWithID(deviceID, "Peer", device->fingerprint(), nonce,
                                        silent.port(), 15, sequence);
  };
  a.discovery()->hear(heard(std::string(64, 'a'), 1));
  ASSERT_TRUE(a.waitForSnapshot(
      [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, deviceID) != nullptr; }));
  // A dial in its handshake, to a port that never answers.
  a->connectPeer(DeviceID(deviceID));
  ASSERT_TRUE(
      a.waitOnQueue([&] { return inside(a).sessionTable.isConnecting(DeviceID(deviceID)); }));
  const auto dialled = a.onQueue(
      [&] { return *inside(a).sessionTable.attempts().at(DeviceID(deviceID)).connectionID; });

  a.discovery()->hear(heard(std::string(64, 'b'), 1));
  ASSERT_TRUE(a.waitForDiagnostic("discovery.processChanged"));
  a.settle();
  EXPECT_TRUE(a.onQueue([&] { return inside(a).sessionTable.isConnecting(DeviceID(deviceID)); }));
  EXPECT_TRUE(a.onQueue([&] { return inside(a).sessionTable.contains(dialled); }));
  EXPECT_EQ(a.diagnosticCount("control.closed"), 0u);
  // The new process's route is kept.
  ASSERT_TRUE(a.peer(deviceID));
  ASSERT_EQ(a.peer(deviceID)->routes.size(), 1u);
  EXPECT_EQ(a.peer(deviceID)->routes[0].sequence, 1u);
}

// Incoming connections that never finish their handshake.
class IncomingLimits : public RuntimeSessions {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.startNetworking());
    port = runtime.port();
  }
  size_t sessionCount() {
    return runtime.onQueue([&] { return inside(runtime).sessionTable.size(); });
  }
  // Opens an idle connection and waits until the runtime holds `expected` sessions.
  testing::IdleClient& open(const std::string& source, size_t expected) {
    clients.push_back(std::make_unique<testing::IdleClient>(source, port));
    EXPECT_TRUE(clients.back()->connected()) << source;
    EXPECT_TRUE(world.main.waitUntil([&] { return sessionCount() == expected; }))
        << source << " " << sessionCount();
    return *clients.back();
  }
  // The remote ports of the runtime's sessions that came from `host`.
  std::set<uint16_t> portsFrom(const std::string& host) {
    return runtime.onQueue([&] {
      std::set<uint16_t> ports;
      for (const auto& [id, session] : inside(runtime).sessionTable.all()) {
        const auto& endpoint = session->connection()->endpoint();
        if (endpoint && endpoint->host_text() == host) ports.insert(endpoint->port);
      }
      return ports;
    });
  }

  // The runtime hears a device never met, announcing the port of `silent`, which never answers.
  bool hearSilentDevice(const std::string& deviceID, const testing::SilentPort& silent) {
    const auto device = *VEIdentity::generate();
    runtime.discovery()->hear(*VEProtocol::discoveryWithID(
        deviceID, "Other", device->fingerprint(), std::string(64, 'c'), silent.port(), 15, 1));
    return runtime.waitForSnapshot(
        [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, deviceID) != nullptr; });
  }
  void openFrom(int first, int hosts, int count);
  size_t waitingHellos();
  // Whether the runtime and `peer` each show the other's safety code (`shown`), or neither does.
  bool showCodes(TestRuntime& peer, bool shown) {
    const auto* row = runtime.peer(peer.id());
    const auto* back = peer.peer(runtime.id());
    return row && back && row->safetyCode.has_value() == shown &&
           back->safetyCode.has_value() == shown;
  }

  TestRuntime runtime{world};
  uint16_t port = 0;
  std::vector<std::unique_ptr<testing::IdleClient>> clients;
};

TEST_F(IncomingLimits, OneAddressHoldsAtMostFourHandshakes) {
  for (size_t i = 0; i < 4; ++i) open("127.0.0.1", i + 1);
  auto& fifth = open("127.0.0.1", 4);
  EXPECT_TRUE(clients[0]->closedByPeer());
  std::set<uint16_t> expected;
  for (size_t i = 1; i < 5; ++i) expected.insert(clients[i]->localPort());
  EXPECT_EQ(portsFrom("127.0.0.1"), expected);
  EXPECT_TRUE(portsFrom("127.0.0.1").contains(fifth.localPort()));
  // Another address has room of its own.
  open("127.0.0.2", 5);
  EXPECT_EQ(portsFrom("127.0.0.1"), expected);
}

TEST_F(IncomingLimits, IdleConnectionsFromOneAddressLeaveAPeerFromItConnecting) {
  for (size_t i = 0; i < 4; ++i) open("127.0.0.1", i + 1);
  TestRuntime peer(world);
  ASSERT_TRUE(peer.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, peer, runtime));
  EXPECT_TRUE(clients[0]->closedByPeer());
  EXPECT_EQ(sessionCount(), 4u);
}

TEST_F(IncomingLimits, AtThirtyTwoHandshakesANewConnectionReplacesTheOldestHandshake) {
  // An authenticated peer first, so that it is the oldest session of all.
  TestRuntime peer(world);
  ASSERT_TRUE(peer.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, peer, runtime));
  const std::string peerID = peer.id();
  ASSERT_EQ(sessionCount(), 1u);
  size_t count = 1;
  for (int host = 2; count < kMaximumHandshakes + 1; ++host) {
    for (int i = 0; i < 4 && count < kMaximumHandshakes + 1; ++i) {
      open("127.0.0." + std::to_string(host), ++count);
    }
  }
  ASSERT_EQ(sessionCount(), kMaximumHandshakes + 1);

  open("127.0.0.20", kMaximumHandshakes + 1);
  EXPECT_TRUE(clients[0]->closedByPeer());
  EXPECT_TRUE(portsFrom("127.0.0.20").contains(clients.back()->localPort()));
  EXPECT_TRUE(runtime.onQueue([&] {
    return inside(runtime).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(peerID)));
  }));
  EXPECT_EQ(peer.diagnosticCount("control.closed"), 0u);

  // Our own dial goes out, and no handshake makes way for it: they hold no place of ours.
  testing::SilentPort silent;
  const std::string deviceID = testing::newID();
  ASSERT_TRUE(hearSilentDevice(deviceID, silent));
  runtime->connectPeer(DeviceID(deviceID));
  runtime.settle();
  EXPECT_TRUE(runtime.onQueue(
      [&] { return inside(runtime).sessionTable.isConnecting(DeviceID(deviceID)); }));
  const int dialled = silent.acceptOne();
  EXPECT_GE(dialled, 0) << "the dial never reached the device";
  // Counted while the device holds the dial open: once closed, the dial ends on the queue's
  // next turns and the count would race it.
  EXPECT_EQ(sessionCount(), kMaximumHandshakes + 2);
  EXPECT_FALSE(clients[4]->closedByPeer(std::chrono::milliseconds(0)));
  EXPECT_TRUE(runtime.onQueue([&] {
    return inside(runtime).sessionTable.isActive(network::DeviceContact::ownOf(DeviceID(peerID)));
  }));
  if (dialled >= 0) ::close(dialled);
}

// Strangers' connections from busy addresses use up what this device answers, half the burst
// of each address and the whole burst of all of them together. The next from any of them waits,
// unread, and that is said once; of those waiting from one address the oldest goes beyond the
// cap. Our own dial still goes out, and a device never met, from an address that was quiet,
// still gets its session. Once time passes the waiting ones are answered. (Each address alone
// and the rates: handshake_allowance_test.)
TEST_F(IncomingLimits, StrangersConnectionsAreAnsweredAtABurstThenASteadyRate) {
  constexpr int kEach = static_cast<int>(HandshakeAllowance::kPerAddress.burst) / 2;
  constexpr int kAddresses = static_cast<int>(HandshakeAllowance::kTotal.burst) / kEach;
  const auto taken = [&](const testing::IdleClient& client, const std::string& source) {
    return world.main.waitUntil([&] { return portsFrom(source).contains(client.localPort()); });
  };
  for (int n = 0; n < kAddresses * kEach; ++n) {
    const std::string source = "127.0.0." + std::to_string(10 + n % kAddresses);
    clients.push_back(std::make_unique<testing::IdleClient>(source, port));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_TRUE(taken(*clients.back(), source)) << "connection " << n + 1 << " was refused";
  }
  EXPECT_EQ(runtime.diagnosticCount("control.handshakesLimited"), 0u);

  std::vector<std::unique_ptr<testing::IdleClient>> waiting;
  for (size_t n = 0; n <= kMaximumUnauthenticatedPerAddress; ++n) {
    waiting.push_back(std::make_unique<testing::IdleClient>("127.0.0.10", port));
    ASSERT_TRUE(waiting.back()->connected());
  }
  EXPECT_TRUE(runtime.waitForDiagnostic("control.handshakesLimited"));
  EXPECT_TRUE(waiting[0]->closedByPeer()) << "more waited from one address than its cap";
  waiting.erase(waiting.begin());
  runtime.settle();
  for (const auto& client : waiting) {
    EXPECT_FALSE(client->closedByPeer(std::chrono::milliseconds(0)));
    EXPECT_FALSE(portsFrom("127.0.0.10").contains(client->localPort())) << "answered at once";
  }
  EXPECT_EQ(runtime.diagnosticCount("control.handshakesLimited"), 1u);

  testing::SilentPort silent;
  const std::string deviceID = testing::newID();
  ASSERT_TRUE(hearSilentDevice(deviceID, silent));
  runtime->connectPeer(DeviceID(deviceID));
  const int dialled = silent.acceptOne();
  EXPECT_GE(dialled, 0) << "our own dial was held back";
  if (dialled >= 0) ::close(dialled);

  TestRuntime peer(world);
  ASSERT_TRUE(peer.startNetworking());
  EXPECT_TRUE(testing::connectPair(world, peer, runtime)) << "a device never met was refused";

  // Answered in the order they came: each newer one from the address, which holds the most
  // handshakes, takes the place of its oldest.
  world.advance(2.0);
  EXPECT_TRUE(taken(*waiting.back(), "127.0.0.10")) << "two seconds later it still waited";
  for (const auto& client : waiting) {
    EXPECT_TRUE(portsFrom("127.0.0.10").contains(client->localPort()) || client->closedByPeer());
  }
}

// How a device became the user's contact: the user wrote to it first, or it wrote first and the
// user answered it, or verified it, in that same session.
enum class MadeContact { userWroteFirst, answered, verified };

struct ContactAddressCase {
  const char* name;
  MadeContact made;
};

class RuntimeContactAddress : public RuntimeSessions,
                              public ::testing::WithParamInterface<ContactAddressCase> {};

// The user's contact proves its key from 127.0.0.1; the address is kept once it is a contact.
// This device restarts over the same data folder. Strangers' connections then use up what it
// answers, one more waits, and devices never met from eight quiet addresses spend the reserve for
// quiet addresses: the next device never met waits its turn, but the contact's dial from its
// address is answered at once.
TEST_P(RuntimeContactAddress, AContactsAddressIsAnsweredAtOnceAfterARestart) {
  testing::DataFolder data;
  TestRuntime contact(world);
  ASSERT_TRUE(contact.startNetworking());
  {
    TestRuntime runtime(world, data.options());
    ASSERT_TRUE(runtime.startNetworking());
    ASSERT_TRUE(testing::connectPair(world, contact, runtime));
    const auto kept = [&] {
      return runtime.onQueue([&] {
        const auto& record = inside(runtime).store->document().trust.begin()->second;
        return record.addresses == std::vector<std::string>{"127.0.0.1"};
      });
    };
    switch (GetParam().made) {
      case MadeContact::userWroteFirst:
        // Written to, it is the user's contact from its next proof on.
        ASSERT_TRUE(testing::textArrives(runtime, contact, "yours"));
        runtime.onQueue([&] { inside(runtime).sessions.closeSessionsOf(DeviceID(contact.id())); });
        ASSERT_TRUE(world.main.waitUntil([&] { return !runtime.peer(contact.id())->safetyCode; }));
        ASSERT_TRUE(testing::connectPair(world, contact, runtime));
        break;
      case MadeContact::answered:
        ASSERT_TRUE(testing::textArrives(contact, runtime, "hello"));
        EXPECT_FALSE(kept()) << "a device that only wrote is no contact";
        ASSERT_TRUE(testing::textArrives(runtime, contact, "yours"));
        break;
      case MadeContact::verified:
        ASSERT_TRUE(testing::textArrives(contact, runtime, "hello"));
        runtime->verifyPeer(DeviceContact::ownOf(DeviceID(contact.id())));
        runtime.settle();
        break;
    }
    EXPECT_TRUE(kept());
  }
  TestRuntime runtime(world, data.options());
  ASSERT_TRUE(runtime.startNetworking());
  const uint16_t port = runtime.port();
  std::vector<std::unique_ptr<testing::IdleClient>> clients;
  // Whether the runtime took the client's connection as a session.
  const auto taken = [&](const testing::IdleClient& client) {
    return runtime.onQueue([&] {
      for (const auto& [id, session] : inside(runtime).sessionTable.all()) {
        const auto& endpoint = session->connection()->endpoint();
        if (endpoint && endpoint->port == client.localPort()) return true;
      }
      return false;
    });
  };
  const auto open = [&](const std::string& source, bool answered) {
    clients.push_back(std::make_unique<testing::IdleClient>(source, port));
    ASSERT_TRUE(clients.back()->connected());
    if (answered) {
      ASSERT_TRUE(world.main.waitUntil([&] { return taken(*clients.back()); })) << source;
    } else {
      runtime.settle();
      ASSERT_FALSE(taken(*clients.back())) << source << " was answered";
    }
  };
  constexpr int kEach = static_cast<int>(HandshakeAllowance::kPerAddress.burst) / 4;
  constexpr int kAddresses = static_cast<int>(HandshakeAllowance::kTotal.burst) / kEach;
  for (int n = 0; n < kAddresses * kEach; ++n) {
    ASSERT_NO_FATAL_FAILURE(open("127.0.0." + std::to_string(10 + n / kEach), true));
  }
  ASSERT_NO_FATAL_FAILURE(open("127.0.0.10", false));
  for (int n = 0; n < static_cast<int>(HandshakeAllowance::kQuietAddresses.burst); ++n) {
    ASSERT_NO_FATAL_FAILURE(open("127.0.0." + std::to_string(40 + n), true));
  }
  ASSERT_NO_FATAL_FAILURE(open("127.0.0.60", false));
  EXPECT_TRUE(testing::connectPair(world, contact, runtime)) << "the contact waited";
}

INSTANTIATE_TEST_SUITE_P(
    Contacts, RuntimeContactAddress,
    ::testing::Values(ContactAddressCase{"TheUserWroteFirst", MadeContact::userWroteFirst},
                      ContactAddressCase{"ItWroteFirstAndWasAnswered", MadeContact::answered},
                      ContactAddressCase{"ItWroteFirstAndWasVerified", MadeContact::verified}),
    [](const auto& row) { return std::string(row.param.name); });

// Opens idle connections, in turn from each of `hosts` addresses from 127.0.0.`first`, until
// `count` were opened, each once the runtime took the one before. The world's clock moves on
// between them at the rate strangers' connections are answered.
void IncomingLimits::openFrom(int first, int hosts, int count) {
  const double pace = std::max(1.0 / HandshakeAllowance::kTotal.perSecond,
                               1.0 / HandshakeAllowance::kPerAddress.perSecond / hosts);
  for (int n = 0; n < count; ++n) {
    world.advance(pace);
    const std::string source = "127.0.0." + std::to_string(first + n % hosts);
    clients.push_back(std::make_unique<testing::IdleClient>(source, port));
    ASSERT_TRUE(clients.back()->connected()) << source;
    ASSERT_TRUE(world.main.waitUntil([&] {
      return portsFrom(source).contains(clients.back()->localPort());
    })) << "connection "
        << n + 1 << " from " << source << " was refused";
  }
}

// The sessions of the runtime whose HELLO waits for its announcement.
size_t IncomingLimits::waitingHellos() {
  return runtime.onQueue([&] {
    size_t waiting = 0;
    for (const auto& [id, session] : inside(runtime).sessionTable.all()) {
      waiting += session->helloPending() && !session->closed();
    }
    return waiting;
  });
}

// A device the runtime never heard dials it: its HELLO waits for the device's announcement,
// while sixteen addresses open idle connections, twice as many as the sessions hold. The
// addresses holding the most give way; the device's one connection stays and is admitted once
// its announcement is heard.
TEST_F(IncomingLimits, AHelloWaitingForItsAnnouncementOutlastsSixteenAddressesConnecting) {
  TestRuntime peer(world);
  ASSERT_TRUE(peer.startNetworking());
  runtime.announce();
  ASSERT_TRUE(world.main.waitUntil([&] { return peer.peer(runtime.id()) != nullptr; }));
  peer->connectPeer(DeviceID(runtime.id()));
  ASSERT_TRUE(world.main.waitUntil([&] { return waitingHellos() == 1; }));

  ASSERT_NO_FATAL_FAILURE(openFrom(2, 16, 2 * static_cast<int>(kMaximumSessions)));
  EXPECT_EQ(sessionCount(), kMaximumSessions);
  EXPECT_EQ(waitingHellos(), 1u);

  peer.announce();
  world.advance(network::SecurePeerSession::kHelloRetry);
  EXPECT_TRUE(world.main.waitUntil([&] { return showCodes(peer, true); }));
}

// A device proven before connects again, from an address that opens idle connections beside
// it: what was heard of its process went stale and another process was announced in its name,
// so its HELLO waits. Only its own key could have made that HELLO: it never makes way.
TEST_F(IncomingLimits, AHelloWaitingForAProcessProvenBeforeOutlastsItsAddressConnecting) {
  TestRuntime peer(world);
  ASSERT_TRUE(peer.startNetworking());
  ASSERT_TRUE(testing::connectPair(world, peer, runtime));
  const auto genuine = testing::lastAnnouncement(peer);
  ASSERT_TRUE(genuine);
  runtime.onQueue([&] { inside(runtime).sessions.closeSessionsOf(DeviceID(peer.id())); });
  ASSERT_TRUE(world.main.waitUntil([&] { return showCodes(peer, false); }));
  runtime.discovery()->hear(
      *VEProtocol::discoveryWithID(peer.id(), "Forged", genuine->fingerprint(),
                                   std::string(64, 'e'), 4242, 15, 1),
      "127.0.0.9");
  ASSERT_TRUE(runtime.waitForDiagnostic("discovery.processChanged"));
  world.advance(network::AnnouncedProcesses::kFreshness);
  runtime.announce();  // the peer's routes to it went stale too
  ASSERT_TRUE(world.main.waitUntil([&] { return sessionCount() == 0; }));
  peer->connectPeer(DeviceID(runtime.id()));
  ASSERT_TRUE(world.main.waitUntil([&] { return waitingHellos() == 1; }));

  ASSERT_NO_FATAL_FAILURE(openFrom(1, 1, 3 * static_cast<int>(kMaximumUnauthenticatedPerAddress)));
  EXPECT_EQ(waitingHellos(), 1u);
  EXPECT_EQ(sessionCount(), kMaximumUnauthenticatedPerAddress);

  peer.announce();
  world.advance(network::SecurePeerSession::kHelloRetry);
  EXPECT_TRUE(world.main.waitUntil([&] { return showCodes(peer, true); }));
}

}  // namespace
}  // namespace velmorine::runtime
