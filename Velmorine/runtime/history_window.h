#pragma once

// The part of the conversation history the runtime holds: the messages and transfers that
// snapshots show, each item's place in the history and where each contact's paging stands, and
// what the history holds of each retained item, so that an item is written only when it changed.
// Trimming keeps each part within its window and the caches to what stays. Confined to the
// runtime's queue like the runtime.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Velmorine/runtime/runtime_message.h"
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
  SharedPart<std::vector<RuntimeMessage>> messages;
  SharedPart<std::map<std::string, int64_t>> historyOrder;
  std::map<std::string, transfer::RuntimeTransfer> historyTransfers;
  // Contacts with anything in the history.
  std::set<std::string> historyPeers;
  // Paging: the contact shown, the contacts with earlier pages, those paged back from their
  // newest page, and where each one's next earlier page starts.
  std::optional<std::string> selectedHistory;
  std::set<std::string> earlierHistory;
  std::set<std::string> browsingHistory;
  std::map<std::string, int64_t> historyCursor;
  // Where the pages loaded of each contact with earlier history begin: its next earlier page
  // starts there.
  std::map<std::string, int64_t> loadedStarts() const;

  // Messages. True when the history holds `message` as it is; a stored payload equal to the
  // one `message` makes counts, and the message is remembered with it.
  bool holdsMessage(const std::string& key, const RuntimeMessage& message) const;
  bool holdsPayload(const std::string& key, const std::vector<uint8_t>& payload,
                    const RuntimeMessage& message);
  // A message record read from or written to the history, with its place when known.
  void noteMessage(const std::string& key, const std::vector<uint8_t>& payload,
                   const RuntimeMessage& message, const std::string& contact,
                   std::optional<int64_t> order = std::nullopt);

  // Transfers. A record read from or written to the history (`written` at uptime `now` when
  // written), with its place when known.
  void noteTransfer(const std::string& key, const transfer::RuntimeTransfer& transfer,
                    const std::string& contact, std::optional<int64_t> order = std::nullopt,
                    std::optional<double> written = std::nullopt);
  // True when the history holds `transfer` as it is, or holds it in the same state and wrote its
  // progress less than `interval` before `now`.
  bool holdsTransfer(const std::string& key, const transfer::RuntimeTransfer& transfer) const;
  bool progressRecent(const std::string& key, const transfer::RuntimeTransfer& transfer, double now,
                      double interval) const;
  // Another writer (the attachment outbox) owns the row: no remembered payload stands for it.
  void forgetPayload(const std::string& key) { savedHistory_.erase(key); }

  // Forgets an item, or everything of a contact, with what the caches hold of it.
  void forgetItem(const std::string& key);
  void forgetContact(const std::string& contact);

  // Keeps each part within its window: the contact shown (from its oldest when paging back)
  // and every other contact; messages still queued or sending, or with a pending row, stay. The
  // caches keep what stays, the live transfers and the outbox's; the order also the outbox's.
  void trim(const std::vector<store::ConversationOutboxEntry>& pendingMessages,
            const std::vector<std::string>& liveTransferKeys,
            const std::map<std::string, int64_t>& outboxOrder);
  // The same, unless nothing the trim reads changed since the last one.
  void trimIfChanged(const std::vector<store::ConversationOutboxEntry>& pendingMessages,
                     const std::vector<std::string>& liveTransferKeys,
                     const std::map<std::string, int64_t>& outboxOrder);

 private:
  // The tests' window on the caches (tests/Velmorine/runtime).
  friend class VelRuntimeTestPeer;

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
