#pragma once

// Which peer keys are accepted, and the user's trust decisions: the first key a device
// identifier presents is pinned, blocked contacts are refused, and a key that none of the
// device's contacts pinned is reported as a change of the contact under the device's own
// identifier (device_contacts.h); a changed key is settled by replacing that contact's key or by
// filing it as a separate contact, which leaves that contact and its key as they were. The whole
// state is the store document's "trust" map and "audit" list; every change is one store write
// that appends one audit entry, so a decision is on disk before it takes effect. The user's
// decisions rewrite the document; a pin, which any device can bring about by itself, is a line of
// the store's journal. When the records are full, a new device takes the place of the record seen
// least recently among those that are only pinned: never one the user verified, blocked, settled
// or made a contact, and one whose device is known otherwise only after the others. Used on the
// runtime's queue only, like the store it holds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Velmorine/network/trust_failure.h"
#include "Velmorine/store/local_store.h"

namespace velmorine::network {

class TrustService {
 public:
  // Stamps the audit entries.
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // Whether a record belongs to a contact of the user's, by what the user did with it (not by
  // what the device did by itself); such a record never gives way to a new device.
  using UsersContact = std::function<bool(const std::string& contact)>;

  // Whether a record gives way only once none of the records least recently seen is free of it:
  // a device that something else kept says was met (the history holds its texts).
  using GivesWayLast = std::function<bool(const std::string& contact)>;
  // How many of the records least recently seen are looked through for one that need not give way
  // last: a bound on a pin's cost, whoever made the records.
  static constexpr std::size_t kGivingWayLookahead = 64;

  // Without `usersContact`, every record counts as the user's: none gives way.
  explicit TrustService(
      std::shared_ptr<store::LocalStore> store,
      WallClock clock = [] { return std::chrono::system_clock::now(); },
      UsersContact usersContact = nullptr, GivesWayLast givesWayLast = nullptr);

  // The contact identifier under which the peer that claims `claimedID` and authenticated
  // with `publicKey` is filed: the device's contact that pinned the key (device_contacts.h); any
  // other key is a change of the contact under `claimedID`. Pins the key on first use, in place of
  // the least recently seen record that may give way when the records are full (capacity when none
  // may); notes the session as the record's last sighting otherwise. Throws TrustFailure or the
  // store's error.
  std::string admit(std::string_view claimedID, std::span<const uint8_t> publicKey);

  // Also writes (and audits) when the flag already had that value.
  void setBlocked(bool blocked, std::string_view contactID);

  // Trusts `publicKey` for the device `deviceID`: in place of the key of the contact under
  // `deviceID` or, with `separate`, under a contact of its own, the contact under `deviceID`
  // keeping its key. Returns the identifier it is now trusted under.
  std::string resolveChangedKey(std::string_view deviceID, std::span<const uint8_t> publicKey,
                                bool separate);

  // After the user confirmed the safety code of `publicKey`; any key but the pinned one of an
  // unblocked contact is `changedKey`.
  void markVerified(std::string_view contactID, std::span<const uint8_t> publicKey);

  enum class KeyState { noRecord, blocked, sameKey, otherKey };
  // The one comparison every decision uses, on the document as it is now.
  KeyState keyState(const std::string& contactID, std::span<const uint8_t> publicKey) const;

  const std::shared_ptr<store::LocalStore>& store() const { return store_; }

  // The record that gives way to a new device: only pinned (not verified, blocked or settled
  // by the user, and not the user's contact), seen least recently (a record never seen in a
  // session since it was pinned counts from its pin), one that gives way last only when none of
  // the kGivingWayLookahead least recently seen is free of that. Nothing when no record may give
  // way.
  std::optional<std::string> recordGivingWay() const;

 private:
  store::SecurityAudit audit(const std::string& contactID, const char* action) const;
  void appendAudit(store::StoreDocument& document, const std::string& contactID,
                   const char* action) const;

  std::shared_ptr<store::LocalStore> store_;
  WallClock clock_;
  UsersContact usersContact_;
  GivesWayLast givesWayLast_;
};

}  // namespace velmorine::network
