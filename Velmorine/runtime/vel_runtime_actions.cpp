// The user's decisions about one message or one peer: resend and cancel a message (the chat
// part's), clear a conversation, block, settle a changed key, verify, and the reminder grants of
// connected peers.

#include <algorithm>

#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

void VelRuntime::resendMessage(ContactID contactID, MessageID message,
                               std::function<void(std::optional<SendRejection>)> completion) {
  onQueue([contact = std::move(contactID).text(), messageID = std::move(message).text(),
           completion = std::move(completion)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    const auto rejection = self.chat.resend(contact, messageID);
    if (completion) self.onMain([completion, rejection] { completion(rejection); });
  });
}

void VelRuntime::cancelMessage(ContactID contactID, MessageID message) {
  onQueue([contact = std::move(contactID).text(),
           messageID = std::move(message).text()](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.chat.cancel(contact, messageID);
  });
}

void VelRuntime::configureReminders() {
  onQueueWeakly([](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.configureRemindersOnQueue();
  });
}

void VelRuntime::cancelReminder(WireID peer) {
  onQueue([peerID = std::move(peer).text()](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.reminderOutbox.reject(peerID, std::nullopt);
    self.snapshots.markDue();
  });
}

void VelRuntime::clearConversation(std::optional<ContactID> contactID, WireID peer,
                                   Completion completion) {
  onQueue([contact = textOf(std::move(contactID)), peerID = std::move(peer).text(),
           completion = std::move(completion)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    const bool done = self.clearConversationOnQueue(contact, peerID);
    if (completion) self.onMain([completion, done] { completion(done); });
  });
}

void VelRuntime::setPeerBlocked(ContactID contact, bool blocked) {
  onQueue([peerID = std::move(contact).text(), blocked](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.setPeerBlockedOnQueue(peerID, blocked);
  });
}

void VelRuntime::resolveChangedKey(WireID peer, KeyFingerprint shownKey, bool keepSeparate) {
  onQueue([peerID = std::move(peer).text(), shown = std::move(shownKey).text(),
           keepSeparate](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.resolveChangedKeyOnQueue(peerID, shown, keepSeparate);
  });
}

void VelRuntime::holdChosenKey(WireID peer, KeyFingerprint key) {
  onQueue([peerID = std::move(peer).text(), chosen = std::move(key).text()](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    const auto held = self.keys.waitingKeyShown(peerID, chosen);
    if (held && self.keys.holdKey(peerID, *held)) self.snapshots.markDue();
  });
}

void VelRuntime::dismissKeyClaim(WireID peer) {
  onQueue([peerID = std::move(peer).text()](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    // A claim is kept on the contact under the device's own identifier, the one it concerns.
    const auto contact = self.trustDesk && self.trustDesk->hasRecord(peerID)
                             ? std::optional<std::string>(peerID)
                             : std::nullopt;
    const bool kept = contact && self.trustDesk->keptClaimOf(*contact) != nullptr;
    if (self.keys.claimOf(peerID) == nullptr && !kept) return;
    self.keys.dismissClaim(peerID);
    if (kept) {
      self.runAgainstStore("dismissKeyClaim", [&]() VEL_REQUIRES(runtimeQueue) {
        self.trustDesk->dismissClaim(*contact);
      });
    }
    self.snapshots.markDue();
  });
}

void VelRuntime::keepClaim(const std::string& deviceID) {
  const auto* claim = keys.claimOf(deviceID);
  if (claim == nullptr || !trustDesk) return;
  runAgainstStore("keepClaim", [&]() VEL_REQUIRES(runtimeQueue) {
    trustDesk->keepClaim(deviceID, claim->key, claim->when, uptime());
  });
}

void VelRuntime::verifyPeer(WireID peer, std::optional<ContactID> contact) {
  onQueue(
      [peerID = std::move(peer).text(), contactID = textOf(std::move(contact))](VelRuntime& self) {
        assertOnRuntimeQueue(*self.queue_);
        if (const auto addressed = self.addressedContact(peerID, contactID)) {
          self.verifyPeerOnQueue(*addressed);
        }
      });
}

void VelRuntime::configureRemindersOnQueue() {
  if (!identity || !reminders) return;
  const auto localKey = identity->publicKey();
  const uint64_t forGeneration = generation;
  std::weak_ptr<VelRuntime> weak = weakSelf();
  for (const auto& peer : sessions.peersWithReminders()) {
    auto client = reminders;
    client->configure(localKey, [weak, client, peer, forGeneration](std::exception_ptr failed) {
      if (failed || weak.expired()) return;
      // Grants are filed by the device that gave them.
      client->receivedGrant(peer.wireID, peer.publicKey,
                            [weak, peer, forGeneration](std::optional<network::ReminderGrant> grant,
                                                        std::exception_ptr error) {
                              auto self = weak.lock();
                              if (!self) return;
                              if (error) grant.reset();
                              self->onQueueWeakly([peer, forGeneration, grant](VelRuntime& live) {
                                assertOnRuntimeQueue(*live.queue_);
                                live.recordReceivedGrant(peer.contactID, peer.publicKey, grant,
                                                         forGeneration);
                              });
                            });
    });
  }
}

void VelRuntime::recordReceivedGrant(const std::string& contact, const std::vector<uint8_t>& key,
                                     const std::optional<network::ReminderGrant>& grant,
                                     uint64_t forGeneration) {
  if (generation != forGeneration || !trustDesk || !trustDesk->trustsKey(contact, key)) return;
  reminderSchedule.setGrant(contact,
                            grant ? std::optional(grant->expires) : std::optional<double>());
  snapshots.markDue();
}

bool VelRuntime::clearConversationOnQueue(const std::optional<std::string>& givenContact,
                                          const std::string& peerID) {
  // The contact named, else the device's own; a contact of another device has no sessions here.
  const auto cleared = addressedContact(peerID, givenContact);
  const std::string contact = givenContact ? *givenContact : cleared->id();
  if (!history.isOpen()) {
    history.afterFailure(OnHistoryFailure::markAndPublish);
    return false;
  }
  if (!history.runAgainst("clearConversation", [&]() VEL_REQUIRES(runtimeQueue) {
        history.clearConversation(contact);
      })) {
    return false;
  }
  transfers.forgetBatchesOf(lowered(contact));
  reminderOutbox.reject(peerID, contact);
  history.beginClearing();
  history.forgetConversation(contact);
  chat.conversationCleared(contact);
  transfers.forgetUnansweredOffers(lowered(contact));
  // The reminder windows of its messages go with them.
  reminderSchedule.forgetRowsOf(lowered(contact));
  // That contact's sessions go, never another's of the device.
  if (cleared) {
    sessions.dropSessionsOf(*cleared);
    resetContact(*cleared);
    sessions.closeHandshakes();
  }
  transfers.dropTransfersOf(peerID, contact);
  history.endClearing();
  snapshots.markDue();
  return true;
}

void VelRuntime::setPeerBlockedOnQueue(const std::string& contact, bool blocked) {
  if (trustDesk) {
    const bool written = runAgainstStore("setPeerBlocked", [&]() VEL_REQUIRES(runtimeQueue) {
      trustDesk->setBlocked(contact, blocked);
    });
    if (!written) {
      status = "storage.unavailable";
      snapshots.markDue();
      return;
    }
  }
  if (blocked && reminders) reminders->revokeGrants(contact, [](std::exception_ptr) {});
  // The device the contact's record claims.
  const auto device = trustDesk ? trustDesk->deviceOf(contact) : std::nullopt;
  if (device && blocked) {
    // What the block refuses ends: the device's own contact refuses all of the device's, one
    // kept apart only itself.
    for (const auto& each : contactsOf(*device)) {
      if (!isBlocked(each)) continue;
      reminderOutbox.reject(*device, each.id());
      resetContact(each);
    }
  } else if (device) {
    // What the device holds for us waits behind the back-off of the sessions we refused: it
    // comes at once when we connect to it.
    sessions.dial(*device);
  }
  snapshots.markDue();
}

void VelRuntime::resolveChangedKeyOnQueue(const std::string& peerID, const std::string& shownKey,
                                          bool keepSeparate) {
  if (!keys.hasConflict(peerID)) return;
  // The user compared the code of one key on screen; anyone may present other keys in the
  // device's name before and after the click. The decision trusts the key it names while that key
  // still waits (the one the user chose is held, and an address presenting keys pushes out its
  // own first: WaitingKeys), whatever presented since, and never another: those wait for
  // decisions of their own.
  const auto named = keys.waitingKeyShown(peerID, shownKey);
  if (!named) {
    diagnose("trust.decisionOnAnEarlierKey");
    snapshots.markDue();
    return;
  }
  const std::vector<uint8_t>& newKey = *named;
  if (trustDesk && !runAgainstStore("resolveChangedKey", [&]() VEL_REQUIRES(runtimeQueue) {
        trustDesk->resolveChangedKey(peerID, newKey, keepSeparate);
      })) {
    status = "storage.unavailable";
    snapshots.markDue();
    return;
  }
  keys.resolveConflict(peerID);
  // A key kept apart replaces none: what waits for the contact's own key goes on waiting.
  if (trustDesk && !keepSeparate) settleForReplacedKeys(peerID, newKey);
  // The refused session is gone; the user who settled the key expects the device back now.
  sessions.dial(peerID);
  snapshots.markDue();
}

void VelRuntime::verifyPeerOnQueue(const network::DeviceContact& contact) {
  // Only the key a live session of that contact proves is verified.
  if (const auto* peer = sessions.controlPeer(contact); peer && trustDesk) {
    if (!runAgainstStore("verifyPeer", [&]() VEL_REQUIRES(runtimeQueue) {
          trustDesk->markVerified(peer->contactID, peer->publicKey);
        })) {
      status = "storage.unavailable";
    } else {
      rememberContactAddresses();
    }
  }
  snapshots.markDue();
}

}  // namespace velmorine::runtime
