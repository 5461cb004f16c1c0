#pragma once

// What waits for the user about devices' keys. A device that presented a key other than the one
// trusted has a changed key, which ends its handshakes, texts and dials until the user decides,
// and dials asking it to prove its trusted key take their turns. Once the device proves that key
// again, the change is settled into a claim, which ends nothing and stays for the user to read
// until dismissed. A device has one or the other, never both. The runtime holds them, on its
// queue, and asks them what a key decision means; closing sessions leaves them for the user.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/network/device_contact.h"
#include "Velmorine/runtime/waiting_keys.h"
#include "Velmorine/store/store_date.h"

namespace velmorine::runtime {

// When a dial last asked a device whose key changed to prove the key it is trusted with.
class ProofTurn {
 public:
  // Whether a dial may ask at uptime `now`, one each `interval`.
  bool due(double now, double interval) const { return !asked_ || now - *asked_ >= interval; }
  // The same; if so, the turn is taken.
  bool take(double now, double interval);
  std::optional<double> askedAt() const { return asked_; }

 private:
  std::optional<double> asked_;
};

// A device's changed key, waiting for the user. Every key that proved itself as the device and
// the address it did from wait together: a stranger presenting keys in the device's name does
// not take the device's own key, nor the one the user chose, from under the user's decision.
struct ChangedKey {
  WaitingKeys waiting;
  // When a key last proved itself.
  store::Date when;
  ProofTurn proof;
};

// A settled change, or a key refused while the device's own session proved its trusted key.
struct KeyClaim {
  // The newest key that waited when the change settled, or the one refused in session.
  std::vector<uint8_t> key;
  store::Date when;
};

class KeyDecisions {
 public:
  // How many keys of one device wait for the user at most, the one chosen among them.
  static constexpr size_t kWaitingKeys = WaitingKeys::kBound;
  // What the changed keys and claims of devices that are not the user's contacts hold together
  // at most: identities cost nothing, so a bound for each would be no bound at all.
  static constexpr size_t kStrangersWaitingKeys = 256;

  // Whether the device is the user's contact: its changed key and claim go only by the user's
  // decision, never to keep the strangers' bound.
  using IsContact = std::function<bool(const std::string& deviceID)>;
  explicit KeyDecisions(IsContact isContact) : isContact_(std::move(isContact)) {}

  // Changed keys.

  bool hasConflict(const std::string& peerID) const { return changed_.contains(peerID); }
  // Whether the device's changed key holds the contact back: it concerns the contact under the
  // device's own identifier alone; one kept apart keeps its own key and goes on.
  bool holdsBack(const network::DeviceContact& contact) const {
    return !contact.keptApart() && hasConflict(contact.device());
  }
  // The key that proved itself as the device most lately.
  const std::vector<uint8_t>* conflictingKey(const std::string& peerID) const;
  // Every key that waits, the most lately proven first; empty when none does.
  std::vector<std::vector<uint8_t>> waitingKeys(const std::string& peerID) const;
  // The waiting key whose fingerprint is `shown` (the one the window showed), while it waits: a
  // decision trusts that key, never one that presented itself since.
  std::optional<std::vector<uint8_t>> waitingKeyShown(const std::string& peerID,
                                                      const std::string& shown) const;
  // The devices whose changed key waits for the user, in order of their identifiers.
  std::vector<std::string> changedKeyDevices() const;
  // `key`, not the one trusted, proved itself as the device from `host` (WaitingKeys::prove); a
  // claim of the device gives way to the change. Strangers' then stay within their bound.
  void recordConflict(const std::string& peerID, std::vector<uint8_t> key, std::string host,
                      store::Date when);
  // The user chose `key` among those that wait: it is held in place of the one before. False,
  // and nothing held, when it waits no more.
  bool holdKey(const std::string& peerID, const std::vector<uint8_t>& key);
  // Whether one of the device's waiting keys is one `named` names.
  using KeyNamed = std::function<bool(const std::vector<uint8_t>& key)>;
  bool waitsWith(const std::string& peerID, const KeyNamed& named) const;
  // A session proved the key of `contact`. When that is the contact the device's change
  // concerns, the change settles into a claim (a key that claimed the device while it was away
  // outranks it no more): true then. Not while a key the user trusted before waits
  // (`trustedBefore`): that is the contact's own earlier key, no stranger's claim, and the user
  // decides it whoever proves the key trusted now.
  bool settleByProof(const network::DeviceContact& contact, const KeyNamed& trustedBefore);
  // The device proved the key it is trusted with: its changed key, if any, becomes a claim.
  void settleConflict(const std::string& peerID);
  // The user decided, or the record the change concerned is gone: the device's changed key or
  // claim goes.
  void resolveConflict(const std::string& peerID);

  // The proof dial's turns.

  // The devices whose changed key waits and whose dial may ask for a proof at uptime `now`, one
  // each `interval`, with when each was asked last.
  struct ProofDue {
    std::string deviceID;
    std::optional<double> asked;
  };
  std::vector<ProofDue> dueProofs(double now, double interval) const;
  // Whether a dial may ask the device whose key changed to prove its trusted key at uptime
  // `now`, one each `interval`: if so, the turn is taken.
  bool takeProofTurn(const std::string& peerID, double now, double interval);
  // Uptime of the last dial that asked the device whose key changed for a proof, if any did.
  std::optional<double> proofAskedAt(const std::string& peerID) const;

  // Claims.

  // A key refused while the device's own session proved its trusted key: a claim from the start,
  // unless a changed key waits for the user. Strangers' then stay within their bound.
  void recordClaim(const std::string& peerID, std::vector<uint8_t> key, store::Date when);
  const KeyClaim* claimOf(const std::string& peerID) const;
  void dismissClaim(const std::string& peerID) { claims_.erase(peerID); }

 private:
  // Past kStrangersWaitingKeys, the strangers' changed keys and claims go, the one whose key
  // came least lately first, never that of `recorded` (the one just recorded) nor any of a
  // contact: a contact's goes only by the user's decision.
  void boundStrangers(const std::string& recorded);

  const IsContact isContact_;
  std::map<std::string, ChangedKey> changed_;
  std::map<std::string, KeyClaim> claims_;
};

}  // namespace velmorine::runtime
