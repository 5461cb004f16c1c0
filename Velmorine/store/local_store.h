#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Velmorine/store/device_identity.h"
#include "Velmorine/store/local_store_error.h"
#include "Velmorine/store/pinned_records.h"
#include "Velmorine/store/store_document.h"
#include "Velmorine/store/trust_index.h"
#include "Velmorine/store/trust_journal.h"
#include "platform/files/unique_fd.h"

namespace velmorine::store {

// The application's one store document in a store folder, held under an exclusive lock on
// "instance.lock" for as long as the object lives, so that one store at a time, in this process
// or another, works on the folder. Used from one thread or queue at a time.
class LocalStore {
 public:
  static constexpr const char* kDocumentName = "state-v1.json";
  static constexpr const char* kLockName = "instance.lock";
  // The journal of trust changes that continues the document (trust_journal.h).
  static constexpr const char* kJournalName = "state-v1.journal";
  static constexpr std::size_t kMaximumDocumentSize = 8 * 1024 * 1024;
  // The journal is folded into the document once it outgrows the document, or this much for a
  // small document: each change then costs about twice its own line, however much is kept.
  static constexpr std::size_t kJournalFoldingSize = 64 * 1024;
  // What a pin leaves free of the document's size once the journal is folded in, so that the
  // user's own decisions (a block, a verification) always find room.
  static constexpr std::size_t kDecisionRoom = 64 * 1024;
  // A journal that cannot be read, or holds lines that cannot, or is not applied, is renamed to
  // this name followed by a number, beside the document.
  static constexpr const char* kJournalSetAsidePrefix = "state-v1.journal.unreadable-";
  static constexpr std::size_t kMaximumTrustRecords = 4096;
  static constexpr std::size_t kMaximumAuditEntries = 10000;
  static constexpr std::size_t kMaximumReceivedEntries = 10000;
  static constexpr std::size_t kMaximumPendingReceives = 128;

  // Creates the folder (0700) when missing, takes the lock and reads the document, or starts
  // from the default document when there is none, then the journal that continues it; writes
  // nothing unless the journal is damaged or continues another document. A journal that cannot
  // be read (a link, a folder, an oversized file) or holds whole lines that cannot be read is set
  // aside (setAside) and its readable lines start a journal of their own; one that continues
  // another document, or would undo the user's decisions the document holds
  // (journal_continuation.h), is set aside whole and nothing of it is applied: it never stops the
  // store from opening. One whose every change the document holds already is left to be replaced.
  // Throws LocalStoreError (corrupt, newerSchema, alreadyRunning), std::system_error and
  // StoreDecodingError; a failed open holds no lock. `maximumTrustRecords` lowers the
  // number of trust records kept, for tests that fill it.
  explicit LocalStore(const std::filesystem::path& folder,
                      std::size_t maximumTrustRecords = kMaximumTrustRecords);
  ~LocalStore() = default;  // closing the lock descriptor releases the lock

  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // The current document: the only copy that readers see; it changes only when an update has
  // been written durably, but for the trust records' last-seen times (see noteSeen).
  const StoreDocument& document() const { return document_; }
  std::size_t maximumTrustRecords() const { return maximumTrustRecords_; }
  // Names the current document: it changes with every write and no two stores of the process
  // share one, so whoever derives something from the document can tell when to derive it again.
  uint64_t revision() const { return revision_; }
  // The document file: the store folder followed by "state-v1.json".
  const std::filesystem::path& url() const { return url_; }
  int lockFD() const { return lock_.get(); }
  // The records that only a pin made, in the order in which they give way to a new device.
  const PinnedRecords& pinnedRecords() const { return pinned_; }
  // The trust records by the device each claims, and those not blocked or verified: the one
  // index of them, kept with every write.
  const TrustIndex& trustIndex() const { return index_; }
  // The contacts whose trust records were written, changed or forgotten since the document of
  // `revision`; nothing when that document is not one of this store's recent ones, so whoever
  // derives something from the records derives it again.
  std::optional<std::set<std::string>> trustChangedSince(std::uint64_t revision) const;

  // The journals this open set aside in the folder.
  const std::vector<SetAsideJournal>& setAside() const { return setAside_; }
  // Whether the folder holds a journal set aside by this open or an earlier one: only then can a
  // trust record be missing that was once written.
  bool recordsMayBeLost() const { return recordsMayBeLost_; }

  // A change receives a copy of the document and may throw; its error reaches the caller and
  // nothing is written.
  using Change = std::function<void(StoreDocument&)>;

  // Applies `change` to a copy, checks the store's limits (LocalStoreError::capacity), writes the
  // copy durably and only then makes it the current document. Throws the change's error,
  // capacity, StoreEncodingError or std::system_error; `document()` is unchanged by a failure.
  void update(const Change& change);

  // Applies a change of the trust records as update does, but writes it as a line appended to
  // the journal (fsynced), or, once the journal outgrew the document, as a whole new document
  // that folds the journal in. For what peers bring about by themselves, however often: pins
  // and remembered names. A change after which the document, with the journal folded in, would
  // leave less than kDecisionRoom free is capacity, as a whole write would be. Throws capacity,
  // StoreEncodingError or std::system_error; `document()` is unchanged by a failure.
  void journal(const TrustChange& change);

  // Marks the trust record of `contact`, if any, as seen at `date`, in memory only: the time is
  // written with the next write of the record or the document.
  void noteSeen(const std::string& contact, Date date);
  // Adds `host` to the addresses of the trust record of `contact`, if any, the oldest going
  // past TrustRecord::kAddresses. Writes a journal line only for an address not kept yet, so
  // that a session from a known address costs nothing; throws the errors of journal.
  void rememberAddress(const std::string& contact, const std::string& host);

  // Un-hides the historical peers whose trust record belongs to an announced device: its
  // identifier text (lower case) and the fingerprint text of its announced key. Writes only when
  // a hidden peer comes back; throws the errors of update.
  void unhidePeers(std::string_view deviceID, std::string_view fingerprint);
  // Remembers `name` as the display name, and `platform` when it names one, of the trust records
  // of an announced device (as for unhidePeers); a name no announcement could carry is not kept.
  // Writes a journal line only when a record changes, so that a device announcing the same again
  // costs nothing; throws the errors of journal.
  void rememberPeerName(std::string_view deviceID, std::string_view fingerprint,
                        std::string_view name, std::string_view platform);

  // Reads the identity item from `keychain` and checks it against the document, or, on the first
  // start, creates the identity, adds the item and stores the identity's public half. Throws
  // LocalStoreError (corrupt, identityMissing, identityMismatch, keychain),
  // SecureIdentityError and the errors of update. Nothing is repaired.
  DeviceIdentity loadOrCreateIdentity(IdentityKeychain& keychain);

  // Whether `updated` may follow `current`: the schema and the size limits hold, the audit is
  // only appended to and a stored identity keeps its value.
  static bool acceptsChange(const StoreDocument& current, const StoreDocument& updated);

 private:
  std::filesystem::path url_;
  platform::UniqueFd folder_;  // the folder as opened, so later moves of its path do not matter
  platform::UniqueFd lock_;
  bool fits(const StoreDocument& updated) const;
  // Writes `updated` durably as the whole document, folding the journal in, and makes it the
  // current document; capacity when its text is longer than `limit`.
  void replace(StoreDocument updated, std::size_t limit = kMaximumDocumentSize);
  // Makes `revision_` new, noting the contacts of the records that changed with it.
  void advanceRevision(std::set<std::string> contacts);
  // Reads the journal that continues the document, setting a damaged one aside.
  void openJournal();
  void setJournalAside(std::optional<std::size_t> lostChanges,
                       SetAsideJournal::Reason reason = SetAsideJournal::Reason::damaged);
  // Writes `line` at the journal's end; creates the journal first when there is none of the
  // document's generation.
  void appendToJournal(const std::string& line);

  std::size_t maximumTrustRecords_;
  StoreDocument document_;
  uint64_t revision_ = 0;
  std::size_t documentBytes_ = 0;  // the length of the document as last read or written
  Bytes documentDigest_;           // the digest of its text, which the journal names
  platform::UniqueFd journal_;     // open once written or read in this generation
  std::size_t journalBytes_ = 0;   // what the journal holds of this generation; 0 without one
  std::size_t journalHeaderBytes_ = 0;
  bool journalTail_ = false;              // bytes past journalBytes_ to cut before the next line
  std::set<std::string> seenSinceWrite_;  // records whose last-seen time is not on disk yet
  std::vector<SetAsideJournal> setAside_;
  bool recordsMayBeLost_ = false;
  PinnedRecords pinned_;
  TrustIndex index_;
  // The recent revisions, each after the one before it, with the contacts it changed.
  struct TrustRevision {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::set<std::string> contacts;
  };
  std::deque<TrustRevision> trustRevisions_;
};

// The document's text in the store folder `folder`, read without following a link and never
// beyond the store's limit; nothing when there is none. A link, another kind of file or an
// oversized one is `corrupt`.
std::optional<std::string> readStoreDocumentText(int folder);
// The same for the file `name` of the folder, with a limit of `limit` bytes.
std::optional<std::string> readStoreFileText(int folder, const char* name, std::size_t limit);

}  // namespace velmorine::store
