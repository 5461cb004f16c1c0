// The outbox's construction, its memory, and enqueue: a batch is staged on io, then recorded
// with its outbox and source rows in one transaction back on the runtime queue.

#include "Velmorine/transfer/durable_attachment_outbox.h"

#include <algorithm>
#include <system_error>

#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "Velmorine/transfer/bookkeeping_failure.h"
#include "native/product/product_identifier.h"
#include "native/protocol/ascii_case.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::transfer {

using core::lowered;

namespace {

// The key under which order_ keeps a batch's sequence number. Both the contact id and the transfer
// id are lowered, so ids that differ only in case share one key. forget erases a contact's keys by
// the "transfer:<contact>:" prefix, so that prefix must stay in this form.
std::string orderKey(const RuntimeTransfer& transfer) {
  return "transfer:" + lowered(transfer.contact.id()) + ":" + lowered(transfer.id);
}

// The batch's display name: its first entry's top-level component.
std::string batchName(const PreparedBatch& batch) {
  if (batch.entries().empty()) return "Velmorine";
  const std::string& path = batch.entries().front().path;
  // find gives npos when there is no '/', and substr(0, npos) keeps the whole path. For
  // "photos/a.jpg" the name is "photos"; for "a.jpg" it is "a.jpg".
  return path.substr(0, path.find('/'));
}

}  // namespace

// The constructor is private, so the outbox can only be made here and always lives in a
// shared_ptr. That is what lets weak_from_this in backOnQueue and enqueue yield a usable pointer.
// It uses new because make_shared cannot reach a private constructor.
std::shared_ptr<DurableAttachmentOutbox> DurableAttachmentOutbox::create(
    platform::SerialQueue& queue, ContentUrl root, Services services, Delegate delegate) {
  return std::shared_ptr<DurableAttachmentOutbox>(new DurableAttachmentOutbox(
      queue, std::move(root), std::move(services), std::move(delegate)));
}

// io_ is a separate serial queue on the runtime queue's clock, so copies and removals never occupy
// the runtime queue.
DurableAttachmentOutbox::DurableAttachmentOutbox(platform::SerialQueue& queue, ContentUrl root,
                                                 Services services, Delegate delegate)
    : Delegate(std::move(delegate)),
      queue_(queue),
      root_(std::move(root)),
      services_(std::move(services)),
      io_(std::make_unique<platform::SerialQueue>(product_scoped("attachment-outbox"),
                                                  queue.clock())) {}

// The io queue goes with the outbox; file work not yet run is dropped, and a partial staging
// folder it leaves is swept at the next start.
DurableAttachmentOutbox::~DurableAttachmentOutbox() = default;

void DurableAttachmentOutbox::backOnQueue(std::function<void(DurableAttachmentOutbox&)> work) {
  // Only a weak pointer is captured, so a pending hop does not keep the outbox alive. If the
  // outbox is destroyed first, `work` is skipped.
  std::weak_ptr<DurableAttachmentOutbox> weak = weak_from_this();
  queue_.handle().async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

OutboxHistory* DurableAttachmentOutbox::currentHistory() const {
  queue_.assert_current();
  // An empty history hook counts the same as a closed history.
  return history ? history() : nullptr;
}

std::optional<std::vector<uint8_t>> DurableAttachmentOutbox::keyOf(
    const network::DeviceContact& contact) const {
  queue_.assert_current();
  if (!recipientKey) return std::nullopt;
  auto key = recipientKey(contact);
  // A key of any length other than 32 bytes counts as no key, so enqueue refuses the contact with
  // `access`.
  if (!key || key->size() != 32) return std::nullopt;
  return key;
}

bool DurableAttachmentOutbox::isAllowed(const network::DeviceContact& contact) const {
  queue_.assert_current();
  return allowed && allowed(contact);
}

void DurableAttachmentOutbox::notifyChanged() const {
  queue_.assert_current();
  if (changed) changed();
}

void DurableAttachmentOutbox::report(const std::string& code) const {
  queue_.assert_current();
  if (services_.diagnostic) services_.diagnostic(code);
}

std::vector<store::ConversationOutboxEntry> DurableAttachmentOutbox::pendingRows(
    OutboxHistory& history, const network::DeviceContact* contact, const std::string* batchID,
    bool oldestOnly, bool withPayload, bool allStates) const {
  queue_.assert_current();
  store::ConversationOutboxQuery query;
  query.kind = "transfer";
  if (contact) query.peer = lowered(contact->id());
  if (batchID) query.id = lowered(*batchID);
  query.oldestOnly = oldestOnly;
  // The limit of 200 is above kMaximumPendingBatches (128), so the unfiltered count in
  // checkEnqueueAllowed can reach that cap.
  query.limit = 200;
  query.allStates = allStates;
  query.withPayload = withPayload;
  return history.pendingOutboxEntries(query);
}

std::optional<store::ConversationOutboxEntry> DurableAttachmentOutbox::pendingRow(
    OutboxHistory& history, const RuntimeTransfer& transfer, bool allStates) const {
  queue_.assert_current();
  // An identifier the history cannot hold has no row.
  if (!store::ConversationHistory::isCanonicalIdentifier(lowered(transfer.contact.id())) ||
      !store::ConversationHistory::isCanonicalIdentifier(lowered(transfer.id))) {
    return std::nullopt;
  }
  // The query is narrowed to this contact and this batch id, so the first row is the batch's own.
  auto rows = pendingRows(history, &transfer.contact, &transfer.id, false, false, allStates);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

store::ConversationHistoryRecord DurableAttachmentOutbox::recordOf(
    const RuntimeTransfer& transfer) {
  store::ConversationHistoryRecord record;
  record.kind = "transfer";
  record.peer = lowered(transfer.contact.id());
  record.id = lowered(transfer.id);
  record.payload = encodeRuntimeTransferPayload(transfer);
  // The record stays unsettled until the transfer's state has ended; it is recomputed on every
  // write.
  record.unsettled = !isEnded(transfer.state);
  return record;
}

void DurableAttachmentOutbox::writeMove(OutboxHistory& history,
                                        const store::ConversationOutboxEntry& row,
                                        store::ConversationOutboxState state,
                                        const RuntimeTransfer& transfer) {
  queue_.assert_current();
  history.moveBatchRow(row, state, recordOf(transfer));
  // storedState_ mirrors what the record just written holds. It is updated only after moveBatchRow
  // returns, so a throwing write leaves it unchanged.
  storedState_[transfer.id] = transfer.state;
}

std::vector<RuntimeTransfer> DurableAttachmentOutbox::values() const {
  queue_.assert_current();
  std::vector<RuntimeTransfer> result;
  result.reserve(values_.size());
  for (const auto& [id, transfer] : values_) result.push_back(transfer);
  return result;
}

std::set<std::string> DurableAttachmentOutbox::heldBack() const {
  queue_.assert_current();
  // Memory holds every pending batch with its place: per contact, the earliest of those that wait
  // for the user.
  std::map<network::DeviceContact, int64_t> waitingForUser;
  // First pass: for each contact, find the smallest sequence among its batches marked
  // canRetryQueued == true. Batches without an order entry are passed over.
  for (const auto& [id, held] : values_) {
    if (held.canRetryQueued != true) continue;
    const auto place = order_.find(orderKey(held));
    if (place == order_.end()) continue;
    const auto [earliest, added] = waitingForUser.try_emplace(held.contact, place->second);
    if (!added) earliest->second = std::min(earliest->second, place->second);
  }
  std::set<std::string> heldBack;
  if (waitingForUser.empty()) return heldBack;
  // Second pass: a queued batch is held back when its sequence is later than its contact's
  // earliest waiting batch. Example: contact A waits for the user at sequence 5 and has queued
  // batches at 3 and 7; only 7 is held back.
  for (const auto& [id, held] : values_) {
    if (held.state != TransferState::queued) continue;
    const auto earliest = waitingForUser.find(held.contact);
    const auto place = order_.find(orderKey(held));
    if (earliest != waitingForUser.end() && place != order_.end() &&
        place->second > earliest->second) {
      heldBack.insert(id);
    }
  }
  return heldBack;
}

bool DurableAttachmentOutbox::holdsBatchFor(
    const std::function<bool(const network::DeviceContact& contact)>& which) const {
  queue_.assert_current();
  return std::ranges::any_of(values_, [&](const auto& entry) {
    // Ended batches never count, whatever `which` says.
    return !isEnded(entry.second.state) && which(entry.second.contact);
  });
}

std::optional<RuntimeTransfer> DurableAttachmentOutbox::transfer(const std::string& id) const {
  queue_.assert_current();
  const auto found = values_.find(id);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void DurableAttachmentOutbox::remember(const RuntimeTransfer& transfer, int64_t sequence) {
  queue_.assert_current();
  // Writing by id replaces an earlier copy of the same batch, and its order entry is overwritten
  // with `sequence`.
  values_[transfer.id] = transfer;
  order_[orderKey(transfer)] = sequence;
  std::vector<const RuntimeTransfer*> settled;
  for (const auto& [id, held] : values_) {
    // Only ended, non-retryable transfers can be evicted; pending and retryable ones stay in
    // memory whatever the count.
    if (isEnded(held.state) && held.canRetryQueued != true) settled.push_back(&held);
  }
  if (settled.size() <= kSettledTransfersInMemory) return;
  // The sort is oldest createdAt first. With 53 settled transfers, the first 3 are evicted and 50
  // remain.
  std::ranges::stable_sort(settled, [](const RuntimeTransfer* a, const RuntimeTransfer* b) {
    return a->createdAt < b->createdAt;
  });
  // Ids and keys are copied out before erasing, because `settled` points into values_ and erasing
  // would leave those pointers dangling.
  std::vector<std::pair<std::string, std::string>> evicted;
  for (std::size_t i = 0; i < settled.size() - kSettledTransfersInMemory; ++i) {
    evicted.emplace_back(settled[i]->id, orderKey(*settled[i]));
  }
  for (const auto& [id, key] : evicted) {
    values_.erase(id);
    order_.erase(key);
    lastProgressWrite_.erase(id);
    storedState_.erase(id);
  }
}

void DurableAttachmentOutbox::complete(const EnqueueDone& done,
                                       std::optional<ContentFailure::Case> result) const {
  queue_.assert_current();
  if (!done) return;
  // `done` always runs on the main queue, never on the runtime queue. With no callback, nothing is
  // posted.
  services_.mainQueue([done, result] { done(result); });
}

void DurableAttachmentOutbox::checkEnqueueAllowed(OutboxHistory& history,
                                                  const network::DeviceContact& contact) const {
  queue_.assert_current();
  // A contact that is not allowed and a full outbox both give the same `access` case. The count
  // covers pending rows of every contact.
  if (!isAllowed(contact)) throw ContentFailure(ContentFailure::Case::access);
  const auto pending = pendingRows(history, nullptr, nullptr, false, false);
  if (pending.size() >= kMaximumPendingBatches) {
    throw ContentFailure(ContentFailure::Case::access);
  }
}

// The first phase runs on the runtime queue and gathers the key, the epoch and the display items.
// Staging then runs on io, and finishEnqueue runs back on the runtime queue. Every early failure
// reaches `done` through complete.
void DurableAttachmentOutbox::enqueue(std::shared_ptr<PreparedBatch> batch,
                                      const network::DeviceContact& contact,
                                      std::shared_ptr<ContentCancellation> cancellation,
                                      EnqueueDone done) {
  queue_.assert_current();
  auto* const history = currentHistory();
  std::optional<std::vector<uint8_t>> key;
  int64_t epoch = 0;
  std::vector<TransferDisplayItem> items;
  try {
    if (!batch || !history) throw ContentFailure(ContentFailure::Case::access);
    key = keyOf(contact);
    if (!key) throw ContentFailure(ContentFailure::Case::access);
    checkEnqueueAllowed(*history, contact);
    // The epoch is read now and recorded with the rows in finishEnqueue.
    epoch = history->epoch(contact);
    items.reserve(batch->entries().size());
    for (std::size_t index = 0; index < batch->entries().size(); ++index) {
      std::optional<std::vector<uint8_t>> bookmark;
      try {
        bookmark = batch->sourceBookmark(static_cast<int64_t>(index));
      } catch (const std::system_error&) {
        bookmark.reset();  // a preview only: the batch goes without it
      }
      items.push_back({batch->entries()[index], std::move(bookmark)});
    }
  } catch (...) {
    // The hooks' and the history's failures; a bug is reported.
    complete(done,
             bookkeepingFailureOf(std::current_exception(), "DurableAttachmentOutbox.enqueue"));
    return;
  }
  // A caller that passes no cancellation gets a fresh one that nothing else can cancel, so later
  // steps may dereference it unconditionally.
  if (!cancellation) cancellation = std::make_shared<ContentCancellation>();
  std::weak_ptr<DurableAttachmentOutbox> weak = weak_from_this();
  // The io step copies root_, the staging services and the queue handle instead of touching the
  // outbox, which may be gone by the time it runs.
  io_->async([weak, handle = queue_.handle(), root = root_, staging = services_.staging, batch,
              contact, key = std::move(*key), epoch, cancellation, items = std::move(items),
              done = std::move(done)]() mutable {
    std::optional<DurableBatchSource> source;
    std::optional<ContentFailure::Case> failure;
    try {
      source = stageBatch(root, *batch, *cancellation, staging);
    } catch (...) {
      // The file queue's step: nothing may leave it.
      failure = contentFailureOf(std::current_exception(), "DurableAttachmentOutbox.stage");
    }
    // The result goes back to the runtime queue whether staging succeeded or failed. If the outbox
    // is gone by then, finishEnqueue does not run and `done` is not called.
    handle.async([weak, batch, contact, key = std::move(key), epoch, cancellation,
                  items = std::move(items), source = std::move(source), failure,
                  done = std::move(done)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      self->queue_.assert_current();
      self->finishEnqueue(std::move(batch), contact, std::move(key), epoch, cancellation,
                          std::move(items), std::move(source), failure, std::move(done));
    });
  });
}

// The checks from enqueue are repeated because cancellation, the history, the key or the pending
// count may have changed while staging ran.
void DurableAttachmentOutbox::finishEnqueue(
    std::shared_ptr<PreparedBatch> batch, const network::DeviceContact& contact,
    std::vector<uint8_t> key, int64_t epoch, std::shared_ptr<ContentCancellation> cancellation,
    std::vector<TransferDisplayItem> items, std::optional<DurableBatchSource> source,
    std::optional<ContentFailure::Case> stagingFailure, EnqueueDone done) {
  queue_.assert_current();
  // Staging removes what it made itself; a folder it found (`conflict`) is an earlier
  // enqueue's, whose rows may be recorded, so nothing is removed after a staging failure.
  if (stagingFailure) {
    complete(done, stagingFailure);
    return;
  }
  RuntimeTransfer transfer;
  int64_t sequence = 0;
  try {
    if (cancellation->isCancelled()) throw ContentFailure(ContentFailure::Case::cancelled);
    auto* const history = currentHistory();
    if (!history) throw ContentFailure(ContentFailure::Case::access);
    const auto keyNow = keyOf(contact);
    // The key must equal the one captured before staging. A changed key refuses the batch, so a
    // copy staged for the old key is not recorded for the new one.
    if (!keyNow || *keyNow != key) throw ContentFailure(ContentFailure::Case::access);
    checkEnqueueAllowed(*history, contact);
    transfer.id = lowered(batch->id().to_string());
    transfer.contact = contact;
    transfer.name = batchName(*batch);
    transfer.outgoing = true;
    transfer.totalBytes = batch->totalBytes();
    transfer.state = TransferState::queued;
    transfer.itemCount = static_cast<int64_t>(batch->entries().size());
    transfer.items = TransferItems(std::move(items));
    // With no `now` service the batch is stamped with a default-constructed Date.
    transfer.createdAt = services_.now ? services_.now() : store::Date{};
    const auto record = recordOf(transfer);
    // The staged source is stored as the bytes of its JSON text. `source` is set here, because a
    // staging failure returned earlier.
    const auto sourceJson = encodeJson(*source).dump();
    const std::vector<uint8_t> sourcePayload(sourceJson.begin(), sourceJson.end());
    // The returned sequence orders this batch among the pending ones; remember stores it in
    // order_.
    sequence = history->enqueueBatch(record, key, epoch, sourcePayload);
  } catch (...) {
    // The history's failures, and a bug reported.
    const auto failure =
        bookkeepingFailureOf(std::current_exception(), "DurableAttachmentOutbox.finishEnqueue");
    const auto id = batch->id();
    // The staged folder is removed on the io queue, since the rows for it were not recorded.
    io_->async([id, root = root_] { removeStagedBatchOrLeave(id, root); });
    // The removal is queued before the completion, so a caller that hears of the failure and
    // then waits on io finds the folder gone.
    complete(done, failure);
    return;
  }
  // From here on the rows are committed. Memory is updated before `done` and `changed` fire, and
  // pump comes last so the new batch can be offered in the same turn.
  if (services_.checkpoint) services_.checkpoint("outbox.enqueued");
  storedState_[transfer.id] = transfer.state;
  remember(transfer, sequence);
  complete(done, std::nullopt);
  notifyChanged();
  pump();
}

}  // namespace velmorine::transfer
