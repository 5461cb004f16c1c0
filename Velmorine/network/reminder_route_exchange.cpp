/*
 * Drives the reminder client through two chains of completions that start with configuring it
 * under the local key. An offer then asks the client to issue a grant for the peer and turns it
 * into NOTIFY_ROUTE JSON for `offered`; an accept hands the peer's grant to the client and reports
 * whether it was taken. Each stage returns at the first error it is given.
 */
#include "Velmorine/network/reminder_route_exchange.h"

#include <stdexcept>

#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::network {

void ReminderRouteExchange::offer(const std::shared_ptr<ReminderRouteClient>& client,
                                  std::vector<uint8_t> localKey, AuthenticatedPeer peer,
                                  Offered offered) {
  // The configure completion captures `client` strongly, so it can start the next step itself; on
  // an error neither issueGrant nor `offered` runs.
  client->configure(std::move(localKey), [client, peer = std::move(peer),
                                          offered = std::move(offered)](std::exception_ptr error) {
    if (error) return;
    // The client keeps this completion until it answers: it holds the client only weakly.
    std::weak_ptr<ReminderRouteClient> builder = client;
    client->issueGrant(peer, [builder, offered](std::optional<ReminderGrant> grant,
                                                std::exception_ptr issueError) {
      const auto live = builder.lock();
      // Whether issuing failed or the client is gone by the time the grant arrives, `offered` is
      // not called.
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
      // Reached only when encoding succeeded.
      offered(std::move(json));
    });
  });
}

void ReminderRouteExchange::accept(const std::shared_ptr<ReminderRouteClient>& client,
                                   std::vector<uint8_t> localKey, AuthenticatedPeer peer,
                                   std::optional<ReminderGrant> grant, Accepted accepted) {
  // The lambda is `mutable` so that `grant` and `peer` can be moved into acceptGrant instead of
  // copied.
  client->configure(std::move(localKey),
                    [client, peer = std::move(peer), grant = std::move(grant),
                     accepted = std::move(accepted)](std::exception_ptr error) mutable {
                      if (error) return;
                      client->acceptGrant(std::move(grant), std::move(peer),
                                          [accepted](bool taken, std::exception_ptr acceptError) {
                                            // An accept error drops the answer instead of
                                            // reporting false, so `accepted(false)` always means
                                            // the client answered and declined.
                                            if (!acceptError) accepted(taken);
                                          });
                    });
}

}  // namespace velmorine::network
