#pragma once

// A peer without a runtime: an identity of its own, a SecureConnection dialled to a runtime's
// listener over loopback, a SecurePeerSession that does the HELLO exchange, and whatever frames
// the test writes. It runs on a queue of its own on the test world's clock, keeps every frame
// it receives, and acknowledges the CHATs it receives when told to. The runtime learns of it
// from an announcement heard on the test's discovery link, with a port that refuses, so that the
// runtime's own dials to it fail at once.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/network/network_output_budget.h"
#include "Velmorine/network/secure_connection.h"
#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/network/secure_peer_session.h"
#include "Velmorine/network/stream_connection.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_identity.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "native/secure/ve_secure_channel.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"

namespace velmorine::runtime::testing {

class ScriptedPeer {
 public:
  struct Options {
    // Whether its HELLO offers "durable_ack_v1".
    bool durableAcknowledgments = true;
    // Whether it answers each CHAT with a CHAT_ACK.
    bool acknowledges = true;
    // The address its announcements come from, as a device of its own would send them.
    std::string announcedFrom = "127.0.0.1";
    // The loopback address its connections leave from, bound on "lo"; the system's choice
    // (127.0.0.1) when empty.
    std::string dialsFrom = "";
    // The identity it proves, as the same device would after the runtime restarted; one of its
    // own when empty.
    std::shared_ptr<VEIdentity> identity = nullptr;
  };

  // With `claimedID`, it claims that identifier (another device's, as a stranger would) with
  // its own key; without, an identifier of its own.
  ScriptedPeer(RuntimeWorld& world, TestRuntime& runtime, Options options,
               std::optional<std::string> claimedID = std::nullopt)
      : world_(world),
        runtime_(runtime),
        options_(options),
        identity_(options.identity ? options.identity : *VEIdentity::generate()),
        id_(claimedID.value_or(core::Uuid::random().to_string())),
        nonce_(std::string(64, 'c')),
        queue_(std::make_unique<platform::SerialQueue>("test.peer", world.clock)),
        state_(std::make_shared<State>()) {
    state_->acknowledges = options.acknowledges;
  }
  ScriptedPeer(RuntimeWorld& world, TestRuntime& runtime) : ScriptedPeer(world, runtime, {}) {}

  ~ScriptedPeer() {
    queue_->sync([&] {
      if (session_) session_->close(closedFailure());
      session_.reset();
    });
    queue_.reset();
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const std::string& id() const { return id_; }
  const std::vector<uint8_t> publicKey() const { return identity_->publicKey(); }
  const std::shared_ptr<VEIdentity>& identity() const { return identity_; }

  void setAcknowledges(bool acknowledges) {
    std::lock_guard lock(state_->mutex);
    state_->acknowledges = acknowledges;
  }

  // The runtime hears this peer's announcement and lists it.
  bool announce() {
    const auto datagram = VEProtocol::discoveryWithID(id_, "Scripted", identity_->fingerprint(),
                                                      nonce_, refusing_.port(), 15, ++sequence_);
    runtime_.discovery()->hear(*datagram, options_.announcedFrom);
    return runtime_.waitOnQueue([&] { return inside(runtime_).directory.peers().contains(id_); });
  }

  // Announces itself and dials the runtime; true once both ends have authenticated each other,
  // false once the session closed or at the deadline.
  bool connect() {
    if (!announce()) return false;
    runtime_.announce();
    const auto announcement = lastAnnouncement(runtime_, id_);
    if (!announcement) return false;
    const uint16_t port = runtime_.port();
    const std::string runtimeID = runtime_.id();
    size_t session = 0;
    queue_->sync([&] {
      auto connection = dial(port);
      network::SecurePeerSession::Configuration configuration;
      configuration.localID = id_;
      configuration.localNonce = nonce_;
      configuration.identity = identity_;
      configuration.expectedID = DeviceID(runtimeID);
      configuration.purpose = VEProtocol::kPurposeControl;
      configuration.durableReceipts = options_.durableAcknowledgments;
      session_ = network::SecurePeerSession::create(std::move(connection), configuration);
      session = ++sessionCount_;
      std::weak_ptr<network::SecurePeerSession> weak = session_;
      network::SecurePeerSession::Handlers handlers;
      handlers.lookup = [announcement](const network::SecurePeerSession::HelloClaim& hello)
          -> std::optional<VEAnnouncement> {
        if (hello.deviceID == announcement->deviceID()) return announcement;
        return std::nullopt;
      };
      handlers.authenticate = [](const DeviceID& device, std::span<const uint8_t>) {
        return DeviceContact::ownOf(device);
      };
      handlers.onReady = [state = state_, session](const network::AuthenticatedPeer&) {
        std::lock_guard lock(state->mutex);
        state->ready = session;
      };
      handlers.onFrame = [state = state_, weak, id = id_](const VEFrame& frame,
                                                          const network::AuthenticatedPeer& peer) {
        std::lock_guard lock(state->mutex);
        state->frames.push_back(frame);
        if (frame.kind() != "CHAT" || !state->acknowledges) return;
        const auto chat = VEProtocol::parseChat(frame, peer.contact.device().text());
        auto live = weak.lock();
        if (!chat || !live) return;
        live->send(*VEProtocol::ackWithSender(id, chat->message_id, chat->frame_id));
      };
      handlers.onFailure = [state = state_, session](std::exception_ptr) {
        std::lock_guard lock(state->mutex);
        state->closed = session;
      };
      session_->start(std::move(handlers));
    });
    return world_.main.waitUntil([&] {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->closed == session) return true;
        if (state_->ready != session) return false;
      }
      return runtime_.onQueue([&] {
        // Its own session: another device may hold the identifier it claims, with a
        // session of its own filed under another contact.
        const auto& table = inside(runtime_).sessionTable;
        return std::ranges::any_of(table.activeContacts(), [&](const auto& entry) {
          const auto active = table.find(entry.second);
          return active && active->peer() && active->peer()->contact.device().text() == id_ &&
                 active->peer()->publicKey == identity_->publicKey();
        });
      });
    }) && !closed();
  }

  // Hands a frame to the current session; false when it refused.
  bool send(const VEFrame& frame) {
    bool sent = false;
    queue_->sync([&] { sent = session_ && session_->send(frame); });
    return sent;
  }
  // Ends the current session as a dropped connection would.
  void drop() {
    queue_->sync([&] {
      if (session_) session_->close(closedFailure());
    });
  }

  // A CHAT of this peer; a CHAT_ACK of this peer for one of the runtime's CHATs.
  VEFrame chat(const std::string& messageID, const std::string& text) const {
    return *VEProtocol::chatWithSender(id_, messageID, core::Uuid::random().to_string(), text);
  }
  VEFrame acknowledgement(const VEChatContent& chat) const {
    return *VEProtocol::ackWithSender(id_, chat.message_id, chat.frame_id);
  }

  // Every frame received so far, and those of one kind.
  std::vector<VEFrame> frames() const {
    std::lock_guard lock(state_->mutex);
    return state_->frames;
  }
  // The runtime's CHATs received so far, in order.
  std::vector<VEChatContent> chats() const {
    std::vector<VEChatContent> result;
    for (const auto& frame : frames()) {
      if (frame.kind() != "CHAT") continue;
      if (auto chat = VEProtocol::parseChat(frame, runtime_.id())) result.push_back(*chat);
    }
    return result;
  }
  // The message identifiers of the runtime's CHAT_ACKs received so far, in order.
  std::vector<std::string> acknowledged() const {
    std::vector<std::string> result;
    for (const auto& frame : frames()) {
      if (frame.kind() != "CHAT_ACK") continue;
      if (auto ack = VEProtocol::parseAck(frame, runtime_.id())) result.push_back(ack->message_id);
    }
    return result;
  }
  // Whether the current session was closed.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed != 0 && state_->closed == sessionCount_;
  }

  // Waits, draining the test's main queue, until `condition` holds.
  bool waitUntil(const std::function<bool()>& condition) {
    return world_.main.waitUntil(condition);
  }
  bool waitForChats(size_t count) {
    return waitUntil([&] { return chats().size() >= count; });
  }
  bool waitForClose() {
    return waitUntil([&] { return closed(); });
  }

 private:
  std::shared_ptr<network::SecureConnection> dial(uint16_t port) {
    auto budget = std::make_shared<network::NetworkOutputBudget>();
    if (options_.dialsFrom.empty()) {
      return network::SecureConnection::dial("127.0.0.1", port, identity_,
                                             VEProtocol::kPurposeControl, *queue_, budget);
    }
    platform::PinnedRoute from;
    from.interface_name = "lo";
    from.interface_index = ::if_nametoindex("lo");
    EXPECT_EQ(::inet_pton(AF_INET, options_.dialsFrom.c_str(), &from.local_address), 1);
    auto channel = VESecureChannel::withIdentity(identity_, true, VEProtocol::kPurposeControl);
    return network::SecureConnection::over(
        std::make_unique<network::TcpStream>(
            platform::TcpConnection::dial(*queue_, "127.0.0.1", port, from)),
        std::move(*channel), *queue_, budget);
  }

  struct State {
    std::mutex mutex;
    std::vector<VEFrame> frames;
    size_t ready = 0;   // the number of the last session that became ready
    size_t closed = 0;  // the number of the last session that closed
    bool acknowledges = true;
  };

  static std::exception_ptr closedFailure() {
    return std::make_exception_ptr(network::SecureConnectionFailure::closed());
  }

  RuntimeWorld& world_;
  TestRuntime& runtime_;
  Options options_;
  std::shared_ptr<VEIdentity> identity_;
  std::string id_;
  std::string nonce_;
  RefusingPort refusing_;
  uint64_t sequence_ = 0;
  std::unique_ptr<platform::SerialQueue> queue_;
  std::shared_ptr<State> state_;
  std::shared_ptr<network::SecurePeerSession> session_;
  size_t sessionCount_ = 0;
};

// `stranger`, which claims the identifier of a device `runtime` trusts, dials it with its own key
// and is refused: true once the device's row shows that key waiting for the user's decision.
inline bool presentKeyInItsName(ScriptedPeer& stranger, TestRuntime& runtime) {
  if (stranger.connect()) return false;
  const std::string code = VEProtocol::fingerprint(stranger.publicKey()).value_or("");
  return runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* row = TestRuntime::peerIn(s, stranger.id());
    return row && row->keyChanged && row->keyFingerprint == code;
  });
}

// The user decides on the key shown on the row of `deviceID`: trusted in its place, or kept as a
// separate device. True once nothing waits for the device.
inline bool decideOnShownKey(TestRuntime& runtime, const std::string& deviceID, bool keepSeparate) {
  runtime->resolveChangedKey(DeviceID(deviceID), runtime.shownKey(deviceID), keepSeparate);
  return runtime.waitOnQueue(
      [&] { return !inside(runtime).keyDecisions.hasConflict(DeviceID(deviceID)); });
}

}  // namespace velmorine::runtime::testing
