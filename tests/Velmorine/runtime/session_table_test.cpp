// The session table keeps everything about one session together: forgetting a session
// forgets its direction and its replacement, a dial ends when its device gets a session, and
// only incoming sessions still in their handshake are listed to make way.

#include "Velmorine/runtime/session_table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "native/secure/ve_identity.h"
#include "native/secure/ve_secure_channel.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/Velmorine/network/fake_stream.h"

namespace velmorine::runtime {
namespace {

using network::testing::FakeStream;
using network::testing::FakeStreamState;

// Sessions over streams that never move: none completes its handshake.
class SessionTableTest : public ::testing::Test {
 protected:
  SessionTable::Session session(const std::string& host = "192.0.2.1") {
    auto state = std::make_shared<FakeStreamState>();
    state->remote = platform::Endpoint{asio::ip::make_address(host), 4000};
    auto channel = VESecureChannel::withIdentity(identity_, false, 0);
    auto connection = network::SecureConnection::over(std::make_unique<FakeStream>(state),
                                                      std::move(*channel), queue_, nullptr);
    network::SecurePeerSession::Configuration configuration;
    configuration.localID = "local";
    configuration.identity = identity_;
    auto made = network::SecurePeerSession::create(connection, configuration);
    made_.push_back(made);
    return made;
  }

  const network::DeviceContact peer = network::DeviceContact::ownOf(DeviceID("peer"));
  std::shared_ptr<VEIdentity> identity_ = *VEIdentity::generate();
  platform::SerialQueue queue_{"session-table-test"};
  std::vector<SessionTable::Session> made_;
  SessionTable table;
};

TEST_F(SessionTableTest, RemovingASessionForgetsItsDirectionAndReplacement) {
  const auto first = core::Uuid::random();
  const auto second = core::Uuid::random();
  table.add(first, session(), /*dialled=*/true);
  table.add(second, session(), false);
  table.activate(peer, first);
  table.supersede(peer, first, second);
  EXPECT_EQ(table.activeID(peer), second);

  const auto removed = table.remove(first);
  EXPECT_TRUE(removed.session);
  EXPECT_TRUE(removed.dialled);
  EXPECT_TRUE(removed.superseded);
  EXPECT_FALSE(table.contains(first));

  // The same identifier again (a connection identifier is never reused, but the table must not
  // care) starts with nothing of the old one.
  table.add(first, session(), false);
  EXPECT_FALSE(table.dialled(first));
  const auto again = table.remove(first);
  EXPECT_FALSE(again.dialled);
  EXPECT_FALSE(again.superseded);
  EXPECT_FALSE(table.remove(first).session) << "a second removal finds nothing";
}

TEST_F(SessionTableTest, ADialEndsWhenItsDeviceGetsASession) {
  table.beginAttempt(DeviceID("peer"), network::PeerRouteAttempt({}));
  EXPECT_TRUE(table.isConnecting(DeviceID("peer")));
  EXPECT_TRUE(table.isEngaged(DeviceID("peer")));
  const auto id = core::Uuid::random();
  table.add(id, session(), true);
  table.activate(peer, id);
  EXPECT_FALSE(table.isConnecting(DeviceID("peer")));
  EXPECT_TRUE(table.isActive(peer));
  EXPECT_EQ(table.activeSession(peer), table.find(id));
  EXPECT_EQ(table.activePeer(peer), nullptr) << "not authenticated yet";

  table.remove(id);
  EXPECT_EQ(table.activeSession(peer), nullptr) << "a device's session that went is none";
}

TEST_F(SessionTableTest, OnlyIncomingHandshakesAreListedToMakeWayInTheOrderTheyCame) {
  const auto dialled = core::Uuid::random();
  const auto olderElsewhere = core::Uuid::random();
  const auto older = core::Uuid::random();
  const auto newer = core::Uuid::random();
  table.add(dialled, session("192.0.2.1"), true);
  table.add(olderElsewhere, session("192.0.2.2"), false);
  table.add(older, session("192.0.2.1"), false);
  table.add(newer, session("192.0.2.1"), false);

  auto handshakes = table.incomingHandshakes([&](const core::Uuid& id) { return id == newer; });
  std::ranges::sort(handshakes, {}, &WaitingHandshake::arrival);
  ASSERT_EQ(handshakes.size(), 3u) << "our own dial is not listed";
  EXPECT_EQ(handshakes[0].id, olderElsewhere);
  EXPECT_EQ(handshakes[0].host, "192.0.2.2");
  EXPECT_EQ(handshakes[1].id, older);
  EXPECT_FALSE(handshakes[1].kept);
  EXPECT_EQ(handshakes[2].id, newer);
  EXPECT_TRUE(handshakes[2].kept);
  table.remove(olderElsewhere);
  table.remove(older);
  table.remove(newer);
  EXPECT_TRUE(table.incomingHandshakes([](const core::Uuid&) { return false; }).empty());
}

TEST_F(SessionTableTest, ClearingForgetsEverySessionAndDial) {
  const auto id = core::Uuid::random();
  table.add(id, session(), false);
  table.activate(peer, id);
  table.beginAttempt(DeviceID("other"), network::PeerRouteAttempt({}));
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.isEngaged(DeviceID("peer")));
  EXPECT_FALSE(table.isEngaged(DeviceID("other")));
}

// A contact kept apart has a session of its own beside the device's: neither takes the other's
// place, the device's dial (which is for its own contact) goes on while the other is in
// session, and a lookup for whichever contact finds the device's own first.
TEST_F(SessionTableTest, EachContactOfADeviceHasASessionOfItsOwn) {
  const network::DeviceContact apart(DeviceID("peer"), "kept-apart");
  ASSERT_TRUE(apart.keptApart());
  EXPECT_EQ(network::DeviceContact(DeviceID("PEER"), "peer"),
            network::DeviceContact::ownOf(DeviceID("PEER")))
      << "the device's own contact, however its identifier is written";
  const auto apartID = core::Uuid::random();
  const auto ownID = core::Uuid::random();
  table.add(apartID, session(), false);
  table.add(ownID, session(), false);
  table.beginAttempt(DeviceID("peer"), network::PeerRouteAttempt({}));

  table.activate(apart, apartID);
  EXPECT_TRUE(table.isConnecting(DeviceID("peer"))) << "the dial is for the device's own contact";
  EXPECT_FALSE(table.isActive(peer));
  EXPECT_TRUE(table.isEngaged(DeviceID("peer")));
  EXPECT_EQ(table.activeID(network::AnyContactOf{DeviceID("peer")}), apartID);

  table.activate(peer, ownID);
  EXPECT_FALSE(table.isConnecting(DeviceID("peer")));
  EXPECT_EQ(table.activeID(apart), apartID) << "the device's session replaced nothing";
  EXPECT_EQ(table.activeID(peer), ownID);
  EXPECT_EQ(table.activeID(network::AnyContactOf{DeviceID("peer")}), ownID) << "its own first";
  EXPECT_EQ(table.activeID(network::AnyContactOf{DeviceID("pee")}), std::nullopt);

  table.deactivate(peer);
  EXPECT_EQ(table.activeID(network::AnyContactOf{DeviceID("peer")}), apartID);
  EXPECT_FALSE(table.isEngaged(DeviceID("peer"))) << "a contact kept apart is not the device's own";
}

}  // namespace
}  // namespace velmorine::runtime
