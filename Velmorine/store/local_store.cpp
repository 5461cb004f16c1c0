#include "Velmorine/store/local_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "Velmorine/store/journal_continuation.h"
#include "platform/files/durable_file.h"

namespace velmorine::store {

namespace {

using platform::throw_errno;
using platform::UniqueFd;

// What folding the journal in adds beyond the text of its lines: the generation's key and number.
// Each line's text is at least what its change adds to the document (a record or an audit entry
// is written the same way in both, a last-seen time under a longer contact key).
constexpr std::size_t kFoldingMargin = 64;

// The contacts whose records `after` adds, removes or changes against `before`.
std::set<std::string> changedContacts(const std::map<std::string, TrustRecord>& before,
                                      const std::map<std::string, TrustRecord>& after) {
  std::set<std::string> changed;
  auto old = before.begin();
  auto now = after.begin();
  while (old != before.end() || now != after.end()) {
    if (now == after.end() || (old != before.end() && old->first < now->first)) {
      changed.insert(changed.end(), (old++)->first);
    } else if (old == before.end() || now->first < old->first) {
      changed.insert(changed.end(), (now++)->first);
    } else {
      if (!(old->second == now->second)) changed.insert(changed.end(), old->first);
      ++old;
      ++now;
    }
  }
  return changed;
}

void syncFolder(int folder) {
  while (::fsync(folder) != 0) {
    if (errno != EINTR) throw_errno("fsync");
  }
}

}  // namespace

std::optional<std::string> readStoreDocumentText(int folder) {
  return readStoreFileText(folder, LocalStore::kDocumentName, LocalStore::kMaximumDocumentSize);
}

std::optional<std::string> readStoreFileText(int folder, const char* name, std::size_t limit) {
  struct stat status {};
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw_errno("fstatat");
  }
  // A symbolic link is refused even when its target is missing: what it points at is not ours
  // to replace.
  if (!S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::uint64_t>(status.st_size) > limit) {
    throw LocalStoreError::corrupt();
  }
  UniqueFd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ELOOP) throw LocalStoreError::corrupt();  // replaced by a link meanwhile
    throw_errno("openat");
  }
  if (::fstat(file.get(), &status) != 0) throw_errno("fstat");
  if (!S_ISREG(status.st_mode)) throw LocalStoreError::corrupt();
  // One byte more than the limit shows a file that grew past it since it was measured.
  std::string text(limit + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_errno("read");
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > limit) throw LocalStoreError::corrupt();
  text.resize(filled);
  return text;
}

namespace {

// Revisions count across every store of the process, so that none repeats.
std::uint64_t nextRevision() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

LocalStore::LocalStore(const std::filesystem::path& folder, std::size_t maximumTrustRecords)
    : maximumTrustRecords_(std::min(maximumTrustRecords, kMaximumTrustRecords)) {
  platform::create_private_folders(folder);
  folder_ = platform::open_folder(folder);
  if (!folder_.valid()) {
    // The folder itself is a symbolic link, or something other than a folder.
    if (errno == ELOOP || errno == ENOTDIR) throw LocalStoreError::corrupt();
    throw_errno("open");
  }
  url_ = folder / kDocumentName;
  lock_ =
      UniqueFd(::openat(folder_.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock_.valid()) throw_errno("openat");
  // Each open makes its own open file description, so a second store on the folder is refused
  // also inside this process.
  if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    lock_.reset();
    throw LocalStoreError::alreadyRunning();
  }
  // A throw from here on destroys the members, which closes the lock descriptor.
  const auto text = readStoreDocumentText(folder_.get());
  if (text) {
    document_ = readStoreDocument(*text);
    documentBytes_ = text->size();
  }
  documentDigest_ = documentDigest(text.value_or(std::string()));
  openJournal();
  // The first journal set aside takes the number 1 (setJournalAside), and it stays beside the
  // document: its presence tells of a journal set aside at any earlier open.
  struct stat aside {};
  recordsMayBeLost_ = !setAside_.empty() ||
                      ::fstatat(folder_.get(), (std::string(kJournalSetAsidePrefix) + "1").c_str(),
                                &aside, AT_SYMLINK_NOFOLLOW) == 0;
  pinned_ = PinnedRecords(document_);
  index_ = TrustIndex(document_.trust);
  revision_ = nextRevision();
}

void LocalStore::advanceRevision(std::set<std::string> contacts) {
  // Enough for the writes between two snapshots; an index further behind derives itself again.
  constexpr std::size_t kRecentRevisions = 64;
  const std::uint64_t from = revision_;
  revision_ = nextRevision();
  trustRevisions_.push_back({from, revision_, std::move(contacts)});
  if (trustRevisions_.size() > kRecentRevisions) trustRevisions_.pop_front();
}

std::optional<std::set<std::string>> LocalStore::trustChangedSince(std::uint64_t revision) const {
  if (revision == revision_) return std::set<std::string>{};
  auto since = std::ranges::find(trustRevisions_, revision, &TrustRevision::from);
  if (since == trustRevisions_.end()) return std::nullopt;
  std::set<std::string> contacts;
  for (; since != trustRevisions_.end(); ++since) {
    contacts.insert(since->contacts.begin(), since->contacts.end());
  }
  return contacts;
}

void LocalStore::openJournal() {
  // The journal never grows much past the document before it is folded in.
  std::optional<std::string> text;
  bool unreadable = false;
  try {
    text =
        readStoreFileText(folder_.get(), kJournalName, kMaximumDocumentSize + kJournalFoldingSize);
  } catch (const LocalStoreError&) {  // a link, a folder or an oversized file
    unreadable = true;
  } catch (const std::system_error&) {  // a file that cannot be read at all
    unreadable = true;
  }
  if (!text && !unreadable) return;
  const auto journal = text ? readTrustJournal(*text) : std::nullopt;
  if (!journal) {
    // A text without a whole line was torn as the journal was made: nothing in it was written.
    if (unreadable || text->find('\n') != std::string::npos) setJournalAside(std::nullopt);
    return;
  }
  const auto continuation = continuationOf(*journal, document_, documentDigest_);
  if (continuation == JournalContinuation::heldAlready) return;  // left for the next append
  if (continuation != JournalContinuation::continues) {
    // None of it is applied: every change it holds is lost to the document. One without any
    // holds nothing to keep, and is replaced as a folded one is.
    const std::size_t changes = journal->changes.size() + journal->damagedLines;
    if (changes > 0) {
      setJournalAside(changes, continuation == JournalContinuation::contradictsDecisions
                                   ? SetAsideJournal::Reason::contradictsDecisions
                                   : SetAsideJournal::Reason::otherDocument);
    }
    return;
  }
  std::size_t lost = journal->damagedLines;
  std::string kept;
  std::size_t folded = documentBytes_ + kFoldingMargin;
  for (std::size_t i = 0; i < journal->changes.size(); ++i) {
    const auto& change = journal->changes[i];
    const auto sizes = sizesAfter(document_, change);
    // What the store would never have written, or what leaves no room for the user's
    // decisions, is kept aside with the damage.
    folded += journal->lines[i].size();
    if (sizes.records > kMaximumTrustRecords || sizes.audit > kMaximumAuditEntries ||
        folded > kMaximumDocumentSize - kDecisionRoom) {
      folded -= journal->lines[i].size();
      ++lost;
      continue;
    }
    applyTrustChange(document_, change);
    kept += journal->lines[i];
  }
  if (lost == 0) {
    journalHeaderBytes_ = text->find('\n') + 1;
    journalBytes_ = journal->wholeLength;
    journalTail_ = journalBytes_ < text->size();
    return;
  }
  // The damaged journal stays whole beside the document; what could be read goes on in a new one.
  setJournalAside(lost);
  if (!kept.empty()) appendToJournal(kept);
}

void LocalStore::setJournalAside(std::optional<std::size_t> lostChanges,
                                 SetAsideJournal::Reason reason) {
  for (std::size_t number = 1;; ++number) {
    const std::string name = kJournalSetAsidePrefix + std::to_string(number);
    if (::renameat2(folder_.get(), kJournalName, folder_.get(), name.c_str(), RENAME_NOREPLACE) ==
        0) {
      syncFolder(folder_.get());
      setAside_.push_back({name, lostChanges, reason});
      return;
    }
    if (errno != EEXIST) throw_errno("renameat2");
  }
}

bool LocalStore::fits(const StoreDocument& updated) const {
  return updated.trust.size() <= maximumTrustRecords_ ||
         updated.trust.size() <= document_.trust.size();
}

bool LocalStore::acceptsChange(const StoreDocument& current, const StoreDocument& updated) {
  if (updated.schema != 1) return false;
  if (updated.trust.size() > kMaximumTrustRecords) return false;
  if (updated.audit.size() > kMaximumAuditEntries) return false;
  if (updated.pendingReceives && updated.pendingReceives->size() > kMaximumPendingReceives) {
    return false;
  }
  if (updated.received.size() > kMaximumReceivedEntries) return false;
  if (!auditIsAppendOnly(current.audit, updated.audit)) return false;
  if (current.identity && updated.identity != current.identity) return false;
  return true;
}

void LocalStore::update(const Change& change) {
  StoreDocument updated = document_;
  change(updated);
  if (!acceptsChange(document_, updated) || !fits(updated)) throw LocalStoreError::capacity();
  replace(std::move(updated));
}

void LocalStore::replace(StoreDocument updated, std::size_t limit) {
  // The journal, which continues the current document, is folded in; the new document names the
  // current one, so that the journal is known for what it is if it outlives this write.
  const bool folding = journalBytes_ > 0;
  updated.journalGeneration = document_.journalGeneration;
  updated.foldedJournal = document_.foldedJournal;
  if (folding) {
    updated.journalGeneration = document_.journalGeneration.value_or(0) + 1;
    updated.foldedJournal = documentDigest_;
  }
  const std::string text = encodeStoreDocument(updated);
  if (text.size() > limit) throw LocalStoreError::capacity();
  platform::replace_file_durably(folder_.get(), kDocumentName, std::as_bytes(std::span(text)));
  documentDigest_ = documentDigest(text);
  auto changed = changedContacts(document_.trust, updated.trust);
  document_ = std::move(updated);
  documentBytes_ = text.size();
  seenSinceWrite_.clear();
  pinned_ = PinnedRecords(document_);
  index_.changed(document_.trust, changed);
  advanceRevision(std::move(changed));
  if (folding) {
    // Left behind by a crash here, the old journal names the document this one folded in, and is
    // replaced by the next append.
    journal_.reset();
    journalBytes_ = 0;
    journalHeaderBytes_ = 0;
    journalTail_ = false;
    ::unlinkat(folder_.get(), kJournalName, 0);
  }
}

void LocalStore::journal(const TrustChange& change) {
  const auto sizes = sizesAfter(document_, change, &pinned_);
  if ((sizes.records > maximumTrustRecords_ && sizes.records > document_.trust.size()) ||
      sizes.audit > kMaximumAuditEntries) {
    throw LocalStoreError::capacity();
  }
  TrustChange written = change;
  for (const auto& contact : seenSinceWrite_) {
    const auto record = document_.trust.find(contact);
    if (record != document_.trust.end() && record->second.lastSeen) {
      written.seen.try_emplace(contact, *record->second.lastSeen);
    }
  }
  const std::string line = encodeTrustChangeLine(written);
  const std::size_t lines = journalBytes_ - journalHeaderBytes_;
  const bool outgrown = journalBytes_ + line.size() > std::max(documentBytes_, kJournalFoldingSize);
  const bool nearLimit =
      documentBytes_ + lines + line.size() + kFoldingMargin > kMaximumDocumentSize - kDecisionRoom;
  if (outgrown || nearLimit) {
    // Checked above: the change takes along audit entries of forgotten records, which update
    // would refuse. Near the limit the document's own length decides, not the lines' bound.
    StoreDocument updated = document_;
    applyTrustChange(updated, written);
    replace(std::move(updated), kMaximumDocumentSize - kDecisionRoom);
    return;
  }
  appendToJournal(line);
  const auto unpinned = applyTrustChange(document_, written);
  pinned_.changed(document_, written, unpinned);
  seenSinceWrite_.clear();
  std::set<std::string> changed(written.forgotten.begin(), written.forgotten.end());
  for (const auto& [contact, record] : written.records) changed.insert(contact);
  index_.changed(document_.trust, changed);
  advanceRevision(std::move(changed));
}

void LocalStore::appendToJournal(const std::string& line) {
  std::string bytes = line;
  std::size_t headerBytes = journalHeaderBytes_;
  if (journalBytes_ == 0) {
    // None of this generation yet: a new journal, whose name the folder must keep.
    journal_ = UniqueFd(::openat(folder_.get(), kJournalName,
                                 O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!journal_.valid()) throw_errno("openat");
    const std::string header =
        journalHeaderLine(document_.journalGeneration.value_or(0), documentDigest_);
    headerBytes = header.size();
    bytes = header + line;
  } else if (!journal_.valid()) {
    journal_ = UniqueFd(::openat(folder_.get(), kJournalName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!journal_.valid()) throw_errno("openat");
  }
  // A torn line, or one whose write failed, is cut before the next is written after it.
  if (journalTail_) {
    if (::ftruncate(journal_.get(), static_cast<off_t>(journalBytes_)) != 0) {
      throw_errno("ftruncate");
    }
    journalTail_ = false;
  }
  const bool created = journalBytes_ == 0;
  journalTail_ = true;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::pwrite(journal_.get(), bytes.data() + written, bytes.size() - written,
                                   static_cast<off_t>(journalBytes_ + written));
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_errno("pwrite");
    }
    written += static_cast<std::size_t>(count);
  }
  while (::fdatasync(journal_.get()) != 0) {
    if (errno != EINTR) throw_errno("fdatasync");
  }
  if (created) syncFolder(folder_.get());
  journalTail_ = false;
  journalBytes_ += bytes.size();
  journalHeaderBytes_ = headerBytes;
}

void LocalStore::noteSeen(const std::string& contact, Date date) {
  const auto record = document_.trust.find(contact);
  if (record == document_.trust.end()) return;
  record->second.lastSeen = date;
  seenSinceWrite_.insert(contact);
  pinned_.seen(document_, contact);
}

void LocalStore::rememberAddress(const std::string& contact, const std::string& host) {
  const auto record = document_.trust.find(contact);
  if (record == document_.trust.end() || !isAddressText(host)) return;
  const auto& kept = record->second.addresses;
  if (kept && std::ranges::find(*kept, host) != kept->end()) return;
  auto changed = record->second;
  auto& addresses = changed.addresses.emplace(kept.value_or(std::vector<std::string>{}));
  addresses.push_back(host);
  if (addresses.size() > TrustRecord::kAddresses) addresses.erase(addresses.begin());
  TrustChange remembered;
  remembered.records.emplace(contact, std::move(changed));
  journal(remembered);
}

}  // namespace velmorine::store
