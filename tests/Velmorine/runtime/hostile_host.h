#pragma once

// A device that is no runtime: an identity of its own, a control session to a runtime over which
// the test writes whatever transfer frames it likes, by hand, and (on a namespace LAN) a discovery
// transport that announces it. On a LAN its queue's thread lives in the host's namespace, so every
// socket it makes does too. Its announcement names a port nobody listens on: the runtime's own
// dials to it fail at once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/network/discovery_transport.h"
#include "Velmorine/network/secure_peer_session.h"
#include "Velmorine/transfer/content_digest.h"
#include "Velmorine/transfer/outgoing_frames.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_identity.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/Velmorine/runtime/namespace_device.h"
#include "tests/harness/host_wait.h"

namespace velmorine::runtime::testing {

class HostileHost {
 public:
  static constexpr uint16_t kClosedPort = 9;

  // Starts its queue inside namespace `ns` and announces itself there; without one, on the
  // machine's own network, announced by whoever hears `announcement()`.
  explicit HostileHost(const std::optional<std::string>& ns = std::nullopt)
      : identity_(*VEIdentity::generate()),
        id_(core::Uuid::random().to_string()),
        nonce_(std::string(64, 'd')),
        state_(std::make_shared<State>()),
        device_(ns, "test.hostile", id_, [this] { return announcement(); }) {}
  ~HostileHost() {
    device_.queue().sync([&] {
      if (session_) session_->close(closedFailure());
      session_.reset();
    });
  }
  HostileHost(const HostileHost&) = delete;
  HostileHost& operator=(const HostileHost&) = delete;

  bool usable() const { return device_.usable(); }
  const std::string& id() const { return id_; }
  // Its announcement, naming a port nobody listens on.
  std::optional<std::vector<uint8_t>> announcement() {
    return VEProtocol::discoveryWithID(id_, "Hostile", identity_->fingerprint(), nonce_,
                                       kClosedPort, 15, ++sequence_);
  }

  // Leaves its session and takes a new identity (key and identifier), which it announces at
  // once: one machine making devices for free.
  void becomeAnother() {
    device_.queue().sync([&] {
      if (session_) session_->close(closedFailure());
      session_.reset();
      identity_ = *VEIdentity::generate();
      id_ = core::Uuid::random().to_string();
      device_.announce();
    });
  }
  // Leaves its session and claims `deviceID` (another device's) with its own key and a process
  // nonce of its own, which it announces at once.
  void claim(const std::string& deviceID) {
    device_.queue().sync([&] {
      if (session_) session_->close(closedFailure());
      session_.reset();
      id_ = deviceID;
      nonce_ = std::string(64, 'e');
      device_.announce();
    });
  }
  // Forgets the announcements it heard, so that the next dial waits for a node's next one (the
  // node restarted, with another process nonce).
  void forgetHeard() { device_.forgetHeard(); }

  // Dials the node `nodeID` once it has heard its announcement; true once both ends are ready.
  bool connect(const std::string& nodeID) {
    const auto node = device_.waitHeard(nodeID);
    return node && connect(node->host, node->announcement);
  }
  // Dials the node that announced `node` at `host`.
  bool connect(const std::string& host, const VEAnnouncement& node) {
    size_t number = 0;
    device_.queue().sync([&] {
      if (session_) session_->close(closedFailure());
      number = ++sessions_;
      network::SecurePeerSession::Handlers handlers;
      handlers.onReady = [state = state_, number](const network::AuthenticatedPeer&) {
        std::lock_guard lock(state->mutex);
        state->ready = number;
      };
      handlers.onFrame = [state = state_](const VEFrame& frame, const network::AuthenticatedPeer&) {
        std::lock_guard lock(state->mutex);
        state->kinds.push_back(frame.kind());
      };
      handlers.onFailure = [state = state_, number](std::exception_ptr) {
        std::lock_guard lock(state->mutex);
        state->closed = number;
        ++state->closings;
      };
      session_ = device_.dialControl(host, node, identity_, id_, nonce_, std::move(handlers));
    });
    return waitFor([&] {
             std::lock_guard lock(state_->mutex);
             return state_->ready == number || state_->closed == number;
           }) &&
           !closed();
  }

  // The latest announcement it heard of `deviceID`, and the address it came from, waiting for
  // one.
  std::optional<std::pair<VEAnnouncement, std::string>> heard(const std::string& deviceID) {
    const auto found = device_.waitHeard(deviceID);
    if (!found) return std::nullopt;
    return std::pair{found->announcement, found->host};
  }

  // Sends `datagram` to the discovery port of `host`: from its own address, or with the source
  // address `forgedSource` (a transparent socket may send as any address; needs CAP_NET_ADMIN).
  bool sendDatagram(const std::vector<uint8_t>& datagram, const std::string& host,
                    const std::optional<std::string>& forgedSource = std::nullopt) {
    bool sent = false;
    device_.queue().sync([&] {  // its thread is in the device's namespace, and so is the socket
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      bool ready = true;
      if (forgedSource) {
        const int on = 1;
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, forgedSource->c_str(), &source.sin_addr);
        ready = ::setsockopt(fd, IPPROTO_IP, IP_TRANSPARENT, &on, sizeof on) == 0 &&
                ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0;
      }
      sockaddr_in destination{};
      destination.sin_family = AF_INET;
      destination.sin_port = htons(network::kDiscoveryPort);
      ::inet_pton(AF_INET, host.c_str(), &destination.sin_addr);
      sent = ready && ::sendto(fd, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<sockaddr*>(&destination),
                               sizeof destination) == static_cast<ssize_t>(datagram.size());
      ::close(fd);
    });
    return sent;
  }

  // Whether the current session was closed, and how many of its sessions were.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed != 0 && state_->closed == sessions_;
  }
  size_t closings() const {
    std::lock_guard lock(state_->mutex);
    return state_->closings;
  }
  // The kinds of the frames the node sent.
  std::vector<std::string> received() const {
    std::lock_guard lock(state_->mutex);
    return state_->kinds;
  }
  // Sends a new text on the session and waits for the node's answer: true once it was
  // acknowledged, false when the session closed without.
  bool write(const std::string& text) {
    const auto acknowledgements = [&] {
      std::lock_guard lock(state_->mutex);
      return std::ranges::count(state_->kinds, std::string("CHAT_ACK"));
    };
    const auto before = acknowledgements();
    const auto chat = VEProtocol::chatWithSender(id_, core::Uuid::random().to_string(),
                                                 core::Uuid::random().to_string(), text);
    if (!chat || !send(*chat)) return false;
    waitFor([&] { return acknowledgements() > before || closed(); });
    return acknowledgements() > before;
  }

  // A transfer frame of this device; an offer of a tree of folders whose paths are about
  // 1,000 bytes long; its manifest's frames.
  VEFrame frame(const std::string& kind, const std::string& transferID,
                nlohmann::json fields) const {
    fields["transferID"] = transferID;
    return *VEProtocol::transferFrameWithKind(kind, id_, fields, {});
  }
  VEFrame offerFrame(const std::string& transferID, size_t entries) const {
    return frame("TRANSFER_OFFER", transferID,
                 {{"frameID", core::Uuid::random().to_string()},
                  {"name", "Tree"},
                  {"entryCount", entries},
                  {"topLevelCount", 1},
                  {"totalBytes", 0}});
  }
  std::vector<VEFrame> manifestFrames(const std::string& transferID, size_t entries) const {
    std::vector<VEFrame> frames;
    transfer::ContentDigest digest;
    std::string parent = "Tree";
    for (size_t index = 0; index < entries; ++index) {
      std::string path = parent;
      if (index > 0 && index < 4) {
        parent += "/" + std::string(240, static_cast<char>('a' + index));
        path = parent;
      } else if (index >= 4) {
        const std::string number = std::to_string(index);
        path = parent + "/" + std::string(240 - number.size(), 'n') + number;
      }
      const transfer::ContentEntry entry{static_cast<int64_t>(index), path,        true, 0,
                                         "2026-01-01T00:00:00.000Z",  std::nullopt};
      frames.push_back(*transfer::OutgoingFrames(id_, transferID).manifestEntry(entry));
      const auto& header = frames.back().frame().header_utf8;
      digest.update({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
    }
    frames.push_back(frame("MANIFEST_END", transferID,
                           {{"entryCount", entries}, {"sha256", digest.hexOfCopy()}}));
    return frames;
  }

  // Hands the frames to the session in order, waiting while its output is full; false when the
  // session closed first.
  bool send(const std::vector<VEFrame>& frames) {
    for (const auto& each : frames) {
      bool sent = false;
      if (!waitFor([&] {
            device_.queue().sync(
                [&] { sent = session_ && !session_->closed() && session_->send(each); });
            return sent || closed();
          }) ||
          !sent) {
        return false;
      }
    }
    return true;
  }
  bool send(const VEFrame& frame) { return send(std::vector<VEFrame>{frame}); }

  // Waits, polling, until `condition` holds.
  static bool waitFor(const std::function<bool()>& condition,
                      std::chrono::seconds timeout = 2 * velmorine::testing::kNodeWait) {
    return NamespaceDevice::waitFor(condition, timeout);
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> kinds;
    size_t ready = 0;
    size_t closed = 0;
    size_t closings = 0;
  };

  static std::exception_ptr closedFailure() { return NamespaceDevice::closedFailure(); }

  std::shared_ptr<VEIdentity> identity_;
  std::string id_;
  std::string nonce_;
  std::atomic<uint64_t> sequence_ = 0;
  std::shared_ptr<State> state_;
  std::shared_ptr<network::SecurePeerSession> session_;
  size_t sessions_ = 0;
  // Last, so that its transport, which asks this host for its announcement, stops first.
  NamespaceDevice device_;
};

}  // namespace velmorine::runtime::testing
