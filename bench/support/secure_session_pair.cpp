/*
 * Joins two devices in one process, each with its own serial queue, through a real secure session
 * over loopback TCP. The constructor opens the server's listener on the server queue, and each
 * connection it accepts becomes the server's session. connect dials from the client queue, then
 * blocks the calling thread until both sides' ready callbacks have fulfilled their promises.
 * Sessions are created, closed and reset only on their own device's queue. disconnect runs before
 * each connect and in the destructor.
 */
#include "bench/support/secure_session_pair.h"

#include <chrono>
#include <future>

#include "native/protocol/uuid.h"

namespace velmorine::bench {

using network::AuthenticatedPeer;
using network::DeviceID;
using network::SecureConnection;
using network::SecurePeerSession;

// Each device gets a random UUID as its identifier, a fixed 64-character nonce and a newly
// generated identity.
SessionDevice::SessionDevice(const char* label)
    : queue(label),
      id(core::Uuid::random().to_string()),
      nonce(64, 'c'),
      identity(*VEIdentity::generate()),
      budget(std::make_shared<network::NetworkOutputBudget>()) {}

VEAnnouncement SessionDevice::announcement() const {
  // The discovery datagram is built and then parsed back, so the announcement comes out of the
  // same parser a received datagram goes through.
  const auto datagram =
      VEProtocol::discoveryWithID(id, "bench", identity->fingerprint(), nonce, 1, 15, 1);
  return *VEProtocol::parseDiscovery(*datagram, "00000000-0000-4000-8000-0000000000aa");
}

std::shared_ptr<SecurePeerSession> SessionDevice::session(
    std::shared_ptr<SecureConnection> connection, const SessionDevice& peer, bool dialled,
    std::function<void()> ready, bool durableReceipts, SecurePeerSession::Handlers handlers) const {
  // Only the dialling side names the device it expects and uses purpose 1. The accepting side
  // passes no device and purpose 0.
  auto made = SecurePeerSession::create(
      std::move(connection),
      {id, nonce, identity, dialled ? std::optional(DeviceID(peer.id)) : std::nullopt,
       dialled ? 1u : 0u, nullptr, durableReceipts});
  // The lookup ignores the claim in HELLO and always answers with the peer's announcement, which
  // is captured once when the session is made.
  handlers.lookup = [known = peer.announcement()](const SecurePeerSession::HelloClaim&) {
    return known;
  };
  // The authenticate handler accepts any key bytes and gives a contact for whatever device is
  // named.
  handlers.authenticate = [](const velmorine::network::DeviceID& device, std::span<const uint8_t>) {
    return velmorine::network::DeviceContact::ownOf(device);
  };
  handlers.onReady = [ready = std::move(ready)](const AuthenticatedPeer&) { ready(); };
  made->start(std::move(handlers));
  return made;
}

SecureSessionPair::SecureSessionPair() {
  // sync returns only once the listener is running, so connect can read its port straight away.
  server.queue.sync([&] {
    std::error_code error;
    listener = platform::TcpListener::open(server.queue, 0, error);
    listener->start([this](std::shared_ptr<platform::TcpConnection> tcp) {
      auto connection =
          SecureConnection::accepted(std::move(tcp), server.identity, server.queue, server.budget);
      SecurePeerSession::Handlers handlers;
      handlers.onFrame = [this](const VEFrame& frame, const AuthenticatedPeer&) {
        if (onServerFrame) onServerFrame(frame);
      };
      // Each accepted connection replaces `accepted`, so only the newest server session is held.
      accepted = server.session(
          std::move(connection), client, false,
          [this] {
            if (onServerReady_) onServerReady_();
          },
          false, std::move(handlers));
    });
  });
}

SecureSessionPair::~SecureSessionPair() {
  // Sessions close before the listener is cancelled, each on its own device's queue.
  disconnect();
  server.queue.sync([&] {
    listener->cancel();
    listener.reset();
  });
}

void SecureSessionPair::disconnect() {
  client.queue.sync([&] {
    if (dialled) dialled->close(nullptr);
    dialled.reset();
  });
  server.queue.sync([&] {
    if (accepted) accepted->close(nullptr);
    accepted.reset();
  });
}

double SecureSessionPair::connect() {
  disconnect();
  std::promise<void> serverReady;
  std::promise<void> clientReady;
  // The ready callback is installed on the server queue before the dial is queued, so the server
  // cannot reach HELLO before the callback is in place.
  server.queue.sync([&] { onServerReady_ = [&] { serverReady.set_value(); }; });
  // Timing starts before the dial is queued, so the result covers the TCP connect, prelude, Noise
  // XX and both HELLOs.
  const auto started = std::chrono::steady_clock::now();
  // async rather than sync: the dial runs on the client queue while this thread waits. The
  // promises it references live until both waits return.
  client.queue.async([&] {
    auto connection = SecureConnection::dial("127.0.0.1", listener->port(), client.identity, 1,
                                             client.queue, client.budget);
    SecurePeerSession::Handlers handlers;
    handlers.onWritable = [this] {
      if (onClientWritable) onClientWritable();
    };
    dialled = client.session(
        std::move(connection), server, true, [&] { clientReady.set_value(); }, false,
        std::move(handlers));
  });
  // The two waits may be satisfied in either order; the time is taken only once both have
  // returned.
  serverReady.get_future().wait();
  clientReady.get_future().wait();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  // Cleared so that the server callback no longer refers to this call's promise after it returns.
  server.queue.sync([&] { onServerReady_ = nullptr; });
  return seconds.count();
}

}  // namespace velmorine::bench
