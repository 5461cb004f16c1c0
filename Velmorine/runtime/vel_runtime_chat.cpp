// The chat road: accepting a text, handing queued messages to a session one contact at a time,
// the five-second outbox pump, and what arrives on a control or data session.

#include <algorithm>

#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "native/protocol/ve_outbound_policy.h"
#include "native/protocol/ve_protocol.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

namespace {

std::exception_ptr closedFailure() {
  return std::make_exception_ptr(network::SecureConnectionFailure::closed());
}

bool hasFreshRoute(const network::DiscoveredPeer& peer, double now) {
  return std::ranges::any_of(peer.routes, [now](const network::PeerRoute& route) {
    return now - route.lastSeen < network::kRouteFreshness;
  });
}

constexpr double kReminderInterval = 60.0;

}  // namespace

std::optional<SendRejection> VelRuntime::sendTextOnQueue(
    const std::string& peerID, const std::string& text,
    const std::optional<std::string>& givenContact) {
  queue_->assert_current();
  if (!trustDesk) return SendRejection::unavailable;
  switch (VEOutboundPolicy::validateText(text)) {
    case 0:
      break;
    case 2:
      return SendRejection::tooLarge;
    default:
      return SendRejection::invalidText;
  }
  const std::string contact = givenContact ? *givenContact : contactID(peerID);
  if (contact != peerID && trustDesk->deviceOf(contact) != lowered(peerID)) {
    return SendRejection::blocked;
  }
  const auto recipientKey = trustDesk->pinnedKey(contact);
  if (!lifecycle.networking()) return SendRejection::offline;
  if (!recipientKey) {
    const auto peer = directory.peers().find(peerID);
    if (peer == directory.peers().end() || !hasFreshRoute(peer->second, uptime())) {
      return SendRejection::offline;
    }
  }
  if (isBlocked(peerID) || sessions.hasConflict(peerID)) return SendRejection::blocked;
  if (!history) return SendRejection::busy;
  bool full = true;
  // A count that fails counts as full; the write below shows whether the history works.
  runAgainstHistory(
      "sendMessage",
      [&] {
        queue_->assert_current();
        store::ConversationOutboxQuery query;
        query.kind = "message";
        query.limit = static_cast<int>(kMaximumPendingChats);
        full = history->pendingOutboxEntries(query).size() >= kMaximumPendingChats;
      },
      OnHistoryFailure::carryOn);
  if (full) return SendRejection::busy;

  RuntimeMessage message;
  message.id = core::Uuid::random().to_string();
  message.frameID = core::Uuid::random().to_string();
  message.peerID = peerID;
  message.contactID = contact;
  message.text = text;
  message.outgoing = true;
  message.date = now();
  message.delivery = MessageDelivery::queued;
  if (!runAgainstHistory("sendMessage", [&] {
        if (recipientKey) {
          enqueueMessage(message, *recipientKey);
        } else {
          saveMessage(message);
        }
      })) {
    return SendRejection::unavailable;
  }
  window.addMessage(message);
  if (sessions.isOnline(peerID)) {
    sendChatFrame(peerID);
  } else {
    sessions.dial(peerID);
  }
  snapshots.publish();
  return std::nullopt;
}

void VelRuntime::sendChatFrame(const std::string& peerID, bool peerCalled) {
  queue_->assert_current();
  if (!localID) return;
  const auto session = sessions.controlSessionOf(peerID);
  if (!session) return;
  if (deliverQueuedChats(session, peerCalled)) return;

  // By position: a session that fails while it sends reports its close at once, and that may
  // add to the list.
  for (size_t index = 0; index < window.messages().size(); ++index) {
    RuntimeMessage message = window.messages()[index];
    if (message.peerID != peerID || message.delivery != MessageDelivery::queued) continue;
    if (history && hasPendingOutboxRow(message)) continue;  // the outbox path sends it
    const auto& peer = session->peer();
    bool handedOver = false;
    if (peer && peer->contactID == message.contactID) {
      const auto frame =
          VEProtocol::chatWithSender(*localID, message.id, message.frameID, message.text);
      std::optional<VEFrame> registered;
      if (frame && ledger) registered = ledger->begin(*frame, peerID);
      if (registered) {
        queue_->assert_current();
        if (session->closed() || !session->peer() || !session->send(*registered)) {
          ledger->cancelMessage(message.id, peerID);
        } else {
          handedOver = true;
        }
      }
    }
    window.settle(
        handedOver ? HistoryWindow::Settle::handedOver : HistoryWindow::Settle::sendFailed,
        [&](const RuntimeMessage& held) {
          return held.id == message.id && held.contactID == message.contactID;
        },
        [](const RuntimeMessage&) { return false; });
  }
}

bool VelRuntime::deliverQueuedChats(const std::shared_ptr<network::SecurePeerSession>& session,
                                    bool peerCalled) {
  queue_->assert_current();
  if (!history || !session->peer() || !localID) return false;
  const auto peer = *session->peer();
  std::optional<ReadableRow> oldest;
  if (!runAgainstHistory(
          "deliverQueuedChats", [&] { oldest = oldestReadableRow(peer.contactID); },
          OnHistoryFailure::markOnly)) {
    return true;
  }
  if (!oldest) return false;
  const auto& row = oldest->row;
  RuntimeMessage message = std::move(oldest->message);
  if (message.peerID != peer.wireID || row.recipientKey != peer.publicKey ||
      isBlocked(message.peerID) || sessions.hasConflict(message.peerID)) {
    return true;
  }
  switch (row.state) {
    case store::ConversationOutboxState::waiting:
      break;
    case store::ConversationOutboxState::uncertain:
      if (session->supportsDurableAcknowledgments()) break;
      // It may have arrived: only the user may send it again.
      message.delivery = MessageDelivery::unconfirmed;
      runAgainstHistory(
          "deliverQueuedChats",
          [&] {
            queue_->assert_current();
            const auto record = historyRecord(message);
            history->transitionOutboxEntry(row, store::ConversationOutboxState::attention, record,
                                           0);
            noteMessageWrite(message, record, row.sequence);
            reconcileOutboxMessages();
          },
          OnHistoryFailure::markOnly);
      return true;
    default:
      return true;
  }
  // The pause keeps our own dials from sending again and again into sessions that fail. A peer
  // that calls us wants to talk now (as after it stopped refusing us): it need not wait.
  if (!peerCalled && wallSeconds() < row.retryAfter) return true;
  const auto frame =
      VEProtocol::chatWithSender(*localID, lowered(message.id), message.frameID, message.text);
  std::optional<VEFrame> registered;
  if (frame && ledger) registered = ledger->begin(*frame, message.peerID);
  if (!registered) return true;

  message.delivery = MessageDelivery::sending;
  if (!runAgainstHistory(
          "deliverQueuedChats",
          [&] {
            queue_->assert_current();
            const auto record = historyRecord(message);
            history->transitionOutboxEntry(row, store::ConversationOutboxState::sending, record, 0);
            noteMessageWrite(message, record, row.sequence);
          },
          OnHistoryFailure::markOnly)) {
    ledger->cancelMessage(lowered(message.id), message.peerID);
    return true;
  }
  window.putMessage(message, true);
  if (!session->send(*registered)) {
    ledger->cancelMessage(lowered(message.id), message.peerID);
    requeueSending(message.peerID);
  }
  return true;
}

void VelRuntime::pumpOutbox() {
  queue_->assert_current();
  attachmentOutbox().pump();
  if (!history) return;
  std::vector<ReadableRow> heads;
  if (!runAgainstHistory(
          "pumpOutbox",
          [&] {
            reconcileOutboxMessages();
            // Rows that cannot be read are passed over and reported; the contacts after them
            // still go.
            heads = readableOutboxHeads();
          },
          OnHistoryFailure::markOnly)) {
    return;
  }
  bool replacedKey = false;
  for (const auto& [row, message] : heads) {
    std::optional<std::vector<uint8_t>> trustedKey;
    if (trustDesk) trustedKey = trustDesk->pinnedKey(row.record.peer);
    const std::optional<std::vector<uint8_t>> rowKey =
        row.recipientKey.empty() ? std::nullopt : std::optional(row.recipientKey);
    if (trustedKey != rowKey) {
      replacedKey |= trustedKey && rowKey;
      continue;
    }
    if (isBlocked(message.peerID) || sessions.hasConflict(message.peerID) ||
        row.state == store::ConversationOutboxState::attention) {
      continue;
    }
    if (sessions.isOnline(message.peerID)) {
      sendChatFrame(message.peerID);
      continue;
    }
    sessions.dial(message.peerID);
    const double wall = wallSeconds();
    if (!reminderSchedule.hasLiveGrant(row.record.peer, wall)) continue;
    if (!reminderSchedule.takeRowReminder(row.record.key(), wall, kReminderInterval)) continue;
    remindForMessage(message, row.recipientKey);
  }
  if (replacedKey) {
    settleForReplacedKeys();
    snapshots.publish();
  }
}

bool VelRuntime::settleForReplacedKeys(const std::optional<std::string>& device,
                                       std::span<const uint8_t> deviceKey) {
  queue_->assert_current();
  if (!history || !trustDesk) return true;
  const auto replaced = [&](const std::string& contact, const std::string& peerID,
                            const std::vector<uint8_t>& rowKey) {
    queue_->assert_current();
    if (rowKey.empty()) return false;
    const auto pinned = trustDesk->pinnedKey(lowered(contact));
    if (pinned && *pinned != rowKey) return true;
    return device && peerID == *device && !std::ranges::equal(rowKey, deviceKey);
  };
  return runAgainstHistory(
      "settleForReplacedKeys",
      [&] {
        queue_->assert_current();
        store::ConversationOutboxQuery query;
        query.kind = "message";
        for (const auto& row : history->pendingOutboxEntries(query)) {
          auto message = messageOfRecord(row.record);
          if (!message) continue;  // left as it is, as everywhere
          if (!replaced(row.record.peer, message->peerID, row.recipientKey)) continue;
          // One handed over may have arrived: only the user may send it again, now to the device
          // as it is.
          message->delivery =
              row.attempts > 0 ? MessageDelivery::unconfirmed : MessageDelivery::keyChanged;
          const auto settled = historyRecord(*message);
          history->transitionOutboxEntry(row, store::ConversationOutboxState::cancelled, settled,
                                         0);
          noteMessageWrite(*message, settled, row.sequence);
          if (ledger) ledger->cancelMessage(lowered(message->id), message->peerID);
          window.putMessage(*message, false);
        }
        attachmentOutbox().failForReplacedKeys(
            [&](const transfer::RuntimeTransfer& batch, const std::vector<uint8_t>& rowKey) {
              return replaced(batch.contactID, batch.peerID, rowKey);
            });
      },
      OnHistoryFailure::markOnly);
}

void VelRuntime::remindForMessage(const RuntimeMessage& message,
                                  const std::vector<uint8_t>& recipientKey) {
  queue_->assert_current();
  if (!reminders) return;
  // Fire and forget: the next window is the retry.
  reminders->sendReminder(message.peerID, recipientKey, lowered(message.id),
                          std::string(reminders::kReminderKindMessage), [](std::exception_ptr) {});
}

void VelRuntime::handleControlFrame(VEFrame& frame, const network::AuthenticatedPeer& peer,
                                    const std::shared_ptr<network::SecurePeerSession>& session,
                                    uint64_t forGeneration, const core::Uuid& sessionID) {
  queue_->assert_current();
  if (generation != forGeneration) return;
  if (!sessions.holds(sessionID, session)) return;
  if (session->connection()->channel().purpose() == VEProtocol::kPurposeData) {
    const std::string kind = frame.kind();
    try {
      transfers().handleDataFrame(std::move(frame), session);
    } catch (const transfer::ContentFailure&) {
      diagnose("data.invalid." + kind);
      session->close(closedFailure());
    } catch (...) {
      // A frame handler's bug must not stop the queue: reported, and the session goes as for a
      // refused frame.
      reportUnexpectedFailure("handleDataFrame");
      diagnose("data.invalid." + kind);
      session->close(closedFailure());
    }
    return;
  }
  const std::string& kind = frame.kind();
  if (kind == "PONG") return;
  if (kind == "CHAT" || kind == "CHAT_ACK") {
    handleChatFrame(frame, peer, session);
    return;
  }
  try {
    transfers().handleControlFrame(frame, peer, session);
  } catch (const transfer::ContentFailure&) {
    diagnose("control.invalid." + kind);
    session->close(closedFailure());
  } catch (...) {
    // As for a data frame.
    reportUnexpectedFailure("handleControlFrame");
    diagnose("control.invalid." + kind);
    session->close(closedFailure());
  }
}

void VelRuntime::handleChatFrame(const VEFrame& frame, const network::AuthenticatedPeer& peer,
                                 const std::shared_ptr<network::SecurePeerSession>& session) {
  queue_->assert_current();
  std::optional<VEChatHandling> handled;
  if (frame.kind() == "CHAT") {
    // Receiving keeps no state of the runtime's ledger: a ledger of its own answers the frame.
    if (localID) {
      if (auto receiver = VEChatLedger::create(*localID)) {
        handled = receiver->handle(frame, peer.wireID);
      }
    }
  } else if (ledger) {
    handled = ledger->handle(frame, peer.wireID);
  }
  if (!handled) {
    session->close(closedFailure());
    return;
  }
  if (handled->incoming && !receiveChat(*handled->incoming, peer, session)) return;
  if (handled->reply) {
    if (!acknowledgeChat || !acknowledgeChat(session, *handled->reply)) {
      session->close(closedFailure());
      snapshots.publish();
      return;
    }
  }
  if (handled->acknowledged && !applyAcknowledgement(*handled->acknowledged, peer, session)) {
    return;
  }
  snapshots.publish();
}

bool VelRuntime::receiveChat(const VEIncomingChat& incoming, const network::AuthenticatedPeer& peer,
                             const std::shared_ptr<network::SecurePeerSession>& session) {
  queue_->assert_current();
  if (!history) {
    historyUnavailable = true;
    snapshots.publish();
    session->close(closedFailure());
    return false;
  }
  RuntimeMessage message;
  message.id = incoming.message_id;
  message.peerID = peer.wireID;
  message.contactID = peer.contactID;
  message.text = incoming.text;
  message.outgoing = false;
  message.date = now();
  message.delivery = MessageDelivery::received;
  const auto record = historyRecord(message);
  store::StoredReceipt stored;
  bool noRoom = false;
  try {
    // A device that is not the user's contact has a text kept only within its bound; one
    // already received is acknowledged again whatever the bound.
    noRoom = !history->holdsReceipt(record.peer, record.id) &&
             !hasRoomToKeep(peer.contactID, store::ConversationHistory::keptBytesOf(
                                                record.payload.size(), message.text.size()));
    if (!noRoom) {
      const int64_t epoch = history->epoch(record.peer);
      stored = history->storeReceipt(record, message.text, epoch, peer.publicKey);
    }
  } catch (const store::ConversationHistoryFailure& failure) {
    if (failure.kind() != store::ConversationHistoryFailure::Kind::conflictingReceipt) {
      afterHistoryFailure(OnHistoryFailure::markAndPublish);
    }
    // A different text under an identifier already received is the peer's fault, not a
    // failure of our storage: the session goes, the status stays.
    session->close(closedFailure());
    return false;
  } catch (...) {
    // A bug in the history's receipt: reported, then as for a failure of the history.
    reportUnexpectedFailure("storeReceipt");
    afterHistoryFailure(OnHistoryFailure::markAndPublish);
    session->close(closedFailure());
    return false;
  }
  if (noRoom) {
    // Refused as any text that is not kept: unacknowledged, so that its sender keeps it.
    refuseForWantOfRoom(peer.contactID);
    session->close(closedFailure());
    snapshots.publish();
    return false;
  }
  if (stored.inserted) {
    strangerKeep.kept(lowered(peer.contactID));
    noteMessageWrite(message, record, stored.sequence);
    window.addMessage(message);
    liveIncoming.insert(message.id);
  }
  return true;
}

bool VelRuntime::applyAcknowledgement(const std::string& messageID,
                                      const network::AuthenticatedPeer& peer,
                                      const std::shared_ptr<network::SecurePeerSession>& session) {
  queue_->assert_current();
  auto acknowledges = [&](const RuntimeMessage& candidate) {
    return candidate.id == messageID && candidate.peerID == peer.wireID &&
           candidate.contactID == peer.contactID && candidate.outgoing;
  };
  const auto message = std::ranges::find_if(*window.messages(), acknowledges);
  if (message == window.messages()->end()) return true;
  RuntimeMessage acknowledged = *message;
  acknowledged.delivery = MessageDelivery::acknowledged;
  bool keyMatches = true;
  runAgainstHistory(
      "applyAcknowledgement",
      [&] {
        queue_->assert_current();
        const auto entry = outboxEntry(acknowledged);
        if (!entry) {
          saveMessage(acknowledged);
        } else if (entry->recipientKey != peer.publicKey) {
          keyMatches = false;
          return;
        } else {
          const auto record = historyRecord(acknowledged);
          history->transitionOutboxEntry(*entry, store::ConversationOutboxState::delivered, record,
                                         0);
          noteMessageWrite(acknowledged, record);
        }
        window.replaceMessage(acknowledges, acknowledged);
      },
      OnHistoryFailure::markOnly);
  if (!keyMatches) {
    historyUnavailable = true;
    session->close(closedFailure());
    snapshots.publish();
    return false;
  }
  onQueueWeakly([peerID = peer.wireID](VelRuntime& self) { self.sendChatFrame(peerID); });
  return true;
}

}  // namespace velmorine::runtime
