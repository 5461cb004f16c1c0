/*
 * Keeps the window's state. Per-key caches record what the history holds of each item: its
 * payload, message, transfer, transfer state and last progress write time. The desk compares
 * against these to skip writes. messages_ and historyOrder_ are SharedPart values whose version()
 * numbers stand for their contents, which lets trimIfChanged skip a trim whose inputs match the
 * last one. Notes from history reads and writes fill the caches, order and peer sets. The paging
 * methods track cursors, and settle moves delivery states. forgetItem and forgetContact drop
 * everything held under a key or contact, and trim bounds each part and prunes the caches and
 * order to what stays.
 */
#include "Velmorine/runtime/history_window.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/runtime_text.h"

namespace velmorine::runtime {

namespace {

// An item with no place sorts after every numbered one.
constexpr int64_t kUnnumbered = std::numeric_limits<int64_t>::max();

// An incoming transfer gets past its offer only when the user accepts it.
bool acceptedByUser(const transfer::RuntimeTransfer& transfer) {
  using enum transfer::TransferState;
  // An outgoing transfer is never counted here; noteTransfer checks outgoing on its own.
  if (transfer.outgoing) return false;
  // A transfer that has a location counts as accepted whatever its state.
  if (transfer.location) return true;
  return transfer.state == accepting || transfer.state == transferring ||
         transfer.state == awaitingCommit || transfer.state == committed;
}

}  // namespace

bool HistoryWindow::holdsMessage(const std::string& key, const RuntimeMessage& message) const {
  const auto cached = savedMessages_.find(key);
  // Only a whole-message match counts, so a change to any field makes the message due to be
  // written again.
  return cached != savedMessages_.end() && cached->second == message;
}

bool HistoryWindow::holdsPayload(const std::string& key, const std::vector<uint8_t>& payload,
                                 const RuntimeMessage& message) {
  const auto saved = savedHistory_.find(key);
  // On a payload match the message is cached as well, so a later holdsMessage for an equal message
  // succeeds without comparing payloads.
  if (saved == savedHistory_.end() || saved->second != payload) return false;
  savedMessages_[key] = message;
  return true;
}

const std::vector<uint8_t>* HistoryWindow::savedPayload(const std::string& key) const {
  const auto saved = savedHistory_.find(key);
  return saved == savedHistory_.end() ? nullptr : &saved->second;
}

void HistoryWindow::noteMessage(const std::string& key, const std::vector<uint8_t>& payload,
                                const RuntimeMessage& message, const std::string& contact,
                                std::optional<int64_t> order) {
  // Both caches are filled together, so holdsMessage and holdsPayload agree about the key.
  savedHistory_[key] = payload;
  savedMessages_[key] = message;
  // Without an order, any earlier place of the key is left unchanged.
  if (order) historyOrder_.edit()[key] = *order;
  historyPeers_.insert(contact);
  // Only an outgoing message marks the contact as addressed; received messages never do.
  if (message.outgoing) addressedPeers_.insert(contact);
}

void HistoryWindow::noteTransfer(const std::string& key, const transfer::RuntimeTransfer& transfer,
                                 const std::string& contact, std::optional<int64_t> order,
                                 std::optional<double> written) {
  // historyTransfers_ is what snapshots show, while savedTransfers_ and savedTransferState_ back
  // holdsTransfer and progressRecent.
  historyTransfers_[key] = transfer;
  savedTransfers_[key] = transfer;
  savedTransferState_[key] = transfer.state;
  // A transfer noted from a read, without a write time, keeps its last progress write time.
  if (written) lastProgressWrite_[key] = *written;
  if (order) historyOrder_.edit()[key] = *order;
  historyPeers_.insert(contact);
  // For example, an incoming transfer in state transferring marks its contact as addressed, while
  // one still at its offer does not.
  if (transfer.outgoing || acceptedByUser(transfer)) addressedPeers_.insert(contact);
}

bool HistoryWindow::holdsTransfer(const std::string& key,
                                  const transfer::RuntimeTransfer& transfer) const {
  const auto saved = savedTransfers_.find(key);
  return saved != savedTransfers_.end() && saved->second == transfer;
}

bool HistoryWindow::progressRecent(const std::string& key,
                                   const transfer::RuntimeTransfer& transfer, double now,
                                   double interval) const {
  const auto state = savedTransferState_.find(key);
  // A change of state is never throttled, so each new state is written at once.
  if (state == savedTransferState_.end() || state->second != transfer.state) return false;
  const auto last = lastProgressWrite_.find(key);
  // For example, with a last write at 10.0, interval 1.0 and now 10.6, 0.6 < 1.0 is recent and the
  // write is skipped; at 11.0 it is written.
  return last != lastProgressWrite_.end() && now - last->second < interval;
}

std::map<std::string, int64_t> HistoryWindow::loadedStarts() const {
  std::map<std::string, int64_t> starts;
  for (const auto& contact : earlierHistory_) {
    // A contact marked as having earlier history but with no cursor yet is left out.
    if (const auto cursor = historyCursor_.find(contact); cursor != historyCursor_.end()) {
      starts.emplace(contact, cursor->second);
    }
  }
  return starts;
}

void HistoryWindow::placeItem(const std::string& key, int64_t order) {
  // edit() is taken even when the place is unchanged. placeInOrder checks for that before calling
  // this method.
  historyOrder_.edit()[key] = order;
}

void HistoryWindow::makeWayForNewestPage(const std::string& contact) {
  const std::string conversation = lowered(contact);
  // Only settled messages of the conversation go; queued and sending ones stay in the window.
  std::erase_if(messages_.edit(), [&](const RuntimeMessage& message) {
    return conversationOf(message.contact) == conversation &&
           message.delivery != MessageDelivery::queued &&
           message.delivery != MessageDelivery::sending;
  });
  // Every transfer of the conversation is dropped from what snapshots show, but the caches keep
  // their entries.
  std::erase_if(historyTransfers_, [&](const auto& entry) {
    return conversationOf(entry.second.contact) == conversation;
  });
}

void HistoryWindow::browse(const std::string& contact, bool pagedBack) {
  if (pagedBack) {
    browsingHistory_.insert(contact);
  } else {
    browsingHistory_.erase(contact);
  }
}

std::optional<int64_t> HistoryWindow::earlierPageStart(const std::string& contact) const {
  const auto found = historyCursor_.find(contact);
  if (found == historyCursor_.end()) return std::nullopt;
  return found->second;
}

void HistoryWindow::absorbMessage(const std::string& key, const std::vector<uint8_t>& payload,
                                  RuntimeMessage message, const std::string& contact) {
  // No order is given here; the page's places arrive through absorbOrder.
  noteMessage(key, payload, message, contact);
  // A message already held, matched by id and contact, stays as held; only the caches take the
  // page's copy.
  const bool live = std::ranges::any_of(*messages_, [&](const RuntimeMessage& held) {
    return held.id == message.id && held.contact == message.contact;
  });
  if (!live) messages_.push_back(std::move(message));
}

void HistoryWindow::absorbOrder(const store::ConversationSequences& sequences) {
  // try_emplace leaves an existing place alone, so a page never moves an item that is already
  // placed.
  for (const auto& [key, sequence] : sequences) historyOrder_.edit().try_emplace(key, sequence);
}

void HistoryWindow::endPage(const std::string& contact, std::optional<int64_t> oldestSequence,
                            bool hasMore) {
  // A page without an oldest sequence keeps the previous cursor.
  if (oldestSequence) historyCursor_[contact] = *oldestSequence;
  if (hasMore) {
    earlierHistory_.insert(contact);
  } else {
    earlierHistory_.erase(contact);
  }
}

void HistoryWindow::putMessage(RuntimeMessage message, bool orAdd) {
  auto& held = messages_.edit();
  // The id and contact are matched exactly, without lowering.
  const auto found = std::ranges::find_if(held, [&](const RuntimeMessage& candidate) {
    return candidate.id == message.id && candidate.contact == message.contact;
  });
  if (found != held.end()) {
    *found = std::move(message);
  } else if (orAdd) {
    held.push_back(std::move(message));
  }
}

bool HistoryWindow::replaceMessage(const std::function<bool(const RuntimeMessage&)>& which,
                                   RuntimeMessage message) {
  // edit() is taken before the search, so the vector is unshared even when nothing matches.
  auto& held = messages_.edit();
  const auto found = std::ranges::find_if(held, which);
  if (found == held.end()) return false;
  *found = std::move(message);
  return true;
}

void HistoryWindow::settle(Settle how, const std::function<bool(const RuntimeMessage&)>& which,
                           const std::function<bool(const RuntimeMessage&)>& pendingRow,
                           bool outboxKeepsSending) {
  // Each settle edits the vector, even when no message changes.
  for (auto& message : messages_.edit()) {
    if (!which(message)) continue;
    const bool sending = message.delivery == MessageDelivery::sending;
    // Acknowledged, unconfirmed, failed, cancelled and received are settled for good.
    if (!sending && message.delivery != MessageDelivery::queued) continue;
    // next starts at the current state, so the cases that change nothing fall through to the skip
    // below.
    MessageDelivery next = message.delivery;
    switch (how) {
      case Settle::requeue:
        next = MessageDelivery::queued;
        break;
      case Settle::failQueued:
        // A sending message stays as it is, because its session still decides.
        if (!sending) next = MessageDelivery::failed;
        break;
      case Settle::giveUp:
        // For example, a sending message becomes unconfirmed and a queued one becomes failed.
        next = sending ? MessageDelivery::unconfirmed : MessageDelivery::failed;
        break;
      case Settle::handedOver:
        next = MessageDelivery::sending;
        break;
      case Settle::sendFailed:
        if (!sending) next = MessageDelivery::failed;
        break;
    }
    // An unchanged state skips the pendingRow check entirely.
    if (next == message.delivery) continue;
    // The outbox sends what it holds a row of: such a message is not given up here.
    const bool givenUp = how == Settle::failQueued || how == Settle::giveUp;
    // For example, under giveUp a queued message with a pending row stays queued. A sending
    // message becomes unconfirmed without pendingRow being asked, unless outboxKeepsSending is
    // set.
    if (givenUp && (!sending || outboxKeepsSending) && pendingRow(message)) continue;
    message.delivery = next;
  }
}

void HistoryWindow::forgetItem(const std::string& key) {
  historyTransfers_.erase(key);
  savedTransfers_.erase(key);
  savedHistory_.erase(key);
  savedMessages_.erase(key);
  savedTransferState_.erase(key);
  lastProgressWrite_.erase(key);
  // The contains check avoids edit(), so historyOrder_ stays shared with the last snapshot when
  // the key has no place.
  if (historyOrder_.contains(key)) historyOrder_.edit().erase(key);
}

void HistoryWindow::forgetContact(const std::string& contact) {
  const std::string conversation = lowered(contact);
  // Conversations are compared lowered, so every casing of the contact's messages goes.
  std::erase_if(messages_.edit(), [&](const RuntimeMessage& message) {
    return conversationOf(message.contact) == conversation;
  });
  std::erase_if(historyTransfers_, [&](const auto& entry) {
    return conversationOf(entry.second.contact) == conversation;
  });
  // The peer sets may hold the contact lowered or as given, so both forms are erased.
  historyPeers_.erase(lowered(contact));
  historyPeers_.erase(contact);
  addressedPeers_.erase(lowered(contact));
  addressedPeers_.erase(contact);
  // The paging sets and the cursor are keyed as given, so only that form is erased.
  earlierHistory_.erase(contact);
  browsingHistory_.erase(contact);
  historyCursor_.erase(contact);
  // The contact field sits between the key's two colons, so contact "Ab" gives ":ab:", which
  // matches "message:ab:x1" and "transfer:ab:t2".
  const std::string marker = ":" + lowered(contact) + ":";
  auto dropContact = [&](auto& map) {
    std::erase_if(map,
                  [&](const auto& entry) { return entry.first.find(marker) != std::string::npos; });
  };
  dropContact(savedHistory_);
  dropContact(savedMessages_);
  dropContact(savedTransfers_);
  dropContact(savedTransferState_);
  dropContact(lastProgressWrite_);
  // Unlike forgetItem, this always edits the order.
  dropContact(historyOrder_.edit());
}

void HistoryWindow::trim(const std::vector<store::ConversationOutboxEntry>& pendingMessages,
                         const std::vector<std::string>& liveTransferKeys,
                         const std::map<std::string, int64_t>& outboxOrder) {
  // This runs for every snapshot, over up to 1,200 messages: each key is made and each order
  // looked up once, and the sets of what stays are hashed.
  auto orderOf = [&](const std::string& key) {
    // A key with no place gets kUnnumbered and sorts last.
    const auto found = historyOrder_.find(key);
    return found == historyOrder_.end() ? kUnnumbered : found->second;
  };
  auto isSelected = [&](const std::string& contact) {
    return selectedHistory_ && contact == *selectedHistory_;
  };
  // When the shown contact has paged back, its oldest items are kept instead of its newest.
  const bool browsing = selectedHistory_ && browsingHistory_.contains(*selectedHistory_);
  // With 1,200 items and a limit of 1,000, oldest keeps the first 1,000 after sorting; otherwise
  // the first 200 are erased and the newest 1,000 stay.
  auto window = [](auto& items, size_t limit, bool oldest) {
    if (items.size() <= limit) return;
    if (oldest) {
      items.resize(limit);
    } else {
      items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(limit));
    }
  };

  // Messages: the window of each part, in history order (ties in the order held).
  struct Placed {
    // This indexes both messages_ and keys.
    size_t index;
    // It stays 0 until trimPart needs the order.
    int64_t order;
  };
  std::vector<std::string> keys;
  keys.reserve(messages_.size());
  std::vector<Placed> selected;
  std::vector<Placed> others;
  for (size_t index = 0; index < messages_.size(); ++index) {
    // Each message's key is built once and reused for sorting, for visibility and for the caches
    // below.
    keys.push_back(messageKey(messages_[index]));
    (isSelected(messages_[index].contact.id()) ? selected : others).push_back(Placed{index, 0});
  }
  // Within its limit a part keeps every message whatever their order: only a part over it is
  // put in history order to see which go.
  auto trimPart = [&](std::vector<Placed>& part, size_t limit, bool oldest) {
    // A part within its limit never looks up its order.
    if (part.size() <= limit) return;
    for (auto& placed : part) placed.order = orderOf(keys[placed.index]);
    // The stable sort keeps held order among equal places, for example several unnumbered
    // messages.
    std::ranges::stable_sort(part,
                             [](const Placed& a, const Placed& b) { return a.order < b.order; });
    window(part, limit, oldest);
  };
  // The shown contact keeps up to 1,000 messages and all the others together up to 200.
  trimPart(selected, kSelectedMessageWindow, browsing);
  trimPart(others, kOtherMessageWindow, false);

  std::unordered_set<std::string> pendingIDs;
  for (const auto& row : pendingMessages) pendingIDs.insert(row.record.id);
  auto isPending = [&](const std::string& id) {
    // With no pending rows, the check skips the scan for capital letters.
    if (pendingIDs.empty()) return false;
    // An id with no capital letters is looked up as it stands; one with any is lowered first.
    return std::ranges::none_of(id, [](char c) { return c >= 'A' && c <= 'Z'; })
               ? pendingIDs.contains(id)
               : pendingIDs.contains(lowered(id));
  };
  // These are views into keys, which lives until the end of the method.
  std::unordered_set<std::string_view> visible;
  for (const auto& placed : selected) visible.insert(keys[placed.index]);
  for (const auto& placed : others) visible.insert(keys[placed.index]);
  // Queued, sending and pending messages stay even when their part's window dropped them.
  for (size_t index = 0; index < messages_.size(); ++index) {
    const auto& message = messages_[index];
    if (message.delivery == MessageDelivery::queued ||
        message.delivery == MessageDelivery::sending || isPending(message.id)) {
      visible.insert(keys[index]);
    }
  }
  // The window is edited (and so no longer shared with the last snapshot) only when a message
  // goes.
  if (visible.size() < messages_.size()) {
    // The vector is compacted in place, keeping the order of the messages that stay.
    auto& held = messages_.edit();
    size_t kept = 0;
    for (size_t index = 0; index < held.size(); ++index) {
      if (!visible.contains(keys[index])) continue;
      if (kept != index) held[kept] = std::move(held[index]);
      ++kept;
    }
    held.resize(kept);
  }

  // History transfers.
  std::vector<std::pair<std::string, const transfer::RuntimeTransfer*>> selectedTransfers;
  std::vector<std::pair<std::string, const transfer::RuntimeTransfer*>> otherTransfers;
  // The map is walked in key order, so that order breaks ties in place. The pointers stay valid
  // until the erase below.
  for (const auto& [key, transfer] : historyTransfers_) {
    (isSelected(transfer.contact.id()) ? selectedTransfers : otherTransfers)
        .emplace_back(key, &transfer);
  }
  auto transferOrder = [&](const auto& a, const auto& b) {
    return orderOf(a.first) < orderOf(b.first);
  };
  // Transfers with no place sort after the numbered ones.
  std::ranges::stable_sort(selectedTransfers, transferOrder);
  std::ranges::stable_sort(otherTransfers, transferOrder);
  // A contact that has paged back keeps its oldest 200 transfers; otherwise the newest are kept.
  window(selectedTransfers, kSelectedTransferWindow, browsing);
  window(otherTransfers, kOtherTransferWindow, false);
  // Each pair holds its own copy of the key, so the set stays valid through the erase that
  // follows.
  std::set<std::string> keptTransfers;
  for (const auto& [key, transfer] : selectedTransfers) keptTransfers.insert(key);
  for (const auto& [key, transfer] : otherTransfers) keptTransfers.insert(key);
  std::erase_if(historyTransfers_,
                [&](const auto& entry) { return !keptTransfers.contains(entry.first); });

  // Caches keep what is retained. `visible` views `keys`, which outlive it.
  std::unordered_set<std::string_view> retained = std::move(visible);
  // keptTransfers and liveTransferKeys both outlive retained, so their views stay valid.
  for (const auto& key : keptTransfers) retained.insert(key);
  // Live transfers keep their cache entries even when no window shows them.
  for (const auto& key : liveTransferKeys) retained.insert(key);
  auto keep = [&](auto& map) {
    std::erase_if(map, [&](const auto& entry) { return !retained.contains(entry.first); });
  };
  // A cache entry goes once its key is no longer retained.
  keep(savedHistory_);
  keep(savedMessages_);
  keep(savedTransfers_);
  keep(savedTransferState_);
  keep(lastProgressWrite_);
  // Places of the outbox's items stay even when the window does not hold them.
  auto goes = [&](const auto& entry) {
    return !retained.contains(entry.first) && !outboxOrder.contains(entry.first);
  };
  // The check runs first so that edit() is called only when some place actually goes.
  if (std::ranges::any_of(*historyOrder_, goes)) std::erase_if(historyOrder_.edit(), goes);
}

HistoryWindow::TrimInputs HistoryWindow::trimInputs(
    const std::vector<store::ConversationOutboxEntry>& pendingMessages,
    const std::vector<std::string>& liveTransferKeys,
    const std::map<std::string, int64_t>& outboxOrder) const {
  // Everything the trim reads besides the window and the order, each small: a hash of the keys
  // stands for a set of them.
  auto mix = [](size_t& hash, const std::string& key) {
    // The mix depends on the order of the keys; the map's sorted order and the vector's order keep
    // it repeatable between calls.
    hash ^= std::hash<std::string>{}(key) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  };
  TrimInputs inputs;
  // The versions stand in for the full contents of the messages and the order.
  inputs.messages = messages_.version();
  inputs.order = historyOrder_.version();
  inputs.selected = selectedHistory_;
  inputs.browsing = selectedHistory_ && browsingHistory_.contains(*selectedHistory_);
  // Pending ids are kept in full instead of hashed.
  for (const auto& row : pendingMessages) inputs.pending.push_back(row.record.id);
  for (const auto& [key, transfer] : historyTransfers_) mix(inputs.historyTransfers, key);
  for (const auto& key : liveTransferKeys) mix(inputs.liveTransfers, key);
  for (const auto& [key, order] : outboxOrder) mix(inputs.outboxOrder, key);
  // A cache that grew since the last trim changes the inputs and triggers a new trim.
  inputs.cacheSizes = {savedHistory_.size(),      savedMessages_.size(),
                       savedTransfers_.size(),    savedTransferState_.size(),
                       lastProgressWrite_.size(), historyTransfers_.size()};
  return inputs;
}

void HistoryWindow::trimIfChanged(
    const std::vector<store::ConversationOutboxEntry>& pendingMessages,
    const std::vector<std::string>& liveTransferKeys,
    const std::map<std::string, int64_t>& outboxOrder) {
  // The trim keeps what it kept before when it reads what it read then: only a change of its
  // inputs can make it drop anything.
  if (lastTrim_ && *lastTrim_ == trimInputs(pendingMessages, liveTransferKeys, outboxOrder)) {
    // Nothing the trim reads has changed, so it would keep exactly what it kept before.
    return;
  }
  trim(pendingMessages, liveTransferKeys, outboxOrder);
  // The inputs are read again after the trim, which may have changed versions and sizes; storing
  // the earlier ones would make the next call trim again.
  lastTrim_ = trimInputs(pendingMessages, liveTransferKeys, outboxOrder);
}

}  // namespace velmorine::runtime
