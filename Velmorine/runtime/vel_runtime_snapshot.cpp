// Building the snapshot that the interface receives after every change.

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "Velmorine/runtime/peer_name_shown.h"
#include "Velmorine/runtime/records_named.h"
#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "Velmorine/store/device_name_preferences.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

std::string RuntimePeer::symbolName() const {
  if (platform == "macos" || platform == "windows" || platform == "linux") {
    return "desktopcomputer";
  }
  if (platform == "ios" || platform == "android") return "rectangle.stack";
  return "network";
}

bool VelRuntime::isBlocked(const network::DeviceContact& contact) const {
  return trustDesk && trustDesk->isBlocked(contact);
}

std::optional<std::string> VelRuntime::shownName(const network::DeviceContact& contact,
                                                 const std::optional<VEAnnouncement>& announced,
                                                 const std::optional<std::string>& proven) const {
  const std::string& deviceID = contact.device().text();
  const auto provenKey = directory.provenKey(deviceID);
  const bool provenHere = provenKey && speaksFor(contact, *provenKey);
  if (auto vouched = provenHere ? directory.vouchedName(deviceID) : std::nullopt) {
    return std::move(vouched->name);
  }
  // A known name stays until another settles: what anyone announces never replaces it.
  if (proven) return proven;
  if (provenHere) return directory.undisputedName(deviceID, uptime());
  if (!announced) return std::nullopt;
  // A device with contacts kept apart names each by what its own keys announce: another
  // contact's name disputes none of them.
  if (contact.keptApart() || contactsOf(contact.device()).size() > 1) {
    const bool disputed = directory.nameDisputedAmong(
        *announced,
        [&](const std::string& key) VEL_REQUIRES(runtimeQueue) { return speaksFor(contact, key); },
        uptime());
    return disputed ? std::nullopt : std::optional(announced->displayName());
  }
  // Not proven: what was announced, unless announcements of its process dispute each other, or
  // did while it was last heard: a name that never held undisputed shows no more once the device
  // and whoever disputed it are gone.
  if (directory.nameDisputed(deviceID, uptime())) return std::nullopt;
  if (const auto* entry = directory.find(deviceID); entry && !entry->nameUndisputed) {
    return std::nullopt;
  }
  return announced->displayName();
}

std::string VelRuntime::provenFingerprint(const network::DeviceContact& contact) const {
  // An announcement may carry anyone's fingerprint: only a handshake proves a key. The key whose
  // change waits for the user is the one the device proved last, shown on the contact it
  // concerns; else the live session's, else the one pinned for the contact when a handshake
  // first proved it.
  if (const auto* changed = keys.conflictingKey(contact.device());
      changed && keys.holdsBack(contact)) {
    return VEProtocol::fingerprint(*changed).value_or("");
  }
  return contactFingerprint(contact);
}

std::string VelRuntime::contactFingerprint(const network::DeviceContact& contact) const {
  if (const auto* peer = sessions.controlPeer(contact)) {
    return VEProtocol::fingerprint(peer->publicKey).value_or("");
  }
  return trustDesk ? trustDesk->pinnedFingerprint(contact) : std::string();
}

void VelRuntime::showKeyConflicts(RuntimePeer& row) const {
  showTrustedKeys(row);
  // A change and a claim concern the device's own contact alone.
  if (row.contact.keptApart()) return;
  const network::DeviceID& device = row.contact.device();
  row.keyChanged = keys.holdsBack(row.contact);
  // Only a lost record leaves a conflict without a record (TrustDesk::recordLost).
  row.recordLost = row.keyChanged && trustDesk && !trustDesk->hasRecord(row.id());
  for (const auto& key : keys.waitingKeys(device)) {
    row.waitingKeys.push_back(VEProtocol::fingerprint(key).value_or(""));
  }
  // The key on offer is never another contact's of the device, but this row goes on showing its
  // own beside it.
  if (row.keyChanged && !row.recordLost) row.ownKeyFingerprint = contactFingerprint(row.contact);
  // The claim as kept on the contact's record, written or not yet: the same note before and after
  // a restart. A change waiting takes its place.
  if (const auto* kept = trustDesk ? trustDesk->keptClaimOf(row.contact) : nullptr;
      kept != nullptr && !row.keyChanged) {
    row.claim = RuntimePeer::KeyClaim{kept->when, VEProtocol::fingerprint(kept->key).value_or("")};
  }
}

std::optional<network::DeviceContact> VelRuntime::addressedContact(
    const network::DeviceContact& contact) const {
  // A contact kept apart of another device is never this one's, whatever the window sent.
  if (contact.keptApart() &&
      (!trustDesk || trustDesk->deviceOf(contact.id()) != contact.device())) {
    return std::nullopt;
  }
  return contact;
}

SnapshotPublisher::Delegate VelRuntime::snapshotSources() {
  SnapshotPublisher::Delegate sources;
  // Called by the publisher, a member, while the runtime runs: `this` is alive then. What it
  // posts holds the runtime weakly.
  sources.later = [this](double seconds, std::function<void()> work) {
    auto run = [weak = weakSelf(), work = std::move(work)] {
      if (auto self = weak.lock()) work();
    };
    if (seconds > 0) {
      queue_->async_after(seconds, std::move(run));
    } else {
      queue_->async(std::move(run));
    }
  };
  sources.pendingMessages = [this] {
    assertOnRuntimeQueue(*queue_);
    return history.pendingMessageRows();
  };
  sources.settle = [this](bool figuresOnly,
                          const std::vector<store::ConversationOutboxEntry>& pendingMessages) {
    assertOnRuntimeQueue(*queue_);
    return settleForSnapshot(figuresOnly, pendingMessages);
  };
  sources.gather = [this](const SnapshotReads& reads) {
    assertOnRuntimeQueue(*queue_);
    return buildSnapshot(reads);
  };
  sources.awaited = [this](const network::DeviceContact& contact) {
    assertOnRuntimeQueue(*queue_);
    // The user's contact, or the conversation the window shows; anyone else may be made up.
    if (trustDesk && trustDesk->isUsersContact(contact.id())) return true;
    const auto shown = history.shownContact();
    return shown && lowered(*shown) == lowered(contact.id());
  };
  return sources;
}

SnapshotHandover VelRuntime::settleForSnapshot(
    bool figuresOnly, const std::vector<store::ConversationOutboxEntry>& pendingMessages) {
  // The batches' order first: the trim spares what it places.
  history.placeInOrder(transfers.batchOrder());
  if (!history.clearing()) {
    if (figuresOnly) {
      persistTransferProgress();
    } else {
      persistLiveState();
      trimHistoryWindowIfChanged(pendingMessages);
    }
  }
  SnapshotHandover handover;
  // Finding them notes what the history keeps of each device, so it is done here and not while
  // building; the snapshot shows those it lists.
  handover.strangerRefusals = chat.strangerRefusals();
  handover.liveIncoming = chat.takeLiveIncoming();
  return handover;
}

RuntimeSnapshot VelRuntime::buildSnapshot(const SnapshotReads& reads) const {
  history.assertOnQueue();
  const HistoryWindow& window = history.view();
  const auto& pendingMessages = reads.pendingMessages;
  std::set<std::string> outboxWork;
  for (const auto& row : pendingMessages) outboxWork.insert(row.record.peer);
  for (const auto& contact : transfers.contactsWithBatches()) outboxWork.insert(contact.id());

  RuntimeSnapshot snapshot;
  snapshot.peers.reserve(directory.peers().size());
  const double now = uptime();
  // The contacts the user kept apart of the devices listed: each has a row of its own, among the
  // records' below, whichever of the device's keys announced last.
  std::set<std::string> keptApart;
  for (const auto& [deviceText, discovered] : directory.peers()) {
    const network::DeviceID device(deviceText);
    if (trustDesk && trustDesk->showingFailed(device)) continue;
    for (const auto& contact : contactsOf(device)) {
      if (contact.keptApart()) keptApart.insert(contact.id());
    }
    // The device's own contact heads the device's row.
    const auto own = network::DeviceContact::ownOf(device);
    const auto* session = sessions.controlPeer(own);
    RuntimePeer row;
    row.contact = session ? session->contact : own;
    // What the device says in its own contact's name, never what another contact's key says.
    const auto heard = heardAs(own, discovered, now);
    row.platform = heard ? heard->platform() : "unknown";
    // A live session shows the device is there, whatever anyone announces in its name.
    row.online = isPresent(own, now);
    row.routes = discovered.routes;
    row.blocked = isBlocked(row.contact);
    if (const auto* peer = session; peer && !row.blocked) {
      row.safetyCode = peer->safetyCode;
    }
    std::optional<std::string> provenName;
    if (store) {
      const auto& trustMap = store->document().trust;
      if (const auto record = trustMap.find(row.id()); record != trustMap.end()) {
        row.verified = record->second.manuallyVerified;
        provenName = record->second.displayName;
        if (!heard) row.platform = record->second.platform.value_or(row.platform);
      }
    }
    if (auto name = shownName(own, heard, provenName)) {
      row.name = shownPeerName(*name);
    } else {
      row.nameUnconfirmed = true;
      // Placed by what the device was heard as in its own contact's name.
      if (heard) row.placedBy = shownPeerName(heard->displayName());
    }
    showKeyConflicts(row);
    row.keyFingerprint = provenFingerprint(row.contact);
    snapshot.peers.push_back(std::move(row));
  }
  if (trustDesk) trustDesk->sortByName(snapshot.peers);

  if (store) {
    // Contacts known from the history, the window, transfers or the outbox; the history's
    // peers are looked up in place rather than copied for every snapshot.
    std::set<std::string> live = reads.windowContacts.of(window.messages());
    for (const auto& contact : transfers.contactsInTransfers()) live.insert(contact.id());
    auto historical = [&](const std::string& contact) VEL_REQUIRES(runtimeQueue) {
      return window.historyPeers().contains(contact) || live.contains(contact) ||
             outboxWork.contains(contact);
    };
    std::unordered_set<std::string> listed;
    for (const auto& row : snapshot.peers) listed.insert(row.id());
    const auto& document = store->document();
    // A change concerns the device's own contact, filed under the device's identifier.
    std::set<std::string> changed;
    for (const auto& device : keys.changedKeyDevices()) changed.insert(device.text());
    for (const auto& [contact, record] :
         recordsNamed(document.trust, {&window.historyPeers(), &live, &outboxWork,
                                       &trustDesk->verifiedContacts(), &changed, &keptApart})) {
      // A verified contact stays listed while away, also once its directory entry gave its
      // place to another device; so does one whose changed key waits for the user, and each
      // contact kept apart of a device listed.
      const network::DeviceContact recorded(network::DeviceID(record.claimedID.to_string()),
                                            contact);
      if (!historical(contact) && !record.manuallyVerified && !keys.holdsBack(recorded) &&
          !keptApart.contains(contact)) {
        continue;
      }
      if (!outboxWork.contains(contact) && document.hiddenHistoricalPeers &&
          document.hiddenHistoricalPeers->contains(contact)) {
        continue;
      }
      if (listed.contains(contact)) continue;
      RuntimePeer row;
      row.contact = recorded;
      row.historical = true;
      row.platform = record.platform.value_or("unknown");
      // Its own block, or its device's own contact's, which refuses every contact of the device.
      row.blocked = isBlocked(recorded);
      row.verified = record.manuallyVerified;
      // The name last proven with the contact's key, never one announced in its name (the
      // device's own row may be another contact's); unconfirmed when none was.
      std::optional<std::string> name = record.displayName;
      // A contact kept apart beside the device's own row: there in its own session, or while its
      // own key is announced, and named by what its key says, as the device's own is.
      if (recorded.keptApart()) {
        row.online = isPresent(recorded, now);
        if (const auto* peer = sessions.controlPeer(recorded); peer && !row.blocked) {
          row.safetyCode = peer->safetyCode;
        }
        if (const auto* entry = directory.find(recorded.device().text())) {
          name = shownName(recorded, heardAs(recorded, *entry, now), record.displayName);
        }
      }
      // What the device's handshakes said, never what is announced in its name.
      showKeyConflicts(row);
      row.keyFingerprint = provenFingerprint(recorded);
      if (name) {
        row.name = shownPeerName(*name);
      } else {
        row.nameUnconfirmed = true;
      }
      snapshot.peers.push_back(std::move(row));
    }
  }

  snapshot.localID = localID;
  if (identity) snapshot.localKeyFingerprint = identity->fingerprint();
  snapshot.enabled = lifecycle.networking();
  snapshot.messages = window.messages().handOut();
  snapshot.issues = issues;
  snapshot.historyOrder = window.historyOrder().handOut();
  snapshot.earlierHistory = window.earlierHistory();
  snapshot.loadedHistoryStart = window.loadedStarts();
  snapshot.browsingHistory = window.browsingHistory();
  snapshot.dismissedTransfers = transfers.hiddenTransfers();
  if (history.unavailable()) {
    snapshot.status = "storage.unavailable";
  } else if (trustDesk && trustDesk->anyShowingFailed()) {
    snapshot.status = "devices.resetFailed";
  } else {
    snapshot.status = status;
  }
  if (store) {
    snapshot.preferences = store->document().preferences;
    snapshot.received = store->document().received;
    snapshot.setAsideJournals = store->setAside();
  } else if (auto computer =
                 store::DeviceNamePreferences::computerDeviceName(environment_.computerName())) {
    // Without a store (another program holds it, or it cannot be read) the device is still
    // this computer.
    snapshot.preferences.displayName = std::move(*computer);
  }
  snapshot.transfers = transfers.rows();
  snapshot.heldBatches = transfers.heldBatches();
  snapshot.recoveryNeeded = transfers.awaitsRecovery();
  snapshot.liveIncoming = reads.handover.liveIncoming;
  // Asked of the rows alone: what every trust record would cost each snapshot grew with them.
  if (trustDesk) {
    const auto& unblocked = trustDesk->unblockedContacts();
    for (const auto& row : snapshot.peers) {
      if (unblocked.contains(row.id())) snapshot.outboxPeers.insert(row.id());
      if (!trustDesk->isUsersContact(row.id()) &&
          reads.handover.strangerRefusals.refuses(row.id())) {
        snapshot.refusedStrangers.insert(row.id());
      }
    }
  }
  for (const auto& row : pendingMessages) snapshot.queuedMessageIDs.insert(row.record.id);
  const double wall = wallSeconds();
  snapshot.reminderPeers = reminderSchedule.contactsWithLiveGrant(wall);
  for (const auto& device : reminderOutbox.waitingPeers()) {
    snapshot.waitingReminderPeers.insert(device.text());
  }
  snapshot.deviceNameUsesFallback = trustDesk && trustDesk->deviceNameUsesFallback();
  return snapshot;
}

}  // namespace velmorine::runtime
