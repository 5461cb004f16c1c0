#pragma once

// The conversation history as the runtime uses it: the history while it is open, the window of
// it that snapshots show, whether it failed since it was last written and whether a contact's
// conversation is being cleared. Its steps read records into the window and write messages back;
// a failure of the history ends in `runAgainst`, which marks it unavailable and publishes. The
// part lives as long as the runtime: the history opens at start and closes at shutdown, while the
// chat part, the transfers and the snapshots hold the part itself. Confined to the runtime's
// queue.
//
// Its body: history_desk.cpp (records in and out, the window), history_desk_failures.cpp and
// history_desk_settle.cpp (what the window is brought to before a snapshot).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Velmorine/runtime/history_failure.h"
#include "Velmorine/runtime/history_window.h"
#include "Velmorine/runtime/runtime_message.h"
#include "Velmorine/runtime/snapshot_publisher.h"
#include "Velmorine/store/document_fields.h"
#include "Velmorine/store/history/conversation_history.h"
#include "Velmorine/store/history/conversation_history_failure.h"
#include "Velmorine/transfer/runtime_transfer.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/thread_safety.h"

namespace velmorine::runtime {

// Every read of pending outbox rows takes at most this many.
inline constexpr int kOutboxQueryLimit = 200;
inline constexpr int kHistoryPageSize = 100;

// A pending message row and the message it holds.
struct ReadableRow {
  store::ConversationOutboxEntry row;
  RuntimeMessage message;
};

class HistoryDesk {
 public:
  using Diagnose = std::function<void(const std::string& code)>;

  // `snapshots` is told when a failure or a page read changes what the window shows; `diagnose`
  // takes the codes of records that cannot be read and of bugs.
  HistoryDesk(platform::SerialQueue& queue, SnapshotPublisher& snapshots, Diagnose diagnose);
  HistoryDesk(const HistoryDesk&) = delete;
  HistoryDesk& operator=(const HistoryDesk&) = delete;

  // The history opened at start, and let go at shutdown or when opening it failed.
  void open(std::shared_ptr<store::ConversationHistory> history);
  void close();
  // Opening found a history of a later version of the program: closed, and said so.
  void closeAsNewer();
  // The status a start shows while the history is not open: "storage.newerHistory" after
  // `closeAsNewer`, otherwise "storage.unavailable".
  std::string_view unopenedStatus() const;
  // The history, none while it is closed.
  store::ConversationHistory* handle() const;
  std::shared_ptr<store::ConversationHistory> shared() const;
  bool isOpen() const { return handle() != nullptr; }

  // What snapshots show of the history, and what the steps keep in step with it. The reference
  // is taken only where the part's queue is held: callers assert it first with `assertOnQueue`
  // (the analysis cannot tell the part's queue from its holder's, see thread_safety.h).
  HistoryWindow& window() VEL_REQUIRES(queue_);
  const HistoryWindow& window() const VEL_REQUIRES(queue_);
  // Aborts off the part's queue; from there on the analysis knows it held.
  void assertOnQueue() const VEL_ASSERT_CAPABILITY(queue_) { queue_.assert_current(); }

  // Whether the history failed since it was last written: snapshots say so.
  bool unavailable() const;
  // A record was just written: the history works again.
  void markAvailable();
  // While a conversation is cleared, nothing saves or trims the window and late writes of the
  // transfer engine are refused.
  bool clearing() const;
  void beginClearing();
  void endClearing();

  // Runs `body` against the history and returns whether it completed. A failure of the history
  // (ConversationHistoryFailure, or a record that cannot be encoded) does what `then` says. Any
  // other exception is a bug: it is reported (with `where`) and then takes the same path, so
  // that a bug in one step neither stops the runtime's queue nor passes silently for a history
  // failure.
  template <typename Body>
  bool runAgainst(std::string_view where, Body&& body,
                  OnHistoryFailure then = OnHistoryFailure::markAndPublish);
  // What follows a failure of the history, as `then` says; for the few steps that catch it
  // themselves.
  void afterFailure(OnHistoryFailure then);

  // Records in and out. The steps that write or read records throw when the history fails.
  store::ConversationHistoryRecord recordOf(const RuntimeMessage& message) const;
  void saveMessage(const RuntimeMessage& message);
  void enqueueMessage(const RuntimeMessage& message, std::span<const uint8_t> recipientKey);
  std::optional<store::ConversationOutboxEntry> outboxEntry(const RuntimeMessage& message);
  // Whether the message has a pending outbox row; a failed lookup counts as none.
  bool hasPendingOutboxRow(const RuntimeMessage& message);
  // The pending message rows, at most 200, read once for a snapshot; empty on failure.
  std::vector<store::ConversationOutboxEntry> pendingMessageRows();
  // Brings the window in step with a message record just written.
  void noteMessageWrite(const RuntimeMessage& message,
                        const store::ConversationHistoryRecord& record,
                        std::optional<int64_t> sequence = std::nullopt);
  // The message a history record holds, checked against the record's identifier and contact;
  // none (and the diagnostic) for a record that does not decode or does not match.
  std::optional<RuntimeMessage> messageOfRecord(const store::ConversationHistoryRecord& record);
  std::optional<transfer::RuntimeTransfer> transferOfRecord(
      const store::ConversationHistoryRecord& record);
  void reportInvalidRecord();
  // The oldest pending message row of `contact` after sequence `after` that can be read. A row
  // that cannot be read is reported, left stored and passed over: it is never sent, and the
  // contact's later rows go on without it.
  std::optional<ReadableRow> oldestReadableRow(const std::string& contact, int64_t after = 0);
  // The same for every contact, in sequence order, at most 200.
  std::vector<ReadableRow> readableOutboxHeads();

  // The window.
  // Shows `contact`'s newest page, or the page before the one it shows, and publishes.
  void loadConversation(const std::string& contact, bool earlier);
  // The newest `count` transfer records of the contact (lower case) or of all, absorbed.
  void absorbNewestTransfers(const std::optional<std::string>& contact, size_t count);
  void absorbPage(const std::vector<store::ConversationHistoryRecord>& records,
                  const store::ConversationSequences& sequences);
  // The pending message rows' messages, as their rows' states say, put in the window.
  void reconcileOutbox();
  // Keeps the window within its bounds, sparing what is pending or live; nothing while the
  // history is unavailable. The second only when what the trim reads changed.
  void trimWindow(const std::vector<store::ConversationOutboxEntry>& pendingMessages,
                  const std::vector<std::string>& liveTransferKeys,
                  const std::map<std::string, int64_t>& outboxOrder);
  void trimWindowIfChanged(const std::vector<store::ConversationOutboxEntry>& pendingMessages,
                           const std::vector<std::string>& liveTransferKeys,
                           const std::map<std::string, int64_t>& outboxOrder);
  // Saves the window's messages, unless the window was saved whole into this history and has not
  // changed since. False (and the history marked) when the history failed.
  bool saveWindow();

  // Before a snapshot:
  // Places the items of `order` (a key and its place) in the window where they are not yet.
  void placeInOrder(const std::map<std::string, int64_t>& order);

 private:
  // The tests' window on the part's state (tests/Velmorine/runtime/vel_runtime_test_peer.h).
  friend class VelRuntimeTestPeer;

  void reportBug(std::string_view where) const;

  platform::SerialQueue& queue_;
  SnapshotPublisher& snapshots_;
  const Diagnose diagnose_;
  std::shared_ptr<store::ConversationHistory> history_ VEL_GUARDED_BY(queue_);
  HistoryWindow window_ VEL_GUARDED_BY(queue_);
  bool unavailable_ VEL_GUARDED_BY(queue_) = false;
  bool newerFile_ VEL_GUARDED_BY(queue_) = false;
  bool clearing_ VEL_GUARDED_BY(queue_) = false;
  // The window's version last saved whole, with the history it went to.
  std::optional<std::pair<uint64_t, const store::ConversationHistory*>> savedWindow_
      VEL_GUARDED_BY(queue_);
};

template <typename Body>
bool HistoryDesk::runAgainst(std::string_view where, Body&& body, OnHistoryFailure then) {
  try {
    body();
    return true;
  } catch (const store::ConversationHistoryFailure&) {
  } catch (const store::StoreEncodingError&) {
  } catch (...) {
    // The one place a step's bug in the history ends: reported, then the safe path below.
    reportBug(where);
  }
  afterFailure(then);
  return false;
}

}  // namespace velmorine::runtime
