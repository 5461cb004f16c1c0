#pragma once

// What a hand-made device on a namespace LAN needs beneath its own behaviour: a queue whose
// thread lives in the host's namespace, so every socket it makes does too; a discovery transport
// that announces what the device gives it and remembers the latest announcement it heard of each
// device, with the address it came from; and a control session dialled as any identity.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Velmorine/network/discovery_service.h"
#include "Velmorine/network/network_output_budget.h"
#include "Velmorine/network/secure_connection.h"
#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/network/secure_peer_session.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_identity.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/harness/host_wait.h"
#include "tests/harness/lan_namespaces.h"

namespace velmorine::runtime::testing {

class NamespaceDevice {
 public:
  using Announcement = std::function<std::optional<std::vector<uint8_t>>()>;
  struct Heard {
    VEAnnouncement announcement;
    std::string host;
  };

  // Starts the queue inside namespace `ns`, and there a discovery transport that sends what
  // `announcement` gives and reads what others announce, as the device `listenerID`. Without a
  // namespace, only the queue, on the machine's own network.
  NamespaceDevice(const std::optional<std::string>& ns, const std::string& queueName,
                  const std::string& listenerID, Announcement announcement)
      : heard_(std::make_shared<HeardMap>()) {
    if (!ns) {
      entered_ = true;
      queue_ = std::make_unique<platform::SerialQueue>(queueName);
      return;
    }
    velmorine::testing::InNamespace inside(*ns);
    entered_ = inside.entered();
    queue_ = std::make_unique<platform::SerialQueue>(queueName);
    if (!entered_) return;
    queue_->sync([&] {
      network::DiscoveryService::Handlers handlers;
      handlers.makeAnnouncement = std::move(announcement);
      handlers.onDatagram = [heard = heard_, listenerID](std::vector<uint8_t> datagram,
                                                         std::string host, std::string) {
        const auto parsed = VEProtocol::parseDiscovery(datagram, listenerID);
        if (!parsed) return;
        std::lock_guard lock(heard->mutex);
        heard->latest.insert_or_assign(parsed->deviceID(), Heard{*parsed, std::move(host)});
      };
      discovery_ = network::makeDiscoveryService(*queue_, std::move(handlers));
      discovery_->start();
    });
  }
  // The device closes its own sessions on the queue first; this stops the transport and then the
  // queue.
  ~NamespaceDevice() {
    queue_->sync([&] {
      if (discovery_) discovery_->stop();
      discovery_.reset();
    });
    queue_.reset();
  }
  NamespaceDevice(const NamespaceDevice&) = delete;
  NamespaceDevice& operator=(const NamespaceDevice&) = delete;

  bool usable() const { return entered_; }
  platform::SerialQueue& queue() { return *queue_; }

  // Sends what the announcement gives now; on the queue. Nothing without a namespace.
  void announce() {
    queue_->assert_current();
    if (discovery_) discovery_->sendAnnouncement();
  }

  // The latest announcement heard of `deviceID`, and the address it came from, waiting for one.
  std::optional<Heard> waitHeard(const std::string& deviceID) {
    std::optional<Heard> found;
    waitFor([&] {
      std::lock_guard lock(heard_->mutex);
      const auto heard = heard_->latest.find(deviceID);
      if (heard != heard_->latest.end()) found = heard->second;
      return found.has_value();
    });
    return found;
  }
  void forgetHeard() {
    std::lock_guard lock(heard_->mutex);
    heard_->latest.clear();
  }

  // A control session dialled to the node that announced `node` at `host`, as `identity` under
  // `localID` and `localNonce`, which takes the node's HELLO when it matches that announcement
  // and trusts whatever key proves it, started with the device's own `handlers` for the rest; on
  // the queue.
  std::shared_ptr<network::SecurePeerSession> dialControl(
      const std::string& host, const VEAnnouncement& node,
      const std::shared_ptr<VEIdentity>& identity, const std::string& localID,
      const std::string& localNonce, network::SecurePeerSession::Handlers handlers) {
    queue_->assert_current();
    auto connection = network::SecureConnection::dial(
        host, static_cast<uint16_t>(node.port()), identity, VEProtocol::kPurposeControl, *queue_,
        std::make_shared<network::NetworkOutputBudget>());
    network::SecurePeerSession::Configuration configuration;
    configuration.localID = localID;
    configuration.localNonce = localNonce;
    configuration.identity = identity;
    configuration.expectedID = network::DeviceID(node.deviceID());
    configuration.purpose = VEProtocol::kPurposeControl;
    auto session = network::SecurePeerSession::create(std::move(connection), configuration);
    handlers.lookup =
        [node](
            const network::SecurePeerSession::HelloClaim& hello) -> std::optional<VEAnnouncement> {
      if (hello.deviceID == node.deviceID()) return node;
      return std::nullopt;
    };
    handlers.authenticate = [](const network::DeviceID& device, std::span<const uint8_t>) {
      return network::DeviceContact::ownOf(device);
    };
    session->start(std::move(handlers));
    return session;
  }

  static std::exception_ptr closedFailure() {
    return std::make_exception_ptr(network::SecureConnectionFailure::closed());
  }

  // Waits, polling, until `condition` holds.
  static bool waitFor(const std::function<bool()>& condition,
                      std::chrono::seconds timeout = 2 * velmorine::testing::kNodeWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling, not ordering
    }
    return condition();
  }

 private:
  struct HeardMap {
    std::mutex mutex;
    std::map<std::string, Heard> latest;
  };

  bool entered_ = false;
  std::unique_ptr<platform::SerialQueue> queue_;
  std::shared_ptr<HeardMap> heard_;
  std::shared_ptr<network::DiscoveryService> discovery_;
};

}  // namespace velmorine::runtime::testing
