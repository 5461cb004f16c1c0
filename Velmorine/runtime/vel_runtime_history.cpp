// The runtime's window onto the conversation history: records in and out, the bounded
// in-memory window, and the write-back of live state.

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "Velmorine/runtime/runtime_text.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "platform/dispatch/queue_check.h"

namespace velmorine::runtime {

namespace {

constexpr int64_t kUnnumbered = std::numeric_limits<int64_t>::max();

}  // namespace

void VelRuntime::reportInvalidRecord() { diagnose("history.invalidRecord"); }

std::optional<RuntimeMessage> VelRuntime::messageOfRecord(
    const store::ConversationHistoryRecord& record) {
  platform::debug_assert_on(*queue_);
  try {
    auto message = decodeRuntimeMessage(record.payload);
    if (lowered(message.id) == record.id && lowered(message.contactID) == record.peer) {
      return message;
    }
  } catch (const std::exception&) {
  }
  reportInvalidRecord();
  return std::nullopt;
}

std::optional<VelRuntime::ReadableRow> VelRuntime::oldestReadableRow(const std::string& contact,
                                                                     int64_t after) {
  platform::debug_assert_on(*queue_);
  store::ConversationOutboxQuery query;
  query.kind = "message";
  query.peer = lowered(contact);
  query.after = after;
  // Almost always the first row is readable; only past a bad one is a whole page read.
  query.limit = 1;
  while (true) {
    std::vector<store::ConversationHistorySkippedRow> skipped;
    const auto rows = history->pendingOutboxEntries(query, &skipped);
    if (!skipped.empty()) reportInvalidRecord();
    for (const auto& row : rows) {
      if (auto message = messageOfRecord(row.record)) return ReadableRow{row, std::move(*message)};
    }
    if (rows.size() < static_cast<size_t>(query.limit)) return std::nullopt;
    query.after = rows.back().sequence;
    query.limit = kOutboxQueryLimit;
  }
}

std::vector<VelRuntime::ReadableRow> VelRuntime::readableOutboxHeads() {
  platform::debug_assert_on(*queue_);
  store::ConversationOutboxQuery query;
  query.kind = "message";
  query.oldestOnly = true;
  std::vector<store::ConversationHistorySkippedRow> skipped;
  const auto rows = history->pendingOutboxEntries(query, &skipped);
  if (!skipped.empty()) reportInvalidRecord();
  std::vector<ReadableRow> heads;
  for (const auto& row : rows) {
    if (auto message = messageOfRecord(row.record)) {
      heads.push_back(ReadableRow{row, std::move(*message)});
    } else if (auto next = oldestReadableRow(row.record.peer, row.sequence)) {
      heads.push_back(std::move(*next));
    }
  }
  // A row the store itself cannot read still counts as its contact's oldest there.
  for (const auto& bad : skipped) {
    if (!store::ConversationHistory::isCanonicalIdentifier(bad.peer)) continue;
    if (auto next = oldestReadableRow(bad.peer, bad.sequence)) heads.push_back(std::move(*next));
  }
  std::ranges::sort(heads, {}, [](const ReadableRow& head) { return head.row.sequence; });
  if (heads.size() > static_cast<size_t>(kOutboxQueryLimit)) heads.resize(kOutboxQueryLimit);
  return heads;
}

void VelRuntime::noteMessageWrite(const RuntimeMessage& message,
                                  const store::ConversationHistoryRecord& record,
                                  std::optional<int64_t> sequence) {
  platform::debug_assert_on(*queue_);
  const std::string key = messageKey(message);
  savedHistory[key] = record.payload;
  savedMessages[key] = message;
  if (sequence) historyOrder.edit()[key] = *sequence;
  historyPeers.insert(record.peer);
  historyUnavailable = false;
}

std::optional<transfer::RuntimeTransfer> VelRuntime::transferOfRecord(
    const store::ConversationHistoryRecord& record) {
  platform::debug_assert_on(*queue_);
  try {
    auto transfer = transfer::decodeRuntimeTransferPayload(record.payload);
    // The key that earlier versions wrote for a lost connection.
    if (transfer.error == "content.disconnected") transfer.error = "transfer.error.disconnected";
    // Earlier versions kept an unanswered offer's whole manifest.
    transfer::summarise(transfer);
    if (lowered(transfer.id) == record.id && lowered(transfer.contactID) == record.peer) {
      return transfer;
    }
  } catch (const std::exception&) {
  }
  reportInvalidRecord();
  return std::nullopt;
}

store::ConversationHistoryRecord VelRuntime::historyRecord(const RuntimeMessage& message) const {
  platform::debug_assert_on(*queue_);
  store::ConversationHistoryRecord record;
  record.kind = "message";
  record.peer = lowered(message.contactID);
  record.id = lowered(message.id);
  record.payload = encodeRuntimeMessage(message);
  record.unsettled =
      message.delivery == MessageDelivery::queued || message.delivery == MessageDelivery::sending;
  if (!message.outgoing) record.receiptText = message.text;
  return record;
}

void VelRuntime::saveMessage(const RuntimeMessage& message) {
  platform::debug_assert_on(*queue_);
  if (!history) throw store::ConversationHistoryFailure::storage(0);
  const std::string key = messageKey(message);
  if (const auto cached = savedMessages.find(key);
      cached != savedMessages.end() && cached->second == message) {
    return;
  }
  const auto record = historyRecord(message);
  if (const auto saved = savedHistory.find(key);
      saved != savedHistory.end() && saved->second == record.payload) {
    savedMessages[key] = message;
    return;
  }
  const int64_t epoch = history->epoch(record.peer);
  const auto sequences = history->inImmediateTransaction([&] {
    return history->saveRecords({record}, {{record.peer, epoch}});
  });
  std::optional<int64_t> sequence;
  if (const auto found = sequences.find(record.key()); found != sequences.end()) {
    sequence = found->second;
  }
  noteMessageWrite(message, record, sequence);
}

void VelRuntime::enqueueMessage(const RuntimeMessage& message,
                                std::span<const uint8_t> recipientKey) {
  platform::debug_assert_on(*queue_);
  if (!history) throw store::ConversationHistoryFailure::storage(0);
  const auto record = historyRecord(message);
  const int64_t epoch = history->epoch(record.peer);
  const int64_t sequence = history->enqueue(record, recipientKey, epoch, std::nullopt);
  noteMessageWrite(message, record, sequence);
}

std::optional<store::ConversationOutboxEntry> VelRuntime::outboxEntry(
    const RuntimeMessage& message) {
  platform::debug_assert_on(*queue_);
  if (!history) return std::nullopt;
  store::ConversationOutboxQuery query;
  query.kind = "message";
  query.peer = lowered(message.contactID);
  query.id = lowered(message.id);
  const auto rows = history->pendingOutboxEntries(query);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

bool VelRuntime::hasPendingOutboxRow(const RuntimeMessage& message) {
  platform::debug_assert_on(*queue_);
  try {
    return outboxEntry(message).has_value();
  } catch (...) {
    return false;  // a failed lookup counts as no durable row
  }
}

std::vector<store::ConversationOutboxEntry> VelRuntime::pendingMessageRows() {
  platform::debug_assert_on(*queue_);
  if (!history) return {};
  try {
    store::ConversationOutboxQuery query;
    query.kind = "message";
    return history->pendingOutboxEntries(query);
  } catch (...) {
    return {};
  }
}

void VelRuntime::loadConversationOnQueue(const std::string& contact, bool earlier) {
  platform::debug_assert_on(*queue_);
  if (!history) return;
  selectedHistory = contact;
  std::optional<int64_t> cursor;
  if (earlier) {
    const auto found = historyCursor.find(contact);
    if (found == historyCursor.end()) return;
    cursor = found->second;
  }
  store::ConversationHistoryPage page;
  try {
    page = history->loadRecords(lowered(contact), cursor, kHistoryPageSize, false);
  } catch (...) {
    historyUnavailable = true;
    publishSnapshot();
    return;
  }
  if (!page.skipped.empty()) reportInvalidRecord();
  if (!earlier) {
    std::erase_if(messages.edit(), [&](const RuntimeMessage& message) {
      return message.contactID == contact && message.delivery != MessageDelivery::queued &&
             message.delivery != MessageDelivery::sending;
    });
    std::erase_if(historyTransfers,
                  [&](const auto& entry) { return entry.second.contactID == contact; });
    browsingHistory.erase(contact);
  } else {
    browsingHistory.insert(contact);
  }
  absorbHistoryPage(page.records, page.sequences);
  // A fresh page of messages may hold none of the contact's transfers: the newest of them come
  // as the window keeps them.
  if (!earlier) {
    try {
      absorbNewestTransfers(lowered(contact), kSelectedTransferWindow);
    } catch (...) {
      historyUnavailable = true;
      publishSnapshot();
      return;
    }
  }
  if (page.oldestSequence) historyCursor[contact] = *page.oldestSequence;
  if (page.hasMore) {
    earlierHistory.insert(contact);
  } else {
    earlierHistory.erase(contact);
  }
  publishSnapshot();
}

void VelRuntime::absorbNewestTransfers(const std::optional<std::string>& contact, size_t count) {
  platform::debug_assert_on(*queue_);
  const auto page = history->loadTransferRecords(contact, static_cast<int>(count));
  if (!page.skipped.empty()) reportInvalidRecord();
  absorbHistoryPage(page.records, page.sequences);
}

void VelRuntime::absorbHistoryPage(const std::vector<store::ConversationHistoryRecord>& records,
                                   const store::ConversationSequences& sequences) {
  platform::debug_assert_on(*queue_);
  for (const auto& record : records) {
    const std::string key = record.key();
    if (record.kind == "message") {
      auto message = messageOfRecord(record);
      if (!message) continue;
      savedMessages[key] = *message;
      const bool live = std::ranges::any_of(messages, [&](const RuntimeMessage& held) {
        return held.id == message->id && held.contactID == message->contactID;
      });
      if (!live) messages.push_back(std::move(*message));
    } else {
      auto transfer = transferOfRecord(record);
      if (!transfer) continue;
      historyTransfers[key] = *transfer;
      savedTransfers[key] = *transfer;
      savedTransferState[key] = transfer->state;
      continue;
    }
    savedHistory[key] = record.payload;
  }
  for (const auto& [key, sequence] : sequences) historyOrder.edit().try_emplace(key, sequence);
}

void VelRuntime::reconcileOutboxMessages() {
  platform::debug_assert_on(*queue_);
  if (!history) return;
  store::ConversationOutboxQuery query;
  query.kind = "message";
  const auto rows = history->pendingOutboxEntries(query);
  for (const auto& row : rows) {
    auto message = messageOfRecord(row.record);
    if (!message) continue;  // never sent: its row stays as it is
    switch (row.state) {
      case store::ConversationOutboxState::attention:
        message->delivery = MessageDelivery::unconfirmed;
        break;
      case store::ConversationOutboxState::sending:
        message->delivery = MessageDelivery::sending;
        break;
      default:
        message->delivery = MessageDelivery::queued;
        break;
    }
    auto& heldMessages = messages.edit();
    const auto held = std::ranges::find_if(heldMessages, [&](const RuntimeMessage& candidate) {
      return candidate.id == message->id && candidate.contactID == message->contactID;
    });
    historyOrder.edit()[messageKey(*message)] = row.sequence;
    if (held != heldMessages.end()) {
      *held = std::move(*message);
    } else {
      messages.push_back(std::move(*message));
    }
  }
}

void VelRuntime::trimHistoryWindow(
    const std::vector<store::ConversationOutboxEntry>& pendingMessages) {
  platform::debug_assert_on(*queue_);
  if (historyUnavailable) return;
  // This runs for every snapshot, over up to 1,200 messages: each key is made and each order
  // looked up once, and the sets of what stays are hashed.
  auto orderOf = [&](const std::string& key) {
    const auto found = historyOrder.find(key);
    return found == historyOrder.end() ? kUnnumbered : found->second;
  };
  auto isSelected = [&](const std::string& contact) {
    return selectedHistory && contact == *selectedHistory;
  };
  const bool browsing = selectedHistory && browsingHistory.contains(*selectedHistory);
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
    size_t index;
    int64_t order;
  };
  std::vector<std::string> keys;
  keys.reserve(messages.size());
  std::vector<Placed> selected;
  std::vector<Placed> others;
  for (size_t index = 0; index < messages.size(); ++index) {
    keys.push_back(messageKey(messages[index]));
    (isSelected(messages[index].contactID) ? selected : others).push_back(Placed{index, 0});
  }
  // Within its limit a part keeps every message whatever their order: only a part over it is
  // put in history order to see which go.
  auto trimPart = [&](std::vector<Placed>& part, size_t limit, bool oldest) {
    if (part.size() <= limit) return;
    for (auto& placed : part) placed.order = orderOf(keys[placed.index]);
    std::ranges::stable_sort(part,
                             [](const Placed& a, const Placed& b) { return a.order < b.order; });
    window(part, limit, oldest);
  };
  trimPart(selected, kSelectedMessageWindow, browsing);
  trimPart(others, kOtherMessageWindow, false);

  std::unordered_set<std::string> pendingIDs;
  for (const auto& row : pendingMessages) pendingIDs.insert(row.record.id);
  auto isPending = [&](const std::string& id) {
    if (pendingIDs.empty()) return false;
    return std::ranges::none_of(id, [](char c) { return c >= 'A' && c <= 'Z'; })
               ? pendingIDs.contains(id)
               : pendingIDs.contains(lowered(id));
  };
  std::unordered_set<std::string_view> visible;
  for (const auto& placed : selected) visible.insert(keys[placed.index]);
  for (const auto& placed : others) visible.insert(keys[placed.index]);
  for (size_t index = 0; index < messages.size(); ++index) {
    const auto& message = messages[index];
    if (message.delivery == MessageDelivery::queued ||
        message.delivery == MessageDelivery::sending || isPending(message.id)) {
      visible.insert(keys[index]);
    }
  }
  // The window is edited (and so no longer shared with the last snapshot) only when a message
  // goes.
  if (visible.size() < messages.size()) {
    auto& held = messages.edit();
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
  for (const auto& [key, transfer] : historyTransfers) {
    (isSelected(transfer.contactID) ? selectedTransfers : otherTransfers)
        .emplace_back(key, &transfer);
  }
  auto transferOrder = [&](const auto& a, const auto& b) {
    return orderOf(a.first) < orderOf(b.first);
  };
  std::ranges::stable_sort(selectedTransfers, transferOrder);
  std::ranges::stable_sort(otherTransfers, transferOrder);
  window(selectedTransfers, kSelectedTransferWindow, browsing);
  window(otherTransfers, kOtherTransferWindow, false);
  std::set<std::string> keptTransfers;
  for (const auto& [key, transfer] : selectedTransfers) keptTransfers.insert(key);
  for (const auto& [key, transfer] : otherTransfers) keptTransfers.insert(key);
  std::erase_if(historyTransfers,
                [&](const auto& entry) { return !keptTransfers.contains(entry.first); });

  // Caches keep what is retained. `visible` views `keys`, which outlive it.
  std::unordered_set<std::string_view> retained = std::move(visible);
  for (const auto& key : keptTransfers) retained.insert(key);
  std::vector<std::string> liveTransferKeys;
  for (const auto& transfer : transfers().transfers()) {
    liveTransferKeys.push_back(transferKey(transfer));
  }
  for (const auto& key : liveTransferKeys) retained.insert(key);
  auto keep = [&](auto& map) {
    std::erase_if(map, [&](const auto& entry) { return !retained.contains(entry.first); });
  };
  keep(savedHistory);
  keep(savedMessages);
  keep(savedTransfers);
  keep(savedTransferState);
  keep(lastProgressWrite);
  const auto& outboxOrder = attachmentOutbox().order();
  auto goes = [&](const auto& entry) {
    return !retained.contains(entry.first) && !outboxOrder.contains(entry.first);
  };
  if (std::ranges::any_of(*historyOrder, goes)) std::erase_if(historyOrder.edit(), goes);
}

VelRuntime::TrimInputs VelRuntime::trimInputs(
    const std::vector<store::ConversationOutboxEntry>& pendingMessages) {
  platform::debug_assert_on(*queue_);
  // Everything the trim reads besides the window and the order, each small: a hash of the keys
  // stands for a set of them.
  auto mix = [](size_t& hash, const std::string& key) {
    hash ^= std::hash<std::string>{}(key) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  };
  TrimInputs inputs;
  inputs.messages = messages.version();
  inputs.order = historyOrder.version();
  inputs.selected = selectedHistory;
  inputs.browsing = selectedHistory && browsingHistory.contains(*selectedHistory);
  for (const auto& row : pendingMessages) inputs.pending.push_back(row.record.id);
  for (const auto& [key, transfer] : historyTransfers) mix(inputs.historyTransfers, key);
  for (const auto& transfer : transfers().transfers()) mix(inputs.liveTransfers, transferKey(transfer));
  for (const auto& [key, order] : attachmentOutbox().order()) mix(inputs.outboxOrder, key);
  inputs.cacheSizes = {savedHistory.size(),       savedMessages.size(), savedTransfers.size(),
                       savedTransferState.size(), lastProgressWrite.size(), historyTransfers.size()};
  return inputs;
}

void VelRuntime::trimHistoryWindowIfChanged(
    const std::vector<store::ConversationOutboxEntry>& pendingMessages) {
  platform::debug_assert_on(*queue_);
  if (historyUnavailable) return;
  // The trim keeps what it kept before when it reads what it read then: only a change of its
  // inputs can make it drop anything.
  auto inputs = trimInputs(pendingMessages);
  if (lastTrim_ && *lastTrim_ == inputs) return;
  trimHistoryWindow(pendingMessages);
  lastTrim_ = historyUnavailable ? std::nullopt : std::optional(trimInputs(pendingMessages));
}

void VelRuntime::persistLiveState() {
  platform::debug_assert_on(*queue_);
  if (!history) return;
  // A window saved whole, unchanged since and into the same history, has nothing to save.
  const std::pair<uint64_t, const store::ConversationHistory*> saving{messages.version(),
                                                                     history.get()};
  if (savedWindow_ != saving) {
    try {
      for (const auto& message : messages) saveMessage(message);
    } catch (...) {
      historyUnavailable = true;
      savedWindow_.reset();
      return;
    }
    savedWindow_ = saving;
  }
  persistTransferProgress();
}

void VelRuntime::persistTransferProgress() {
  if (!history) return;
  try {
    for (const auto& transfer : transfers().transfers()) saveTransferState(transfer, false);
  } catch (...) {
    historyUnavailable = true;
  }
}

}  // namespace velmorine::runtime
