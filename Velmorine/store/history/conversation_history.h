#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Velmorine/store/history/conversation_history_failure.h"
#include "Velmorine/store/history/conversation_history_record.h"
#include "Velmorine/store/history/conversation_outbox.h"

struct sqlite3;

namespace velmorine::store {

namespace history {
class StatementCache;
}

// The conversation history: one SQLite connection to "conversation-history-v2.sqlite" with
// the records of every peer, per-peer epochs, metadata, the message outbox, attachment
// sources and receipts. No lock of its own: one owner calls it from one queue. Operations
// marked "own transaction" must be called outside the caller's transactions; all others
// run inside whatever transaction the caller holds.
class ConversationHistory {
 public:
  // Opens or creates the file and brings the schema up to date (history_schema.h). Throws
  // ConversationHistoryFailure, or std::filesystem::filesystem_error when the folder
  // cannot be made or the file's permissions cannot be set.
  explicit ConversationHistory(const std::filesystem::path& file);
  ~ConversationHistory();
  ConversationHistory(const ConversationHistory&) = delete;
  ConversationHistory& operator=(const ConversationHistory&) = delete;

  // Statements.
  // One parameterless statement, stepped once ("BEGIN IMMEDIATE", "COMMIT", pragmas).
  void execute(std::string_view sql);
  // The first column of the first row, bound with text arguments at 1, 2, ...
  std::optional<int64_t> queryInteger(std::string_view sql,
                                      const std::vector<std::string>& arguments);

  // Transactions.
  // Runs `work` between "BEGIN IMMEDIATE" and "COMMIT"; any failure after BEGIN rolls
  // back (its own error ignored) and rethrows the first failure. Writes that span several
  // operations go through here, so that they are all or nothing.
  template <typename Work>
  auto inImmediateTransaction(Work&& work) -> std::invoke_result_t<Work&> {
    execute("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
        work();
        execute("COMMIT");
      } else {
        auto result = work();
        execute("COMMIT");
        return result;
      }
    } catch (...) {
      // Whatever failed, a bug included, must not leave the transaction open; it goes on as is.
      rollbackQuietly();
      throw;
    }
  }

  // Value rules.
  // Lower-case standard text of a UUID that is not nil.
  static bool isCanonicalIdentifier(std::string_view text);
  // Throws invalidRecord unless kind, peer, id and payload size are acceptable.
  static void validateRecord(const ConversationHistoryRecord& record);

  // Records, pages, peers and epochs.
  int64_t upsertRecord(const ConversationHistoryRecord& record,
                       std::optional<std::span<const uint8_t>> receipt = std::nullopt);
  ConversationSequences saveRecords(const std::vector<ConversationHistoryRecord>& records,
                                    const std::unordered_map<std::string, int64_t>& epochs);
  // The newest `limit` records older than `before`, in ascending order. A stored row breaking the
  // value rules is left in place, named in the page's `skipped` and passed over, so one bad row
  // never hides the others; SQLite failures still throw.
  ConversationHistoryPage loadRecords(const std::optional<std::string>& peer,
                                      std::optional<int64_t> before, int limit, bool unsettledOnly);
  // The newest `limit` records that are not messages (the transfers), of one peer or of all, in
  // ascending order, rows breaking the rules passed over as in loadRecords.
  ConversationHistoryPage loadTransferRecords(const std::optional<std::string>& peer, int limit);
  // The peers that have records, leaving out values that break the rules.
  std::vector<std::string> peers();
  // The peers the user sent a message or a transfer to, or accepted a transfer from, as their
  // records say; a record that is not such JSON says nothing. Kept as records are written (a
  // peer stays until its conversation is cleared), so that reading it costs one row per peer
  // addressed, however much the others sent.
  std::vector<std::string> peersTheUserAddressed();
  int64_t epoch(const std::string& peer);
  // What the history keeps of one peer's records, or of every peer's together: their number, and
  // their bytes (payload and receipt, and kRecordCharge each). Kept as records are written, so
  // that asking costs one row.
  struct Kept {
    int64_t records = 0;
    int64_t bytes = 0;
    friend bool operator==(const Kept&, const Kept&) = default;
  };
  static constexpr int64_t kRecordCharge = 512;
  Kept kept(const std::optional<std::string>& peer);
  // What a record of `payloadBytes` with a receipt of `receiptBytes` adds to its peer's keep.
  static constexpr int64_t keptBytesOf(size_t payloadBytes, size_t receiptBytes) {
    return static_cast<int64_t>(payloadBytes + receiptBytes) + kRecordCharge;
  }
  // Whether a message of `peer` under `id` was received and its receipt stored.
  bool holdsReceipt(const std::string& peer, const std::string& id);
  // What the history holds that arrived from `peer` over a session: whether anything did (a
  // text's receipt, an offer it made), and the key its newest text came with. Receipts outlive a
  // cleared conversation, so they may be of texts cleared since; a text another writer left
  // without its receipt (an import) says nothing.
  struct SentByPeer {
    bool held = false;
    std::optional<std::vector<uint8_t>> newestKey;
    friend bool operator==(const SentByPeer&, const SentByPeer&) = default;
  };
  SentByPeer sentBy(const std::string& peer);
  // Deletes the peer's records, outbox rows and attachment sources; gives the new epoch.
  int64_t clearConversation(const std::string& peer,
                            const std::optional<std::vector<uint8_t>>& settings = std::nullopt);
  // Deletes all the history keeps of the peer: what a clearing deletes and its receipts, which a
  // clearing keeps. Its epoch stays as it is: no row is added for a peer that had none, so that
  // peers made up without end leave nothing behind.
  void forgetPeer(const std::string& peer);
  // The sequence of the peer's newest record; none when it has none.
  std::optional<int64_t> newestSequence(const std::string& peer);
  // The peer's records of `kind` whose payload holds at most `maxPayloadBytes`, oldest first,
  // each with its sequence; rows breaking the value rules are passed over. Large payloads are
  // never read.
  std::vector<std::pair<int64_t, ConversationHistoryRecord>> smallRecords(const std::string& kind,
                                                                          const std::string& peer,
                                                                          size_t maxPayloadBytes);
  // One record of `kind`, when it is there, keeps the value rules and its payload holds at most
  // `maxPayloadBytes`; a larger payload is never read.
  std::optional<ConversationHistoryRecord> smallRecord(const std::string& kind,
                                                       const std::string& peer,
                                                       const std::string& id,
                                                       size_t maxPayloadBytes);
  // Deletes one record with its outbox row and attachment source; nothing when it is not there.
  void deleteRecord(const std::string& kind, const std::string& peer, const std::string& id);

  // Free pages.
  // An older file (made before pages were given back) is converted at opening only while its
  // rows hold at most this much: the conversion rewrites them all, and the opening waits for it
  // (some 0.1 s on a loaded disk for this much).
  static constexpr int64_t kQuickConversionBytes = 8 << 20;
  // The metadata entry that holds when a conversion last failed for want of space (seconds since
  // the epoch, as decimal text); it is not tried again for kConversionRetrySeconds after that.
  static constexpr const char* kConversionFailedMetadata = "free-pages-conversion.failed";
  static constexpr int64_t kConversionRetrySeconds = 24 * 60 * 60;
  // The pages the file holds that no row uses.
  int64_t freePages();
  // Gives up to `maximumPages` free pages back to the file system (the file shrinks); gives how
  // many went. Outside any transaction; each call is one short write, so that a large backlog
  // is worked off in steps between other work.
  int64_t reclaimFreePages(int64_t maximumPages);

  // Message outbox, attachment sources and receipts. A message record without a receipt and not
  // queued yet (a text written before its recipient's key was known) is queued where it stands;
  // any other record under the identifier is `conflictingReceipt`.
  int64_t enqueue(const ConversationHistoryRecord& record, std::span<const uint8_t> recipientKey,
                  int64_t expectedEpoch,
                  const std::optional<std::vector<uint8_t>>& attachmentSource);  // own transaction
  // Up to `limit` rows in sequence order. A stored row breaking the value rules (a state
  // outside the enumeration, a bad identifier, an empty or oversized payload or key) is passed
  // over and left in place, and named in `skipped` when given. For `oldestOnly` such a row
  // still counts as its peer's oldest: the plain form, paged with `after`, gets past it.
  std::vector<ConversationOutboxEntry> pendingOutboxEntries(
      const ConversationOutboxQuery& query,
      std::vector<ConversationHistorySkippedRow>* skipped = nullptr);
  void transitionOutboxEntry(const ConversationOutboxEntry& entry, ConversationOutboxState newState,
                             const ConversationHistoryRecord& record,
                             double retryAfter);  // own transaction
  // Puts every row left in sending back to uncertain, due at once: an attempt in flight when the
  // program stopped ended without confirmation. Own transaction.
  void markSendingEntriesUncertain();
  std::vector<uint8_t> attachmentSource(const ConversationOutboxEntry& entry);
  StoredReceipt storeReceipt(
      const ConversationHistoryRecord& record, const std::string& receiptText,
      int64_t expectedEpoch,
      const std::optional<std::vector<uint8_t>>& senderKey);  // own transaction

  // Metadata.
  std::optional<std::vector<uint8_t>> metadataPayload(const std::string& name);
  void setMetadata(const std::string& name, std::span<const uint8_t> payload);
  // Marks ended transfers hidden; gives the hidden set afterwards. Own transaction.
  std::set<std::string> hideEndedTransfers(const std::optional<std::string>& peer,
                                           const std::optional<std::string>& transferId,
                                           const std::set<std::string>& legacyTransferIds,
                                           bool includeRecords);
  std::set<std::string> hiddenTransferNames();
  // Inserts the records that are missing, once per marker name.
  void importRecords(const std::string& marker,
                     const std::vector<ConversationHistoryRecord>& records,
                     const std::optional<std::vector<uint8_t>>& settings = std::nullopt);

 private:
  struct Closer {
    void operator()(sqlite3* database) const;
  };

  // SQLite's auto_vacuum value for free pages that wait for incremental_vacuum.
  static constexpr int64_t kIncrementalVacuum = 2;

  // Takes the schema's steps (history_schema.h) from the file's version to the current one, in
  // one transaction; refuses a file of another program or of a later version untouched.
  void bringSchemaUpToDate();
  // Converts a file that keeps its free pages for good, once, when that is quick.
  void keepFreePagesReclaimable();
  // The bytes of rows in the file, what its conversion rewrites.
  int64_t usedBytes();
  void rollbackQuietly();

  std::unique_ptr<sqlite3, Closer> database;
  // Declared after the connection, so that its statements are finalized before it closes.
  std::unique_ptr<history::StatementCache> statements;
};

}  // namespace velmorine::store
