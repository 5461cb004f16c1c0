#pragma once

// The peer sessions the runtime holds and what it knows of each: the order they came in, which
// ones we dialled, which one each device talks on, the dials under way and the devices whose key
// changed. Everything about one session goes together: removing a session forgets its order, its
// direction and its replacement in one step. PeerSessions keeps it, on the runtime's queue.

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
#include "Velmorine/runtime/waiting_keys.h"
#include "Velmorine/store/store_date.h"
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

  // Devices that presented a key other than the one trusted, with that key and when, until the
  // user decides: a changed key, which ends the device's handshakes, texts and dials. Once the
  // device proves the key it is trusted with again, the change is settled into a claim, which
  // ends nothing and stays for the user to read until dismissed.
  struct KeyConflict {
    // A claim's key: the newest that waited when the change settled, or the one refused in
    // session.
    std::vector<uint8_t> key;
    store::Date when;
    bool settled = false;
    // Until the change settles, every key that proved itself as the device and the address it
    // did from: a stranger presenting keys in the device's name does not take the device's own
    // key, nor the one the user chose, from under the user's decision.
    WaitingKeys waiting;
    // Uptime of the last dial that asked the device to prove the key it is trusted with.
    std::optional<double> proofAsked;
  };
  // How many keys of one device wait for the user at most, the one chosen among them.
  static constexpr size_t kWaitingKeys = WaitingKeys::kBound;
  bool hasConflict(const std::string& peerID) const;
  // The key that proved itself as the device most lately.
  const std::vector<uint8_t>* conflictingKey(const std::string& peerID) const;
  // Every key that waits, the most lately proven first; empty when none does.
  std::vector<std::vector<uint8_t>> waitingKeys(const std::string& peerID) const;
  // `key`, not the one trusted, proved itself as the device from `host` (WaitingKeys::prove).
  void recordConflict(const std::string& peerID, std::vector<uint8_t> key, std::string host,
                      store::Date when);
  // The user chose `key` among those that wait: it is held in place of the one before. False,
  // and nothing held, when it waits no more.
  bool holdKey(const std::string& peerID, const std::vector<uint8_t>& key);
  // A key refused while the device's own session proved its trusted key: a claim from the start,
  // unless a changed key waits for the user.
  void recordClaim(const std::string& peerID, std::vector<uint8_t> key, store::Date when);
  // The device proved the key it is trusted with: its changed key, if any, becomes a claim.
  void settleConflict(const std::string& peerID);
  const KeyConflict* claimOf(const std::string& peerID) const;
  // The devices whose changed key waits for the user.
  std::vector<std::string> changedKeyDevices() const;
  // Whether a dial may ask the device whose key changed to prove its trusted key at uptime
  // `now`, one each `interval`: if so, the turn is taken.
  bool takeProofTurn(const std::string& peerID, double now, double interval);
  // Uptime of the last dial that asked the device whose key changed for a proof, if any did.
  std::optional<double> proofAskedAt(const std::string& peerID) const;
  // Dials under way that ask a device to prove its key.
  size_t proofDials() const;
  void dismissClaim(const std::string& peerID);
  void resolveConflict(const std::string& peerID) { conflicts_.erase(peerID); }
  // What the conflicts and claims of devices that are not the user's contacts hold together at
  // most: identities cost nothing, so a bound for each would be no bound at all.
  static constexpr size_t kStrangersWaitingKeys = 256;
  // Past that bound, the strangers' conflicts and claims go, the one whose key came least lately
  // first, never that of `recorded` (the one just recorded) nor any of a device `isContact` names:
  // a contact's goes only by the user's decision.
  void boundStrangersConflicts(const std::string& recorded,
                               const std::function<bool(const std::string& deviceID)>& isContact);

  // Forgets every session, device session and dial; the conflicts stay for the user.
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
  std::map<std::string, KeyConflict> conflicts_;
};

}  // namespace velmorine::runtime
