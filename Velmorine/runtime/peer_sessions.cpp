// The sessions: admitting incoming connections, one control session per device, and closing.

#include "Velmorine/runtime/peer_sessions.h"

#include <algorithm>
#include <utility>

#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/runtime/handshake_share.h"
#include "native/protocol/ve_protocol.h"

namespace velmorine::runtime {

// The uptime clock falls back to the system one when none is given. `alive_` holds a pointer to
// this object, and the budget's hook keeps only a weak copy of it, so room reported after
// `dropAll` or after destruction finds nothing and is ignored.
PeerSessions::PeerSessions(RuntimeQueue& queue, std::shared_ptr<platform::UptimeClock> uptime,
                           const network::PeerDirectory& directory, const KeyDecisions& keys,
                           Delegate delegate)
    : queue_(queue),
      uptime_(uptime ? std::move(uptime) : platform::system_uptime_clock()),
      directory_(directory),
      keys_(keys),
      delegate_(std::move(delegate)),
      alive_(std::make_shared<PeerSessions*>(this)),
      // Room comes back on whichever thread wrote or dropped the bytes: it only hops onto the
      // queue, where the sessions still take it while they are there.
      budget_(std::make_shared<network::NetworkOutputBudget>(
          [home = queue.handle(), weak = std::weak_ptr<PeerSessions*>(alive_)] {
            // The hook may run on whichever thread gave room back, so it only posts onto the
            // runtime queue. The weak pointer is checked there, on the queue.
            home.async([weak] {
              const auto alive = weak.lock();
              if (!alive) return;
              assertOnRuntimeQueue((*alive)->queue_);
              (*alive)->outputRoomAvailable();
            });
          })) {}

// The channel's purpose tells the two apart: anything other than kPurposeData counts as a control
// session here.
bool PeerSessions::isDataSession(const network::SecurePeerSession& session) {
  return session.connection()->channel().purpose() == VEProtocol::kPurposeData;
}

void PeerSessions::admitIncoming(std::shared_ptr<platform::TcpConnection> connection) {
  assertOnRuntimeQueue(queue_);
  // Without an identity (networking not running) no handshake can be made, so the connection is
  // cancelled at once.
  if (!delegate_.identity()) {
    connection->cancel();
    return;
  }
  const auto remote = connection->remote_endpoint();
  const std::string host = remote ? remote->host_text() : std::string();
  // Addresses where a contact proved its key skip the allowance and the waiting line entirely,
  // though `accept` may still refuse them for lack of room.
  if (allowance_.isContactAddress(host)) {
    accept(std::move(connection));
    return;
  }
  // `arrive` records the arrival and reports whether the address has been quiet. That flag decides
  // whether the quiet reserve may answer it and how it waits.
  const bool quiet = allowance_.arrive(host, uptime());
  // Behind any already waiting, which are answered in turn, unless the reserve for quiet
  // addresses answers it.
  if (waiting_.empty() ? allowance_.take(host, quiet, uptime())
                       : allowance_.takeReserve(host, quiet, uptime())) {
    // `accept` can still cancel the connection if makeRoomForIncoming finds no place.
    accept(std::move(connection));
  } else {
    // Not answered now: it waits unread, and nothing of its handshake is done until answerWaiting
    // lets it in.
    wait(std::move(connection), host, quiet);
  }
}

void PeerSessions::accept(std::shared_ptr<platform::TcpConnection> connection) {
  assertOnRuntimeQueue(queue_);
  // The identity is checked again because `accept` also runs later from answerWaiting, by which
  // time networking may have stopped.
  const auto identity = delegate_.identity();
  if (!identity || !makeRoomForIncoming(connection->remote_endpoint())) {
    connection->cancel();
    return;
  }
  auto secure = network::SecureConnection::accepted(connection, identity, queue_, budget_);
  if (!secure) return;  // the channel could not be made; the connection is cancelled
  // `expected` is none because nobody was dialled. The session `attach` returns is not kept here;
  // the runtime holds it through `add`.
  delegate_.attach(std::move(secure), std::nullopt);
}

void PeerSessions::wait(std::shared_ptr<platform::TcpConnection> connection,
                        const std::string& host, bool quiet) {
  assertOnRuntimeQueue(queue_);
  // Diagnosed only when the line goes from empty to occupied, not once for every connection that
  // waits.
  if (waiting_.empty()) delegate_.diagnose("control.handshakesLimited");
  // Entering may push out a connection, either this address's oldest or one beyond the total
  // bound. The one returned is cancelled.
  if (const auto out = waiting_.enter(std::move(connection), host, quiet, uptime(), allowance_)) {
    (*out)->cancel();
  }
  scheduleAnswer();
}

void PeerSessions::scheduleAnswer() {
  assertOnRuntimeQueue(queue_);
  // `answerScheduled_` keeps at most one timer pending. Nothing is scheduled when nobody waits.
  if (answerScheduled_ || waiting_.empty()) return;
  answerScheduled_ = true;
  // The time the shared bucket takes to earn one connection back.
  queue_.async_after(1.0 / HandshakeAllowance::kTotal.perSecond,
                     [weak = std::weak_ptr<PeerSessions*>(alive_)] {
                       // The weak pointer stops a timer that fires after the sessions are dropped
                       // from touching them.
                       const auto alive = weak.lock();
                       if (!alive) return;
                       assertOnRuntimeQueue((*alive)->queue_);
                       (*alive)->answerWaiting();
                     });
}

void PeerSessions::answerWaiting() {
  assertOnRuntimeQueue(queue_);
  // The flag is cleared first so that the scheduleAnswer call at the end can arm the next timer.
  answerScheduled_ = false;
  // The allowance decides how many connections it answers this turn. Those waiting longer than the
  // handshake deadline come back as expired and are cancelled, since a handshake could no longer
  // finish for them.
  auto turn = waiting_.answer(allowance_, uptime(), network::SecureConnection::kHandshakeDeadline);
  for (const auto& connection : turn.expired) connection->cancel();
  for (auto& connection : turn.answered) accept(std::move(connection));
  // The timer keeps running one interval at a time until the line is empty.
  scheduleAnswer();
}

bool PeerSessions::makeRoomForIncoming(const std::optional<platform::Endpoint>& remote) {
  assertOnRuntimeQueue(queue_);
  const auto waiting = handshakes();
  // The last argument says whether the handshake places are already full. `roomForIncoming` then
  // decides whether the newcomer is admitted and which waiting handshake, if any, gives way.
  const auto room =
      roomForIncoming(waiting, remote ? remote->host_text() : std::string(),
                      kMaximumUnauthenticatedPerAddress, waiting.size() >= kMaximumHandshakes);
  if (room.givesWay) closeSession(*room.givesWay);
  // The count is taken again because a closing session forgets itself before `close` returns. The
  // newcomer is admitted only if a place is really free after the eviction.
  return room.admitted && handshakes().size() < kMaximumHandshakes;
}

bool PeerSessions::makeRoomForDial(const network::DeviceID& device) {
  assertOnRuntimeQueue(queue_);
  // Below the cap any dial may go ahead. At the cap only a dial to a device whose own contact is
  // the user's may push a stranger out.
  if (table_.placesHeld() < kMaximumSessions) return true;
  // A dial is for the device's own contact.
  if (!delegate_.isContact(network::DeviceContact::ownOf(device))) return false;
  if (const auto givesWay = strangerGivingWay(table_.strangerSessions(delegate_.isContact))) {
    closeSession(*givesWay);
  }
  // This is checked again after the close, because there may have been no stranger to give way.
  return table_.placesHeld() < kMaximumSessions;
}

bool PeerSessions::admitProven(const core::Uuid& id, const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  const auto session = table_.find(id);
  if (!session) return false;
  if (delegate_.isContact(contact)) {
    // A contact proving its key from an address teaches the allowance that address, so later
    // connections from it are answered at once.
    if (const auto host = SessionTable::remoteHost(*session)) {
      allowance_.contactProven(*host, uptime());
    }
  }
  // Our dials hold their place from the start; one that asked for a key proof takes one now.
  if (table_.dialHoldsPlace(id) || table_.placesHeld() < kMaximumSessions) return true;
  if (const auto givesWay = strangerGivingWay(table_.strangerSessions(delegate_.isContact))) {
    closeSession(*givesWay);
  }
  return table_.placesHeld() < kMaximumSessions;
}

void PeerSessions::rememberContactAddresses(const std::vector<std::string>& hosts) {
  assertOnRuntimeQueue(queue_);
  allowance_.rememberContacts(hosts);
}

std::optional<std::string> PeerSessions::remoteHost(const core::Uuid& id) const {
  assertOnRuntimeQueue(queue_);
  const auto session = table_.find(id);
  return session ? SessionTable::remoteHost(*session) : std::nullopt;
}

std::vector<WaitingHandshake> PeerSessions::handshakes() const {
  assertOnRuntimeQueue(queue_);
  // The predicate marks handshakes whose HELLO waits for a process proven before. Those are the
  // ones that never give way to a newcomer.
  return table_.incomingHandshakes([this](const core::Uuid& id) VEL_REQUIRES(runtimeQueue) {
    return directory_.awaitsProvenProcess(id);
  });
}

void PeerSessions::closeSession(const core::Uuid& id) {
  assertOnRuntimeQueue(queue_);
  // An id no longer in the table is ignored: the session already closed and forgot itself.
  if (const auto session = table_.find(id)) {
    session->assertOnQueue();
    session->close(network::closedFailure());
  }
}

void PeerSessions::add(const core::Uuid& id, Session session, bool dialled) {
  assertOnRuntimeQueue(queue_);
  table_.add(id, std::move(session), dialled);
  // A new session starts its idle clock now. Without this it would look idle since forever and be
  // the first stranger to give way.
  table_.heard(id, uptime());
}

void PeerSessions::heard(const core::Uuid& id) {
  assertOnRuntimeQueue(queue_);
  table_.heard(id, uptime());
}

PeerSessions::Forgotten PeerSessions::forget(const core::Uuid& id) {
  assertOnRuntimeQueue(queue_);
  auto removed = table_.remove(id);
  dataDials_.erase(id);
  // The last reference is moved into a task on the queue, so the session is destroyed on a later
  // turn rather than under the stack that reported its close.
  if (removed.session) queue_.async([released = std::move(removed.session)] {});
  return {.dialled = removed.dialled, .superseded = removed.superseded};
}

bool PeerSessions::holds(const core::Uuid& id, const Session& session) const {
  assertOnRuntimeQueue(queue_);
  // This compares pointers: it is false once another session has taken the id's place or the id
  // was forgotten.
  return table_.find(id) == session;
}

bool PeerSessions::dialled(const core::Uuid& id) const {
  assertOnRuntimeQueue(queue_);
  return table_.dialled(id);
}

bool PeerSessions::hasOpenSession(const network::DeviceContact& contact) const {
  assertOnRuntimeQueue(queue_);
  return table_.hasOpenAuthenticated(contact);
}

bool PeerSessions::hasOpenSession(network::AnyContactOf device) const {
  assertOnRuntimeQueue(queue_);
  return table_.hasOpenAuthenticated(device);
}

bool PeerSessions::hasOpenControlSession() const {
  assertOnRuntimeQueue(queue_);
  return std::ranges::any_of(table_.all(), [](const auto& entry) {
    // A control session still in its handshake counts too, because only the closed state and the
    // purpose are checked.
    return !entry.second->closed() && !isDataSession(*entry.second);
  });
}

bool PeerSessions::provesKey(
    const network::DeviceContact& contact,
    const std::function<bool(std::span<const uint8_t> key)>& trusted) const {
  assertOnRuntimeQueue(queue_);
  return std::ranges::any_of(table_.all(), [&](const auto& entry) {
    const auto& [id, session] = entry;
    const auto& peer = session->peer();
    // Only authenticated sessions of exactly this contact count. Another contact of the same
    // device never proves the key here.
    return !session->closed() && peer && peer->contact == contact && trusted(peer->publicKey);
  });
}

std::vector<network::AuthenticatedPeer> PeerSessions::peersWithReminders() const {
  assertOnRuntimeQueue(queue_);
  std::vector<network::AuthenticatedPeer> peers;
  for (const auto& [id, session] : table_.all()) {
    // Each peer is copied out, so the list stays usable after its sessions close.
    if (!session->reminderNegotiated() || session->closed() || !session->peer()) continue;
    peers.push_back(*session->peer());
  }
  return peers;
}

bool PeerSessions::isOnline(const network::DeviceContact& contact) const {
  assertOnRuntimeQueue(queue_);
  return table_.isActive(contact);
}

PeerSessions::Session PeerSessions::controlSession(const network::DeviceContact& contact) const {
  assertOnRuntimeQueue(queue_);
  return table_.activeSession(contact);
}

PeerSessions::Session PeerSessions::controlSession(network::AnyContactOf device) const {
  assertOnRuntimeQueue(queue_);
  // This is none when the device has no active id, or when the table no longer holds that id.
  const auto id = table_.activeID(device);
  return id ? table_.find(*id) : nullptr;
}

const network::AuthenticatedPeer* PeerSessions::controlPeer(
    const network::DeviceContact& contact) const {
  assertOnRuntimeQueue(queue_);
  return table_.activePeer(contact);
}

const network::AuthenticatedPeer* PeerSessions::controlPeer(network::AnyContactOf device) const {
  assertOnRuntimeQueue(queue_);
  const auto session = controlSession(device);
  return session && session->peer() ? &*session->peer() : nullptr;
}

bool PeerSessions::isControlSession(const network::DeviceContact& contact,
                                    const core::Uuid& id) const {
  assertOnRuntimeQueue(queue_);
  return table_.activeID(contact) == id;
}

std::vector<network::DeviceContact> PeerSessions::contactsInSession() const {
  assertOnRuntimeQueue(queue_);
  std::vector<network::DeviceContact> contacts;
  for (const auto& [contact, id] : table_.activeContacts()) contacts.push_back(contact);
  return contacts;
}

bool PeerSessions::makeControlSession(const network::DeviceContact& contact, const core::Uuid& id,
                                      const std::string& localID) {
  assertOnRuntimeQueue(queue_);
  if (const auto oldID = table_.activeID(contact)) {
    const auto old = table_.find(*oldID);
    if (*oldID != id && old) {
      // Comparing identifiers as strings gives both ends the same answer. For example, if we are
      // "a" and the peer is "b", localFirst is true. An old session we dialled meets a new
      // incoming one: oldDialled equals localFirst, so the new one is rejected. In the opposite
      // case our new dial replaces the old one.
      const bool localFirst = localID < contact.device().text();
      const bool oldDialled = table_.dialled(*oldID);
      const bool newDialled = table_.dialled(id);
      // This applies only when one session came from each end. Two sessions from the same end fall
      // through, and the newer one replaces the older.
      if (oldDialled != newDialled && localFirst == oldDialled) {
        delegate_.diagnose("control.duplicateRejected");
        return false;
      }
      delegate_.diagnose("control.replaced");
      // The old session reports its close before `close` returns; it must find itself no
      // longer the contact's, or it would cancel what the contact has in flight.
      table_.supersede(contact, *oldID, id);
      old->assertOnQueue();
      old->close(network::closedFailure());
    }
  }
  delegate_.diagnose("control.ready");
  table_.activate(contact, id);
  // Dials are for the device's own contact.
  if (!contact.keptApart()) unreached_.forget(contact.device());
  return true;
}

void PeerSessions::forgetControlSession(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  table_.deactivate(contact);
}

bool PeerSessions::isEngaged(const network::DeviceID& device) const {
  assertOnRuntimeQueue(queue_);
  return table_.isEngaged(device);
}

std::set<network::DeviceID> PeerSessions::engagedDevices() const {
  assertOnRuntimeQueue(queue_);
  std::set<network::DeviceID> devices;
  // A set, so a device both in session and dialled appears once.
  for (const auto& [contact, id] : table_.activeContacts()) devices.insert(contact.device());
  for (const auto& [device, attempt] : table_.attempts()) devices.insert(device);
  return devices;
}

std::vector<core::Uuid> PeerSessions::closeWhere(
    const std::function<bool(const network::AuthenticatedPeer& peer)>& which) {
  std::vector<core::Uuid> closed;
  // `open` is a copy of the table, because each `close` reports and forgets its session before
  // returning, which changes the table mid-loop.
  const auto open = table_.all();
  for (const auto& [id, session] : open) {
    // Sessions still in their handshake have no peer and are never matched.
    if (!session->peer() || !which(*session->peer())) continue;
    session->assertOnQueue();
    session->close(network::closedFailure());
    closed.push_back(id);
  }
  return closed;
}

void PeerSessions::closeSessionsOf(const network::DeviceID& device) {
  assertOnRuntimeQueue(queue_);
  closeWhere(
      [&](const network::AuthenticatedPeer& peer) { return peer.contact.device() == device; });
}

void PeerSessions::closeSessionsOf(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  closeWhere([&](const network::AuthenticatedPeer& peer) { return peer.contact == contact; });
}

void PeerSessions::dropSessionsOf(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  for (const auto& id : closeWhere(
           [&](const network::AuthenticatedPeer& peer) { return peer.contact == contact; })) {
    // The closed ids are also removed here and the contact deactivated, so the table forgets them
    // at once, closed or not.
    table_.remove(id);
    dataDials_.erase(id);
  }
  table_.deactivate(contact);
}

void PeerSessions::closeOtherProcesses(const network::DeviceContact& contact,
                                       const std::string& nonce) {
  assertOnRuntimeQueue(queue_);
  const auto open = table_.all();
  for (const auto& [id, session] : open) {
    // A peer with a different HELLO nonce is another process of the same contact.
    if (session->peer() && session->peer()->contact == contact && session->peer()->nonce != nonce) {
      session->assertOnQueue();
      session->close(network::closedFailure());
    }
  }
}

void PeerSessions::closeHandshakes() {
  assertOnRuntimeQueue(queue_);
  const auto open = table_.all();
  for (const auto& [id, session] : open) {
    // An authenticated peer means the handshake is over, so those sessions are kept.
    if (session->peer()) continue;
    session->assertOnQueue();
    session->close(network::closedFailure());
  }
}

void PeerSessions::closeOffInterfaces(const std::vector<network::DiscoveryInterface>& interfaces) {
  assertOnRuntimeQueue(queue_);
  const auto open = table_.all();
  for (const auto& [id, session] : open) {
    session->assertOnQueue();
    // The assertion comes before the interface test because it is made for every session,
    // including the ones kept.
    if (!session->connection()->isOnInterfaces(interfaces))
      session->close(network::closedFailure());
  }
}

void PeerSessions::closeAll() {
  assertOnRuntimeQueue(queue_);
  // No dial may move on to its next route while its session closes.
  table_.endAllAttempts();
  // Waiting connections were never read, so cancelling them is enough.
  for (const auto& connection : waiting_.takeAll()) connection->cancel();
  const auto open = table_.all();
  for (const auto& [id, session] : open) {
    session->assertOnQueue();
    session->close(network::closedFailure());
  }
  // Clearing the table after the closes drops any entry that closing left behind. The key
  // decisions in `keys_` are not touched.
  table_.clear();
  dataDials_.clear();
  unreached_.clear();
}

void PeerSessions::dropAll() {
  assertOnRuntimeQueue(queue_);
  // After this reset the budget hook's weak lock fails, so room reported later reaches nobody. No
  // session or waiting connection is closed or cancelled here.
  alive_.reset();
  waiting_.takeAll();
  table_.clear();
  dataDials_.clear();
  unreached_.clear();
}

void PeerSessions::outputRoomAvailable() {
  assertOnRuntimeQueue(queue_);
  const auto open = table_.all();
  // This loops over a copy, so the table can change under `writable` without disturbing the loop.
  for (const auto& [id, session] : open) delegate_.writable(*session);
}

SessionsSummary PeerSessions::summary() const {
  assertOnRuntimeQueue(queue_);
  SessionsSummary summary;
  for (const auto& [id, session] : table_.all()) {
    const auto& peer = session->peer();
    const auto& connection = session->connection();
    // Each connection must be on the current queue before its counters and endpoints are read.
    connection->queue().assert_current();
    SessionSummary row;
    row.id = id;
    if (peer) {
      row.peer = peer->contact.device().text();
      row.nonce = peer->nonce;
    }
    row.closed = session->closed();
    row.dialled = table_.dialled(id);
    // A row counts as active only if this id is the active control session of its peer's contact.
    row.active = peer && table_.activeID(peer->contact) == id;
    row.purpose = connection->channel().purpose();
    row.queuedBytes = connection->queuedBytes();
    row.readingPaused = connection->readingPaused();
    row.local = connection->localEndpoint();
    row.remote = connection->endpoint();
    summary.sessions.push_back(std::move(row));
  }
  summary.attempts = table_.attempts().size();
  summary.activePeers = table_.activeContacts().size();
  return summary;
}

}  // namespace velmorine::runtime
