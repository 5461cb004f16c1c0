// The sessions part alone: which of two sessions with one device stays its control session, the
// dials it refuses to start and how a dial that cannot go on ends, and the places our own dials
// take beside incoming handshakes.

#include "Velmorine/runtime/peer_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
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
    delegate.mayDial = [this](const std::string&) { return mayDial; };
    delegate.isContact = [](const std::string&) { return true; };
    delegate.attach = [this](std::shared_ptr<network::SecureConnection>,
                             std::optional<std::string> expected) -> PeerSessions::Session {
      attached.push_back(expected.value_or(""));
      return nullptr;
    };
    delegate.dialFailed = [this](const std::string& peer) { dialFailed.push_back(peer); };
    delegate.writable = [](const network::SecurePeerSession&) {};
    delegate.diagnose = [this](const std::string& code) { said.push_back(code); };
    delegate.reportBug = [](std::string_view) { ADD_FAILURE() << "a bug was reported"; };
    sessions.emplace(queue, clock, directory, std::move(delegate));
  }
  ~SessionsPart() override {
    queue.sync([&] { sessions->closeAll(); });
    queue.run_ready();
  }

  // On the queue: a session this device dialled, or one it accepted from `host`, held by the
  // part.
  PeerSessions::Session session(bool dialled, const std::string& host = "192.0.2.1") {
    auto made = testing::idleSession(identity, queue, dialled, host);
    const auto id = made->connection()->id();
    network::SecurePeerSession::Handlers handlers;
    handlers.lookup = [](const network::HelloClaim&) { return std::nullopt; };
    handlers.authenticate = [](const std::string&, std::span<const uint8_t>) {
      return std::string();
    };
    handlers.onFailure = [this, id](std::exception_ptr) { sessions->forget(id); };
    sessions->add(id, made, dialled);
    made->start(std::move(handlers));
    return made;
  }
  // The device heard on the test's link, on a port of `host`.
  void hear(const std::string& peer, const std::string& host = "192.0.2.9") {
    const auto device = *VEIdentity::generate();
    directory.hear(
        network::testing::announcementOf(peer, device->fingerprint(), std::string(64, 'a'), 9),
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
  std::vector<std::string> attached, dialFailed, said;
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
    ASSERT_TRUE(sessions->makeControlSession(peer, first->connection()->id(), kLocalID));
    kept = sessions->makeControlSession(peer, second->connection()->id(), kLocalID);
  });
  queue.run_ready();

  const auto& survivor = row.newSurvives ? second : first;
  const auto& loser = row.newSurvives ? first : second;
  EXPECT_EQ(kept, row.newSurvives);
  EXPECT_FALSE(survivor->closed());
  queue.sync([&] {
    EXPECT_EQ(sessions->controlSessionOf(peer), survivor);
    EXPECT_TRUE(sessions->isControlSession(peer, survivor->connection()->id()));
    EXPECT_TRUE(sessions->isOnline(peer));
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

// A replaced session that reports its close finds itself no longer the device's: the device
// stays online on the newer one.
TEST_F(SessionsPart, AReplacedSessionsCloseLeavesTheNewerOneTheDevices) {
  PeerSessions::Session older, newer;
  queue.sync([&] {
    older = session(false);
    newer = session(false);
    sessions->makeControlSession(kLastID, older->connection()->id(), kLocalID);
    sessions->makeControlSession(kLastID, newer->connection()->id(), kLocalID);
  });
  queue.run_ready();
  ASSERT_TRUE(older->closed());
  queue.sync([&] {
    EXPECT_TRUE(sessions->isOnline(kLastID));
    EXPECT_EQ(sessions->controlSessionOf(kLastID), newer);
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
    if (row.keyConflict) sessions->recordConflict(kLastID, std::vector<uint8_t>(32, 9), "", {});
    if (row.online) {
      const auto online = session(true);
      sessions->makeControlSession(kLastID, online->connection()->id(), kLocalID);
    }
    sessions->dial(kLastID);
    EXPECT_FALSE(sessions->isDialling(kLastID));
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
    sessions->dial(kLastID);
    EXPECT_FALSE(sessions->isDialling(kLastID));
    EXPECT_FALSE(sessions->isEngaged(kLastID));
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
    sessions->dial(kLastID);
  });
  queue.run_ready();
  EXPECT_TRUE(std::ranges::none_of(held, [](const auto& made) { return made->closed(); }));
  EXPECT_EQ(attached, std::vector<std::string>{kLastID}) << "the dial never went out";

  // Our dials hold every place now.
  dialFailed.clear();
  attached.clear();
  queue.sync([&] {
    held.push_back(session(true));
    sessions->dial(kLastID);
  });
  queue.run_ready();
  EXPECT_TRUE(attached.empty());
  EXPECT_EQ(dialFailed, std::vector<std::string>{kLastID});
  EXPECT_TRUE(std::ranges::none_of(held, [](const auto& made) { return made->closed(); }));
}

}  // namespace
}  // namespace velmorine::runtime
