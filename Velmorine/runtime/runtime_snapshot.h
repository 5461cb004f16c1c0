#pragma once

// The immutable picture of the runtime that the interface receives after every change.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmorine/network/discovery_service.h"
#include "Velmorine/network/peer_directory.h"
#include "Velmorine/runtime/runtime_message.h"
#include "Velmorine/runtime/shared_part.h"
#include "Velmorine/store/store_document.h"
#include "Velmorine/store/trust_journal.h"
#include "Velmorine/transfer/runtime_transfer.h"

namespace velmorine::runtime {

struct RuntimePeer {
  // The contact the row is: its device and the contact's identifier, which keys the row.
  network::DeviceContact contact;
  const std::string& id() const { return contact.id(); }
  bool historical = false;  // known only from the history
  std::string name;
  // No name of the device was ever kept, and a live session proves it while its announcements
  // dispute its name (or none was heard from the session's address); or a contact known only
  // from the history without a kept name: `name` is empty and the row says the name is
  // unconfirmed.
  bool nameUnconfirmed = false;
  // With nameUnconfirmed: the name the device was last heard under, which places the row in
  // the list, so that it stays where it was while its name is disputed.
  std::string placedBy;
  // As announced; for a historical row the one its device last named, else "unknown".
  std::string platform;
  bool online = false;
  std::vector<network::PeerRoute> routes;
  std::optional<std::string> safetyCode;
  bool blocked = false;
  bool verified = false;
  bool keyChanged = false;
  // With keyChanged: no trust record holds the device, though what is kept says the user knew
  // it (its record was lost with a damaged journal). There is no earlier key to compare with:
  // the one shown is to be confirmed.
  bool recordLost = false;
  // Another key that presented itself as the device, outranked since by the device proving its
  // own (or refused while it did): nothing was changed for it. When, and that key's
  // fingerprint; shown until the user dismisses it.
  struct KeyClaim {
    store::Date when;
    std::string fingerprint;

    friend bool operator==(const KeyClaim&, const KeyClaim&) = default;
  };
  std::optional<KeyClaim> claim;
  // The fingerprint of the device's key as a handshake proved it: the changed key waiting for
  // the user, the live session's, or the one pinned for the contact; empty for a device never
  // proven, since an announcement may carry anyone's. What tells apart rows that read alike.
  std::string keyFingerprint;
  // With keyChanged: the fingerprints of the keys that proved themselves as the device and wait
  // for the user, the most lately proven first (the first is keyFingerprint), each one a decision
  // may name. More than one only while others present keys in the device's name.
  std::vector<std::string> waitingKeys;
  // Set with keyChanged unless the record was lost: the fingerprint of the contact's own key,
  // which its row goes on showing while keyFingerprint is the key on offer.
  std::string ownKeyFingerprint;
  // The fingerprint of the key the user trusts for this contact now (its trust record's); empty
  // without a record. What tells apart the texts that came under another key
  // (cameUnderAnotherKey).
  std::string trustedFingerprint;
  // With keyChanged: of the keys that wait, those this contact was trusted with until the user
  // trusted another in their place, and until when. Such a key is the contact's own earlier one,
  // come back: no stranger can present it.
  struct TrustedBefore {
    std::string fingerprint;
    store::Date until;

    friend bool operator==(const TrustedBefore&, const TrustedBefore&) = default;
  };
  std::vector<TrustedBefore> trustedBefore;

  // The system symbol the interface shows for the platform.
  std::string symbolName() const;

  friend bool operator==(const RuntimePeer&, const RuntimePeer&) = default;
};

// Whether `message`, received, came under another key than the one the user trusts for its
// contact now: a key replaced since, whoever held it. Texts received before their key was kept,
// and texts of a contact without a trust record, never did.
inline bool cameUnderAnotherKey(const RuntimeMessage& message, const RuntimePeer& contact) {
  return !message.outgoing && message.keyFingerprint && !contact.trustedFingerprint.empty() &&
         *message.keyFingerprint != contact.trustedFingerprint;
}

struct RuntimeSnapshot {
  std::optional<std::string> localID;
  // The fingerprint of this device's own key, for its owner to read out when another device
  // compares it; empty until the key is loaded.
  std::string localKeyFingerprint;
  std::string status;
  bool enabled = false;
  std::vector<RuntimePeer> peers;
  // Shared with the runtime and earlier snapshots while unchanged.
  SharedPart<std::vector<RuntimeMessage>> messages;
  // A stamp of `messages` and `historyOrder` together: a later snapshot of the same runtime
  // with the same nonzero stamp has equal ones. 0 for a snapshot made without it; views then
  // compare the values.
  uint64_t messagesStamp = 0;
  std::vector<network::DiscoveryIssue> issues;
  store::AppPreferences preferences;
  std::vector<transfer::RuntimeTransfer> transfers;
  // Beside each transfer, a stamp of its value: a transfer of a later snapshot of the same
  // runtime with the same nonzero stamp equals this one. Empty (or of another length) for a
  // snapshot made without them; views then compare the values.
  std::vector<uint64_t> transferStamps;
  std::vector<store::ReceiveIndexEntry> received;
  bool recoveryNeeded = false;
  SharedPart<std::map<std::string, int64_t>> historyOrder;
  std::set<std::string> earlierHistory;
  // For each contact with earlier history, where the pages loaded of it begin in the history
  // order.
  std::map<std::string, int64_t> loadedHistoryStart;
  std::set<std::string> browsingHistory;
  std::optional<std::set<std::string>> liveIncoming;
  std::set<std::string> queuedMessageIDs;
  // The listed contacts a text may be queued for: those with a trust record, not blocked.
  std::set<std::string> outboxPeers;
  std::set<std::string> reminderPeers;
  std::set<std::string> waitingReminderPeers;
  // The listed devices that are not the user's contacts whose texts are refused: what the
  // history keeps leaves them no room, by their own bound or by all devices' (stranger_keep.h).
  std::set<std::string> refusedStrangers;
  std::set<std::string> dismissedTransfers;
  // The queued batches that an earlier batch of their contact holds back until the user retries
  // or cancels it, as the attachment outbox that holds them answers.
  std::set<std::string> heldBatches;
  // The damaged journals of trust changes that opening the store set aside: the devices whose
  // records they held are met anew.
  std::vector<store::SetAsideJournal> setAsideJournals;
  bool deviceNameUsesFallback = false;

  // Whether the conversation of `contact` shows a transfer at `position` in the history order
  // (none: not written yet, so newer than anything written). While earlier history remains, one
  // from before the pages loaded waits for its page: shown sooner, it would stand above the
  // messages before it and push each earlier page below itself. The transfers overview shows
  // every transfer whatever this says.
  bool conversationShows(const std::string& contact, std::optional<int64_t> position) const {
    if (!position) return true;
    const auto start = loadedHistoryStart.find(contact);
    return start == loadedHistoryStart.end() || *position >= start->second;
  }
};

}  // namespace velmorine::runtime
