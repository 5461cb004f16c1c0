#pragma once

// What the runtime knows and decides about the devices it meets and about this device: which
// keys it trusts, who is blocked, who is the user's contact, the names devices proved, the
// device's own name and preferences, and which devices the list shows again. It owns the trust
// service and what it derives from the store document, and it is made once the store is open:
// the store and its trust records are its ground, so it exists exactly as long as they do.
// Writes go to the store and throw its errors and the trust service's (the caller runs them as
// a store step); what a decision means for sessions, messages and transfers is the caller's.
// Confined to the runtime's queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Velmorine/network/device_contact.h"
#include "Velmorine/network/peer_directory.h"
#include "Velmorine/network/trust_service.h"
#include "Velmorine/runtime/key_decisions.h"
#include "Velmorine/runtime/peer_name_order.h"
#include "Velmorine/runtime/runtime_queue.h"
#include "Velmorine/runtime/runtime_snapshot.h"
#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/local_store.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/thread_safety.h"

namespace velmorine::runtime {

// What the desk asks of its surroundings; called on the runtime's queue, every hook given.
struct TrustDeskDelegate {
  // Stamps the audit entries of the trust service.
  network::TrustService::WallClock wallClock;
  // The system's computer name, or none: the device's name while the user gave it none.
  std::function<std::optional<std::string>()> computerName;
  // The contacts the user addressed (sent a text or a file, accepted a transfer of), as the
  // history holds them: in lower case.
  std::function<const std::set<std::string>&()> addressedPeers;
  // The contacts the history holds anything of, either way (a text the device sent included).
  std::function<const std::set<std::string>&()> historyPeers;
  // What the history holds that arrived from the device `contact` (lower case) over a session. A
  // history that cannot be read answers that it holds something and no key: the user confirms
  // the key then.
  std::function<store::ConversationHistory::SentByPeer(const std::string& contact)> sentBy;
  // Whether an authenticated session of the device is open.
  std::function<bool(const network::DeviceID& device)> inSession;
};

class TrustDesk {
 public:
  using Delegate = TrustDeskDelegate;
  using Claim = store::TrustIndex::Claim;

  TrustDesk(RuntimeQueue& queue, std::shared_ptr<store::LocalStore> store, Delegate delegate);
  TrustDesk(const TrustDesk&) = delete;
  TrustDesk& operator=(const TrustDesk&) = delete;

  // The trust records.

  // Whether the record of the contact, or of its device's own contact, is blocked: blocking the
  // device's own refuses every contact of the device (TrustService::admit).
  bool isBlocked(const network::DeviceContact& contact) const VEL_REQUIRES(runtimeQueue);
  // Whether the user made `contact` their own: sent it a text or a file or accepted a transfer
  // from it (as the history holds it, with or without a trust record left), or verified its
  // trust record. What a peer did alone does not count. The one rule of who is the user's
  // contact: for places, waiting offers, trust records and the stranger bound.
  bool isUsersContact(const std::string& contact) const VEL_REQUIRES(runtimeQueue);
  // Every contact of the user by that rule, as the history names peers (in lower case).
  std::set<std::string> usersContacts() const VEL_REQUIRES(runtimeQueue);
  // How firmly the directory keeps the device's entry: a contact when the user made it (or a
  // contact that claims it) theirs, pinned with only a trust record, else only announced.
  network::PeerStanding standingOf(const network::DeviceID& device) const
      VEL_REQUIRES(runtimeQueue);
  // The contacts whose record claims the device, in contact order (the store's index).
  const std::vector<Claim>& claimsOf(const network::DeviceID& device) const
      VEL_REQUIRES(runtimeQueue);
  // The contact of the device that its key `fingerprint` speaks for: the contact kept apart
  // whose pinned key it is, else the device's own, whose change any other key is (as admission
  // files them).
  network::DeviceContact contactWithKey(const network::DeviceID& device,
                                        const std::string& fingerprint) const
      VEL_REQUIRES(runtimeQueue);
  const std::set<std::string>& unblockedContacts() const VEL_REQUIRES(runtimeQueue);
  // The contacts whose records the user verified.
  const std::set<std::string>& verifiedContacts() const VEL_REQUIRES(runtimeQueue);
  // Aborts off the part's queue: steps about to take a reference the desk hands out check it.
  void assertOnQueue() const VEL_ASSERT_CAPABILITY(runtimeQueue) { assertOnRuntimeQueue(queue_); }
  bool hasRecord(const std::string& contact) const VEL_REQUIRES(runtimeQueue);
  // The device the record of `contact` claims, and the key pinned for it.
  std::optional<network::DeviceID> deviceOf(const std::string& contact) const
      VEL_REQUIRES(runtimeQueue);
  std::optional<std::vector<uint8_t>> pinnedKey(const std::string& contact) const
      VEL_REQUIRES(runtimeQueue);
  // When `contact` stopped being trusted with `key`, one of the keys the user trusted another in
  // place of (store::TrustRecord::replacedKeys); none for any other key.
  std::optional<store::Date> trustedUntil(const std::string& contact,
                                          std::span<const uint8_t> key) const
      VEL_REQUIRES(runtimeQueue);
  // Whether `key` is the pinned key of `contact`, which is not blocked.
  bool trustsKey(const std::string& contact, std::span<const uint8_t> key) const
      VEL_REQUIRES(runtimeQueue);
  // The fingerprint pinned for the contact when a handshake first proved it; empty for a contact
  // never proven, whatever its device announces.
  std::string pinnedFingerprint(const network::DeviceContact& contact) const
      VEL_REQUIRES(runtimeQueue);

  // The trust service's decisions; each throws when it cannot be stored.

  // The contact of the device that `key` is, its key pinned on first use; throws TrustFailure
  // (changedKey for another key than the pinned one, and for a device whose record was lost).
  network::DeviceContact admit(const network::DeviceID& device, std::span<const uint8_t> key)
      VEL_REQUIRES(runtimeQueue);
  // The store's revision, to ask later which records went since.
  uint64_t revision() const VEL_REQUIRES(runtimeQueue);
  // The devices no trust record claims any more since the store's `revision`: a pin at the
  // records' bound took the place of a stranger's record, filed under its device's identifier.
  std::vector<network::DeviceID> devicesWithoutRecordsSince(uint64_t revision) const
      VEL_REQUIRES(runtimeQueue);
  // Whether the device has no record for `key` though what is kept says it had one: the history
  // knows it and holds something that arrived from it over a session (a text's receipt, an offer;
  // only a session that proved a pinned key brings those), so its record gave way to new devices
  // at the records' bound; or, after a damaged journal, the history
  // holds anything of it (texts either way) or the audit its entries. Its key is then for the user
  // to confirm, not to be pinned by whoever shows one first; only the key its newest text came
  // with is its own, and met as before. A device the user only wrote to, never met, is met anew.
  bool recordLost(const network::DeviceID& device, std::span<const uint8_t> key) const
      VEL_REQUIRES(runtimeQueue);
  // Writes only a change: every write appends to a bounded audit.
  void setBlocked(const network::DeviceContact& contact, bool blocked) VEL_REQUIRES(runtimeQueue);
  // Settles the device's changed key on the contact under its own identifier, or on a contact
  // of its own with `keepSeparate`; the contact the key is trusted under now.
  network::DeviceContact resolveChangedKey(const network::DeviceID& device,
                                           std::span<const uint8_t> key, bool keepSeparate)
      VEL_REQUIRES(runtimeQueue);
  void markVerified(const network::DeviceContact& contact, std::span<const uint8_t> key)
      VEL_REQUIRES(runtimeQueue);
  // The name (and platform) a device's session vouched for, kept for its row while it is away.
  void rememberPeerName(const network::DeviceID& device, const network::VouchedName& vouched)
      VEL_REQUIRES(runtimeQueue);
  // Claims are kept here alone, on the records of the contacts they concern, written or waiting
  // to be. Another device showed `contact`'s identifier (`claim`, KeyDecisions' answer): kept on
  // the contact's record, the newest in place of an older one, until the user dismisses it, also
  // across restarts. Anyone can claim as often as they like, so what claims make the device write
  // is one journal line a minute at most: the newest claim of each contact waits in memory until
  // a minute of `uptime` passed since the last such write (writeClaimsIfDue), or the network
  // stops (writeClaims).
  void keepClaim(const network::DeviceContact& contact, const KeyClaim& claim, double uptime)
      VEL_REQUIRES(runtimeQueue);
  void writeClaimsIfDue(double uptime) VEL_REQUIRES(runtimeQueue);
  void writeClaims() VEL_REQUIRES(runtimeQueue);
  // The newest claim kept, written or not.
  const store::IdentifierClaim* keptClaimOf(const network::DeviceContact& contact) const
      VEL_REQUIRES(runtimeQueue);
  void dismissClaim(const network::DeviceContact& contact) VEL_REQUIRES(runtimeQueue);

  // Where contacts connect from: `host`, from which the user's contact `contact` proved its
  // key, is kept with its record (store::TrustRecord::addresses); the addresses kept of the
  // user's contacts not blocked, the newest first, at most `limit`.
  void rememberAddress(const network::DeviceContact& contact, const std::string& host)
      VEL_REQUIRES(runtimeQueue);
  std::vector<std::string> contactAddresses(size_t limit) const VEL_REQUIRES(runtimeQueue);

  // Names and preferences.

  // Sorts rows by name as a person reads them; rows of equal names keep their order.
  void sortByName(std::vector<RuntimePeer>& peers) const VEL_REQUIRES(runtimeQueue);
  bool deviceNameUsesFallback() const VEL_REQUIRES(runtimeQueue);
  // Only setNetworkEnabled changes whether networking is on; a new display name becomes the
  // custom name.
  void updatePreferences(const std::function<void(store::AppPreferences&)>& change)
      VEL_REQUIRES(runtimeQueue);
  // Follows a change of the computer's name; false when the device's name stays as it was.
  bool refreshDeviceName() VEL_REQUIRES(runtimeQueue);
  // None returns the device to its automatic name; false for a name the device cannot take.
  bool renameDevice(const std::optional<std::string>& name) VEL_REQUIRES(runtimeQueue);

  // The device list.

  // Hides every contact with a trust record and `others` from the list, but those `staying`,
  // until each is found again.
  void hideDevices(const std::set<std::string>& others, const std::set<std::string>& staying)
      VEL_REQUIRES(runtimeQueue);
  // The device was found, announcing `fingerprint` or proving its key in a session: the contacts
  // that trust that key for it are shown again. A failed write leaves the device out of the
  // list, as failed, until a later write succeeds.
  void showDevice(const network::DeviceID& device, const std::string& fingerprint)
      VEL_REQUIRES(runtimeQueue);
  bool showingFailed(const network::DeviceID& device) const VEL_REQUIRES(runtimeQueue);
  bool anyShowingFailed() const VEL_REQUIRES(runtimeQueue);

 private:
  RuntimeQueue& queue_;
  store::LocalStore& store_ VEL_GUARDED_BY(runtimeQueue);
  const Delegate delegate_;
  // Whether the history holds `contact`, in either spelling, among those the user addressed.
  bool addressedByUser(const std::string& contact) const VEL_REQUIRES(runtimeQueue);
  // Whether the history holds anything of `contact`, in either spelling.
  bool historyKnows(const std::string& contact) const VEL_REQUIRES(runtimeQueue);

  network::TrustService trust_ VEL_GUARDED_BY(runtimeQueue);
  // The names' collation keys, kept from one sort to the next.
  mutable PeerNameOrder names_ VEL_GUARDED_BY(runtimeQueue);
  // Devices whose contacts could not be shown again when heard.
  std::set<network::DeviceID> showingFailures_ VEL_GUARDED_BY(runtimeQueue);
  // The claims kept since the last write of claims, by contact: one each, so as many as records.
  std::map<std::string, store::IdentifierClaim> unwrittenClaims_ VEL_GUARDED_BY(runtimeQueue);
  // The uptime of the last write of claims, tried or done.
  std::optional<double> claimsWritten_ VEL_GUARDED_BY(runtimeQueue);
};

}  // namespace velmorine::runtime
