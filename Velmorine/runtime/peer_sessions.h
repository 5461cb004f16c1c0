#pragma once

// The runtime's peer sessions and its dials: which incoming connections are taken, which of two
// sessions with one contact of a device stays, which session each contact talks on, and the
// dials that try a device's routes one after another. It owns the session table and the output
// budget that every connection shares, and reads the key decisions. What a session means for chat,
// trust and transfers is the runtime's: it wraps connections in sessions and hears of failed dials
// through the delegate. Confined to the runtime's queue.
//
// Its body: peer_sessions.cpp (the table, admission, duplicates, closing) and
// peer_sessions_dialling.cpp (dials and data sessions).

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Velmorine/network/authenticated_peer.h"
#include "Velmorine/network/device_contact.h"
#include "Velmorine/network/discovery_service.h"
#include "Velmorine/network/network_output_budget.h"
#include "Velmorine/network/peer_directory.h"
#include "Velmorine/network/secure_connection.h"
#include "Velmorine/network/secure_peer_session.h"
#include "Velmorine/runtime/handshake_allowance.h"
#include "Velmorine/runtime/key_decisions.h"
#include "Velmorine/runtime/runtime_queue.h"
#include "Velmorine/runtime/runtime_watch.h"
#include "Velmorine/runtime/session_table.h"
#include "Velmorine/runtime/unreached_devices.h"
#include "Velmorine/runtime/waiting_connections.h"
#include "native/protocol/uuid.h"
#include "native/secure/ve_identity.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/thread_safety.h"
#include "platform/dispatch/uptime_clock.h"
#include "platform/net/tcp_connection.h"

namespace velmorine::runtime {

// Places for sessions that proved a key, and for our own dials from their start.
inline constexpr size_t kMaximumSessions = 32;
// Places for incoming sessions still in their handshake, apart: they compete only with each
// other.
inline constexpr size_t kMaximumHandshakes = 32;
// Incoming sessions still in their handshake from one remote address; beyond it the oldest of
// them goes.
inline constexpr size_t kMaximumUnauthenticatedPerAddress = 4;
// Incoming connections waiting, unread, for the handshake allowance, shared out by address
// (waiting_connections.h); from one address at most kMaximumUnauthenticatedPerAddress of them,
// beyond which its oldest waiting one is cancelled.
inline constexpr size_t kMaximumWaitingConnections = 64;

// How often at most a device whose key changed is dialled to prove the key it is trusted with,
// in seconds of uptime, while it announces that key: a forged announcement may cost a dial, at
// this pace, never more.
inline constexpr double kKeyProofInterval = 30.0;
// Such dials under way at once, whatever the number of devices: each holds no session place,
// and made-up identities announced toward listeners that never answer cost only these.
inline constexpr size_t kKeyProofDials = 2;

// How long a dial waits on a route before it leaves it for another route of the device not
// dialled yet, when there is one (the device announces elsewhere): a device's end takes a
// connection on the link within milliseconds, and answers its handshake soon after. A route that
// did neither in time is dialled once more when no other is left, for its whole handshake
// deadline; one that did not even take the connection counts as missed
// (PeerDirectory::missed), as one that failed does.
inline constexpr double kUnreachedPatience = 0.5;
inline constexpr double kUnansweredPatience = 2.0;

// A device whose key changed, the fingerprint of the key it is trusted with, and when a dial
// last asked it to prove that key.
struct KeyToProve {
  network::DeviceID device;
  std::string fingerprint;
  std::optional<double> asked;
};

// What the sessions ask of the runtime, handed over when they are made; each is called on the
// runtime's queue.
struct PeerSessionsDelegate {
  using Session = std::shared_ptr<network::SecurePeerSession>;

  // The device's own identity while networking runs, else none.
  std::function<std::shared_ptr<VEIdentity>()> identity;
  // Whether the device may be dialled now: networking runs and the user has not blocked it.
  std::function<bool(const network::DeviceID& device)> mayDial;
  // Whether the contact is the user's: its sessions never make way for a newcomer, a dial to it
  // (the device's own contact) may take a stranger's place, and its key proofs go first.
  std::function<bool(const network::DeviceContact& contact)> isContact;
  // Wraps a new connection in a session and starts it; `expected` is the device dialled. None
  // when refused, its connection closed.
  std::function<Session(std::shared_ptr<network::SecureConnection> connection,
                        std::optional<network::DeviceID> expected)>
      attach;
  // The device's dial ended without a session.
  std::function<void(const network::DeviceID& device)> dialFailed;
  // A dial of the device over `route` reached no device it sought.
  std::function<void(const network::DeviceID& device, const network::PeerRoute& route)> missedRoute;
  // A session's connection has room for output again.
  std::function<void(const network::SecurePeerSession& session)> writable;
  std::function<void(const std::string& code)> diagnose;
  // Hands the exception being handled to the place for bugs; only inside a catch block.
  std::function<void(std::string_view where)> reportBug;
};

class PeerSessions {
 public:
  using Delegate = PeerSessionsDelegate;
  using Session = SessionTable::Session;

  // A device whose changed key waits for the user (`keys`) is dialled only to prove its key.
  PeerSessions(RuntimeQueue& queue, std::shared_ptr<platform::UptimeClock> uptime,
               const network::PeerDirectory& directory, const KeyDecisions& keys,
               Delegate delegate);
  PeerSessions(const PeerSessions&) = delete;
  PeerSessions& operator=(const PeerSessions&) = delete;

  // Whether the session carries a transfer's data rather than a device's control frames.
  static bool isDataSession(const network::SecurePeerSession& session);

  // Incoming connections. Once strangers used up what they may make this device answer
  // (handshake_allowance.h), one waits unread, answered in turn by address
  // (waiting_connections.h), until it may be answered or its handshake deadline passes: no
  // handshake work is done for it, and a device that redials as soon as it is closed has nothing
  // to redial. Then taken as a session,
  // unless there is no room: at the cap of handshakes from its address its oldest there makes
  // way, and at the cap of handshakes they are shared out by address (handshake_share.h); HELLOs
  // waiting for a process proven before never make way, nor does any session that proved a key,
  // and when nothing may, the connection is cancelled.
  void admitIncoming(std::shared_ptr<platform::TcpConnection> connection)
      VEL_REQUIRES(runtimeQueue);
  // The session `id` proved the key of `contact`: an incoming one takes a place of its own,
  // where every place is held by making a stranger's session give way. False when none may (the
  // caller refuses it).
  bool admitProven(const core::Uuid& id, const network::DeviceContact& contact)
      VEL_REQUIRES(runtimeQueue);
  // Addresses where the user's contacts proved their keys before, the newest first: connections
  // from them are answered at once (handshake_allowance.h).
  void rememberContactAddresses(const std::vector<std::string>& hosts) VEL_REQUIRES(runtimeQueue);
  // The address the session `id` is connected to, when known.
  std::optional<std::string> remoteHost(const core::Uuid& id) const VEL_REQUIRES(runtimeQueue);

  // The sessions, by their connection's identifier. A session closing reports it (and forgets
  // itself) before `close` returns.

  // Holds a session just made; `dialled` when this device dialled it.
  void add(const core::Uuid& id, Session session, bool dialled) VEL_REQUIRES(runtimeQueue);
  // A frame of session `id` arrived: of a stranger's sessions, the one longest idle gives way
  // first.
  void heard(const core::Uuid& id) VEL_REQUIRES(runtimeQueue);
  // Forgets a closed session; its last reference goes on a later turn of the queue, as it may
  // still be on the stack that reported its close.
  struct Forgotten {
    bool dialled = false;
    // Another session of its device had already taken its place.
    bool superseded = false;
  };
  Forgotten forget(const core::Uuid& id) VEL_REQUIRES(runtimeQueue);
  bool holds(const core::Uuid& id, const Session& session) const VEL_REQUIRES(runtimeQueue);
  bool dialled(const core::Uuid& id) const VEL_REQUIRES(runtimeQueue);
  // An open session that completed its handshake proving the contact's key, or that of
  // whichever contact of the device.
  bool hasOpenSession(const network::DeviceContact& contact) const VEL_REQUIRES(runtimeQueue);
  bool hasOpenSession(network::AnyContactOf device) const VEL_REQUIRES(runtimeQueue);
  // Any open control session, of any device.
  bool hasOpenControlSession() const VEL_REQUIRES(runtimeQueue);
  // Whether an open session of the contact proves a key that `trusted` accepts.
  bool provesKey(const network::DeviceContact& contact,
                 const std::function<bool(std::span<const uint8_t> key)>& trusted) const
      VEL_REQUIRES(runtimeQueue);
  // The devices of the open sessions that agreed on reminders.
  std::vector<network::AuthenticatedPeer> peersWithReminders() const VEL_REQUIRES(runtimeQueue);

  // The control session each contact of a device talks on (network/device_contact.h): the
  // contact under the device's identifier and each contact kept apart have one of their own, so
  // that neither replaces nor shuts out the other. Asked for one contact, or for whichever
  // contact of the device is in session, its own first.
  bool isOnline(const network::DeviceContact& contact) const VEL_REQUIRES(runtimeQueue);
  Session controlSession(const network::DeviceContact& contact) const VEL_REQUIRES(runtimeQueue);
  Session controlSession(network::AnyContactOf device) const VEL_REQUIRES(runtimeQueue);
  // What the control session authenticated; none without one.
  const network::AuthenticatedPeer* controlPeer(const network::DeviceContact& contact) const
      VEL_REQUIRES(runtimeQueue);
  const network::AuthenticatedPeer* controlPeer(network::AnyContactOf device) const
      VEL_REQUIRES(runtimeQueue);
  bool isControlSession(const network::DeviceContact& contact, const core::Uuid& id) const
      VEL_REQUIRES(runtimeQueue);
  // The contacts in session, each with its control session.
  std::vector<network::DeviceContact> contactsInSession() const VEL_REQUIRES(runtimeQueue);
  // Makes the ready session `id` the control session of the contact it proved
  // ("control.ready"), and the device's dial, if any, is over. Of two sessions of the contact,
  // dialled from both ends at once, both devices keep the one that the device whose identifier
  // sorts first dialled: false for the other ("control.duplicateRejected"; the caller closes
  // it). Otherwise the newer session replaces the older of the same contact, which closes
  // ("control.replaced"); a session of another contact of the device stays.
  bool makeControlSession(const network::DeviceContact& contact, const core::Uuid& id,
                          const std::string& localID) VEL_REQUIRES(runtimeQueue);
  void forgetControlSession(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);
  // The device's own contact in session, or the device dialled.
  bool isEngaged(const network::DeviceID& device) const VEL_REQUIRES(runtimeQueue);
  // The devices in session, under any of their contacts, and the devices dialled.
  std::set<network::DeviceID> engagedDevices() const VEL_REQUIRES(runtimeQueue);

  // Dials.

  // Dials the device on its routes, one after another in the order PeerRouteAttempt gives
  // (the key the user's contact is trusted with vouching for the routes announced with it),
  // unless it is online or dialled already, may not be dialled, or its key changed. A route that
  // takes no connection within kUnreachedPatience, or answers no handshake within
  // kUnansweredPatience, is left for the next while there is one. At the session cap a
  // stranger's session makes way for a dial to a contact (handshake_share.h): strangers
  // connecting do not keep the user's devices out.
  void dial(const network::DeviceID& device) VEL_REQUIRES(runtimeQueue);
  // Tries the dial's next route: its last one failed in a way the next may not.
  void dialNextRoute(const network::DeviceID& device) VEL_REQUIRES(runtimeQueue);
  // Dials the device on our own, for what waits for it, as `dial` does, unless a dial of it
  // missed and it was not heard since, or the pause after misses in a row is not over
  // (unreached_devices.h): its next hearing dials it then.
  void dialWhenDue(const network::DeviceID& device) VEL_REQUIRES(runtimeQueue);
  // Discovery heard the device: one that a dial missed is dialled again once due, when
  // `awaited` says something waits for it; otherwise its miss is forgotten. Only a device a dial
  // of ours sought is asked about, so devices announced by the thousand cost a lookup each. True
  // when a dial began.
  bool heardAgain(const network::DeviceID& device, const std::function<bool()>& awaited)
      VEL_REQUIRES(runtimeQueue);
  // Devices whose key changed and whose turn it is (KeyDecisions::dueProofs), announcing the key
  // each is trusted with: dials them on the fresh routes announced with that key, unless a
  // device is dialled or may not be, at most kKeyProofDials at once in all: the user's contacts
  // first (asked of each device's own contact, the one its change concerns), for whom a
  // stranger's such dial gives way, then the device asked least lately. Such a dial holds no
  // session place until its session proves the key. Only the handshake settles the change (a
  // session that proves the trusted key makes it a claim); an announcement, which anyone can
  // forge, settles nothing. Returns the devices dialled; the caller takes their turns.
  std::vector<network::DeviceID> askToProveKeys(const std::vector<KeyToProve>& devices)
      VEL_REQUIRES(runtimeQueue);
  // Whether the dial of `device` whose session is `id` goes on with a responder that proved
  // `key`: one the device was lately announced with at the address and port dialled
  // (PeerRouteAttempt::seeks; for a key proof, the trusted key), and no key a session of another
  // device, or of a contact of the device kept apart, proved; for a data session, the key its
  // contact's control session proved. Asked before our last handshake
  // message goes, so that a device reached in another's name never takes the dial for a session
  // of ours.
  bool seeksResponder(const network::DeviceID& device, const core::Uuid& id,
                      std::span<const uint8_t> key) const VEL_REQUIRES(runtimeQueue);
  // The device's dial with session `id` failed in a way its next route may not (a network
  // failure, a time-out, another responder): the route counts as missed.
  void routeFailed(const network::DeviceID& device, const core::Uuid& id)
      VEL_REQUIRES(runtimeQueue);
  // The route the device's dial with session `id` is on, unless it asks for a key proof.
  std::optional<network::PeerRoute> dialledRoute(const network::DeviceID& device,
                                                 const core::Uuid& id) const
      VEL_REQUIRES(runtimeQueue);
  // Ends the device's dial and tells the delegate.
  void giveUpDial(const network::DeviceID& device) VEL_REQUIRES(runtimeQueue);
  bool isDialling(const network::DeviceID& device) const VEL_REQUIRES(runtimeQueue);
  // Whether the device's dial waits on the session `id`.
  bool dialWaitsOn(const network::DeviceID& device, const core::Uuid& id) const
      VEL_REQUIRES(runtimeQueue);
  // Ends the device's dial without a word and closes the session it waits on.
  void cancelDial(const network::DeviceID& device) VEL_REQUIRES(runtimeQueue);
  // A data session to the contact, from the address its control session uses, that reaches the
  // key that session proved, at the port the control session proved: the one our dial reached,
  // or the one the contact's HELLO named. Throws ContentFailure (access) without a control
  // session or a port, and what dialling throws.
  Session openDataSession(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);

  // Closing.

  // Every session authenticated as the device, or as that one contact of it: its control
  // session and its data sessions, never another contact's.
  void closeSessionsOf(const network::DeviceID& device) VEL_REQUIRES(runtimeQueue);
  void closeSessionsOf(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);
  // The contact's, forgetting them and its control session at once, closed or not.
  void dropSessionsOf(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);
  // Every session of the contact whose HELLO nonce is not `nonce`: another process's.
  void closeOtherProcesses(const network::DeviceContact& contact, const std::string& nonce)
      VEL_REQUIRES(runtimeQueue);
  // Every session still in its handshake.
  void closeHandshakes() VEL_REQUIRES(runtimeQueue);
  // Every session whose connection is on none of `interfaces`.
  void closeOffInterfaces(const std::vector<network::DiscoveryInterface>& interfaces)
      VEL_REQUIRES(runtimeQueue);
  // Ends every dial, closes every session and forgets them; the key decisions stay.
  void closeAll() VEL_REQUIRES(runtimeQueue);
  // Lets every session go without closing it, as the runtime goes; room in the budget is no
  // longer heard.
  void dropAll() VEL_REQUIRES(runtimeQueue);

  // Output.

  // The budget every connection's output is counted in.
  const std::shared_ptr<network::NetworkOutputBudget>& outputBudget() const { return budget_; }
  // The budget has room again: every session may go on writing.
  void outputRoomAvailable() VEL_REQUIRES(runtimeQueue);

  SessionsSummary summary() const VEL_REQUIRES(runtimeQueue);

 private:
  // The tests' window on the table (tests/Velmorine/runtime/vel_runtime_test_peer.h).
  friend class VelRuntimeTestPeer;

  // Whether a connection from `remote` may be taken, after making room as admitIncoming says.
  bool makeRoomForIncoming(const std::optional<platform::Endpoint>& remote)
      VEL_REQUIRES(runtimeQueue);
  // Whether a dial to the device has a place, after making room as dial says.
  bool makeRoomForDial(const network::DeviceID& device) VEL_REQUIRES(runtimeQueue);
  // A device whose own contact is not the user's that a dial asks to prove its key, if any.
  std::optional<network::DeviceID> strangerProofDial() const VEL_REQUIRES(runtimeQueue);
  std::vector<WaitingHandshake> handshakes() const VEL_REQUIRES(runtimeQueue);
  // Weighs, once `delay` is over and as long as the device's dial with session `id` waits on its
  // route, whether it leaves the route for another (see dial).
  void awaitAnswer(const network::DeviceID& device, const core::Uuid& id, double delay)
      VEL_REQUIRES(runtimeQueue);
  void weighAnswer(const network::DeviceID& device, const core::Uuid& id)
      VEL_REQUIRES(runtimeQueue);
  // The device's routes now, when the directory knows it.
  std::optional<std::vector<network::PeerRoute>> currentRoutes(
      const network::DeviceID& device) const VEL_REQUIRES(runtimeQueue);
  // Where a data session goes to a contact whose session came in from `endpoint` and whose HELLO
  // named no port (a device of an earlier version): the device's latest route there announced
  // with the key `proved` proved, else the port the announcement its HELLO was checked against
  // named.
  std::optional<network::PeerRoute> earlierVersionsDataRoute(
      const network::DeviceContact& contact, const platform::Endpoint& endpoint,
      const network::AuthenticatedPeer& proved) const VEL_REQUIRES(runtimeQueue);
  // Takes a connection the allowance answers as a session, where makeRoomForIncoming finds room.
  void accept(std::shared_ptr<platform::TcpConnection> connection) VEL_REQUIRES(runtimeQueue);
  // Keeps a connection waiting for the allowance, within the bounds of waiting ones.
  void wait(std::shared_ptr<platform::TcpConnection> connection, const std::string& host,
            bool quiet) VEL_REQUIRES(runtimeQueue);
  // Answers the waiting connections the allowance now lets in; those past their deadline go.
  void answerWaiting() VEL_REQUIRES(runtimeQueue);
  void scheduleAnswer() VEL_REQUIRES(runtimeQueue);
  // Closes the session that gives way for a newcomer.
  void closeSession(const core::Uuid& id) VEL_REQUIRES(runtimeQueue);
  // Closes every session authenticated as a peer `which` takes; the ones it closed.
  std::vector<core::Uuid> closeWhere(
      const std::function<bool(const network::AuthenticatedPeer& peer)>& which)
      VEL_REQUIRES(runtimeQueue);
  double uptime() const { return uptime_->now(); }

  RuntimeQueue& queue_;
  const std::shared_ptr<platform::UptimeClock> uptime_;
  // The runtime's; read on the queue.
  const network::PeerDirectory& directory_ VEL_GUARDED_BY(runtimeQueue);
  // The runtime's, read on the queue.
  const KeyDecisions& keys_ VEL_GUARDED_BY(runtimeQueue);
  const Delegate delegate_;
  // Held while the sessions hear of room in the budget; its weak copy in the budget's hook goes
  // dark when they are dropped, as connections may hold the budget past them.
  std::shared_ptr<PeerSessions*> alive_ VEL_GUARDED_BY(runtimeQueue);
  // Shared with every connection, which may give room back on any thread.
  const std::shared_ptr<network::NetworkOutputBudget> budget_;
  SessionTable table_ VEL_GUARDED_BY(runtimeQueue);
  HandshakeAllowance allowance_ VEL_GUARDED_BY(runtimeQueue);
  WaitingConnections<std::shared_ptr<platform::TcpConnection>> waiting_
      VEL_GUARDED_BY(runtimeQueue){kMaximumWaitingConnections, kMaximumUnauthenticatedPerAddress};
  bool answerScheduled_ VEL_GUARDED_BY(runtimeQueue) = false;
  // Our data dials under way, by connection, and the key each seeks: its contact's.
  std::map<core::Uuid, std::vector<uint8_t>> dataDials_ VEL_GUARDED_BY(runtimeQueue);
  // The devices our dials missed, dialled again once heard.
  UnreachedDevices unreached_ VEL_GUARDED_BY(runtimeQueue);
};

}  // namespace velmorine::runtime
