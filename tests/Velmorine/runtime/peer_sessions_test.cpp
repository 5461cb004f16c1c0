// The sessions part alone: which of two sessions with one device stays its control session, the
// dials it refuses to start and how a dial that cannot go on ends, the places our own dials
// take beside incoming handshakes, and the dials that ask devices to prove their keys: few at
// once, in turns, and holding no place.

#include "Velmorine/runtime/peer_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Velmorine/network/secure_connection_failure.h"
#include "native/secure/ve_identity.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/uptime_clock.h"
#include "tests/Velmorine/network/session_fixtures.h"
#include "tests/Velmorine/runtime/control_session_cases.h"
#include "tests/Velmorine/runtime/idle_session.h"
#include "tests/Velmorine/runtime/runtime_queue_test_key.h"

namespace velmorine::runtime {
namespace {

using network::DeviceContact;
using network::DeviceID;

using testing::kFirstID;
using testing::kLastID;
constexpr const char* kLocalID = "77777777-7777-4777-8777-777777777777";

// A sessions part on a queue its test runs, over sessions on streams that never move: none
// completes its handshake, and each one closing forgets itself, as the runtime's do. What the
// part asks of the runtime is answered here, and what it tells it kept.
class SessionsPart : public ::testing::Test {
 protected:
  SessionsPart() {
    PeerSessions::Delegate delegate;
    delegate.identity = [this] { return identity; };
    delegate.mayDial = [this](const DeviceID&) { return mayDial; };
    // Strangers by the contact: a device's own is `strangers`' identifier.
    delegate.isContact = [this](const DeviceContact& contact) {
      return !strangers.contains(contact.id());
    };
    delegate.attach = [this](std::shared_ptr<network::SecureConnection> connection,
                             std::optional<DeviceID> expected) -> PeerSessions::Session {
      attached.push_back(expected ? expected->text() : "");
      if (!holdDials) return nullptr;
      // The dial waits on a session that never moves, held under the dialled connection's
      // identifier as the runtime holds it.
      return hold(connection->id(), testing::idleSession(identity, queue, true), true);
    };
    delegate.dialFailed = [this](const DeviceID& peer) { dialFailed.push_back(peer.text()); };
    delegate.writable = [](const network::SecurePeerSession&) {};
    delegate.diagnose = [this](const std::string& code) { said.push_back(code); };
    delegate.reportBug = [](std::string_view) { ADD_FAILURE() << "a bug was reported"; };
    sessions.emplace(queue, clock, directory, keys, std::move(delegate));
  }
  ~SessionsPart() override {
    queue.sync([&] { sessions->closeAll(); });
    queue.run_ready();
  }

  // On the queue: a session this device dialled, or one it accepted from `host`, held by the
  // part.
  PeerSessions::Session session(bool dialled, const std::string& host = "192.0.2.1") {
    auto made = testing::idleSession(identity, queue, dialled, host);
    return hold(made->connection()->id(), made, dialled);
  }
  PeerSessions::Session hold(const core::Uuid& id, PeerSessions::Session made, bool dialled) {
    network::SecurePeerSession::Handlers handlers;
    handlers.lookup = [](const network::HelloClaim&) { return std::nullopt; };
    handlers.authenticate = [](const DeviceID& device, std::span<const uint8_t>) {
      return DeviceContact::ownOf(device);
    };
    handlers.onFailure = [this, id](std::exception_ptr) { sessions->forget(id); };
    sessions->add(id, made, dialled);
    made->start(std::move(handlers));
    return made;
  }
  // The device heard on the test's link, on a port of `host`, announcing a key of its own or
  // the one of `fingerprint`.
  void hear(const std::string& peer, const std::string& host = "192.0.2.9",
            std::optional<std::string> fingerprint = std::nullopt) {
    if (!fingerprint) fingerprint = (*VEIdentity::generate())->fingerprint();
    directory.hear(*VEProtocol::parseDiscovery(
                       *VEProtocol::discoveryWithID(peer, "Peer", *fingerprint,
                                                    std::string(64, 'a'), 9, 15, ++heardSequence),
                       kLocalID),
                   host, "test0", clock->now());
  }
  size_t count(const std::string& code) const {
    return static_cast<size_t>(std::ranges::count(said, code));
  }

  std::shared_ptr<VEIdentity> identity = *VEIdentity::generate();
  std::shared_ptr<platform::ManualUptimeClock> clock =
      std::make_shared<platform::ManualUptimeClock>(1000.0);
  RuntimeQueue queue{RuntimeQueueTestKey::key(), "test.sessions", clock,
                     platform::SerialQueue::Runner::caller};
  network::PeerDirectory directory{[](const std::string&) { return network::PeerStanding{}; }};
  bool mayDial = true;
  // Whether a dial's session is held until the test ends it, rather than refused at once.
  bool holdDials = false;
  std::set<std::string> strangers;
  uint64_t heardSequence = 0;
  std::vector<std::string> attached, dialFailed, said;
  KeyDecisions keys{
      {.isContact = [](const DeviceContact&) { return false; },
       .trustedBefore = [](const DeviceID&, const std::vector<uint8_t>&) { return false; }}};
  std::optional<PeerSessions> sessions;
};

// Two sessions with one device, ready one after the other.
class ControlSession : public SessionsPart,
                       public ::testing::WithParamInterface<testing::DuplicateCase> {};

TEST_P(ControlSession, IsTheOneTheSmallerIdentifierDialledElseTheNewer) {
  const auto& row = GetParam();
  const std::string peer = row.localFirst ? kLastID : kFirstID;
  PeerSessions::Session first, second;
  bool kept = false;
  queue.sync([&] {
    first = session(row.oldDialled);
    second = session(row.newDialled);
    const auto contact = network::DeviceContact::ownOf(DeviceID(peer));
    ASSERT_TRUE(sessions->makeControlSession(contact, first->connection()->id(), kLocalID));
    kept = sessions->makeControlSession(contact, second->connection()->id(), kLocalID);
  });
  queue.run_ready();

  const auto& survivor = row.newSurvives ? second : first;
  const auto& loser = row.newSurvives ? first : second;
  EXPECT_EQ(kept, row.newSurvives);
  EXPECT_FALSE(survivor->closed());
  queue.sync([&] {
    const auto contact = network::DeviceContact::ownOf(DeviceID(peer));
    EXPECT_EQ(sessions->controlSession(contact), survivor);
    EXPECT_TRUE(sessions->isControlSession(contact, survivor->connection()->id()));
    EXPECT_TRUE(sessions->isOnline(contact));
  });
  // The part closes the session it replaced; the one it refused is the caller's to close.
  EXPECT_EQ(loser->closed(), row.newSurvives);
  EXPECT_EQ(count("control.replaced"), row.newSurvives ? 1u : 0u);
  EXPECT_EQ(count("control.duplicateRejected"), row.newSurvives ? 0u : 1u);
  EXPECT_EQ(count("control.ready"), row.newSurvives ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(WhoDialledWhoIsFirstWhoIsReadyFirst, ControlSession,
                         ::testing::ValuesIn(testing::duplicateCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// A device's identifier names the contact under it and, once a key was kept as a separate
// device, a contact kept apart too: a session of each stays beside the other, and a new one
// replaces only the earlier one of its own contact.
TEST_F(SessionsPart, SessionsOfTheDevicesContactsStayApart) {
  const network::DeviceContact device = network::DeviceContact::ownOf(DeviceID(kLastID));
  const network::DeviceContact apart(DeviceID(kLastID), "kept-apart-contact");
  PeerSessions::Session own, stranger, strangerAgain;
  queue.sync([&] {
    own = session(false);
    stranger = session(false);
    strangerAgain = session(false);
    ASSERT_TRUE(sessions->makeControlSession(device, own->connection()->id(), kLocalID));
    ASSERT_TRUE(sessions->makeControlSession(apart, stranger->connection()->id(), kLocalID));
  });
  queue.run_ready();
  EXPECT_FALSE(own->closed());
  EXPECT_FALSE(stranger->closed());
  EXPECT_EQ(count("control.replaced"), 0u);
  queue.sync([&] {
    EXPECT_EQ(sessions->controlSession(device), own);
    EXPECT_EQ(sessions->controlSession(apart), stranger);
    ASSERT_TRUE(sessions->makeControlSession(apart, strangerAgain->connection()->id(), kLocalID));
  });
  queue.run_ready();
  EXPECT_TRUE(stranger->closed());
  EXPECT_FALSE(own->closed());
  EXPECT_EQ(count("control.replaced"), 1u);
  queue.sync([&] {
    EXPECT_EQ(sessions->controlSession(device), own);
    EXPECT_EQ(sessions->controlSession(apart), strangerAgain);
  });
}

// A replaced session that reports its close finds itself no longer the device's: the device
// stays online on the newer one.
TEST_F(SessionsPart, AReplacedSessionsCloseLeavesTheNewerOneTheDevices) {
  PeerSessions::Session older, newer;
  queue.sync([&] {
    older = session(false);
    newer = session(false);
    sessions->makeControlSession(network::DeviceContact::ownOf(DeviceID(kLastID)),
                                 older->connection()->id(), kLocalID);
    sessions->makeControlSession(network::DeviceContact::ownOf(DeviceID(kLastID)),
                                 newer->connection()->id(), kLocalID);
  });
  queue.run_ready();
  ASSERT_TRUE(older->closed());
  queue.sync([&] {
    EXPECT_TRUE(sessions->isOnline(network::DeviceContact::ownOf(DeviceID(kLastID))));
    EXPECT_EQ(sessions->controlSession(network::DeviceContact::ownOf(DeviceID(kLastID))), newer);
    EXPECT_FALSE(sessions->holds(older->connection()->id(), older));
  });
}

// A dial that must not start: nothing is attached, no attempt is held, and the runtime hears of
// no failed dial, as none began.
struct Refusal {
  const char* name;
  bool heard = true;
  bool mayDial = true;
  bool keyConflict = false;
  bool online = false;
};

void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

class DialRefused : public SessionsPart, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DialRefused, StartsNoAttempt) {
  const auto& row = GetParam();
  if (row.heard) hear(kLastID);
  mayDial = row.mayDial;
  queue.sync([&] {
    if (row.keyConflict)
      keys.recordConflict(DeviceID(kLastID), std::vector<uint8_t>(32, 9), "", {});
    if (row.online) {
      const auto online = session(true);
      sessions->makeControlSession(network::DeviceContact::ownOf(DeviceID(kLastID)),
                                   online->connection()->id(), kLocalID);
    }
    sessions->dial(DeviceID(kLastID));
    EXPECT_FALSE(sessions->isDialling(DeviceID(kLastID)));
  });
  queue.run_ready();
  EXPECT_TRUE(attached.empty());
  EXPECT_TRUE(dialFailed.empty());
}

INSTANTIATE_TEST_SUITE_P(Devices, DialRefused,
                         ::testing::Values(Refusal{.name = "neverHeard", .heard = false},
                                           Refusal{.name = "mayNotBeDialled", .mayDial = false},
                                           Refusal{.name = "keyInConflict", .keyConflict = true},
                                           Refusal{.name = "alreadyOnline", .online = true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A dial whose session cannot be made ends, and the runtime hears of it once.
TEST_F(SessionsPart, ADialWhoseSessionIsRefusedEndsAndIsToldOnce) {
  hear(kLastID, "127.0.0.1");
  queue.sync([&] {
    sessions->dial(DeviceID(kLastID));
    EXPECT_FALSE(sessions->isDialling(DeviceID(kLastID)));
    EXPECT_FALSE(sessions->isEngaged(DeviceID(kLastID)));
  });
  queue.run_ready();
  EXPECT_EQ(attached, std::vector<std::string>{kLastID});
  EXPECT_EQ(dialFailed, std::vector<std::string>{kLastID});
}

// Every handshake place is taken by strangers' connections, and all places but one by our own
// dials: our new dial takes the last place, and no session gives way for it (handshakes hold no
// place of a session that proved a key or of our dials). Once our dials hold every place, the
// dial ends as one that failed.
TEST_F(SessionsPart, HandshakesHoldNoPlaceOfOurDials) {
  hear(kLastID, "127.0.0.1");
  std::vector<PeerSessions::Session> held;
  queue.sync([&] {
    for (size_t n = 1; n < kMaximumSessions; ++n) held.push_back(session(true));
    for (size_t n = 0; n < kMaximumHandshakes; ++n) {
      held.push_back(session(false, "192.0.2." + std::to_string(n % 8 + 1)));
    }
    sessions->dial(DeviceID(kLastID));
  });
  queue.run_ready();
  EXPECT_TRUE(std::ranges::none_of(held, [](const auto& made) { return made->closed(); }));
  EXPECT_EQ(attached, std::vector<std::string>{kLastID}) << "the dial never went out";

  // Our dials hold every place now.
  dialFailed.clear();
  attached.clear();
  queue.sync([&] {
    held.push_back(session(true));
    sessions->dial(DeviceID(kLastID));
  });
  queue.run_ready();
  EXPECT_TRUE(attached.empty());
  EXPECT_EQ(dialFailed, std::vector<std::string>{kLastID});
  EXPECT_TRUE(std::ranges::none_of(held, [](const auto& made) { return made->closed(); }));
}

// Devices whose key changed, each announcing the key it is trusted with from listeners that
// never answer, so that each dial to prove a key holds on until the test ends it.
class KeyProofs : public SessionsPart {
 protected:
  KeyProofs() { holdDials = true; }

  // `peer`'s changed key waits, and it is heard announcing its trusted key.
  void changed(const std::string& peer) {
    const std::string trusted = (*VEIdentity::generate())->fingerprint();
    devices.push_back({DeviceID(peer), trusted, std::nullopt});
    queue.sync([&] { keys.recordConflict(DeviceID(peer), std::vector<uint8_t>(32, 9), "", {}); });
    hear(peer, "192.0.2.9", trusted);
  }
  // Every device is heard again, and the sessions ask for the proofs due, as the runtime does:
  // the devices dialled.
  std::vector<std::string> ask() {
    for (const auto& device : devices) hear(device.device.text(), "192.0.2.9", device.fingerprint);
    attached.clear();
    queue.sync([&] {
      std::vector<KeyToProve> due;
      for (const auto& [id, asked] : keys.dueProofs(clock->now(), kKeyProofInterval)) {
        const auto device = std::ranges::find(devices, id, &KeyToProve::device);
        due.push_back({id, device->fingerprint, asked});
      }
      for (const auto& dialled : sessions->askToProveKeys(due)) {
        keys.takeProofTurn(dialled, clock->now(), kKeyProofInterval);
      }
    });
    queue.run_ready();
    return attached;
  }
  // The dials under way end, as at their handshake deadline.
  void endDials() {
    queue.sync([&] {
      for (const auto& device : devices) sessions->cancelDial(device.device);
    });
    queue.run_ready();
  }

  std::vector<KeyToProve> devices;
};

// Every place but one is held by our dials, and made-up identities want their keys proven: only
// a few such dials go out however many wait, and they take no place, so the last one is still
// there for a dial to a contact.
TEST_F(KeyProofs, AreFewAtOnceAndHoldNoPlace) {
  std::vector<PeerSessions::Session> held;
  queue.sync([&] {
    for (size_t n = 1; n < kMaximumSessions; ++n) held.push_back(session(true));
  });
  for (int n = 0; n < 12; ++n) {
    const std::string peer = "00000000-0000-4000-8000-0000000001" + std::to_string(10 + n);
    strangers.insert(peer);
    changed(peer);
  }
  EXPECT_EQ(ask().size(), kKeyProofDials);
  EXPECT_TRUE(ask().empty()) << "more went out while those were under way";

  hear(kLastID);
  queue.sync([&] { sessions->dial(DeviceID(kLastID)); });
  queue.run_ready();
  EXPECT_EQ(attached, std::vector<std::string>{kLastID}) << "the contact's dial found no place";
  EXPECT_TRUE(dialFailed.empty());
  EXPECT_TRUE(std::ranges::none_of(held, [](const auto& made) { return made->closed(); }));
}

// The turns go round: the user's contact first, then each device in the order it was last
// asked, none twice within the interval, whatever order the devices come in.
TEST_F(KeyProofs, TakeTurnsTheContactFirst) {
  std::vector<std::string> stranger;
  for (int n = 1; n <= 5; ++n) {
    stranger.push_back("00000000-0000-4000-8000-00000000020" + std::to_string(n));
    strangers.insert(stranger.back());
    changed(stranger.back());
  }
  const std::string contact = kFirstID;
  changed(contact);
  static_assert(kKeyProofDials == 2 && kKeyProofInterval == 30.0);
  const auto& s = stranger;
  const std::vector<std::vector<std::string>> rounds = {
      {contact, s[0]}, {s[1], s[2]}, {s[3], s[4]}, {}, {}, {}, {contact, s[0]}, {s[1], s[2]}};
  for (size_t round = 0; round < rounds.size(); ++round) {
    EXPECT_EQ(ask(), rounds[round]) << "at " << 5 * round << " s";
    endDials();
    clock->advance(5);
  }
}

// Strangers' key proofs hold every turn, each on routes that never answer, when the user's
// contact wants its key proven: one of theirs gives way, and the contact's goes out at once.
TEST_F(KeyProofs, OfStrangersGiveWayToAContacts) {
  for (int n = 1; n <= 3; ++n) {
    const std::string peer = "00000000-0000-4000-8000-00000000030" + std::to_string(n);
    strangers.insert(peer);
    changed(peer);
  }
  EXPECT_EQ(ask().size(), kKeyProofDials);
  changed(kFirstID);
  EXPECT_EQ(ask(), std::vector<std::string>{kFirstID});
  queue.sync([&] {
    EXPECT_TRUE(sessions->isDialling(DeviceID(kFirstID)));
    EXPECT_EQ(
        std::ranges::count_if(
            devices, [&](const KeyToProve& device) { return sessions->isDialling(device.device); }),
        static_cast<std::ptrdiff_t>(kKeyProofDials));
  });
}

}  // namespace
}  // namespace velmorine::runtime
