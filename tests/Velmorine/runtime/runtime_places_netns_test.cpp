// A device on the LAN that makes identities by the hundred against a runtime-node receiver: each
// announces itself, handshakes, says HELLO (so the receiver pins its key) and leaves, and then
// it only goes on announcing them all. The receiver's peer directory still has places for a
// device it never saw and, after its restart, for a contact it chatted with. Nor do its session
// places all go to strangers: made-up devices in session on every one of them, or an idle
// connection from each of as many addresses or more, keep neither a contact nor a new device out,
// and idle ones never push a new device's session out; nor do the receiver's own dials to
// identities whose key changed, announced toward listeners that never answer or at a contact's
// own address, where they leave the contact's session alone. Needs
// root (CAP_NET_ADMIN, CAP_SYS_ADMIN) and iproute2; skips without them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Velmorine/network/secure_peer_session.h"
#include "Velmorine/runtime/peer_sessions.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_identity.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/Velmorine/runtime/connection_flood.h"
#include "tests/Velmorine/runtime/hostile_host.h"
#include "tests/Velmorine/runtime/namespace_device.h"
#include "tests/Velmorine/runtime/runtime_hosts.h"

namespace velmorine::runtime {
namespace {

using testing::Host;
using testing::HostileHost;
using testing::Json;
using testing::Lan;
using testing::NamespaceDevice;

// The identity-making device, on a queue and a discovery transport in its own namespace.
class IdentityMaker {
 public:
  struct Identity {
    std::shared_ptr<VEIdentity> key;
    std::string id;
    uint64_t sequence;
  };

  // Its identities announce `port` as theirs: by default one nobody listens on.
  explicit IdentityMaker(const std::string& ns, uint16_t port = HostileHost::kClosedPort)
      : state_(std::make_shared<State>()),
        port_(port),
        device_(ns, "test.identities", kListenerID, [this] { return next_; }) {}
  ~IdentityMaker() {
    stopFlood();
    device_.queue().sync([&] {
      if (session_) session_->close(closedFailure());
      session_.reset();
      for (const auto& session : held_) session->close(closedFailure());
      held_.clear();
      if (silent_ >= 0) ::close(silent_);
    });
  }
  IdentityMaker(const IdentityMaker&) = delete;
  IdentityMaker& operator=(const IdentityMaker&) = delete;

  bool usable() const { return device_.usable(); }

  // Makes `count` identities that the node `nodeID` pins: each announces, handshakes, says
  // HELLO and leaves; with `say`, it also sends one chat message the node acknowledges. Each is
  // then announced by `mover` from its own address as well, when given. True when every one got
  // through.
  bool pin(const std::string& nodeID, int count, bool say = false, IdentityMaker* mover = nullptr) {
    const auto node = device_.waitHeard(nodeID);
    if (!node) return false;
    for (int i = 0; i < count; ++i) {
      identities_.push_back(Identity{*VEIdentity::generate(), core::Uuid::random().to_string(), 0});
      if (!handshake(identities_.back(), *node, say)) return false;
      if (mover) mover->adopt(identities_.back());
    }
    return true;
  }

  // Makes `count` identities that each stay in session with the node `nodeID` once it answered
  // their PING. True when every one got there.
  bool hold(const std::string& nodeID, int count) {
    const auto node = device_.waitHeard(nodeID);
    if (!node) return false;
    for (int i = 0; i < count; ++i) {
      identities_.push_back(Identity{*VEIdentity::generate(), core::Uuid::random().to_string(), 0});
      if (!handshake(identities_.back(), *node, false, /*stay=*/true)) return false;
    }
    return true;
  }

  // Each identity pinned here shakes hands with the node `nodeID` again under its identifier,
  // with another key, which the node refuses as a changed key; the identity keeps announcing its
  // first key. True when the node refused every one.
  bool presentOtherKeys(const std::string& nodeID) {
    const auto node = device_.waitHeard(nodeID);
    if (!node) return false;
    bool refused = true;
    for (auto& identity : identities_) {
      Identity other{*VEIdentity::generate(), identity.id, identity.sequence};
      refused = !handshake(other, *node, false) && refused;
      identity.sequence = other.sequence;
    }
    return refused;
  }

  const std::vector<Identity>& identities() const { return identities_; }

  // Announces `identity` from here too, now and in every flood round.
  void adopt(const Identity& identity) {
    identities_.push_back(identity);
    announce(identities_.back());
  }

  // Takes connections on the port its identities announce, and never answers: a handshake there
  // waits until its deadline. True once listening.
  bool listenSilently() {
    device_.queue().sync([&] {  // its thread is in the namespace, and so is the socket
      silent_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      if (silent_ >= 0 &&
          (::bind(silent_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
           ::listen(silent_, 4096) != 0)) {
        ::close(silent_);
        silent_ = -1;
      }
    });
    return silent_ >= 0;
  }

  // Every identity announces again and again, a round every `pause`, until `stopFlood`.
  void startFlood(std::chrono::milliseconds pause = std::chrono::milliseconds(50)) {
    flooding_ = true;
    flood_ = std::thread([this, pause] {
      while (flooding_) {
        for (auto& identity : identities_) {
          if (!flooding_) break;
          announce(identity);
        }
        ++rounds_;
        // Pacing, not ordering.
        std::this_thread::sleep_for(pause);
      }
    });
  }
  // Waits until the flood went through every identity `count` more times.
  bool floodRounds(size_t count) {
    const size_t until = rounds_ + count;
    return NamespaceDevice::waitFor([&] { return rounds_ >= until; });
  }
  void stopFlood() {
    flooding_ = false;
    if (flood_.joinable()) flood_.join();
  }

 private:
  static constexpr const char* kListenerID = "00000000-0000-4000-8000-00000000abcd";
  struct State {
    std::mutex mutex;
    size_t ready = 0;
    size_t answered = 0;
    size_t closed = 0;
  };

  static std::exception_ptr closedFailure() { return NamespaceDevice::closedFailure(); }

  void announce(Identity& identity) {
    device_.queue().sync([&] {
      next_ = VEProtocol::discoveryWithID(identity.id, "Pinned", identity.key->fingerprint(),
                                          std::string(64, 'f'), port_, 15, ++identity.sequence);
      device_.announce();
    });
  }

  // One identity's visit: announced until the node takes its HELLO, then gone; with `say`, it
  // leaves once the node acknowledged one chat message; with `stay`, it does not leave.
  bool handshake(Identity& identity, const NamespaceDevice::Heard& node, bool say,
                 bool stay = false) {
    size_t number = 0;
    announce(identity);
    device_.queue().sync([&] {
      number = ++sessions_;
      network::SecurePeerSession::Handlers handlers;
      handlers.onReady = [state = state_, number](const network::AuthenticatedPeer&) {
        std::lock_guard lock(state->mutex);
        state->ready = number;
      };
      handlers.onFrame = [state = state_, number, say](VEFrame& frame,
                                                       const network::AuthenticatedPeer&) {
        std::lock_guard lock(state->mutex);
        if (frame.kind() == (say ? "CHAT_ACK" : "PONG")) state->answered = number;
      };
      handlers.onFailure = [state = state_, number](std::exception_ptr) {
        std::lock_guard lock(state->mutex);
        state->closed = number;
      };
      session_ = device_.dialControl(node.host, node.announcement, identity.key, identity.id,
                                     std::string(64, 'f'), std::move(handlers));
    });
    // The node took the HELLO (and pinned the key) once it answers a PING.
    const bool ready = NamespaceDevice::waitFor([&] {
      std::lock_guard lock(state_->mutex);
      return state_->ready == number || state_->closed == number;
    });
    bool pinned = false;
    device_.queue().sync([&] {
      const auto said =
          say ? VEProtocol::chatWithSender(identity.id, core::Uuid::random().to_string(),
                                           core::Uuid::random().to_string(), "hi")
              : VEProtocol::livenessFrameWithKind("PING", number);
      pinned = ready && session_ && !session_->closed() && said && session_->send(*said);
    });
    if (pinned) {
      pinned = NamespaceDevice::waitFor([&] {
        std::lock_guard lock(state_->mutex);
        return state_->answered == number || state_->closed == number;
      });
      std::lock_guard lock(state_->mutex);
      pinned = pinned && state_->answered == number;
    }
    device_.queue().sync([&] {
      if (session_ && stay && pinned) held_.push_back(session_);
      if (session_ && !(stay && pinned)) session_->close(closedFailure());
      session_.reset();
    });
    return pinned;
  }

  std::shared_ptr<State> state_;
  const uint16_t port_;
  int silent_ = -1;  // the listener that never answers, if any
  std::shared_ptr<network::SecurePeerSession> session_;
  std::vector<std::shared_ptr<network::SecurePeerSession>> held_;  // identities that stay
  std::optional<std::vector<uint8_t>> next_;
  std::vector<Identity> identities_;
  size_t sessions_ = 0;
  std::atomic<bool> flooding_ = false;
  std::atomic<size_t> rounds_ = 0;
  std::thread flood_;
  // Last, so that its transport, which asks for `next_`, stops first.
  NamespaceDevice device_;
};

class PlacesNetns : public testing::HostsOnALanTest<> {
 protected:
  PlacesNetns() : HostsOnALanTest("vpl") {}
  void TearDown() override {
    maker.reset();
    mover.reset();
    strangers.clear();
    HostsOnALanTest::TearDown();
  }

  // `from` sends `text` to `to`; true once `to` shows it received.
  static bool chat(Host& from, Host& to, const std::string& text) { return from.chatTo(to, text); }
  // The peers of a snapshot with a route from `host`.
  static size_t routedFrom(const Json& snapshot, const std::string& host) {
    size_t count = 0;
    for (const auto& peer : snapshot["peers"]) {
      for (const auto& route : peer["routes"]) {
        if (route["host"] == host) {
          ++count;
          break;
        }
      }
    }
    return count;
  }
  // The port A heard `host` announce; 0 when A never heard it.
  uint16_t portAHears(const Host& host) {
    const auto heard = a.node->waitSnapshot([&](const Json& snapshot) {
      const Json* row = velmorine::testing::peerRow(snapshot, host.localID);
      return row != nullptr && !(*row)["routes"].empty();
    });
    if (!heard) return 0;
    return (*velmorine::testing::peerRow(*heard, host.localID))["routes"][0]["port"]
        .get<uint16_t>();
  }
  // B and A up, A knowing B's listening port, and B having heard A too, so that A's HELLO
  // waits for nothing once it gets a place.
  void bothUpAndHeard(uint16_t& port) {
    ASSERT_NO_FATAL_FAILURE(bringUp(b));
    ASSERT_NO_FATAL_FAILURE(bringUp(a));
    port = portAHears(b);
    ASSERT_NE(port, 0) << "A never heard B";
    ASSERT_TRUE(b.node->waitSnapshot(
        [&](const Json& s) { return velmorine::testing::peerRow(s, a.localID) != nullptr; }));
  }
  // A device never seen (C) and the contact A both reach B and talk with it both ways.
  void newDeviceAndContactTalk() {
    ASSERT_NO_FATAL_FAILURE(bringUp(c));
    ASSERT_NO_FATAL_FAILURE(dial(c, b)) << "a device never seen was kept out";
    EXPECT_TRUE(chat(c, b, "first words"));
    EXPECT_TRUE(chat(b, c, "hello stranger"));
    ASSERT_NO_FATAL_FAILURE(dial(a, b)) << "the contact was kept out";
    EXPECT_TRUE(chat(a, b, "back again"));
    EXPECT_TRUE(chat(b, a, "welcome back"));
  }
  static bool diagnosed(Host& host, const std::string& code) {
    return host.node->waitDiagnostic(code).has_value();
  }

  // `count` made-up devices from host `name` (10.215.0.`number`) that stay in session with
  // `node`.
  bool strangersStay(const std::string& name, int number, const Host& node, int count) {
    if (!lan->plug(name, number)) return false;
    strangers.push_back(std::make_unique<IdentityMaker>(lan->ns(name)));
    return strangers.back()->usable() && strangers.back()->hold(node.localID, count);
  }
  // Waits until `host` holds `count` open sessions that finished their handshake.
  static bool holdsAuthenticated(Host& host, size_t count) {
    return host.node
        ->waitSessions([&](const Json& sessions) {
          return std::ranges::count_if(sessions, [](const Json& session) {
                   return !session["peer"].is_null() && session["closed"] == false;
                 }) == static_cast<std::ptrdiff_t>(count);
        })
        .has_value();
  }
  // Waits until every place of `host` is held, whatever holds it.
  static bool holdsEveryPlace(Host& host) {
    return host.node
        ->waitSessions([](const Json& sessions) { return sessions.size() >= kMaximumSessions; })
        .has_value();
  }
  // `host` turns its networking off, and `node` no longer holds a session with it.
  static bool leaves(Host& host, Host& node) {
    host.node->send({{"op", "setNetworkEnabled"}, {"enabled", false}});
    return node.node
        ->waitSessions([&](const Json& sessions) {
          return std::ranges::none_of(
              sessions, [&](const Json& session) { return session["peer"] == host.localID; });
        })
        .has_value();
  }
  // `host` turns its networking on again, and `node` hears it.
  static bool returns(Host& host, Host& node) {
    const size_t mark = node.node->mark();
    host.node->send({{"op", "setNetworkEnabled"}, {"enabled", true}});
    return node.hears(host, mark);
  }

  std::unique_ptr<IdentityMaker> maker;
  std::unique_ptr<IdentityMaker> mover;
  std::vector<std::unique_ptr<IdentityMaker>> strangers;
};

TEST_F(PlacesNetns, HundredsOfPinnedIdentitiesKeepNoDeviceOut_NeedsRootAndNamespaces) {
  // More identities than the directory has places.
  constexpr int kIdentities = 600;
  ASSERT_NO_FATAL_FAILURE(bringUp(b));
  ASSERT_NO_FATAL_FAILURE(bringUp(a));
  ASSERT_NO_FATAL_FAILURE(dial(a, b));
  ASSERT_TRUE(chat(a, b, "before the flood"));

  ASSERT_TRUE(lan->plug("h", 9));
  maker = std::make_unique<IdentityMaker>(lan->ns("h"));
  ASSERT_TRUE(maker->usable());
  ASSERT_TRUE(maker->pin(b.localID, kIdentities));
  maker->startFlood();
  EXPECT_TRUE(diagnosed(b, "discovery.addressFull"));

  // B restarts while the identities go on announcing.
  ASSERT_NO_FATAL_FAILURE(restart(b));

  // The identities hold a few places of B's, however long they go on.
  const size_t mark = b.node->mark();
  ASSERT_TRUE(
      b.node->waitSnapshot([&](const Json& s) { return routedFrom(s, "10.215.0.9") > 0; }, mark));
  ASSERT_TRUE(maker->floodRounds(2));
  const auto settled = b.node->waitSnapshot([](const Json&) { return true; }, b.node->mark());
  ASSERT_TRUE(settled);
  EXPECT_LE(routedFrom(*settled, "10.215.0.9"), 8u);

  ASSERT_NO_FATAL_FAILURE(newDeviceAndContactTalk());
  maker->stopFlood();
}

// Each identity is admitted from one address, sends one message, and is then announced from a
// second address too, so that its place would move there. Messages a peer sent alone earn it
// nothing, and a place moves only where the address has one: the identities hold eight places
// of each address, before and after the receiver's restart, and once silent they give even
// those up to new devices.
TEST_F(PlacesNetns,
       IdentitiesThatEachSendAMessageFromTwoAddressesKeepNoDeviceOut_NeedsRootAndNamespaces) {
  // What the test needs is more identities than the two addresses hold places (16): ten times
  // that, or four times under a sanitizer, where every host runs many times slower. More only
  // load the machine: every round of the flood announces each identity from both addresses, and
  // a receiver swamped by hundreds of them while the machine is busy with other work misses its
  // chats' deadlines.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kIdentities = 64;
#else
  constexpr int kIdentities = 160;
#endif
  const std::string admitting = "10.215.0.9";
  const std::string moving = "10.215.0.10";
  ASSERT_NO_FATAL_FAILURE(bringUp(b));
  ASSERT_NO_FATAL_FAILURE(bringUp(a));
  ASSERT_NO_FATAL_FAILURE(dial(a, b));
  // B's user writes to A: A is B's contact from now on, also after B restarts.
  ASSERT_TRUE(chat(b, a, "you are mine"));

  ASSERT_TRUE(lan->plug("h", 9));
  ASSERT_TRUE(lan->plug("m", 10));
  maker = std::make_unique<IdentityMaker>(lan->ns("h"));
  mover = std::make_unique<IdentityMaker>(lan->ns("m"));
  ASSERT_TRUE(maker->usable());
  ASSERT_TRUE(mover->usable());
  // More identities than the addresses have places: each new one needs one a former one held.
  ASSERT_TRUE(maker->pin(b.localID, kIdentities, /*say=*/true, mover.get()))
      << "the identities kept their places: a new one was refused";
  maker->startFlood();
  mover->startFlood();
  ASSERT_TRUE(maker->floodRounds(2));
  ASSERT_TRUE(mover->floodRounds(2));
  // The peers heard from either address: each may have a route from both.
  auto held = [&](const Json& snapshot) {
    size_t count = 0;
    for (const auto& peer : snapshot["peers"]) {
      count += std::ranges::any_of(peer["routes"], [&](const Json& route) {
        return route["host"] == admitting || route["host"] == moving;
      });
    }
    return count;
  };

  // B restarts while the identities go on announcing from both addresses.
  ASSERT_NO_FATAL_FAILURE(restart(b));
  ASSERT_TRUE(b.node->waitSnapshot([&](const Json& s) { return held(s) > 0; }, b.node->mark()));
  ASSERT_TRUE(maker->floodRounds(2));
  ASSERT_TRUE(mover->floodRounds(2));

  ASSERT_NO_FATAL_FAILURE(newDeviceAndContactTalk());

  // Each address holds at most its eight places, however its identities moved.
  const auto settled = b.node->waitSnapshot([](const Json&) { return true; }, b.node->mark());
  ASSERT_TRUE(settled);
  EXPECT_LE(held(*settled), 16u);

  // Silent now, the identities hold no place a new device from their address cannot have.
  maker->stopFlood();
  mover->stopFlood();
  EXPECT_TRUE(maker->pin(b.localID, 9, /*say=*/true)) << "silent identities held their places";
}

// One host with an address for each of B's places keeps one idle connection open from each,
// opened again as B closes it, about four a second: every place is held, each address holding
// one. A, which B never met, connects and texts go both ways; A restarted, whose key B now
// knows, connects again.
TEST_F(PlacesNetns,
       AnIdleConnectionFromAnAddressForEveryPlaceKeepsNoDeviceOut_NeedsRootAndNamespaces) {
  uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(bothUpAndHeard(port));

  ASSERT_TRUE(lan->plug("h", 9));
  const auto sources =
      testing::ConnectionFlood::addAddresses(lan->ns("h"), 100, static_cast<int>(kMaximumSessions));
  ASSERT_EQ(sources.size(), kMaximumSessions);
  testing::ConnectionFlood flood(lan->ns("h"), sources, b.address(), port, 1,
                                 std::chrono::milliseconds(250));
  // Each idle connection ends at its handshake deadline and is opened again: the flood holds
  // every place, and goes on holding them.
  ASSERT_TRUE(flood.closesMore(kMaximumSessions)) << flood.opened() << " opened";
  ASSERT_TRUE(holdsEveryPlace(b));

  ASSERT_TRUE(testing::dialled(a, b)) << "A was kept from connecting";
  EXPECT_TRUE(chat(a, b, "through the idle ones"));
  EXPECT_TRUE(chat(b, a, "heard you"));

  ASSERT_NO_FATAL_FAILURE(restart(a));
  ASSERT_TRUE(flood.closesMore(kMaximumSessions));
  ASSERT_TRUE(holdsEveryPlace(b));
  ASSERT_NO_FATAL_FAILURE(dial(a, b)) << "A restarted was kept from connecting";
  EXPECT_TRUE(chat(a, b, "back again"));
}

// Sixty-four addresses of one host each keep an idle connection open to B, reopened as soon as
// B closes it, about a hundred a second in all. A, which B never met, connects and texts B
// again and again while the idle ones keep coming: a connection that proved no key never takes
// the place of A's session, which stays the one it was.
TEST_F(PlacesNetns,
       IdleConnectionsFromSixtyFourAddressesLeaveANewDevicesSessionAlone_NeedsRootAndNamespaces) {
  constexpr int kAddresses = 64;
  uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(bothUpAndHeard(port));

  ASSERT_TRUE(lan->plug("h", 9));
  const auto sources = testing::ConnectionFlood::addAddresses(lan->ns("h"), 100, kAddresses);
  ASSERT_EQ(sources.size(), static_cast<size_t>(kAddresses));
  // A round reopens what B closed, one from each address, every 640 ms: a hundred a second.
  testing::ConnectionFlood flood(lan->ns("h"), sources, b.address(), port, 1,
                                 std::chrono::milliseconds(640));
  ASSERT_TRUE(flood.closesMore(kAddresses)) << flood.opened() << " opened";

  ASSERT_TRUE(testing::dialled(a, b)) << "A was kept from connecting";
  // The session B talks to A on.
  const auto talking = [&]() -> std::optional<std::string> {
    for (const auto& session : b.sessionsWith(a)) {
      if (session["active"] == true && session["closed"] == false) return session["id"];
    }
    return std::nullopt;
  };
  const auto first = talking();
  ASSERT_TRUE(first);
  // B never writes back: A stays a device B's user has not taken as a contact.
  for (int n = 0; n < 5; ++n) {
    EXPECT_TRUE(chat(a, b, "text " + std::to_string(n))) << "A's text " << n << " was kept out";
    ASSERT_TRUE(flood.closesMore(kAddresses));
  }
  EXPECT_EQ(talking(), first) << "A's session gave way";
}

// Made-up devices from five addresses finish their handshakes with B and stay, as many as B has
// places. A, which texted with B before, still reaches B: its texts go both ways. With every
// place a made-up device's again, B's own dial to A gets through too.
TEST_F(PlacesNetns, MadeUpDevicesInSessionOnEveryPlaceKeepNoContactOut_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(bringUp(b));
  ASSERT_NO_FATAL_FAILURE(bringUp(a));
  ASSERT_NO_FATAL_FAILURE(dial(a, b));
  // Each user writes to the other: each is the other's contact.
  ASSERT_TRUE(chat(a, b, "hello"));
  ASSERT_TRUE(chat(b, a, "you are mine"));
  ASSERT_TRUE(leaves(a, b));

  // An address holds no more of B's directory places than this.
  constexpr int kPerAddress = static_cast<int>(network::kMaximumPeersPerAddress);
  constexpr int kAddresses = static_cast<int>(kMaximumSessions) / kPerAddress;
  for (int n = 0; n < kAddresses; ++n) {
    ASSERT_TRUE(strangersStay("s" + std::to_string(n), 20 + n, b, kPerAddress))
        << "made-up devices from address " << n << " were refused";
  }
  ASSERT_TRUE(holdsAuthenticated(b, kMaximumSessions));

  ASSERT_TRUE(returns(a, b));
  EXPECT_TRUE(chat(a, b, "past the strangers")) << "A's dial was refused";
  EXPECT_TRUE(chat(b, a, "heard you"));

  // A leaves, and one more made-up device takes the place it held.
  ASSERT_TRUE(leaves(a, b));
  ASSERT_TRUE(strangersStay("s" + std::to_string(kAddresses), 20 + kAddresses, b, 1));
  ASSERT_TRUE(holdsAuthenticated(b, kMaximumSessions));
  ASSERT_TRUE(returns(a, b));
  EXPECT_TRUE(chat(b, a, "B dialled you")) << "B's dial was refused";
  EXPECT_TRUE(std::ranges::any_of(b.sessionsWith(a), [](const Json& session) {
    return session["dialled"] == true;
  })) << "the text went on a session A dialled";
  EXPECT_TRUE(chat(a, b, "and I answered"));
}

// Identities that B pinned, then presented other keys in their names, as many as B keeps places
// for their four addresses: B dials each, now and then, to have it prove the key B trusts, which
// they announce, 80 datagrams a second in all, at a port where a listener takes every connection
// and never answers. Those dials are few at once and hold no place (they once held all 32): A,
// which B never met, gets in within seconds and texts go both ways, as they do with A's dial
// before the flood; and B's own dial to its contact gets through. Prints how long each dial took
// (figures, not checked against a target: bench/ holds those).
TEST_F(PlacesNetns,
       KeyProofsToListenersThatNeverAnswerKeepNoDeviceNorContactOut_NeedsRootAndNamespaces) {
  constexpr int kAddresses = 4;
  constexpr int kIdentities = kAddresses * static_cast<int>(network::kMaximumPeersPerAddress);
  constexpr uint16_t kSilentPort = 4100;
  // `from` dials `to` once; the seconds until each showed the other's safety code, none when
  // that took longer than the nodes' wait.
  const auto reach = [](Host& from, Host& to) -> std::optional<double> {
    const auto started = std::chrono::steady_clock::now();
    if (!testing::dialled(from, to)) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  std::vector<std::string> flooding;
  for (int n = 0; n < kAddresses; ++n) flooding.push_back(Lan::address(20 + n));
  // B's dials to the flood's listeners now.
  const auto floodDials = [&](const Json& sessions) {
    return static_cast<size_t>(std::ranges::count_if(sessions, [&](const Json& session) {
      const std::string remote = session["remote"];
      return session["dialled"] == true &&
             std::ranges::any_of(
                 flooding, [&](const std::string& host) { return remote.starts_with(host + ":"); });
    }));
  };

  // Before the flood, as a control: A never met B.
  ASSERT_NO_FATAL_FAILURE(bringUp(b));
  ASSERT_NO_FATAL_FAILURE(bringUp(a));
  ASSERT_TRUE(a.hears(b));
  const auto quiet = reach(a, b);
  ASSERT_TRUE(quiet) << "A was kept out with no flood at all";
  ASSERT_TRUE(chat(a, b, "hello"));
  ASSERT_TRUE(chat(b, a, "you are mine"));
  ASSERT_TRUE(leaves(a, b));

  // Each address makes as many identities as B keeps places for it, and goes on announcing them.
  for (int n = 0; n < kAddresses; ++n) {
    const std::string name = "s" + std::to_string(n);
    ASSERT_TRUE(lan->plug(name, 20 + n));
    strangers.push_back(std::make_unique<IdentityMaker>(lan->ns(name), kSilentPort));
    ASSERT_TRUE(strangers.back()->usable());
    ASSERT_TRUE(strangers.back()->listenSilently());
    ASSERT_TRUE(strangers.back()->pin(b.localID, kIdentities / kAddresses));
    ASSERT_TRUE(strangers.back()->presentOtherKeys(b.localID))
        << "B took another key of an identity";
  }
  // A round of its eight every 400 ms from each address.
  for (const auto& stranger : strangers) stranger->startFlood(std::chrono::milliseconds(400));
  ASSERT_TRUE(b.node->waitSessions([&](const Json& sessions) { return floodDials(sessions) > 0; }))
      << "B never dialled the identities";
  // Long enough for B to dial every identity it holds, and for such dials to pile up if they
  // would: they are few at any one time.
  size_t most = 0;
  const auto watched =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kKeyProofInterval);
  while (std::chrono::steady_clock::now() < watched) {
    if (const auto sessions = b.node->sessions()) {
      most = std::max(most, floodDials(sessions->list));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // sampling, not ordering
  }
  EXPECT_LE(most, kKeyProofDials) << "B's own dials to the identities piled up";

  ASSERT_NO_FATAL_FAILURE(bringUp(c));
  ASSERT_TRUE(c.hears(b));
  const auto flood = reach(c, b);
  ASSERT_TRUE(flood) << "C, never met, was kept out";
  EXPECT_LT(*flood, 10 * velmorine::testing::waitScale()) << "C got in, but not within seconds";
  EXPECT_TRUE(chat(c, b, "first words"));
  EXPECT_TRUE(chat(b, c, "hello stranger"));

  ASSERT_TRUE(returns(a, b));
  const auto contactStarted = std::chrono::steady_clock::now();
  EXPECT_TRUE(chat(b, a, "B dialled you")) << "B's dial to its contact was kept out";
  const double contact =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - contactStarted).count();
  const auto sessions = b.node->sessions();
  ASSERT_TRUE(sessions);
  EXPECT_LE(floodDials(sessions->list), kKeyProofDials);
  std::cout << "never met, no flood: " << *quiet << " s; never met, amid the flood: " << *flood
            << " s; B's text to its contact: " << contact
            << " s; B's dials to the flood now: " << floodDials(sessions->list) << ", at most "
            << most << "\n";
  for (const auto& stranger : strangers) stranger->stopFlood();
}

// Identities that B pinned, then presented other keys in their names, are announced with the key
// B trusts from A's own address and at A's port, forged, while A, B's contact, holds its session
// with B: B's dials to have them prove their keys reach A. Each stops once A's key shows it is
// not the identity sought, before A completes the handshake, so A never takes one for a new
// session of B's: A's session with B stays the one it was, and texts go both ways.
TEST_F(PlacesNetns, KeyProofsThatReachAContactLeaveItsSessionAlone_NeedsRootAndNamespaces) {
  constexpr int kIdentities = 8;
  ASSERT_NO_FATAL_FAILURE(bringUp(b));
  ASSERT_NO_FATAL_FAILURE(bringUp(a));
  // B dials: A takes a newer session of B's in place of it, whichever identifier sorts first.
  ASSERT_NO_FATAL_FAILURE(dial(b, a));
  ASSERT_TRUE(chat(a, b, "hello"));
  ASSERT_TRUE(chat(b, a, "you are mine"));
  const auto sessionOf = [](Host& host, const Host& peer) -> std::optional<std::string> {
    for (const auto& session : host.sessionsWith(peer)) {
      if (session["active"] == true && session["closed"] == false) return session["id"];
    }
    return std::nullopt;
  };
  const auto before = sessionOf(a, b);
  ASSERT_TRUE(before);
  // The port B dials A on.
  const auto heard = b.node->waitSnapshot([&](const Json& snapshot) {
    const Json* row = velmorine::testing::peerRow(snapshot, a.localID);
    return row != nullptr && !(*row)["routes"].empty();
  });
  ASSERT_TRUE(heard);
  const auto port =
      (*velmorine::testing::peerRow(*heard, a.localID))["routes"][0]["port"].get<uint64_t>();

  ASSERT_TRUE(lan->plug("h", 9));
  maker = std::make_unique<IdentityMaker>(lan->ns("h"));
  ASSERT_TRUE(maker->usable());
  ASSERT_TRUE(maker->pin(b.localID, kIdentities));
  ASSERT_TRUE(maker->presentOtherKeys(b.localID)) << "B took another key of an identity";

  ASSERT_TRUE(lan->plug("f", 10));
  HostileHost forger(lan->ns("f"));
  ASSERT_TRUE(forger.usable());
  const size_t mark = a.node->mark();
  std::atomic<bool> forging = true;
  std::thread forgeries([&] {
    for (uint64_t sequence = 1000; forging; ++sequence) {
      for (const auto& identity : maker->identities()) {
        forger.sendDatagram(
            *VEProtocol::discoveryWithID(identity.id, "Pinned", identity.key->fingerprint(),
                                         std::string(64, 'f'), port, 15, sequence),
            b.address(), a.address());
      }
      // Pacing, not ordering: the identities' routes at A stay fresh.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // B's dials for the identities reach A, and end in their handshake there.
  size_t from = mark;
  for (int closed = 0; closed < 3; ++closed) {
    const auto index = a.node->waitDiagnostic("control.closed", from);
    if (!index) break;
    from = *index + 1;
  }
  forging = false;
  forgeries.join();
  EXPECT_GT(from, mark) << "B never dialled A for the identities";

  // A completed no handshake with B meanwhile.
  const auto lines = a.node->lines();
  for (const char* code : {"control.ready", "control.replaced", "control.duplicateRejected"}) {
    EXPECT_EQ(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end(),
                            [&](const Json& line) {
                              return line.value("event", "") == "diagnostic" &&
                                     line.value("code", "") == code;
                            }),
              0)
        << code;
  }
  EXPECT_EQ(sessionOf(a, b), before);
  EXPECT_TRUE(chat(a, b, "still here"));
  EXPECT_TRUE(chat(b, a, "and so am I"));
  EXPECT_EQ(sessionOf(a, b), before);
}

}  // namespace
}  // namespace velmorine::runtime
