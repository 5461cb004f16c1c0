/*
 * Forwards every reminder operation to one ReminderServiceActor, which owns the service address,
 * the storage, the HTTP session and the clock. The client itself keeps only a copy of the clock,
 * so that now() can answer on the caller's thread without going through the actor. Each public
 * method moves its arguments and completion straight into the actor. The destructor is the one
 * place with logic of its own: it chooses the thread on which the actor ends.
 */
#include "Velmorine/reminders/reminder_service_client.h"

#include <thread>

#include "Velmorine/reminders/reminder_keychain.h"
#include "Velmorine/reminders/reminder_service_actor.h"

namespace velmorine::reminders {

// clock_ is declared before actor_, so it is initialised first. The copy in clock_ is therefore
// taken before the same clock is moved into the actor.
ReminderServiceClient::ReminderServiceClient(std::optional<ReminderServiceURL> baseURL,
                                             std::unique_ptr<ReminderStorage> storage,
                                             platform::HttpSessionOptions session, WallClock clock)
    : clock_(clock),
      actor_(std::make_unique<ReminderServiceActor>(std::move(baseURL), std::move(storage),
                                                    std::move(session), std::move(clock))) {}

ReminderServiceClient::~ReminderServiceClient() {
  // Off the actor's queue, nothing happens here: the unique_ptr member then destroys the actor on
  // the calling thread once this body returns.
  if (actor_->onQueue()) {
    // Released by a completion on the actor's own queue, which cannot wait for itself: the
    // actor ends on a thread of its own once that completion has returned.
    std::thread([actor = std::move(actor_)]() mutable { actor.reset(); }).detach();
  }
}

std::shared_ptr<ReminderServiceClient> ReminderServiceClient::shared() {
  // Made once and kept to the end of the process, like the application that uses it.
  static auto* client =
      new std::shared_ptr<ReminderServiceClient>(std::make_shared<ReminderServiceClient>(
          reminderServiceBaseURL(platform::Bundle::main()),
          std::make_unique<ReminderKeychain>(ReminderKeychain::forApplication())));
  // Each call returns a copy of the same shared_ptr, so every caller shares ownership of one
  // client. The language runs the static initialiser only once, even when the first calls arrive
  // at the same time.
  return *client;
}

// Reads the clock directly rather than through the actor, so it answers inside the call, in
// seconds since 1970.
double ReminderServiceClient::now() const { return clock_(); }

bool ReminderServiceClient::isConfigured() const { return actor_->isConfigured(); }

void ReminderServiceClient::registerDevice(std::vector<uint8_t> token, std::string locale,
                                           Done done) {
  // Like every forwarder below, it returns at once; `done` runs later on the actor's queue.
  actor_->registerDevice(std::move(token), std::move(locale), std::move(done));
}

void ReminderServiceClient::unregisterDevice(Done done) {
  actor_->unregisterDevice(std::move(done));
}

void ReminderServiceClient::configure(std::vector<uint8_t> localPublicKey, Configured done) {
  actor_->configure(std::move(localPublicKey), std::move(done));
}

void ReminderServiceClient::issueGrant(network::AuthenticatedPeer peer, Issued done) {
  actor_->issueGrant(std::move(peer), std::move(done));
}

void ReminderServiceClient::acceptGrant(std::optional<ReminderGrant> grant,
                                        network::AuthenticatedPeer peer, Accepted done) {
  actor_->acceptGrant(std::move(grant), std::move(peer), std::move(done));
}

void ReminderServiceClient::receivedGrant(std::string peerID, std::vector<uint8_t> publicKey,
                                          Granted done) {
  actor_->receivedGrant(std::move(peerID), std::move(publicKey), std::move(done));
}

void ReminderServiceClient::sendReminder(std::string peerID, std::vector<uint8_t> recipientKey,
                                         std::string event, std::string kind, Done done) {
  actor_->sendReminder(std::move(peerID), std::move(recipientKey), std::move(event),
                       std::move(kind), std::move(done));
}

void ReminderServiceClient::revokeGrants(std::string contactID, Done done) {
  actor_->revokeGrants(std::move(contactID), std::move(done));
}

void ReminderServiceClient::contactForRoute(std::string route, ContactFound done) {
  actor_->contactForRoute(std::move(route), std::move(done));
}

// Unlike the grant operations, this one is not part of the ReminderClient interface, but it still
// reaches the service through the same actor.
void ReminderServiceClient::request(std::string method, std::string path,
                                    std::optional<std::string> bearer,
                                    std::map<std::string, std::string> body, Answered done) {
  actor_->request(std::move(method), std::move(path), std::move(bearer), std::move(body),
                  std::move(done));
}

}  // namespace velmorine::reminders
