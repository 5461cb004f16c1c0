// Sending: a text accepted from the user, the queued texts handed to a device's session one
// contact at a time, the outbox pump's texts, and the user's resend and cancel.

#include "Velmorine/runtime/chat_exchange.h"

#include <algorithm>
#include <variant>

#include "Velmorine/runtime/runtime_text.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_outbound_policy.h"
#include "native/protocol/ve_protocol.h"

namespace velmorine::runtime {

namespace {

// The least number of seconds between two reminders for the same outbox row; pump passes it to
// takeRowReminder.
constexpr double kReminderInterval = 60.0;

// Ended without reaching its device for sure: the user may send it again.
bool mayGoAgain(MessageDelivery delivery) {
  return delivery == MessageDelivery::unconfirmed || delivery == MessageDelivery::failed ||
         delivery == MessageDelivery::keyChanged;
}

}  // namespace

// The delegate supplies the trust desk, addressing, blocking and key-change holds, and the local
// identifier the exchange asks about.
ChatExchange::ChatExchange(RuntimeQueue& queue, std::shared_ptr<platform::UptimeClock> uptime,
                           WallClock wallClock, StrangerKeepBound bound, FrameSender acknowledge,
                           std::shared_ptr<reminders::ReminderClient> reminders,
                           SnapshotPublisher& snapshots, PeerSessions& sessions,
                           HistoryDesk& history, ReminderSchedule& reminderSchedule,
                           Delegate delegate)
    : queue_(queue),
      uptime_(std::move(uptime)),
      wallClock_(std::move(wallClock)),
      bound_(bound),
      acknowledge_(std::move(acknowledge)),
      reminders_(std::move(reminders)),
      snapshots_(snapshots),
      sessions_(sessions),
      history_(history),
      reminderSchedule_(reminderSchedule),
      delegate_(std::move(delegate)) {}

// Seconds since the wall clock's epoch. These are compared with an outbox row's retryAfter and
// given to the reminder schedule.
double ChatExchange::wallSeconds() const {
  const std::chrono::duration<double> since = wallClock_().time_since_epoch();
  return since.count();
}

void ChatExchange::networkStarted(const std::string& localID) {
  assertOnRuntimeQueue(queue_);
  // Only the first identifier is kept; a later call cannot replace it until shutDown clears it.
  if (localID_.empty()) localID_ = localID;
}

std::unique_ptr<VEChatLedger> ChatExchange::makeLedger() const {
  assertOnRuntimeQueue(queue_);
  // Acknowledgement deadlines run on the runtime's uptime, like every other deadline.
  return VEChatLedger::create(localID_, VEChatLedger::kDefaultTimeoutMilliseconds,
                              [clock = uptime_] {
                                // Uptime seconds become a steady_clock time point at the same
                                // offset. For example, an uptime of 12.5 gives a point 12.5 s
                                // after steady_clock's epoch, so ledger deadlines follow the
                                // injected clock.
                                return std::chrono::steady_clock::time_point(
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(clock->now())));
                              });
}

// With `make` false, this only looks a ledger up; the cancel paths use that so they never create
// an empty ledger for a contact.
VEChatLedger* ChatExchange::ledgerFor(const network::DeviceContact& contact, bool make) {
  assertOnRuntimeQueue(queue_);
  // No ledger exists before networkStarted has supplied a local identifier, since every ledger is
  // created with it.
  if (localID_.empty()) return nullptr;
  auto found = ledgers_.find(contact);
  if (found == ledgers_.end()) {
    if (!make) return nullptr;
    auto made = makeLedger();
    if (!made) return nullptr;
    found = ledgers_.emplace(contact, std::move(made)).first;
  }
  return found->second.get();
}

void ChatExchange::shutDown() {
  assertOnRuntimeQueue(queue_);
  // Dropping the ledgers forgets every acknowledgement still awaited. Clearing the identifier
  // stops ledgerFor from answering until networkStarted runs again.
  ledgers_.clear();
  localID_.clear();
}

std::optional<SendRejection> ChatExchange::send(const network::DeviceContact& contact,
                                                const std::string& text) {
  assertOnRuntimeQueue(queue_);
  const auto sent = queueText(contact, text);
  if (const auto* rejection = std::get_if<SendRejection>(&sent)) return *rejection;
  // An accepted text yields no rejection; its new message id is not passed on to the caller.
  return std::nullopt;
}

// The checks run in a fixed order: trust desk, text, addressing, network, key or recent hearing,
// blocking, an open history, and room in the outbox. The first one that fails decides the
// rejection. On success, the new message's id is returned.
std::variant<std::string, SendRejection> ChatExchange::queueText(
    const network::DeviceContact& givenContact, const std::string& text) {
  assertOnRuntimeQueue(queue_);
  const TrustDesk* trustDesk = delegate_.trustDesk();
  if (!trustDesk) return SendRejection::unavailable;
  // Only 0 accepts the text; 2 means too large, and any other result is treated as invalid text.
  switch (VEOutboundPolicy::validateText(text)) {
    case 0:
      break;
    case 2:
      return SendRejection::tooLarge;
    default:
      return SendRejection::invalidText;
  }
  const auto filed = delegate_.addressed(givenContact);
  if (!filed) return SendRejection::blocked;
  const auto recipientKey = trustDesk->pinnedKey(filed->id());
  if (!delegate_.networking()) return SendRejection::offline;
  // A contact with no pinned key can be sent to only while its device was heard lately; with a
  // key, the text can wait in the outbox for a device that is away.
  if (!recipientKey && !delegate_.heardLately(filed->device())) return SendRejection::offline;
  if (delegate_.isBlocked(*filed) || delegate_.heldByKeyChange(*filed)) {
    return SendRejection::blocked;
  }
  if (!history_.isOpen()) return SendRejection::busy;
  bool full = true;
  // A count that fails counts as full; the write below shows whether the history works.
  history_.runAgainst(
      "sendMessage",
      [&]() VEL_REQUIRES(runtimeQueue) {
        store::ConversationOutboxQuery query;
        query.kind = "message";
        query.limit = static_cast<int>(kMaximumPendingChats);
        // The query is capped at the limit, so it returns at most kMaximumPendingChats rows, and
        // reaching that count means full.
        full = history_.pendingOutboxEntries(query).size() >= kMaximumPendingChats;
      },
      OnHistoryFailure::carryOn);
  if (full) return SendRejection::busy;

  RuntimeMessage message;
  message.id = core::Uuid::random().to_string();
  message.frameID = core::Uuid::random().to_string();
  message.contact = *filed;
  message.text = text;
  message.outgoing = true;
  message.date = now();
  message.delivery = MessageDelivery::queued;
  // With a pinned key, the text gets an outbox row bound to that key. Without one, it is only
  // saved, and deliver later sends it from the window.
  if (!history_.runAgainst("sendMessage", [&]() VEL_REQUIRES(runtimeQueue) {
        if (recipientKey) {
          history_.enqueueMessage(message, *recipientKey);
        } else {
          history_.saveMessage(message);
        }
      })) {
    return SendRejection::unavailable;
  }
  history_.addToWindow(message);
  // An online contact gets the text at once; otherwise a dial is started, and delivery follows
  // once a session comes up.
  if (sessions_.isOnline(message.contact)) {
    deliver(message.contact);
  } else {
    sessions_.dial(message.contact.device());
  }
  snapshots_.markDue();
  return message.id;
}

// First gives outbox rows to the contact's window texts that lack one, then lets the outbox send
// its oldest row. Only when the outbox has nothing readable for the peer does it walk the window's
// remaining queued texts and send each one directly.
void ChatExchange::deliver(const network::DeviceContact& contact, bool peerCalled) {
  assertOnRuntimeQueue(queue_);
  const auto localID = delegate_.localID();
  if (!localID) return;
  const auto session = sessions_.controlSession(contact);
  if (!session) return;
  queueUnqueued(*session);
  // A true result means the outbox dealt with this contact, even if it chose to wait, so the
  // window is not walked.
  if (deliverQueued(session, peerCalled)) return;

  // By position: a session that fails while it sends reports its close at once, and that may
  // add to the list.
  for (size_t index = 0;; ++index) {
    const auto at = history_.windowMessageAt(index);
    if (!at) break;
    const RuntimeMessage& message = *at;
    if (message.contact != contact || message.delivery != MessageDelivery::queued) continue;
    if (history_.isOpen() && history_.hasPendingOutboxRow(message))
      continue;  // the outbox sends it
    const auto& peer = session->peer();
    bool handedOver = false;
    // A session whose authenticated peer is another contact sends nothing, and the text is settled
    // as a failed send.
    if (peer && peer->contact == message.contact) {
      const auto frame =
          VEProtocol::chatWithSender(*localID, message.id, message.frameID, message.text);
      std::optional<VEFrame> registered;
      auto* ledger = ledgerFor(contact, true);
      // The ledger registers the frame under the device's text, so that its acknowledgement, or
      // its timeout, can be matched later.
      if (frame && ledger) registered = ledger->begin(*frame, message.contact.device().text());
      if (registered) {
        session->assertOnQueue();
        if (session->closed() || !session->peer() || !session->send(*registered)) {
          // The registration is withdrawn, so no acknowledgement is awaited for a frame that never
          // left.
          ledger->cancelMessage(message.id, message.contact.device().text());
        } else {
          handedOver = true;
        }
      }
    }
    history_.settleMessages(
        handedOver ? HistoryWindow::Settle::handedOver : HistoryWindow::Settle::sendFailed,
        [&](const RuntimeMessage& held) {
          return held.id == message.id && held.contact == message.contact;
        },
        [](const RuntimeMessage&) { return false; });
  }
}

// Copies the peer's queued outgoing window texts into the outbox under the peer's authenticated
// public key, skipping those that already have a row.
void ChatExchange::queueUnqueued(const network::SecurePeerSession& session) {
  assertOnRuntimeQueue(queue_);
  const auto& peer = session.peer();
  if (!history_.isOpen() || !peer) return;
  // Copied: a write may change the window.
  std::vector<RuntimeMessage> unqueued =
      history_.windowMessagesWhere([&](const RuntimeMessage& message) {
        return message.contact == peer->contact && message.outgoing &&
               message.delivery == MessageDelivery::queued;
      });
  std::erase_if(unqueued, [&](const RuntimeMessage& message) VEL_REQUIRES(runtimeQueue) {
    return history_.hasPendingOutboxRow(message);
  });
  for (const auto& message : unqueued) {
    history_.runAgainst(
        "queueUnqueued",
        [&]() VEL_REQUIRES(runtimeQueue) { history_.enqueueMessage(message, peer->publicKey); },
        OnHistoryFailure::markOnly);
  }
}

// Handles at most one outbox row per call: the oldest readable one for the peer's contact. Returns
// false only when the history is closed, there is no peer or local identifier, or no such row
// exists. Every other outcome, including waiting, refusing or failing, returns true.
bool ChatExchange::deliverQueued(const Session& session, bool peerCalled) {
  assertOnRuntimeQueue(queue_);
  const auto localID = delegate_.localID();
  if (!history_.isOpen() || !session->peer() || !localID) return false;
  const auto peer = *session->peer();
  std::optional<ReadableRow> oldest;
  if (!history_.runAgainst(
          "deliverQueuedChats",
          [&]() VEL_REQUIRES(runtimeQueue) {
            oldest = history_.oldestReadableRow(peer.contact.id());
          },
          OnHistoryFailure::markOnly)) {
    // A failed read counts as handled, so deliver does not fall back to sending from the window.
    return true;
  }
  if (!oldest) return false;
  const auto& row = oldest->row;
  RuntimeMessage message = std::move(oldest->message);
  // A row written for another device or another key, or whose contact is blocked or held, stays
  // where it is.
  if (!mayGoTo(peer, row, message)) return true;
  // Waiting rows go; uncertain rows go only over a session that keeps durable acknowledgements;
  // every other state is left alone.
  switch (row.state) {
    case store::ConversationOutboxState::waiting:
      break;
    case store::ConversationOutboxState::uncertain:
      if (session->supportsDurableAcknowledgments()) break;
      // It may have arrived: only the user may send it again.
      message.delivery = MessageDelivery::unconfirmed;
      history_.runAgainst(
          "deliverQueuedChats",
          [&]() VEL_REQUIRES(runtimeQueue) {
            history_.transitionOutboxEntry(row, store::ConversationOutboxState::attention, message,
                                           0, row.sequence);
            reconcileOutbox();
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
  auto* ledger = ledgerFor(message.contact, true);
  if (frame && ledger) registered = ledger->begin(*frame, message.contact.device().text());
  if (!registered) return true;

  message.delivery = MessageDelivery::sending;
  // The row is moved to sending before the frame goes out. If that write fails, the ledger
  // registration is withdrawn and nothing is sent.
  if (!history_.runAgainst(
          "deliverQueuedChats",
          [&]() VEL_REQUIRES(runtimeQueue) {
            history_.transitionOutboxEntry(row, store::ConversationOutboxState::sending, message, 0,
                                           row.sequence);
          },
          OnHistoryFailure::markOnly)) {
    ledger->cancelMessage(lowered(message.id), message.contact.device().text());
    return true;
  }
  history_.putInWindow(message, true);
  session->assertOnQueue();
  // A refused send withdraws the ledger registration and hands the contact's sending rows back to
  // requeueSending.
  if (!session->send(*registered)) {
    ledger->cancelMessage(lowered(message.id), message.contact.device().text());
    requeueSending(message.contact);
  }
  return true;
}

// A row may go only to the device it was addressed to, under exactly the key it was written for.
// The peer's contact must also not be blocked or held by a key change.
bool ChatExchange::mayGoTo(const network::AuthenticatedPeer& peer,
                           const store::ConversationOutboxEntry& row,
                           const RuntimeMessage& message) const {
  assertOnRuntimeQueue(queue_);
  return message.contact.device() == peer.contact.device() && row.recipientKey == peer.publicKey &&
         !delegate_.isBlocked(peer.contact) && !delegate_.heldByKeyChange(peer.contact);
}

void ChatExchange::reconcileOutbox() {
  assertOnRuntimeQueue(queue_);
  // The predicate decides which uncertain rows may be sent again.
  history_.reconcileOutbox([this](const store::ConversationOutboxEntry& row,
                                  const RuntimeMessage& message) VEL_REQUIRES(runtimeQueue) {
    // Only a session that keeps durable acknowledgements takes an uncertain row again.
    const auto session = sessions_.controlSession(message.contact);
    return session && !session->closed() && session->peer() &&
           session->supportsDurableAcknowledgments() && mayGoTo(*session->peer(), row, message);
  });
}

// Goes through the head row of each contact in the outbox. It delivers to contacts that are
// online, dials those that are away, and sends reminders where a live grant allows. Returns true
// when some row's key differs from the key now pinned, so the caller can settle those rows.
bool ChatExchange::pump() {
  assertOnRuntimeQueue(queue_);
  if (!history_.isOpen()) return false;
  std::vector<ReadableRow> heads;
  if (!history_.runAgainst(
          "pumpOutbox",
          [&]() VEL_REQUIRES(runtimeQueue) {
            reconcileOutbox();
            // Rows that cannot be read are passed over and reported; the contacts after them
            // still go.
            heads = history_.readableOutboxHeads();
          },
          OnHistoryFailure::markOnly)) {
    return false;
  }
  bool replacedKey = false;
  for (const auto& [row, message] : heads) {
    std::optional<std::vector<uint8_t>> trustedKey;
    if (const TrustDesk* trustDesk = delegate_.trustDesk()) {
      trustedKey = trustDesk->pinnedKey(row.record.peer);
    }
    const std::optional<std::vector<uint8_t>> rowKey =
        row.recipientKey.empty() ? std::nullopt : std::optional(row.recipientKey);
    // An empty row key matches only when no key is pinned. A mismatch counts as a replaced key
    // only when both keys exist; a key that appeared or vanished is just skipped.
    if (trustedKey != rowKey) {
      replacedKey |= trustedKey && rowKey;
      continue;
    }
    if (delegate_.isBlocked(message.contact) || delegate_.heldByKeyChange(message.contact) ||
        row.state == store::ConversationOutboxState::attention) {
      continue;
    }
    if (sessions_.isOnline(message.contact)) {
      deliver(message.contact);
      continue;
    }
    // For an offline contact, a dial is due first. A reminder follows only with a live grant for
    // the peer and once kReminderInterval has passed for this row.
    sessions_.dialWhenDue(message.contact.device());
    const double wall = wallSeconds();
    if (!reminderSchedule_.hasLiveGrant(row.record.peer, wall)) continue;
    if (!reminderSchedule_.takeRowReminder(row.record.key(), wall, kReminderInterval)) continue;
    remindForMessage(message, row.recipientKey);
  }
  return replacedKey;
}

// Cancels every pending message row whose recipient key `replaced` reports as replaced, withdraws
// it from the ledger without creating one, and puts the result in the window.
void ChatExchange::settleForReplacedKeys(const KeyReplaced& replaced) {
  assertOnRuntimeQueue(queue_);
  store::ConversationOutboxQuery query;
  query.kind = "message";
  for (const auto& row : history_.pendingOutboxEntries(query)) {
    auto message = history_.messageOfRecord(row.record);
    if (!message) continue;  // left as it is, as everywhere
    if (!replaced(message->contact, row.recipientKey)) continue;
    // One handed over may have arrived: only the user may send it again, now to the device as it
    // is.
    message->delivery =
        row.attempts > 0 ? MessageDelivery::unconfirmed : MessageDelivery::keyChanged;
    history_.transitionOutboxEntry(row, store::ConversationOutboxState::cancelled, *message, 0,
                                   row.sequence);
    if (auto* ledger = ledgerFor(message->contact, false)) {
      ledger->cancelMessage(lowered(message->id), message->contact.device().text());
    }
    history_.putInWindow(*message, false);
  }
}

void ChatExchange::remindForMessage(const RuntimeMessage& message,
                                    const std::vector<uint8_t>& recipientKey) {
  assertOnRuntimeQueue(queue_);
  // Without a reminder client, nothing is posted and the row simply waits.
  if (!reminders_) return;
  // Fire and forget: the next window is the retry.
  reminders_->sendReminder(message.contact.device().text(), recipientKey, lowered(message.id),
                           std::string(reminders::kReminderKindMessage), [](std::exception_ptr) {});
}

std::optional<store::ConversationOutboxEntry> ChatExchange::firstPendingEntry(
    const std::string& contact, const std::string& messageID) {
  assertOnRuntimeQueue(queue_);
  store::ConversationOutboxQuery query;
  query.kind = "message";
  // The contact and the id are lowered, so the lookup ignores their case. When several rows match,
  // the first returned is used.
  query.peer = lowered(contact);
  query.id = lowered(messageID);
  const auto rows = history_.pendingOutboxEntries(query);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

// Moves the contact's pending row for this message from `decision.from` (any state when absent) to
// `decision.to`, and gives the message its new delivery. Answers nothing when the history is
// closed, the row is missing or in another state, its record cannot be read, or either step of
// history work fails.
std::optional<RuntimeMessage> ChatExchange::decideOnPendingRow(const std::string& contact,
                                                               const std::string& messageID,
                                                               const RowDecision& decision) {
  assertOnRuntimeQueue(queue_);
  if (!history_.isOpen()) return std::nullopt;
  std::optional<store::ConversationOutboxEntry> entry;
  if (!history_.runAgainst(decision.where, [&]() VEL_REQUIRES(runtimeQueue) {
        entry = firstPendingEntry(contact, messageID);
      })) {
    return std::nullopt;
  }
  if (!entry || (decision.from && entry->state != *decision.from)) return std::nullopt;
  auto message = history_.messageOfRecord(entry->record);
  if (!message) return std::nullopt;
  message->delivery = decision.delivery;
  if (!history_.runAgainst(decision.where, [&]() VEL_REQUIRES(runtimeQueue) {
        history_.transitionOutboxEntry(*entry, decision.to, *message, 0, entry->sequence);
        if (decision.reconcile) reconcileOutbox();
      })) {
    return std::nullopt;
  }
  return message;
}

std::optional<SendRejection> ChatExchange::resend(const std::string& contact,
                                                  const std::string& messageID) {
  assertOnRuntimeQueue(queue_);
  // Apart from a rejection that sendAgain reports, every outcome answers nothing, including when
  // nothing changed.
  if (!history_.isOpen()) return std::nullopt;
  std::optional<store::ConversationOutboxEntry> row;
  if (!history_.runAgainst("resendMessage", [&]() VEL_REQUIRES(runtimeQueue) {
        row = firstPendingEntry(contact, messageID);
      })) {
    return std::nullopt;
  }
  // No pending row means the text has left the outbox, so a new copy is queued instead.
  if (!row) return sendAgain(contact, messageID);
  // A row still in the outbox goes again only once it waits for the user.
  const auto message = decideOnPendingRow(contact, messageID,
                                          {.where = "resendMessage",
                                           .from = store::ConversationOutboxState::attention,
                                           .delivery = MessageDelivery::queued,
                                           .to = store::ConversationOutboxState::waiting,
                                           .reconcile = true});
  if (!message) return std::nullopt;
  // The row is waiting again, so deliver can pick it up at once over an online session.
  deliver(message->contact);
  snapshots_.markDue();
  return std::nullopt;
}

std::optional<SendRejection> ChatExchange::sendAgain(const std::string& contact,
                                                     const std::string& messageID) {
  assertOnRuntimeQueue(queue_);
  const std::string id = lowered(messageID);
  // Both ids are lowered, so a match ignores their case.
  auto original = history_.findInWindow([&](const RuntimeMessage& message) {
    return message.id == id && lowered(message.contact.id()) == lowered(contact);
  });
  // Sent again once, and only a text that ended without reaching its device for sure: a second
  // press, or one from a window that has not seen the first yet, sends no duplicate.
  if (!original || !original->outgoing || original->resentAs || !mayGoAgain(original->delivery)) {
    return std::nullopt;
  }
  const auto sent = queueText(original->contact, original->text);
  if (const auto* rejection = std::get_if<SendRejection>(&sent)) return *rejection;
  // The original records the new message's id, which is the mark that stops a second resend.
  original->resentAs = std::get<std::string>(sent);
  history_.runAgainst("resendMessage",
                      [&]() VEL_REQUIRES(runtimeQueue) { history_.saveMessage(*original); });
  history_.putInWindow(*original, false);
  snapshots_.markDue();
  return std::nullopt;
}

void ChatExchange::cancel(const std::string& contact, const std::string& messageID) {
  assertOnRuntimeQueue(queue_);
  // `from` is absent, so a pending row in any state can be cancelled.
  const auto message = decideOnPendingRow(contact, messageID,
                                          {.where = "cancelMessage",
                                           .from = std::nullopt,
                                           .delivery = MessageDelivery::cancelled,
                                           .to = store::ConversationOutboxState::cancelled,
                                           .reconcile = false});
  if (!message) return;
  if (auto* ledger = ledgerFor(message->contact, false)) {
    ledger->cancelMessage(lowered(message->id), message->contact.device().text());
  }
  history_.putInWindow(*message, false);
  // The contact's delivery runs again, so texts queued behind the cancelled row can be sent.
  deliver(message->contact);
  snapshots_.markDue();
}

void ChatExchange::forgetHandedOver(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  // Drops every acknowledgement still awaited from the contact's device. A contact with no ledger
  // is left alone.
  if (auto* ledger = ledgerFor(contact, false)) ledger->cancelPeer(contact.device().text());
}

void ChatExchange::giveUpUnacknowledged() {
  assertOnRuntimeQueue(queue_);
  for (const auto& [contact, ledger] : ledgers_) {
    // expire returns the registrations whose acknowledgement deadline has passed.
    for (const auto& expired : ledger->expire()) {
      // The peer never acknowledged it: it may or may not have arrived.
      bool held = false;
      history_.settleMessages(
          HistoryWindow::Settle::giveUp,
          [&](const RuntimeMessage& message) {
            // `held` limits the match to the first window message with this id, device and
            // contact.
            const bool expiredOne = !held && message.id == expired.message_id &&
                                    message.contact.device().text() == expired.peer_id &&
                                    message.contact == contact;
            held = held || expiredOne;
            return expiredOne;
          },
          [this](const RuntimeMessage& message)
              VEL_REQUIRES(runtimeQueue) { return history_.hasPendingOutboxRow(message); });
      // requeueSending runs only when a window message was actually settled for this expiry.
      if (held) requeueSending(contact);
    }
  }
}

}  // namespace velmorine::runtime
