// Receiving: CHAT and CHAT_ACK from a device's control session, and what devices that are not
// the user's contacts may make the history keep (stranger_keep.h).

#include <algorithm>

#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/runtime/chat_exchange.h"
#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/runtime_text.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::runtime {

void ChatExchange::receiveFrame(const VEFrame& frame, const network::AuthenticatedPeer& peer,
                                const Session& session) {
  assertOnRuntimeQueue(queue_);
  session->assertOnQueue();
  std::optional<VEChatHandling> handled;
  // An acknowledgement settles what the contact's ledger holds. A CHAT keeps no state of it, nor
  // does an acknowledgement of a contact nothing went to: a ledger of its own answers the frame,
  // so that no device makes us keep a ledger for it.
  auto* ledger =
      frame.frame().type == protocol::FrameKind::chat ? nullptr : ledgerFor(peer.contact, false);
  std::unique_ptr<VEChatLedger> answering;
  if (!ledger) {
    if (const auto localID = delegate_.localID()) answering = VEChatLedger::create(*localID);
    ledger = answering.get();
  }
  if (ledger) handled = ledger->handle(frame, peer.contact.device().text());
  if (!handled) {
    session->close(network::closedFailure());
    return;
  }
  if (handled->incoming && !receive(*handled->incoming, peer, session)) return;
  if (handled->reply) {
    if (!acknowledge_ || !acknowledge_(session, *handled->reply)) {
      session->close(network::closedFailure());
      snapshots_.markDue();
      return;
    }
  }
  if (handled->acknowledged && !applyAcknowledgement(*handled->acknowledged, peer, session)) {
    return;
  }
  snapshots_.markChangedBy(peer.contact, false);
}

bool ChatExchange::receive(const VEIncomingChat& incoming, const network::AuthenticatedPeer& peer,
                           const Session& session) {
  assertOnRuntimeQueue(queue_);
  session->assertOnQueue();
  if (!history_.isOpen()) {
    history_.afterFailure(OnHistoryFailure::markAndPublish);
    session->close(network::closedFailure());
    return false;
  }
  RuntimeMessage message;
  message.id = incoming.message_id;
  message.contact = peer.contact;
  message.text = incoming.text;
  message.outgoing = false;
  message.date = now();
  message.delivery = MessageDelivery::received;
  message.keyFingerprint = VEProtocol::fingerprint(peer.publicKey);
  const auto record = history_.recordOf(message);
  store::StoredReceipt stored;
  bool noRoom = false;
  try {
    // A device that is not the user's contact has a text kept only within its bound; one
    // already received is acknowledged again whatever the bound.
    noRoom = !history_.holdsReceipt(record.peer, record.id) &&
             !hasRoomToKeep(peer.contact.id(), store::ConversationHistory::keptBytesOf(
                                                   record.payload.size(), message.text.size()));
    if (!noRoom) {
      stored = history_.storeReceipt(record, message.text, peer.publicKey);
    }
  } catch (const store::ConversationHistoryFailure& failure) {
    if (failure.kind() != store::ConversationHistoryFailure::Kind::conflictingReceipt) {
      history_.afterFailure(OnHistoryFailure::markAndPublish);
    }
    // A different text under an identifier already received is the peer's fault, not a
    // failure of our storage: the session goes, the status stays.
    session->close(network::closedFailure());
    return false;
  } catch (...) {
    // A bug in the history's receipt: reported, then as for a failure of the history.
    delegate_.reportBug("storeReceipt");
    history_.afterFailure(OnHistoryFailure::markAndPublish);
    session->close(network::closedFailure());
    return false;
  }
  if (noRoom) {
    // Refused as any text that is not kept: unacknowledged, so that its sender keeps it.
    refuseForWantOfRoom(peer.contact.id());
    session->close(network::closedFailure());
    snapshots_.markChangedBy(peer.contact, false);
    return false;
  }
  if (stored.inserted) {
    strangers_.kept(conversationOf(peer.contact));
    // What it keeps now may leave the device no room: the note says so before its next text.
    if (!isUsersContact(peer.contact.id())) {
      conversations_.wrote(conversationOf(peer.contact));
      history_.runAgainst(
          "hasOwnRoom",
          [&]() VEL_REQUIRES(runtimeQueue) { hasOwnRoom(conversationOf(peer.contact)); },
          OnHistoryFailure::markOnly);
    }
    history_.noteMessageWrite(message, record, stored.sequence);
    history_.addToWindow(message);
    // The next snapshot shows it as live.
    liveIncoming_.insert(message.id);
  }
  return true;
}

bool ChatExchange::applyAcknowledgement(const std::string& messageID,
                                        const network::AuthenticatedPeer& peer,
                                        const Session& session) {
  assertOnRuntimeQueue(queue_);
  session->assertOnQueue();
  auto acknowledges = [&](const RuntimeMessage& candidate) {
    return candidate.id == messageID && candidate.contact == peer.contact && candidate.outgoing;
  };
  const auto message = history_.findInWindow(acknowledges);
  if (!message) return true;
  RuntimeMessage acknowledged = *message;
  acknowledged.delivery = MessageDelivery::acknowledged;
  bool keyMatches = true;
  history_.runAgainst(
      "applyAcknowledgement",
      [&]() VEL_REQUIRES(runtimeQueue) {
        const auto entry = history_.outboxEntry(acknowledged);
        if (!entry) {
          history_.saveMessage(acknowledged);
        } else if (entry->recipientKey != peer.publicKey) {
          keyMatches = false;
          return;
        } else {
          history_.transitionOutboxEntry(*entry, store::ConversationOutboxState::delivered,
                                         acknowledged, 0, std::nullopt);
        }
        history_.replaceInWindow(acknowledges, acknowledged);
      },
      OnHistoryFailure::markOnly);
  if (!keyMatches) {
    history_.afterFailure(OnHistoryFailure::markOnly);
    session->close(network::closedFailure());
    snapshots_.markDue();
    return false;
  }
  delegate_.later([this, contact = peer.contact] {
    assertOnRuntimeQueue(queue_);
    deliver(contact);
  });
  return true;
}

bool ChatExchange::hasRoomToKeep(const std::string& contact, int64_t bytes) {
  assertOnRuntimeQueue(queue_);
  if (isUsersContact(contact)) return true;
  // Asked the same whatever arrives (a text or an offer's record is never more), so that whether
  // a device's texts are refused follows from what is kept alone.
  const int64_t asked = std::max(kRoomAsked, bytes);
  const std::string peer = lowered(contact);
  const int64_t own = history_.keptBytes(peer);
  strangers_.foundOwnRoom(peer, own + kRoomAsked <= bound_.perDevice);
  return own + asked <= bound_.perDevice && makeRoomAmongStrangers(peer, asked);
}

bool ChatExchange::makeRoomAmongStrangers(const std::optional<std::string>& writer, int64_t asked) {
  assertOnRuntimeQueue(queue_);
  knowStrangerConversations();
  const StrangerConversations::Room room{
      .together = keptByStrangers(),
      .keptOf = [&](const std::string& peer)
                    VEL_REQUIRES(runtimeQueue) { return history_.keptBytes(peer); }};
  const auto goes = conversations_.givingWay(writer, asked, bound_, room, sparedStrangers());
  if (goes.empty()) return room.together + asked <= bound_.together;
  history_.forgetPeers(goes);
  for (const auto& peer : goes) {
    conversations_.forget(peer);
    strangers_.kept(peer);
    strangers_.foundOwnRoom(peer, true);
    delegate_.strangerForgotten(peer);
  }
  // Only strangers' rows go, whoever brought it about.
  snapshots_.markChangedBy(std::nullopt, false);
  return keptByStrangers() + asked <= bound_.together;
}

void ChatExchange::knowStrangerConversations() {
  assertOnRuntimeQueue(queue_);
  if (!conversations_.known()) {
    std::vector<std::pair<std::string, int64_t>> newest;
    for (const auto& contact : history_.historyPeers()) {
      const std::string peer = lowered(contact);
      if (isUsersContact(peer) || !store::ConversationHistory::isCanonicalIdentifier(peer)) {
        continue;
      }
      if (const auto place = history_.newestPlaceOf(peer)) newest.emplace_back(peer, *place);
    }
    conversations_.learn(newest);
  }
  // The user wrote to some since, or verified them.
  conversations_.keepOnly([&](const std::string& peer)
                              VEL_REQUIRES(runtimeQueue) { return !isUsersContact(peer); });
}

std::set<std::string> ChatExchange::sparedStrangers() const {
  assertOnRuntimeQueue(queue_);
  std::set<std::string> spared;
  for (const auto& contact : delegate_.sparedStrangers()) spared.insert(lowered(contact));
  // What the user reads stays while it is read.
  if (const auto shown = history_.shownContact()) spared.insert(lowered(*shown));
  return spared;
}

void ChatExchange::keepStrangersWithinBound() {
  assertOnRuntimeQueue(queue_);
  if (!history_.isOpen()) return;
  history_.runAgainst(
      "keepStrangersWithinBound",
      [&]() VEL_REQUIRES(runtimeQueue) { makeRoomAmongStrangers(std::nullopt, 0); },
      OnHistoryFailure::markOnly);
}

void ChatExchange::conversationCleared(const std::string& contact) {
  assertOnRuntimeQueue(queue_);
  conversations_.forget(lowered(contact));
}

bool ChatExchange::hasOwnRoom(const std::string& peer) {
  assertOnRuntimeQueue(queue_);
  const bool room = history_.keptBytes(peer) + kRoomAsked <= bound_.perDevice;
  strangers_.foundOwnRoom(peer, room);
  return room;
}

int64_t ChatExchange::keptByStrangers() {
  assertOnRuntimeQueue(queue_);
  // Everything kept less what the user's contacts keep: the contacts are the user's doing, so
  // they are few, whatever strangers do.
  int64_t strangers = history_.keptBytes(std::nullopt);
  if (const TrustDesk* trustDesk = delegate_.trustDesk()) {
    for (const auto& usersContact : trustDesk->usersContacts()) {
      strangers -= history_.keptBytes(usersContact);
    }
  }
  return strangers;
}

bool ChatExchange::isUsersContact(const std::string& contact) const {
  assertOnRuntimeQueue(queue_);
  const TrustDesk* trustDesk = delegate_.trustDesk();
  return trustDesk && trustDesk->isUsersContact(contact);
}

bool ChatExchange::hasRoomForOffer(const std::string& contact) {
  assertOnRuntimeQueue(queue_);
  // Without a history nothing is kept; the offer's own writes report that.
  if (!history_.isOpen()) return true;
  bool room = true;
  history_.runAgainst(
      "hasRoomForOffer",
      [&]() VEL_REQUIRES(runtimeQueue) {
        room =
            hasRoomToKeep(contact, store::ConversationHistory::keptBytesOf(kOfferRecordBytes, 0));
        // Its record is written once the offer is taken in.
        if (room && !isUsersContact(contact)) conversations_.wrote(lowered(contact));
      },
      OnHistoryFailure::markOnly);
  if (!room) refuseForWantOfRoom(contact);
  return room;
}

void ChatExchange::refuseForWantOfRoom(const std::string& contact) {
  assertOnRuntimeQueue(queue_);
  // Once per device until it has room again: a flood that redials after each refusal is one
  // report. The snapshots tell from what is kept (refusedStrangers).
  if (strangers_.refused(lowered(contact))) delegate_.diagnose("chat.strangerKeepFull");
}

StrangerRefusals ChatExchange::strangerRefusals() {
  assertOnRuntimeQueue(queue_);
  StrangerRefusals refusals;
  if (!history_.isOpen()) return refusals;
  history_.runAgainst(
      "strangerRefusals",
      [&]() VEL_REQUIRES(runtimeQueue) {
        // A device without room of its own is found when it keeps more; found again here, it
        // leaves once a cleared conversation gave it room or the user made it a contact.
        for (const std::string& peer : std::set<std::string>(strangers_.withoutOwnRoom())) {
          if (isUsersContact(peer)) {
            strangers_.foundOwnRoom(peer, true);
          } else {
            hasOwnRoom(peer);
          }
        }
        // All together refuse only while what may not give way leaves no room.
        int64_t staying = 0;
        for (const auto& peer : sparedStrangers()) {
          if (!isUsersContact(peer) && store::ConversationHistory::isCanonicalIdentifier(peer)) {
            staying += history_.keptBytes(peer);
          }
        }
        refusals.togetherFull = staying + kRoomAsked > bound_.together;
        refusals.withoutOwnRoom = strangers_.withoutOwnRoom();
      },
      OnHistoryFailure::carryOn);
  return refusals;
}

}  // namespace velmorine::runtime
