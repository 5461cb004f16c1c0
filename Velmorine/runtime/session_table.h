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
#include "Velmorine/network/peer_directory.h"
#include "Velmorine/network/secure_peer_session.h"
#include "Velmorine/runtime/handshake_share.h"
#include "Velmorine/runtime/session_slot.h"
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
  // An open session that completed its handshake and is filed under `slot` (session_slot.h).
  bool hasOpenAuthenticated(const std::string& slot) const;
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
  // Incoming sessions authenticated as a device that `isContact` says is not the user's contact:
  // those that may make way once no handshake may.
  std::vector<StrangerSession> strangerSessions(
      const std::function<bool(const std::string& deviceID)>& isContact) const;

  // The session each device talks on, by slot (session_slot.h): the device's identifier for the
  // contact under it, a contact kept apart's own identifier for that contact.
  std::optional<core::Uuid> activeID(const std::string& peerID) const;
  // The device's session while it is in the table, and what it authenticated.
  Session activeSession(const std::string& peerID) const;
  const network::AuthenticatedPeer* activePeer(const std::string& peerID) const;
  bool isActive(const std::string& peerID) const { return active_.contains(peerID); }
  const std::map<std::string, core::Uuid>& activePeers() const { return active_; }
  // The session of the contact under the device's identifier, else that of a contact of the
  // device kept apart, if any.
  std::optional<core::Uuid> deviceActiveID(const std::string& deviceID) const;
  // `id` becomes the slot's session, and the dial of the slot, or the one that waited on `id`,
  // is over.
  void activate(const std::string& peerID, const core::Uuid& id);
  // `id` replaces the device's session `replaced`, which is closing.
  void supersede(const std::string& peerID, const core::Uuid& replaced, const core::Uuid& id);
  void deactivate(const std::string& peerID) { active_.erase(peerID); }

  // Dials under way, by wire identifier.
  network::PeerRouteAttempt* attempt(const std::string& peerID);
  bool isConnecting(const std::string& peerID) const { return attempts_.contains(peerID); }
  const std::map<std::string, network::PeerRouteAttempt>& attempts() const { return attempts_; }
  void beginAttempt(const std::string& peerID, network::PeerRouteAttempt attempt);
  void endAttempt(const std::string& peerID) { attempts_.erase(peerID); }
  void endAllAttempts() { attempts_.clear(); }
  // Talking to the device or dialling it.
  bool isEngaged(const std::string& peerID) const {
    return isActive(peerID) || isConnecting(peerID);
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
  std::map<std::string, core::Uuid> active_;
  std::map<std::string, network::PeerRouteAttempt> attempts_;
};

}  // namespace velmorine::runtime
