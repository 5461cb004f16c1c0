#pragma once

// Two devices in one process joined by a real secure connection and peer session over loopback
// TCP (connect, prelude, Noise XX, HELLO both ways), each device on a queue of its own: the bare
// handshake that the network and runtime benchmarks measure theirs against.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Velmorine/network/secure_peer_session.h"
#include "native/protocol/ve_protocol.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/net/tcp_listener.h"

namespace velmorine::bench {

// One device: its queue, identifiers, identity and output budget.
struct SessionDevice {
  explicit SessionDevice(const char* label);

  platform::SerialQueue queue;
  std::string id;
  std::string nonce;
  std::shared_ptr<const VEIdentity> identity;
  std::shared_ptr<network::NetworkOutputBudget> budget;

  // The announcement a peer knows this device by.
  VEAnnouncement announcement() const;

  // A started session over `connection` that knows only `peer` and takes every key as it comes;
  // a dialled one expects to reach `peer`. `ready` runs on this device's queue when HELLO is
  // accepted; `handlers` gives what else the caller hears.
  std::shared_ptr<network::SecurePeerSession> session(
      std::shared_ptr<network::SecureConnection> connection, const SessionDevice& peer,
      bool dialled, std::function<void()> ready, bool durableReceipts = false,
      network::SecurePeerSession::Handlers handlers = {}) const;
};

// A listening server and a dialling client. Members are touched on their device's queue.
struct SecureSessionPair {
  SecureSessionPair();
  ~SecureSessionPair();
  SecureSessionPair(const SecureSessionPair&) = delete;
  SecureSessionPair& operator=(const SecureSessionPair&) = delete;

  // Closes what is open, dials, and gives the seconds until both sides accepted each other's HELLO.
  double connect();
  // Closes both sessions.
  void disconnect();

  SessionDevice server{"bench.server"};
  SessionDevice client{"bench.client"};
  std::shared_ptr<platform::TcpListener> listener;
  std::shared_ptr<network::SecurePeerSession> accepted;
  std::shared_ptr<network::SecurePeerSession> dialled;

  // Each frame the server's session receives, on the server's queue, and each time the client's
  // connection has room again, on the client's.
  std::function<void(const VEFrame& frame)> onServerFrame;
  std::function<void()> onClientWritable;

 private:
  std::function<void()> onServerReady_;
};

}  // namespace velmorine::bench
