// The transfer engine and the attachment outbox as the runtime holds them: created on first
// use with the engine's hooks, listed as rows, saved into the history; the user's actions on
// transfers; and the receive journals in the store.

#include <algorithm>
#include <limits>

#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "native/protocol/ascii_case.h"
#include "native/protocol/ve_protocol.h"
#include "platform/bookmarks/bookmarks.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

using core::uppered;

namespace {

// Returns the object in `field`, building it with `factory` on first use.
template <typename Holder, typename Factory>
auto& lazyHelper(Holder& field, Factory&& factory) {
  // The factory runs only while the holder is empty, so every later call returns the same object
  // that the first call stored.
  if (!field) field = factory();
  return *field;
}

}  // namespace

// Keeps the received index at most kMaximumReceivedEntries long by dropping from the front before
// appending. With a maximum of 3 and three entries, the first is erased and the new entry becomes
// the third. The emptiness guard ends the loop even for a maximum of 0, which leaves just the new
// entry.
void appendReceived(store::StoreDocument& document, store::ReceiveIndexEntry entry) {
  auto& received = document.received;
  while (!received.empty() && received.size() >= store::LocalStore::kMaximumReceivedEntries) {
    received.erase(received.begin());
  }
  received.push_back(std::move(entry));
}

// The engine is created on the first call, on the runtime queue, with all its hooks wired.
// transferRows reads transfers_ directly, so it can run before the engine exists.
transfer::TransferEngine& VelRuntime::transfers() {
  queue_->assert_current();
  return lazyHelper(transfers_, [&] { return makeTransferEngine(); });
}

// Each hook captures only a weak pointer to the runtime. Once the runtime is gone, queries answer
// empty, null or false, notifications do nothing, and actions the engine depends on throw, so the
// engine never takes a missing runtime for success.
std::shared_ptr<transfer::TransferEngine> VelRuntime::makeTransferEngine() {
  queue_->assert_current();
  transfer::TransferEngine::Services services;
  services.uptime = environment_.uptime;
  // The environment's clock is copied into the lambda and converted to a store::Date on each call.
  services.wallClock = [wall = environment_.wallClock] {
    return store::Date::fromSystemTime(wall());
  };
  services.random = environment_.random;
  services.receive = environment_.receive;
  auto engine = transfer::TransferEngine::create(*queue_, acknowledgeCommit, std::move(services));
  std::weak_ptr<VelRuntime> weak = weakSelf();
  engine->localID = [weak]() -> std::optional<std::string> {
    auto self = weak.lock();
    return self ? self->localID : std::nullopt;
  };
  engine->control = [weak](const std::string& peerID) {
    auto self = weak.lock();
    return self ? self->controlSessionOf(peerID) : nullptr;
  };
  engine->openData = [weak](const std::string& peerID) {
    auto self = weak.lock();
    // Throws rather than returning null because the engine expects a usable data session here.
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    return self->openDataSession(peerID);
  };
  engine->changed = [weak] {
    if (auto self = weak.lock()) self->helperChanged();
  };
  engine->progressed = [weak] {
    if (auto self = weak.lock()) self->publishSoon();
  };
  engine->durableOutgoing = [weak](const transfer::RuntimeTransfer& transfer) {
    auto self = weak.lock();
    return self && self->isDurableOutgoing(transfer);
  };
  engine->usersContact = [weak](const std::string& contact) {
    auto self = weak.lock();
    return self && self->isUsersContact(contact);
  };
  engine->persistSnapshot = [weak](const transfer::RuntimeTransfer& transfer) {
    auto self = weak.lock();
    // Throws the same stale-callback failure that persistTransfer throws while history is being
    // cleared.
    if (!self) throw store::ConversationHistoryFailure::staleCallback();
    self->persistTransfer(transfer);
  };
  engine->recordJournal = [weak](const store::ReceiveJournal& journal,
                                 const transfer::ContentUrl& destination) {
    auto self = weak.lock();
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    // The journal step stores the pending receive and also makes its destination the remembered
    // destination preference.
    self->recordReceiveJournal(JournalStep::journal, journal, journal.transferID, destination);
  };
  engine->recordCommit = [weak](const core::Uuid& transferID, const transfer::ContentUrl& folder) {
    auto self = weak.lock();
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    // The commit step ignores the journal, so an empty one is passed.
    self->recordReceiveJournal(JournalStep::commit, {}, transferID, folder);
  };
  engine->retireJournal = [weak](const store::ReceiveJournal& journal) {
    auto self = weak.lock();
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    self->retireReceiveJournal(journal);
  };
  engine->storageFailed = [weak] {
    // Only sets the status. The change shows up in the next published snapshot.
    if (auto self = weak.lock()) self->status = "storage.unavailable";
  };
  return engine;
}

std::shared_ptr<network::SecurePeerSession> VelRuntime::controlSessionOf(
    const std::string& peerID) const {
  queue_->assert_current();
  return sessionTable.activeSession(peerID);
}

// Checks, in order, that there is an identity, an open active control session, a directory entry
// for the peer, and a route matched against the control connection. Any failure throws an access
// failure. The data connection is dialled with the data purpose and the control connection, then
// attached under the current generation.
std::shared_ptr<network::SecurePeerSession> VelRuntime::openDataSession(const std::string& peerID) {
  queue_->assert_current();
  const auto refuse = [] {
    return transfer::ContentFailure(transfer::ContentFailure::Case::access);
  };
  if (!identity) throw refuse();
  const auto controlID = sessionTable.activeID(peerID);
  const auto controlSession = controlID ? sessionTable.find(*controlID) : nullptr;
  if (!controlSession || controlSession->closed()) throw refuse();
  const auto peer = directory.peers().find(peerID);
  if (peer == directory.peers().end()) throw refuse();
  const auto& controlConnection = controlSession->connection();
  // The route is chosen from the control connection's endpoint, whether that control session was
  // dialled by us, the peer's known routes and the current uptime.
  const auto route = network::PeerDirectory::matchInbound(controlConnection->endpoint(),
                                                          sessionTable.dialled(*controlID),
                                                          peer->second.routes, uptime());
  if (!route) throw refuse();
  auto connection =
      network::SecureConnection::dial(route->host, route->port, identity, VEProtocol::kPurposeData,
                                      *queue_, networkBudget, controlConnection.get());
  auto session = attachSession(std::move(connection), peerID, generation);
  if (!session) throw refuse();
  return session;
}

// An outgoing transfer counts as durable only when the outbox knows its id. The call creates the
// outbox if it does not exist yet.
bool VelRuntime::isDurableOutgoing(const transfer::RuntimeTransfer& transfer) {
  queue_->assert_current();
  return transfer.outgoing && attachmentOutbox().knows(transfer.id);
}

// Refuses while history is being cleared. Any save failure marks history unavailable and is
// rethrown, so the engine sees that the snapshot was not kept.
void VelRuntime::persistTransfer(const transfer::RuntimeTransfer& transfer) {
  queue_->assert_current();
  if (clearingHistory) throw store::ConversationHistoryFailure::staleCallback();
  try {
    saveTransferState(transfer, true);
  } catch (...) {
    historyUnavailable = true;
    throw;
  }
}

// Has two steps that share one key. The journal step records a pending receive with a bookmark of
// the destination. The commit step moves the transfer into the received index and drops its
// pending entry.
void VelRuntime::recordReceiveJournal(JournalStep step, const store::ReceiveJournal& journal,
                                      const core::Uuid& transferID,
                                      const transfer::ContentUrl& url) {
  queue_->assert_current();
  // Without a store or a file URL there is nowhere to keep the journal, so the engine gets an
  // access failure.
  if (!store || !url.isFile())
    throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
  // The bookmark is made before the store update, so the update closure does no file-system work.
  const auto bookmark = platform::create_bookmark(url.path(), false);
  // The key is upper-cased here, in retireReceiveJournal and in storeSummary, so all three use the
  // same key for one transfer.
  const std::string key = uppered(transferID.to_string());
  const store::Date committedAt = now();
  store->update([&](store::StoreDocument& document) {
    if (step == JournalStep::journal) {
      if (!document.pendingReceives) document.pendingReceives.emplace();
      (*document.pendingReceives)[key] = store::PendingReceive{journal, bookmark};
      document.preferences.destinationBookmark = bookmark;
      return;
    }
    appendReceived(document, {transferID, bookmark, committedAt});
    if (document.pendingReceives) document.pendingReceives->erase(key);
  });
}

// Removes the pending entry only while it still holds this exact journal. A missing entry, or a
// different journal from a newer attempt, leaves the store untouched and skips the write.
void VelRuntime::retireReceiveJournal(const store::ReceiveJournal& journal) {
  queue_->assert_current();
  if (!store) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
  const std::string key = uppered(journal.transferID.to_string());
  const auto& pending = store->document().pendingReceives;
  if (!pending) return;
  const auto found = pending->find(key);
  // Another attempt of the same transfer keeps its own journal.
  if (found == pending->end() || found->second.journal != journal) return;
  store->update([&](store::StoreDocument& document) {
    if (document.pendingReceives) document.pendingReceives->erase(key);
  });
}

// Coalesces changes: any number of calls before the queued block runs produce one publishSnapshot.
// The flag is cleared before publishing, so a change raised during the publish schedules another.
void VelRuntime::helperChanged() {
  queue_->assert_current();
  if (publishScheduled) return;
  publishScheduled = true;
  onQueueWeakly([](VelRuntime& self) {
    self.publishScheduled = false;
    self.publishSnapshot();
  });
}

void VelRuntime::acceptTransfer(TransferID transfer, std::filesystem::path destination) {
  onQueue([transferID = std::move(transfer).text(),
           destination = std::move(destination)](VelRuntime& self) {
    // A relative destination is dropped without telling the engine or the caller.
    if (!destination.is_absolute()) return;
    self.transfers().accept(transferID, transfer::ContentUrl::file(destination, true));
  });
}

void VelRuntime::declineTransfer(TransferID transfer) {
  onQueue([transferID = std::move(transfer).text()](VelRuntime& self) {
    self.transfers().decline(transferID);
  });
}

void VelRuntime::cancelTransfer(TransferID transfer) {
  onQueue([transferID = std::move(transfer).text()](VelRuntime& self) {
    self.cancelTransferOnQueue(transferID);
  });
}

// The outbox is cancelled first. Only if it succeeds is the engine cancelled, so the two never
// disagree about a durable send.
void VelRuntime::cancelTransferOnQueue(const std::string& transferID) {
  queue_->assert_current();
  try {
    attachmentOutbox().cancel(transferID);
  } catch (...) {
    // The row stays as it was, so the engine is not told either.
    historyUnavailable = true;
    publishSnapshot();
    return;
  }
  transfers().cancel(transferID);
  publishSnapshot();
}

void VelRuntime::retryTransfer(TransferID transfer) {
  onQueue([transferID = std::move(transfer).text()](VelRuntime& self) {
    self.retryTransferOnQueue(transferID);
  });
}

// Only the outbox is asked to retry. On failure, history is marked unavailable and a snapshot is
// published so the user sees the state.
void VelRuntime::retryTransferOnQueue(const std::string& transferID) {
  queue_->assert_current();
  try {
    attachmentOutbox().retry(transferID);
  } catch (...) {
    historyUnavailable = true;
    publishSnapshot();
  }
}

void VelRuntime::recoverReceives(std::filesystem::path destination) {
  onQueue([destination = std::move(destination)](VelRuntime& self) {
    self.recoverReceivesOnQueue(destination);
  });
}

// Works only on the pending receives listed in recoveryPending. Their journals are copied into
// `waiting` and kept by the callback, so the results can be matched against the journals the
// engine actually started with.
void VelRuntime::recoverReceivesOnQueue(const std::filesystem::path& destination) {
  queue_->assert_current();
  // Returns without doing anything when there is no store, nothing awaits recovery, or the
  // destination is relative.
  if (!store || recoveryPending.empty() || !destination.is_absolute()) return;
  std::map<std::string, store::PendingReceive> waiting;
  if (const auto& pending = store->document().pendingReceives) {
    for (const auto& [key, value] : *pending) {
      if (recoveryPending.contains(key)) waiting.emplace(key, value);
    }
  }
  std::weak_ptr<VelRuntime> weak = weakSelf();
  // The callback compares against this store and ignores results if the store has since been
  // closed or replaced.
  std::shared_ptr<store::LocalStore> startedStore = store;
  transfers().recoverReceives(
      waiting, transfer::ContentUrl::file(destination, true),
      [weak, startedStore, waiting](transfer::RecoveredReceives result, bool) {
        auto self = weak.lock();
        if (!self || self->store != startedStore) return;
        const store::Date committedAt = self->now();
        try {
          self->store->update([&](store::StoreDocument& document) {
            for (const auto& [key, bookmark] : result) {
              // A key with a bookmark was recovered. It is indexed as received unless an entry
              // with that id is already there, and a key that does not parse as a UUID is skipped.
              if (bookmark) {
                const auto id = core::Uuid::parse(key);
                bool indexed = false;
                if (id) {
                  // A linear scan of the bounded received index, so a repeated recovery does not
                  // add a duplicate entry.
                  for (const auto& entry : document.received) indexed |= entry.transferID == *id;
                  if (!indexed) appendReceived(document, {*id, *bookmark, committedAt});
                }
              }
              // Only the journal the engine worked on: a newer attempt keeps its own.
              if (!document.pendingReceives) continue;
              const auto stored = document.pendingReceives->find(key);
              const auto worked = waiting.find(key);
              if (stored != document.pendingReceives->end() && worked != waiting.end() &&
                  stored->second.journal == worked->second.journal) {
                document.pendingReceives->erase(stored);
              }
            }
          });
        } catch (...) {
          // A failed store write keeps every key in recoveryPending, so a later call can try
          // again.
          self->status = "storage.unavailable";
          self->publishSnapshot();
          return;
        }
        // Every key the engine reported leaves recoveryPending, including those recovered without
        // a bookmark.
        for (const auto& [key, bookmark] : result) self->recoveryPending.erase(key);
        self->publishSnapshot();
      });
}

void VelRuntime::sendFiles(std::shared_ptr<transfer::PreparedBatch> batch, WireID peer,
                           FilesSent completion,
                           std::shared_ptr<transfer::ContentCancellation> cancellation) {
  onQueue([batch = std::move(batch), peerID = std::move(peer).text(),
           completion = std::move(completion),
           cancellation = std::move(cancellation)](VelRuntime& self) {
    // The contact id is derived from the peer id here. The outbox owns the batch, the cancellation
    // and the completion from this point.
    self.attachmentOutbox().enqueue(batch, peerID, self.contactID(peerID), cancellation,
                                    completion);
  });
}

void VelRuntime::offerBatch(std::shared_ptr<transfer::PreparedBatch> batch, WireID peer,
                            Offered completion) {
  onQueue([batch = std::move(batch), peerID = std::move(peer).text(),
           completion = std::move(completion)](VelRuntime& self) {
    // Exceptions thrown by the offer become a failure case, so the completion always receives a
    // value.
    std::expected<std::string, transfer::ContentFailure::Case> result;
    try {
      result = self.transfers().offer(batch, peerID);
    } catch (...) {
      result = std::unexpected(transfer::contentFailureOf(std::current_exception()));
    }
    if (completion) {
      // The completion runs on the main queue with a copy of the result. When there is no
      // completion, the result is dropped.
      self.onMain([completion, result] { completion(result); });
    }
  });
}

transfer::DurableAttachmentOutbox& VelRuntime::attachmentOutbox() {
  queue_->assert_current();
  return lazyHelper(attachmentOutbox_, [&] { return makeAttachmentOutbox(); });
}

// Like the engine, the outbox holds the runtime only weakly. Its state lives in the
// "attachment-outbox" directory under directoryURL.
std::shared_ptr<transfer::DurableAttachmentOutbox> VelRuntime::makeAttachmentOutbox() {
  queue_->assert_current();
  transfer::DurableAttachmentOutbox::Services services;
  services.mainQueue = environment_.mainQueue;
  // The outbox gets the same clock in two forms: as seconds since the epoch as a double, and as a
  // store::Date.
  services.wallClock = [wall = environment_.wallClock] {
    return std::chrono::duration<double>(wall().time_since_epoch()).count();
  };
  services.now = [wall = environment_.wallClock] { return store::Date::fromSystemTime(wall()); };
  services.checkpoint = environment_.receive.checkpoint;
  services.staging.checkpoint = environment_.receive.checkpoint;
  std::weak_ptr<VelRuntime> weak = weakSelf();
  services.diagnostic = [weak](const std::string& code) {
    if (auto self = weak.lock()) self->diagnose(code);
  };
  auto outbox = transfer::DurableAttachmentOutbox::create(
      *queue_, transfer::ContentUrl::file(directoryURL / "attachment-outbox", true),
      std::move(services));
  outbox->history = [weak]() -> std::shared_ptr<store::ConversationHistory> {
    auto self = weak.lock();
    return self ? self->history : nullptr;
  };
  // The first argument is ignored. The key is looked up by contact id alone.
  outbox->recipientKey = [weak](const std::string&, const std::string& contactID) {
    auto self = weak.lock();
    return self ? self->recipientKey(contactID) : std::nullopt;
  };
  outbox->allowed = [weak](const std::string& peerID, const std::string&) {
    auto self = weak.lock();
    return self && self->attachmentAllowed(peerID);
  };
  outbox->online = [weak](const std::string& peerID, const std::vector<uint8_t>& key) {
    auto self = weak.lock();
    return self && self->peerOnline(peerID, key);
  };
  outbox->offer = [weak](std::shared_ptr<transfer::PreparedBatch> batch,
                         const std::string& peerID) {
    auto self = weak.lock();
    // Without the runtime the batch must stay in the outbox.
    if (!self) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    self->transfers().offer(std::move(batch), peerID);
  };
  outbox->connect = [weak](const std::string& peerID) {
    if (auto self = weak.lock()) self->startRouteAttempt(peerID);
  };
  outbox->remind = [weak](const std::string& peerID, const std::vector<uint8_t>& key,
                          const std::string& transferID) {
    if (auto self = weak.lock()) self->remindForFiles(peerID, key, transferID);
  };
  outbox->changed = [weak] {
    if (auto self = weak.lock()) self->helperChanged();
  };
  return outbox;
}

// Returns no key when there is no store or the contact is not in the trust table.
std::optional<std::vector<uint8_t>> VelRuntime::recipientKey(const std::string& contactID) const {
  queue_->assert_current();
  if (!store) return std::nullopt;
  const auto& trust = store->document().trust;
  const auto found = trust.find(contactID);
  if (found == trust.end()) return std::nullopt;
  return found->second.publicKey;
}

bool VelRuntime::attachmentAllowed(const std::string& peerID) const {
  queue_->assert_current();
  // Attachments move only while the runtime is enabled, not shutting down or suspended, the peer
  // is not blocked, and the session table shows no conflict for the peer.
  return enabled && !shuttingDown && !suspended && !isBlocked(peerID) &&
         !sessionTable.hasConflict(peerID);
}

bool VelRuntime::peerOnline(const std::string& peerID, const std::vector<uint8_t>& key) const {
  queue_->assert_current();
  // A peer counts as online only when its open control session is authenticated with exactly the
  // given key. The same peer id with another key counts as offline.
  const auto session = controlSessionOf(peerID);
  if (!session || session->closed()) return false;
  const auto& peer = session->peer();
  return peer && peer->publicKey == key;
}

void VelRuntime::remindForFiles(const std::string& peerID, const std::vector<uint8_t>& key,
                                const std::string& transferID) {
  queue_->assert_current();
  // Without a reminders service, no reminder is sent.
  if (!reminders) return;
  // Fire and forget: the outbox decides when to remind again.
  reminders->sendReminder(peerID, key, transferID, std::string(reminders::kReminderKindFile),
                          [](std::exception_ptr) {});
}

std::vector<transfer::RuntimeTransfer> VelRuntime::transferRows() const {
  queue_->assert_current();
  // Rows merge by transfer key in three layers: saved history, then the engine's live transfers,
  // then the outbox's. A later layer overwrites an earlier one, so the outbox's copy wins.
  std::map<std::string, transfer::RuntimeTransfer> rows(window.historyTransfers().begin(),
                                                        window.historyTransfers().end());
  if (transfers_) {
    for (const auto& transfer : transfers_->transfers()) rows[transferKey(transfer)] = transfer;
  }
  if (attachmentOutbox_) {
    for (const auto& transfer : attachmentOutbox_->values()) rows[transferKey(transfer)] = transfer;
  }
  std::vector<std::pair<int64_t, transfer::RuntimeTransfer>> ordered;
  ordered.reserve(rows.size());
  for (auto& [key, transfer] : rows) {
    // A row with no history order gets the largest int64_t and sorts last. For example, history
    // orders A:5 and B:2 with an unsaved live C give B, A, C.
    const auto order = window.historyOrder().find(key);
    ordered.emplace_back(
        order == window.historyOrder().end() ? std::numeric_limits<int64_t>::max() : order->second,
        std::move(transfer));
  }
  // Ties in both order and createdAt keep the map's key order because the sort is stable.
  std::ranges::stable_sort(ordered, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.createdAt < b.second.createdAt;
  });
  std::vector<transfer::RuntimeTransfer> result;
  result.reserve(ordered.size());
  for (auto& [order, transfer] : ordered) result.push_back(std::move(transfer));
  return result;
}

// A transfer the outbox records is cached from the outbox's copy. Any other transfer is written to
// history. `force` only bypasses the once-a-second throttle on progress writes.
void VelRuntime::saveTransferState(const transfer::RuntimeTransfer& transfer, bool force) {
  queue_->assert_current();
  if (attachmentOutbox().record(transfer)) {
    // The outbox wrote (or throttled) its own row; the caches follow its copy. What the row
    // holds now is the outbox's to know: a payload remembered from an earlier read must not
    // pass for it.
    window.forgetPayload(transferKey(transfer));
    const auto copy = attachmentOutbox().transfer(transfer.id);
    // If the outbox has no copy, the caches are left alone and historyUnavailable keeps its value.
    if (!copy) return;
    const std::string key = transferKey(*copy);
    std::optional<int64_t> order;
    if (const auto found = attachmentOutbox().order().find(key);
        found != attachmentOutbox().order().end()) {
      order = found->second;
    }
    window.noteTransfer(key, *copy, lowered(copy->contactID), order);
    historyUnavailable = false;
    return;
  }
  if (!history) return;
  // The history keeps an unanswered offer's summary, whoever ended it, and holds no more of an
  // offer still waiting for our user: a peer that offers large manifests and cancels them, again
  // and again, costs a small row each time. The whole record is saved once our user accepts.
  if (transfer::keepsSummaryOnly(transfer) && transfer.items.size() > transfer::kSummaryItems) {
    auto summary = transfer;
    summary.items.keepFirst(transfer::kSummaryItems);
    saveTransferState(summary, force);
    return;
  }
  const std::string key = transferKey(transfer);
  // The window already holds this exact state, so no write is made.
  if (window.holdsTransfer(key, transfer)) return;
  // Progress alone is written at most once a second.
  if (!force && window.progressRecent(key, transfer, uptime(), 1.0)) return;
  store::ConversationHistoryRecord record;
  record.kind = "transfer";
  record.peer = lowered(transfer.contactID);
  record.id = lowered(transfer.id);
  record.payload = transfer::encodeRuntimeTransferPayload(transfer);
  // A record stays unsettled until the transfer's state has ended.
  record.unsettled = !transfer::isEnded(transfer.state);
  // The peer's epoch is read before the transaction and saved along with the record.
  const int64_t epoch = history->epoch(record.peer);
  const auto sequences = history->inImmediateTransaction([&] {
    return history->saveRecords({record}, {{record.peer, epoch}});
  });
  // The record itself tells whether a save is needed: its encoded copy is not kept as well.
  std::optional<int64_t> order;
  // The sequence the history gave this record becomes its display order. If none came back, the
  // order stays empty.
  if (const auto sequence = sequences.find(record.key()); sequence != sequences.end()) {
    order = sequence->second;
  }
  window.noteTransfer(key, transfer, record.peer, order, uptime());
  historyUnavailable = false;
  // Runs only after the record has been saved and noted in the window.
  keepUnansweredOfferRows(transfer);
}

}  // namespace velmorine::runtime
