#pragma once

// The peer sessions the runtime holds and what it knows of each: the order they came in, which
// ones we dialled, which one each device talks on and the dials under way. Everything about one
// session goes together: removing a session forgets its order, its direction and its replacement
// in one step. PeerSessions keeps it, on the runtime's queue; what waits for the user about
// devices' keys is apart (key_decisions.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmorine/network/authenticated_peer.h"
#include "Velmorine/network/device_contact.h"
#include "Velmorine/network/peer_directory.h"
#include "Velmorine/network/secure_peer_session.h"
#include "Velmorine/runtime/handshake_share.h"
#include "native/protocol/uuid.h"

namespace velmorine::runtime {

class SessionTable {
 public:
  using Session = std::shared_ptr<network::SecurePeerSession>;
  using Sessions = std::map<core::Uuid, Session>;

  // Sessions, by connection identifier. Closing a session edits the table before `close`
  // returns: iterate over a copy of `all()` to close any.
  void add(const core::Uuid& id, Session session, bool dialled);
  // What the table knew of a session it forgot.
  struct Removed {
    Session session;
    bool dialled = false;
    bool superseded = false;
  };
  Removed remove(const core::Uuid& id);
  const Sessions& all() const { return sessions_; }
  Session find(const core::Uuid& id) const;
  bool contains(const core::Uuid& id) const { return sessions_.contains(id); }
  size_t size() const { return sessions_.size(); }
  bool dialled(const core::Uuid& id) const { return dialled_.contains(id); }
  // An open session that completed its handshake proving the contact's key.
  bool hasOpenAuthenticated(const network::DeviceContact& contact) const;
  // The same with whichever contact of the device.
  bool hasOpenAuthenticated(network::AnyContactOf device) const;
  // The address a session's peer connects from, or to.
  static std::optional<std::string> remoteHost(const network::SecurePeerSession& session);
  // Incoming sessions still in their handshake, the first that may make way for a newcomer (our
  // own dials and contacts' sessions stay). `kept` tells those whose HELLO waits for a process
  // proven before.
  std::vector<WaitingHandshake> incomingHandshakes(
      const std::function<bool(const core::Uuid& id)>& kept) const;
  // Sessions that hold a place of their own: our dials (not those that only ask a device to
  // prove its key) and sessions that finished their handshake.
  size_t placesHeld() const;
  // A dial of ours that holds its place from its start: not one that only asks for a key proof.
  bool dialHoldsPlace(const core::Uuid& id) const;
  // A frame of session `id` arrived at uptime `now` (or the session did): it is not idle.
  void heard(const core::Uuid& id, double now);
  // Incoming sessions authenticated as a contact that `isContact` says is not the user's: those
  // that may make way once no handshake may.
  std::vector<StrangerSession> strangerSessions(
      const std::function<bool(const network::DeviceContact& contact)>& isContact) const;

  // The control session each contact of a device talks on: the contact under the device's
  // identifier and each contact kept apart have one of their own.
  std::optional<core::Uuid> activeID(const network::DeviceContact& contact) const;
  // Whichever contact's of the device, its own first.
  std::optional<core::Uuid> activeID(network::AnyContactOf device) const;
  // The contact's session while it is in the table, and what it authenticated.
  Session activeSession(const network::DeviceContact& contact) const;
  const network::AuthenticatedPeer* activePeer(const network::DeviceContact& contact) const;
  bool isActive(const network::DeviceContact& contact) const { return active_.contains(contact); }
  const std::map<network::DeviceContact, core::Uuid>& activeContacts() const { return active_; }
  // `id` becomes the contact's session, and the device's dial, or the one that waited on `id`,
  // is over.
  void activate(const network::DeviceContact& contact, const core::Uuid& id);
  // `id` replaces the contact's session `replaced`, which is closing.
  void supersede(const network::DeviceContact& contact, const core::Uuid& replaced,
                 const core::Uuid& id);
  void deactivate(const network::DeviceContact& contact) { active_.erase(contact); }

  // Dials under way, by device: a dial is for the device's own contact.
  network::PeerRouteAttempt* attempt(const network::DeviceID& device);
  bool isConnecting(const network::DeviceID& device) const { return attempts_.contains(device); }
  const std::map<network::DeviceID, network::PeerRouteAttempt>& attempts() const {
    return attempts_;
  }
  void beginAttempt(const network::DeviceID& device, network::PeerRouteAttempt attempt);
  void endAttempt(const network::DeviceID& device) { attempts_.erase(device); }
  void endAllAttempts() { attempts_.clear(); }
  // The device's own contact in session, or the device dialled.
  bool isEngaged(const network::DeviceID& device) const {
    return isActive(network::DeviceContact::ownOf(device)) || isConnecting(device);
  }

  // Dials under way that ask a device to prove its key.
  size_t proofDials() const;

  // Forgets every session, device session and dial.
  void clear();

 private:
  // Whether session `id` is the one a dial asking for a key proof waits on.
  bool asksProof(const core::Uuid& id) const;

  Sessions sessions_;
  std::map<core::Uuid, uint64_t> arrival_;
  std::map<core::Uuid, double> heard_;
  uint64_t nextArrival_ = 0;
  std::set<core::Uuid> dialled_;
  std::set<core::Uuid> superseded_;
  std::map<network::DeviceContact, core::Uuid> active_;
  std::map<network::DeviceID, network::PeerRouteAttempt> attempts_;
};

}  // namespace velmorine::runtime
