// The user's decisions about one message or one peer: resend and cancel a message (the chat
// part's), clear a conversation, block, settle a changed key, verify, and the reminder grants of
// connected peers.

#include <algorithm>

#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

void VelRuntime::resendMessage(network::DeviceContact contact, MessageID message,
                               std::function<void(std::optional<SendRejection>)> completion) {
  onQueue([contact = std::move(contact), messageID = std::move(message).text(),
           completion = std::move(completion)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    const auto rejection = self.chat.resend(contact.id(), messageID);
    if (completion) self.onMain([completion, rejection] { completion(rejection); });
  });
}

void VelRuntime::cancelMessage(network::DeviceContact contact, MessageID message) {
  onQueue([contact = std::move(contact), messageID = std::move(message).text()](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.chat.cancel(contact.id(), messageID);
  });
}

void VelRuntime::configureReminders() {
  onQueueWeakly([](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.configureRemindersOnQueue();
  });
}

void VelRuntime::cancelReminder(network::DeviceID device) {
  onQueue([device = std::move(device)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.reminderOutbox.reject(device);
    self.snapshots.markDue();
  });
}

void VelRuntime::clearConversation(network::DeviceContact contact, Completion completion) {
  onQueue([contact = std::move(contact), completion = std::move(completion)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    const bool done = self.clearConversationOnQueue(contact);
    if (completion) self.onMain([completion, done] { completion(done); });
  });
}

void VelRuntime::setPeerBlocked(network::DeviceContact contact, bool blocked) {
  onQueue([contact = std::move(contact), blocked](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    if (const auto addressed = self.addressedContact(contact)) {
      self.setPeerBlockedOnQueue(*addressed, blocked);
    }
  });
}

void VelRuntime::resolveChangedKey(network::DeviceID device, KeyFingerprint shownKey,
                                   bool keepSeparate) {
  onQueue([device = std::move(device), shown = std::move(shownKey).text(),
           keepSeparate](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    self.resolveChangedKeyOnQueue(device, shown, keepSeparate);
  });
}

void VelRuntime::holdChosenKey(network::DeviceID device, KeyFingerprint key) {
  onQueue([device = std::move(device), chosen = std::move(key).text()](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    const auto held = self.keys.waitingKeyShown(device, chosen);
    if (held && self.keys.holdKey(device, *held)) self.snapshots.markDue();
  });
}

void VelRuntime::dismissKeyClaim(network::DeviceID device) {
  onQueue([device = std::move(device)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    // A claim is kept on the device's own contact, the one it concerns.
    const auto own = network::DeviceContact::ownOf(device);
    if (!self.trustDesk || self.trustDesk->keptClaimOf(own) == nullptr) return;
    self.runAgainstStore("dismissKeyClaim",
                         [&]() VEL_REQUIRES(runtimeQueue) { self.trustDesk->dismissClaim(own); });
    self.snapshots.markDue();
  });
}

void VelRuntime::keepClaim(const network::DeviceID& device, const KeyClaim& claim) {
  if (!trustDesk) return;
  runAgainstStore("keepClaim", [&]() VEL_REQUIRES(runtimeQueue) {
    trustDesk->keepClaim(network::DeviceContact::ownOf(device), claim, uptime());
  });
}

void VelRuntime::verifyPeer(network::DeviceContact contact) {
  onQueue([contact = std::move(contact)](VelRuntime& self) {
    assertOnRuntimeQueue(*self.queue_);
    if (const auto addressed = self.addressedContact(contact)) self.verifyPeerOnQueue(*addressed);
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
      client->receivedGrant(peer.contact.device().text(), peer.publicKey,
                            [weak, peer, forGeneration](std::optional<network::ReminderGrant> grant,
                                                        std::exception_ptr error) {
                              auto self = weak.lock();
                              if (!self) return;
                              if (error) grant.reset();
                              self->onQueueWeakly([peer, forGeneration, grant](VelRuntime& live) {
                                assertOnRuntimeQueue(*live.queue_);
                                live.recordReceivedGrant(peer.contact, peer.publicKey, grant,
                                                         forGeneration);
                              });
                            });
    });
  }
}

void VelRuntime::recordReceivedGrant(const network::DeviceContact& contact,
                                     const std::vector<uint8_t>& key,
                                     const std::optional<network::ReminderGrant>& grant,
                                     uint64_t forGeneration) {
  if (generation != forGeneration || !trustDesk || !trustDesk->trustsKey(contact.id(), key)) {
    return;
  }
  reminderSchedule.setGrant(contact.id(),
                            grant ? std::optional(grant->expires) : std::optional<double>());
  snapshots.markDue();
}

bool VelRuntime::clearConversationOnQueue(const network::DeviceContact& contact) {
  // The contact's conversation goes; a contact that is not its device's has no sessions here.
  const auto cleared = addressedContact(contact);
  const std::string conversation = conversationOf(contact);
  if (!history.isOpen()) {
    history.afterFailure(OnHistoryFailure::markAndPublish);
    return false;
  }
  if (!history.runAgainst("clearConversation", [&]() VEL_REQUIRES(runtimeQueue) {
        history.clearConversation(conversation);
      })) {
    return false;
  }
  transfers.forgetBatchesOf(contact);
  reminderOutbox.reject(contact);
  history.beginClearing();
  history.forgetConversation(conversation);
  chat.conversationCleared(conversation);
  transfers.forgetUnansweredOffers(conversation);
  // The reminder windows of its messages go with them.
  reminderSchedule.forgetRowsOf(conversation);
  // That contact's sessions go, never another's of the device.
  if (cleared) {
    sessions.dropSessionsOf(*cleared);
    resetContact(*cleared);
    sessions.closeHandshakes();
  }
  transfers.dropTransfersOf(contact);
  history.endClearing();
  snapshots.markDue();
  return true;
}

void VelRuntime::setPeerBlockedOnQueue(const network::DeviceContact& contact, bool blocked) {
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
  if (blocked && reminders) reminders->revokeGrants(contact.id(), [](std::exception_ptr) {});
  if (blocked) {
    // What the block refuses ends: the device's own contact refuses all of the device's, one
    // kept apart only itself.
    for (const auto& each : contactsOf(contact.device())) {
      if (!isBlocked(each)) continue;
      reminderOutbox.reject(each);
      resetContact(each);
    }
  } else {
    // What the device holds for us waits behind the back-off of the sessions we refused: it
    // comes at once when we connect to it.
    sessions.dial(contact.device());
  }
  snapshots.markDue();
}

void VelRuntime::resolveChangedKeyOnQueue(const network::DeviceID& device,
                                          const std::string& shownKey, bool keepSeparate) {
  if (!keys.hasConflict(device)) return;
  // The user compared the code of one key on screen; anyone may present other keys in the
  // device's name before and after the click. The decision trusts the key it names while that key
  // still waits (the one the user chose is held, and an address presenting keys pushes out its
  // own first: WaitingKeys), whatever presented since, and never another: those wait for
  // decisions of their own.
  const auto named = keys.waitingKeyShown(device, shownKey);
  if (!named) {
    diagnose("trust.decisionOnAnEarlierKey");
    snapshots.markDue();
    return;
  }
  const std::vector<uint8_t>& newKey = *named;
  if (trustDesk && !runAgainstStore("resolveChangedKey", [&]() VEL_REQUIRES(runtimeQueue) {
        trustDesk->resolveChangedKey(device, newKey, keepSeparate);
      })) {
    status = "storage.unavailable";
    snapshots.markDue();
    return;
  }
  keys.resolveConflict(device);
  // A key kept apart replaces none: what waits for the contact's own key goes on waiting.
  if (trustDesk && !keepSeparate) settleForReplacedKeys(device, newKey);
  // The refused session is gone; the user who settled the key expects the device back now.
  sessions.dial(device);
  snapshots.markDue();
}

void VelRuntime::verifyPeerOnQueue(const network::DeviceContact& contact) {
  // Only the key a live session of that contact proves is verified.
  if (const auto* peer = sessions.controlPeer(contact); peer && trustDesk) {
    if (!runAgainstStore("verifyPeer", [&]() VEL_REQUIRES(runtimeQueue) {
          trustDesk->markVerified(peer->contact, peer->publicKey);
        })) {
      status = "storage.unavailable";
    } else {
      rememberContactAddresses();
    }
  }
  snapshots.markDue();
}

}  // namespace velmorine::runtime
