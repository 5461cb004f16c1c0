#include "Velmorine/network/reminder_route_exchange.h"

#include <stdexcept>

#include "Velmorine/network/secure_peer_session.h"
#include "native/protocol/ve_protocol.h"
#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::network {

namespace {

// What a step carries away from the session: never the session itself, only a weak link and
// a handle of the queue to come back on. The client may answer after the session's owner and
// its queue are gone; the answer then finds nothing to do.
struct Return {
  std::weak_ptr<SecurePeerSession> session;
  platform::SerialQueue::Handle queue;

  void run(std::function<void(SecurePeerSession&)> work) const {
    queue.async([session = session, work = std::move(work)] {
      auto self = session.lock();
      if (self && !self->closed()) work(*self);
    });
  }
};

void sendOffer(SecurePeerSession& session, const std::vector<uint8_t>& peerKey,
               const std::vector<uint8_t>& json, std::optional<std::vector<uint8_t>>& last) {
  if (!session.peer() || session.peer()->publicKey != peerKey) return;
  const auto frame = VEProtocol::reminderRouteWithJSON(json);
  if (!frame) return;
  // The same route is not sent twice on one session.
  if (last && *last == json) return;
  last = json;
  if (!session.send(*frame))
    session.close(std::make_exception_ptr(SecureConnectionFailure::capacity()));
}

}  // namespace

void ReminderRouteExchange::offer(const std::shared_ptr<SecurePeerSession>& session) {
  session->connection_->queue().assert_current();
  if (!session->reminderNegotiated_ || session->closed_ || !session->peer_ ||
      !session->configuration_.reminders) {
    return;
  }
  auto client = session->configuration_.reminders;
  const auto localKey = session->configuration_.identity->publicKey();
  const AuthenticatedPeer peer = *session->peer_;
  const Return back{session, session->connection_->queue().handle()};
  client->configure(localKey, [client, peer, back](std::exception_ptr error) {
    if (error) return;
    // The client keeps this completion until it answers: it holds the client only weakly.
    std::weak_ptr<ReminderRouteClient> builder = client;
    client->issueGrant(peer, [builder, peer, back](std::optional<ReminderGrant> grant,
                                                   std::exception_ptr issueError) {
      const auto live = builder.lock();
      if (issueError || !live) return;
      std::vector<uint8_t> json;
      try {
        json = live->makeNotifyRoute(grant);
      } catch (const std::invalid_argument&) {
        // A grant no longer valid is not offered.
        return;
      } catch (...) {
        // A completion on the client's queue must not throw: the bug is reported, nothing sent.
        platform::report_unexpected_failure("reminder route offer");
        return;
      }
      back.run([peerKey = peer.publicKey, json = std::move(json)](SecurePeerSession& self) {
        self.connection_->queue().assert_current();
        sendOffer(self, peerKey, json, self.lastReminderFrame_);
      });
    });
  });
}

void ReminderRouteExchange::accept(const std::shared_ptr<SecurePeerSession>& session,
                                   std::optional<ReminderGrant> grant) {
  session->connection_->queue().assert_current();
  if (!session->peer_ || !session->configuration_.reminders) return;
  auto client = session->configuration_.reminders;
  const auto localKey = session->configuration_.identity->publicKey();
  const AuthenticatedPeer peer = *session->peer_;
  const Return back{session, session->connection_->queue().handle()};
  client->configure(
      localKey, [client, peer, grant = std::move(grant), back](std::exception_ptr error) mutable {
        if (error) return;
        client->acceptGrant(grant, peer,
                            [peer, grant, back](bool taken, std::exception_ptr acceptError) {
                              if (acceptError) return;
                              back.run([peer, grant, taken](SecurePeerSession& self) {
                                self.connection_->queue().assert_current();
                                if (!self.handlers_.onReminderAvailability) return;
                                auto report = self.handlers_.onReminderAvailability;
                                report(peer, taken ? grant : std::nullopt);
                              });
                            });
      });
}

}  // namespace velmorine::network
