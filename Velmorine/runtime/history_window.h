#pragma once

// The part of the conversation history the runtime holds: the messages and transfers that
// snapshots show, each item's place in the history and where each contact's paging stands, and
// what the history holds of each retained item, so that an item is written only when it changed.
// Trimming keeps each part within its window and the caches to what stays. Confined to the
// runtime's queue like the runtime.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Velmorine/runtime/runtime_message.h"
#include "Velmorine/runtime/runtime_queue.h"
#include "Velmorine/runtime/shared_part.h"
#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/transfer/runtime_transfer.h"

namespace velmorine::runtime {

// How many messages and transfers the window keeps of the contact shown, and of each other.
inline constexpr size_t kSelectedMessageWindow = 1000;
inline constexpr size_t kOtherMessageWindow = 200;
inline constexpr size_t kSelectedTransferWindow = 200;
inline constexpr size_t kOtherTransferWindow = 50;

class HistoryWindow {
 public:
  // What snapshots show: the window's messages and the ended transfers read from the history,
  // by history key, and each item's place in the history.
  const SharedPart<std::vector<RuntimeMessage>>& messages() const VEL_REQUIRES(runtimeQueue) {
    return messages_;
  }
  const SharedPart<std::map<std::string, int64_t>>& historyOrder() const
      VEL_REQUIRES(runtimeQueue) {
    return historyOrder_;
  }
  const std::map<std::string, transfer::RuntimeTransfer>& historyTransfers() const
      VEL_REQUIRES(runtimeQueue) {
    return historyTransfers_;
  }
  // Contacts with anything in the history.
  const std::set<std::string>& historyPeers() const VEL_REQUIRES(runtimeQueue) {
    return historyPeers_;
  }
  // Contacts the user sent a text or a file to, or accepted a transfer from, as the history
  // holds them: what a peer did alone never puts it here.
  const std::set<std::string>& addressedPeers() const VEL_REQUIRES(runtimeQueue) {
    return addressedPeers_;
  }
  // Paging: the contacts with earlier pages, those paged back from their newest page, and where
  // each one's next earlier page starts.
  const std::set<std::string>& earlierHistory() const VEL_REQUIRES(runtimeQueue) {
    return earlierHistory_;
  }
  const std::set<std::string>& browsingHistory() const VEL_REQUIRES(runtimeQueue) {
    return browsingHistory_;
  }
  const std::map<std::string, int64_t>& historyCursor() const VEL_REQUIRES(runtimeQueue) {
    return historyCursor_;
  }
  // Where the pages loaded of each contact with earlier history begin: its next earlier page
  // starts there.
  std::map<std::string, int64_t> loadedStarts() const VEL_REQUIRES(runtimeQueue);

  // The contacts the history held when the runtime started.
  void setHistoryPeers(std::set<std::string> peers) VEL_REQUIRES(runtimeQueue) {
    historyPeers_ = std::move(peers);
  }
  void setAddressedPeers(std::set<std::string> peers) VEL_REQUIRES(runtimeQueue) {
    addressedPeers_ = std::move(peers);
  }
  // An item's place in the history.
  void placeItem(const std::string& key, int64_t order) VEL_REQUIRES(runtimeQueue);

  // Paging. The contact shown, which the window keeps the most of. The newest page of `contact`
  // was read: its settled messages and its transfers make way for it. Whether `contact` is paged
  // back from its newest page. Where its earlier page starts, if one can be asked for.
  void showContact(std::optional<std::string> contact) VEL_REQUIRES(runtimeQueue) {
    selectedHistory_ = std::move(contact);
  }
  const std::optional<std::string>& shownContact() const VEL_REQUIRES(runtimeQueue) {
    return selectedHistory_;
  }
  void makeWayForNewestPage(const std::string& contact) VEL_REQUIRES(runtimeQueue);
  void browse(const std::string& contact, bool pagedBack) VEL_REQUIRES(runtimeQueue);
  std::optional<int64_t> earlierPageStart(const std::string& contact) const
      VEL_REQUIRES(runtimeQueue);
  // The page's messages and transfers, which take the place the page gives them unless they have
  // one; a message already held stays as it is held.
  void absorbMessage(const std::string& key, const std::vector<uint8_t>& payload,
                     RuntimeMessage message, const std::string& contact) VEL_REQUIRES(runtimeQueue);
  void absorbOrder(const store::ConversationSequences& sequences) VEL_REQUIRES(runtimeQueue);
  // The page ended: where the next earlier one starts, and whether there is one.
  void endPage(const std::string& contact, std::optional<int64_t> oldestSequence, bool hasMore)
      VEL_REQUIRES(runtimeQueue);

  // A message written or received that the window does not hold yet.
  void addMessage(RuntimeMessage message) VEL_REQUIRES(runtimeQueue) {
    messages_.push_back(std::move(message));
  }
  // A message as it now stands: it replaces the one held with its id and contact, or, when
  // `orAdd`, is added when none is.
  void putMessage(RuntimeMessage message, bool orAdd) VEL_REQUIRES(runtimeQueue);
  // The same for the first message `which` picks; false when none is held.
  bool replaceMessage(const std::function<bool(const RuntimeMessage&)>& which,
                      RuntimeMessage message) VEL_REQUIRES(runtimeQueue);

  // What becomes of a message under way when its session goes, its acknowledgment does not
  // come or a send of it is tried. The one rule every change of a message's delivery state here
  // follows: only a message still queued or sending changes, never one settled before; and a
  // message with a pending outbox row is not given up, since the outbox sends it.
  //   requeue:    another session takes over: sending goes back to queued.
  //   failQueued: no session comes: queued fails; sending stays, its session still decides.
  //   giveUp:     the session went for good: sending may have arrived (unconfirmed), queued
  //               fails.
  //   handedOver: a send of a queued message went out: it is sending.
  //   sendFailed: a send of a queued message failed: it fails.
  enum class Settle { requeue, failQueued, giveUp, handedOver, sendFailed };
  // Settles the messages `which` picks. `pendingRow` is asked of a queued message about to be
  // given up, and of a sending one too when `outboxKeepsSending` (the outbox was just asked to
  // take back what it sends, so a sending message with a row is its own).
  void settle(Settle how, const std::function<bool(const RuntimeMessage&)>& which,
              const std::function<bool(const RuntimeMessage&)>& pendingRow,
              bool outboxKeepsSending = false) VEL_REQUIRES(runtimeQueue);

  // Messages. True when the history holds `message` as it is; a stored payload equal to the
  // one `message` makes counts, and the message is remembered with it.
  bool holdsMessage(const std::string& key, const RuntimeMessage& message) const
      VEL_REQUIRES(runtimeQueue);
  bool holdsPayload(const std::string& key, const std::vector<uint8_t>& payload,
                    const RuntimeMessage& message) VEL_REQUIRES(runtimeQueue);
  // The payload the history is known to hold for `key`, or nullptr when none is remembered.
  const std::vector<uint8_t>* savedPayload(const std::string& key) const VEL_REQUIRES(runtimeQueue);
  // A message record read from or written to the history, with its place when known.
  void noteMessage(const std::string& key, const std::vector<uint8_t>& payload,
                   const RuntimeMessage& message, const std::string& contact,
                   std::optional<int64_t> order = std::nullopt) VEL_REQUIRES(runtimeQueue);

  // Transfers. A record read from or written to the history (`written` at uptime `now` when
  // written), with its place when known.
  void noteTransfer(const std::string& key, const transfer::RuntimeTransfer& transfer,
                    const std::string& contact, std::optional<int64_t> order = std::nullopt,
                    std::optional<double> written = std::nullopt) VEL_REQUIRES(runtimeQueue);
  // True when the history holds `transfer` as it is, or holds it in the same state and wrote its
  // progress less than `interval` before `now`.
  bool holdsTransfer(const std::string& key, const transfer::RuntimeTransfer& transfer) const
      VEL_REQUIRES(runtimeQueue);
  bool progressRecent(const std::string& key, const transfer::RuntimeTransfer& transfer, double now,
                      double interval) const VEL_REQUIRES(runtimeQueue);
  // Another writer (the attachment outbox) owns the row: no remembered payload stands for it.
  void forgetPayload(const std::string& key) VEL_REQUIRES(runtimeQueue) {
    savedHistory_.erase(key);
  }

  // Forgets an item, or everything of a contact, with what the caches hold of it.
  void forgetItem(const std::string& key) VEL_REQUIRES(runtimeQueue);
  void forgetContact(const std::string& contact) VEL_REQUIRES(runtimeQueue);

  // Keeps each part within its window: the contact shown (from its oldest when paging back)
  // and every other contact; messages still queued or sending, or with a pending row, stay. The
  // caches keep what stays, the live transfers and the outbox's; the order also the outbox's.
  void trim(const std::vector<store::ConversationOutboxEntry>& pendingMessages,
            const std::vector<std::string>& liveTransferKeys,
            const std::map<std::string, int64_t>& outboxOrder) VEL_REQUIRES(runtimeQueue);
  // The same, unless nothing the trim reads changed since the last one.
  void trimIfChanged(const std::vector<store::ConversationOutboxEntry>& pendingMessages,
                     const std::vector<std::string>& liveTransferKeys,
                     const std::map<std::string, int64_t>& outboxOrder) VEL_REQUIRES(runtimeQueue);

 private:
  struct TrimInputs {
    uint64_t messages = 0;
    uint64_t order = 0;
    std::optional<std::string> selected;
    bool browsing = false;
    std::vector<std::string> pending;
    size_t historyTransfers = 0;
    size_t liveTransfers = 0;
    size_t outboxOrder = 0;
    std::array<size_t, 6> cacheSizes{};
    friend bool operator==(const TrimInputs&, const TrimInputs&) = default;
  };
  TrimInputs trimInputs(const std::vector<store::ConversationOutboxEntry>& pendingMessages,
                        const std::vector<std::string>& liveTransferKeys,
                        const std::map<std::string, int64_t>& outboxOrder) const;

  // What the reads above give: changed only through the transitions.
  SharedPart<std::vector<RuntimeMessage>> messages_;
  SharedPart<std::map<std::string, int64_t>> historyOrder_;
  std::map<std::string, transfer::RuntimeTransfer> historyTransfers_;
  std::set<std::string> historyPeers_;
  std::set<std::string> addressedPeers_;
  std::optional<std::string> selectedHistory_;
  std::set<std::string> earlierHistory_;
  std::set<std::string> browsingHistory_;
  std::map<std::string, int64_t> historyCursor_;
  // What the history holds of each retained item, by history key; consulted for every message
  // of every snapshot, so hashed.
  std::unordered_map<std::string, std::vector<uint8_t>> savedHistory_;
  std::unordered_map<std::string, RuntimeMessage> savedMessages_;
  std::unordered_map<std::string, transfer::RuntimeTransfer> savedTransfers_;
  std::unordered_map<std::string, transfer::TransferState> savedTransferState_;
  std::unordered_map<std::string, double> lastProgressWrite_;
  // What the last trim read.
  std::optional<TrimInputs> lastTrim_;
};

}  // namespace velmorine::runtime
