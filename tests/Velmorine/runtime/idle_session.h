#pragma once

// A peer session over a stream that never moves, for the tests of the parts that hold sessions:
// it never completes its handshake, and nothing it would write leaves it.

#include <memory>
#include <string>

#include "Velmorine/network/secure_connection.h"
#include "Velmorine/network/secure_peer_session.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_identity.h"
#include "native/secure/ve_secure_channel.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/Velmorine/network/fake_stream.h"

namespace velmorine::runtime::testing {

// A control session this device dialled, or one it accepted from `host`.
inline std::shared_ptr<network::SecurePeerSession> idleSession(
    const std::shared_ptr<VEIdentity>& identity, platform::SerialQueue& queue, bool dialled,
    const std::string& host = "192.0.2.1") {
  auto state = std::make_shared<network::testing::FakeStreamState>();
  state->remote = platform::Endpoint{asio::ip::make_address(host), 4000};
  auto channel =
      VESecureChannel::withIdentity(identity, dialled, dialled ? VEProtocol::kPurposeControl : 0);
  auto connection = network::SecureConnection::over(
      std::make_unique<network::testing::FakeStream>(state), std::move(*channel), queue, nullptr);
  network::SecurePeerSession::Configuration configuration;
  configuration.localID = "local";
  configuration.identity = identity;
  return network::SecurePeerSession::create(connection, configuration);
}

}  // namespace velmorine::runtime::testing
