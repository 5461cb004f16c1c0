#pragma once

// What waits for the user about devices' keys. A device that presented a key other than the one
// trusted has a changed key, which ends its handshakes, texts and dials until the user decides,
// and dials asking it to prove its trusted key take their turns. Once the device proves that key
// again, the change is settled into a claim, which ends nothing; the trust desk keeps claims for
// the user to read until dismissed (TrustDesk::keepClaim), and the window shows a waiting change
// in a claim's place. The runtime holds the decisions, on its queue, and asks them what a key
// means rather than work it out again: whether a change holds a contact back or ends a dial,
// whether a refused key is a change or a claim, whether a proof settles it, whose proof dial is
// due. Closing sessions leaves them for the user.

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

// A settled change, or a key refused while the device's own session proved its trusted key: what
// the trust desk keeps for the user to read (TrustDesk::keepClaim). It ends nothing.
struct KeyClaim {
  // The newest key that waited when the change settled, or the one refused in session.
  std::vector<uint8_t> key;
  store::Date when;
};

// What the decisions ask of their owner; each given.
struct KeyDecisionsDelegate {
  // Whether the contact is the user's: the changed key of its device goes only by the user's
  // decision then, never to keep the strangers' bound.
  std::function<bool(const network::DeviceContact& contact)> isContact;
  // Whether the device's own contact was trusted with `key` until the user trusted another in its
  // place (store::TrustRecord::replacedKeys): such a key is that contact's own earlier one, come
  // back, which no stranger can present.
  std::function<bool(const network::DeviceID& device, const std::vector<uint8_t>& key)>
      trustedBefore;
};

class KeyDecisions {
 public:
  using Delegate = KeyDecisionsDelegate;
  // How many keys of one device wait for the user at most, the one chosen among them.
  static constexpr size_t kWaitingKeys = WaitingKeys::kBound;
  // What the changed keys of devices that are not the user's contacts hold together at most:
  // identities cost nothing, so a bound for each would be no bound at all.
  static constexpr size_t kStrangersWaitingKeys = 256;

  explicit KeyDecisions(Delegate delegate) : delegate_(std::move(delegate)) {}

  // Changed keys.

  bool hasConflict(const network::DeviceID& device) const { return changed_.contains(device); }
  // Whether the device's changed key holds the contact back: it concerns the contact under the
  // device's own identifier alone; one kept apart keeps its own key and goes on.
  bool holdsBack(const network::DeviceContact& contact) const {
    return !contact.keptApart() && hasConflict(contact.device());
  }
  // Whether the device may be dialled: a changed key ends its dials but those asking it to prove
  // the key it is trusted with (`asksProof`).
  bool mayDial(const network::DeviceID& device, bool asksProof) const {
    return asksProof || !hasConflict(device);
  }
  // The key that proved itself as the device most lately.
  const std::vector<uint8_t>* conflictingKey(const network::DeviceID& device) const;
  // Every key that waits, the most lately proven first; empty when none does.
  std::vector<std::vector<uint8_t>> waitingKeys(const network::DeviceID& device) const;
  // The waiting key whose fingerprint is `shown` (the one the window showed), while it waits: a
  // decision trusts that key, never one that presented itself since.
  std::optional<std::vector<uint8_t>> waitingKeyShown(const network::DeviceID& device,
                                                      const std::string& shown) const;
  // The devices whose changed key waits for the user, in order of their identifiers.
  std::vector<network::DeviceID> changedKeyDevices() const;
  // Whether a key the device's own contact was trusted with before waits among its changed keys:
  // the contact's own earlier key, come back. The user decides it, whoever proves the key trusted
  // now, so such a proof settles nothing and no dial asks for one.
  bool trustedBeforeWaits(const network::DeviceID& device) const;
  // `key`, not the one trusted, proved itself as the device from `host` (WaitingKeys::prove).
  // Strangers' then stay within their bound.
  void recordConflict(const network::DeviceID& device, std::vector<uint8_t> key, std::string host,
                      store::Date when);
  // Admission refused `key` as a change of the device's own contact, `when`, from `host`. A key
  // presented while that contact is in session proving the key it is trusted with
  // (`ownProvenInSession`) is a claim: it ends nothing, and the caller keeps it for the user to
  // read (none to keep while a change waits, which outranks it). Any other key waits as a change;
  // so does, whoever is in session, a key that contact was trusted with before.
  struct Refusal {
    bool change = false;
    std::optional<KeyClaim> claim;
  };
  Refusal refuse(const network::DeviceID& device, std::vector<uint8_t> key, std::string host,
                 store::Date when, bool ownProvenInSession);
  // The user chose `key` among those that wait: it is held in place of the one before. False,
  // and nothing held, when it waits no more.
  bool holdKey(const network::DeviceID& device, const std::vector<uint8_t>& key);
  // A session proved the key of `contact`. When that is the contact the device's change
  // concerns, the change settles into a claim (a key that claimed the device while it was away
  // outranks it no more), which the caller keeps: the newest key that waited. Not while a key the
  // user trusted before waits (trustedBeforeWaits).
  std::optional<KeyClaim> settleByProof(const network::DeviceContact& contact);
  // The user decided, or the record the change concerned is gone: the device's changed key goes.
  void resolveConflict(const network::DeviceID& device) { changed_.erase(device); }

  // The proof dial's turns.

  // The devices whose changed key a proof of the trusted key may settle (none of them waits with
  // a key trusted before) and whose dial may ask for it at uptime `now`, one each `interval`,
  // with when each was asked last.
  struct ProofDue {
    network::DeviceID device;
    std::optional<double> asked;
  };
  std::vector<ProofDue> dueProofs(double now, double interval) const;
  // Whether a dial may ask the device whose key changed to prove its trusted key at uptime
  // `now`, one each `interval`: if so, the turn is taken.
  bool takeProofTurn(const network::DeviceID& device, double now, double interval);
  // Uptime of the last dial that asked the device whose key changed for a proof, if any did.
  std::optional<double> proofAskedAt(const network::DeviceID& device) const;

 private:
  // Past kStrangersWaitingKeys, the strangers' changed keys go, the one whose key came least
  // lately first, never that of `recorded` (the one just recorded) nor any whose device's own
  // contact is the user's: a contact's goes only by the user's decision.
  void boundStrangers(const network::DeviceID& recorded);

  const Delegate delegate_;
  std::map<network::DeviceID, ChangedKey> changed_;
};

}  // namespace velmorine::runtime
