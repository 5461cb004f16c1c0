/*
 * Receives a manifest's folders and files into a stage folder under the destination and publishes
 * them with a single rename. The constructor checks the manifest, makes the stage and its payload
 * folder, writes a journal holding the inodes of root, stage and payload, and creates every
 * folder. Each file then goes through beginFile, write calls at rising offsets and finishFile,
 * which checks its SHA-256 and records its stamp. commit re-checks folder identities and sealed
 * files, syncs bottom up and renames the payload to the final name without replacing anything;
 * cancel and recoverStaleStages remove a stage only while its inode matches the journal.
 */
#include "Velmorine/transfer/atomic_receive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_limits.h"
#include "Velmorine/transfer/content_paths.h"
#include "Velmorine/transfer/content_preparation.h"
#include "Velmorine/transfer/content_writes.h"
#include "Velmorine/transfer/manifest_check.h"
#include "Velmorine/transfer/receive_storage.h"
#include "platform/dispatch/unexpected_failure.h"
#include "platform/files/open_flags.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;
using platform::UniqueFd;

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of every allowed file system
// Below this, handing a chunk to the digest's thread costs more than hashing it here.
constexpr std::size_t kBackgroundHashBytes = 256 << 10;

// The manifest check compares names by key, as a case-insensitive volume would; ours are
// case-sensitive and take at most 255 bytes a name. A receive refuses, before it makes anything,
// what it could not lay out exactly as sent: a longer name, or an entry whose parent folder is
// in the manifest only under another spelling ("Docs", "docs/a").
void refuseWhatThisVolumeCannotHold(const std::vector<ContentEntry>& entries) {
  // Only folders named in the manifest count as parents, with exact bytes, so a parent spelled
  // differently in case is not found here.
  std::unordered_set<std::string_view> folders;
  for (const auto& entry : entries) {
    if (entry.directory) folders.insert(entry.path);
  }
  for (const auto& entry : entries) {
    // Each component of the path is checked against the byte limit, so a 256-byte name is refused
    // with pathLimit.
    for (const auto& component : validatePath(entry.path)) {
      if (component.size() > kMaxNameBytes) throw ContentFailure(Case::pathLimit);
    }
    // A top-level entry has no slash and needs no parent; "docs/a" needs the folder "docs" spelled
    // exactly so.
    const auto slash = entry.path.rfind('/');
    if (slash != std::string::npos &&
        !folders.contains(std::string_view(entry.path).substr(0, slash))) {
      throw ContentFailure(Case::invalidManifest);
    }
  }
}

struct stat statAt(int parent, const std::string& name, bool& found) {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW reports a link itself, so a link at the name never passes for the folder
  // it points to; on failure errno is left for the caller.
  found = ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  return status;
}

}  // namespace

AtomicReceive::AtomicReceive(const ContentUrl& destination, const core::Uuid& transferID,
                             std::vector<ContentEntry> entries, std::int64_t topLevelCount,
                             std::uint64_t totalBytes, ReceiveServices services)
    : destination_(destination),
      transferID_(transferID),
      entries_(std::move(entries)),
      totalBytes_(totalBytes),
      services_(std::move(services)),
      stageName_(stageNameFor(transferID)),
      finalName_(finalNameFor(transferID)),
      finalURL_(destination) {
  // The manifest checks run before anything is created, so a refused manifest leaves nothing in
  // the destination.
  validateManifest(entries_, topLevelCount, totalBytes_);
  refuseWhatThisVolumeCannotHold(entries_);
  tree_.emplace(entries_);
  if (!destination_.isFile()) throw ContentFailure(Case::access);
  finalURL_ = destination_.appending(finalName_, true);
  // The access scope is kept in a member, so it lasts as long as the receive and is taken before
  // the first open below.
  scope_ = services_.access(destination_);
  layOutStage();
}

AtomicReceive::~AtomicReceive() = default;

void AtomicReceive::pass(std::string_view point) const {
  if (services_.checkpoint) services_.checkpoint(point);
}

void AtomicReceive::layOutStage() {
  root_ = UniqueFd(::open(destination_.path().c_str(), platform::kFolderOpenFlags));
  if (!root_.valid()) throw ContentFailure(Case::access, errno);
  checkVolume(root_.get(), totalBytes_);
  bool exists = false;
  statAt(root_.get(), finalName_, exists);
  // The final name must still be free; a stat failure for any reason other than ENOENT is an
  // access failure, not a free name.
  if (exists) throw ContentFailure(Case::conflict);
  if (errno != ENOENT) throw ContentFailure(Case::access, errno);
  // mkdirat fails when a folder of the stage's name is already there, which is reported as a
  // conflict.
  if (::mkdirat(root_.get(), stageName_.c_str(), 0700) != 0) {
    throw ContentFailure(Case::conflict, errno);
  }
  pass("init.stage");
  stage_ = UniqueFd(::openat(root_.get(), stageName_.c_str(), platform::kFolderOpenFlags));
  // A stage that cannot be opened cannot be identified either, so it is left in place.
  if (!stage_.valid()) throw ContentFailure(Case::io, errno);

  // From here the stage can be identified by its descriptor, so any throw below removes it.
  try {
    if (::mkdirat(stage_.get(), kPayloadName, 0700) != 0) throw ContentFailure(Case::io, errno);
    payload_ = UniqueFd(::openat(stage_.get(), kPayloadName, platform::kFolderOpenFlags));
    if (!payload_.valid()) throw ContentFailure(Case::io, errno);
    pass("init.payload");

    // Stamps are taken through the open descriptors, so they describe the folders just made, not
    // whatever the names lead to later.
    const SourceStamp rootStamp = SourceStamp::ofDescriptor(root_.get());
    const SourceStamp stageStamp = SourceStamp::ofDescriptor(stage_.get());
    const SourceStamp payloadStamp = SourceStamp::ofDescriptor(payload_.get());
    journal_.schema = 1;
    journal_.transferID = transferID_;
    journal_.stageName = stageName_;
    journal_.finalName = finalName_;
    // Device, volume UUID and the three inodes let a later start tell these folders apart from
    // others under the same names.
    journal_.rootDevice = store::journalDevice(rootStamp.device);
    journal_.rootVolumeUUID = platform::volume_uuid_of(root_.get(), services_.volumeUuid);
    journal_.rootInode = rootStamp.inode;
    journal_.stageInode = stageStamp.inode;
    journal_.payloadInode = payloadStamp.inode;
    writeJournalFile(stage_.get(), journal_);
    pass("init.journal");

    // In walk order each parent exists before its contents, and stays open while they are made.
    FolderCursor folders(payload_.get(), *tree_);
    for (const std::size_t i : tree_->walkOrder()) {
      if (!entries_[i].directory) continue;
      const std::string name(tree_->name(i));
      if (::mkdirat(folders.open(tree_->parent(i)), name.c_str(), 0700) != 0) {
        throw ContentFailure(Case::conflict, errno);
      }
      // Folders count as completed at once, since commit needs completed_ to hold every entry,
      // folders and files alike.
      completed_.insert(entries_[i].index);
    }
    pass("init.folders");
    // Syncing the stage and then the root makes the entries of journal, payload and stage durable
    // before any file data arrives.
    fsyncOrThrow(stage_.get());
    fsyncOrThrow(root_.get());
    // Opens nothing yet: the files' folders are looked up afresh from the first file on.
    fileFolders_.emplace(payload_.get(), *tree_);
  } catch (...) {
    // Any failure, a bug too, takes the half-made stage along and goes on to the caller.
    removeStageAfterFailedInit();
    throw;
  }
}

void AtomicReceive::removeStageAfterFailedInit() noexcept {
  std::optional<SourceStamp> stamp;
  try {
    // The stage's inode can only be read while its descriptor is open, so the stamp comes before
    // the close; without a stamp nothing is removed.
    stamp = SourceStamp::ofDescriptor(stage_.get());
  } catch (const ContentFailure&) {
  }
  payload_.reset();
  stage_.reset();
  if (!stamp) return;
  try {
    removeStageTree(root_.get(), stageName_, stamp->inode, services_.checkpoint);
  } catch (const ContentFailure&) {
    // Left as it is: nothing more can be done on the way out of a failure.
  } catch (...) {
    // A noexcept cleanup on the way out of a failure.
    platform::report_unexpected_failure("AtomicReceive.removeStageAfterFailedInit");
  }
}

UniqueFd AtomicReceive::openEntryFile(FolderCursor& folders, std::size_t entry) const {
  const std::string name(tree_->name(entry));
  UniqueFd file(::openat(folders.open(tree_->parent(entry)), name.c_str(),
                         O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) throw ContentFailure(Case::changed, errno);
  return file;
}

void AtomicReceive::beginFile(std::int64_t index) {
  // Refused as invalidManifest: a second file while one is open, an index out of range, a file
  // already finished, or a folder's index.
  if (cancelled_ || committed_ || file_.valid() || index < 0 ||
      static_cast<std::size_t>(index) >= entries_.size() || completed_.contains(index) ||
      entries_[static_cast<std::size_t>(index)].directory) {
    throw ContentFailure(Case::invalidManifest);
  }
  const ContentEntry& entry = entries_[static_cast<std::size_t>(index)];
  const std::string name(tree_->name(static_cast<std::size_t>(index)));
  const int parent = fileFolders_->open(tree_->parent(static_cast<std::size_t>(index)));
  // O_CREAT with O_EXCL and O_NOFOLLOW requires a new name, so a file or link already there fails
  // as a conflict instead of being written through.
  UniqueFd file(::openat(parent, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) throw ContentFailure(Case::conflict, errno);
  file_ = std::move(file);
  current_ = entry;
  fileOffset_ = 0;
  hash_.reset();
  pass("file.begun");
}

void AtomicReceive::write(std::int64_t index, std::uint64_t offset,
                          std::span<const std::uint8_t> data) {
  // Chunks must come in order with no gap or overlap and must not run past the manifest size: a
  // 10-byte file at offset 8 accepts at most 2 bytes.
  if (cancelled_ || committed_ || !file_.valid() || !current_ || current_->index != index ||
      offset != fileOffset_ || data.empty() || data.size() > kMaxReceiveChunk ||
      current_->size - fileOffset_ < data.size()) {
    throw ContentFailure(Case::invalidManifest);
  }
  // A large chunk is hashed beside the write: the hash alone takes about as long as a plain
  // write with its fsync. Its pages go to the device at once, so the seal's fsync finds little
  // left to do (only a hint: durability still comes from that fsync, which follows a file's last
  // chunk at once anyway).
  const bool beside = data.size() >= kBackgroundHashBytes;
  {
    if (beside) hash_.start(data);
    // The guard calls finish on every way out of this block, a throw from writeAll included, so
    // the background digest is done with data before the call returns.
    struct Finish {
      BackgroundDigest& digest;
      ~Finish() { digest.finish(); }
    } finish{hash_};
    writeAll(file_.get(), data);
    // Only a chunk that is not the file's last is pushed out early; the last is left to
    // finishFile's fsync.
    if (current_->size - fileOffset_ > data.size()) {
      ::sync_file_range(file_.get(), static_cast<off_t>(fileOffset_),
                        static_cast<off_t>(data.size()), SYNC_FILE_RANGE_WRITE);
    }
  }
  // Small chunks are hashed here, after their write, in the same order as the writes.
  if (!beside) hash_.update(data);
  fileOffset_ += data.size();
  receivedBytes_ += data.size();
  pass("file.chunk");
}

void AtomicReceive::finishFile(std::int64_t index) {
  if (cancelled_ || !file_.valid() || !current_ || current_->index != index ||
      fileOffset_ != current_->size) {
    throw ContentFailure(Case::corrupt);
  }
  if (current_->sha256 != hash_.hexOfCopy()) throw ContentFailure(Case::corrupt);
  fsyncOrThrow(file_.get());
  // The write descriptor is closed and the file reopened by name, so the stamp recorded is that of
  // whatever the name leads to now, checked for kind and size.
  file_.reset();

  const UniqueFd sealedFile =
      openEntryFile(*fileFolders_, static_cast<std::size_t>(current_->index));
  const SourceStamp stamp = SourceStamp::ofDescriptor(sealedFile.get());
  if (!stamp.isRegularFile() || stamp.size < 0 ||
      static_cast<std::uint64_t>(stamp.size) != current_->size) {
    throw ContentFailure(Case::changed);
  }
  sealed_[index] = stamp;
  current_.reset();
  completed_.insert(index);
  pass("file.sealed");
}

void AtomicReceive::verify() const {
  // Root, stage and payload must each still be a folder with the journal's device and inode; the
  // root is checked by path with lstat, so a link or another folder in its place fails.
  const std::uint64_t device = store::linuxDevice(journal_.rootDevice);
  struct stat status {};
  if (::lstat(destination_.path().c_str(), &status) != 0 ||
      !isFolderWithIdentity(status, device, journal_.rootInode)) {
    throw ContentFailure(Case::changed);
  }
  bool found = false;
  status = statAt(root_.get(), stageName_, found);
  if (!found || !isFolderWithIdentity(status, device, journal_.stageInode)) {
    throw ContentFailure(Case::changed);
  }
  status = statAt(stage_.get(), kPayloadName, found);
  if (!found || !isFolderWithIdentity(status, device, journal_.payloadInode)) {
    throw ContentFailure(Case::changed);
  }
}

SourceStamp AtomicReceive::rehashFile(int fd, const SourceStamp& sealed,
                                      const ContentEntry& entry) {
  if (!entry.sha256) throw ContentFailure(Case::invalidManifest);
  const auto check = [&](const SourceStamp& stamp) {
    if (!stamp.isRegularFile() || stamp.device != sealed.device || stamp.inode != sealed.inode ||
        stamp.size < 0 || static_cast<std::uint64_t>(stamp.size) != entry.size) {
      throw ContentFailure(Case::changed);
    }
  };
  std::vector<std::uint8_t> buffer(kReadChunkBytes);
  // Up to three passes: a pass counts only when nothing in the stamp moved between before and
  // after, so a file that keeps changing ends as changed.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const SourceStamp before = SourceStamp::ofDescriptor(fd);
    check(before);
    ContentDigest digest;
    for (std::uint64_t offset = 0; offset < entry.size;) {
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(entry.size - offset, static_cast<std::uint64_t>(buffer.size())));
      std::size_t got = 0;
      try {
        // A read error here means the file is no longer as sealed, so it reports changed rather
        // than an I/O failure.
        got = readChunk(fd, offset, std::span(buffer).first(want));
      } catch (const ContentFailure&) {
        throw ContentFailure(Case::changed);
      }
      // A zero-byte read before the manifest size is reached means the file has shrunk.
      if (got == 0) throw ContentFailure(Case::changed);
      digest.update(std::span(buffer).first(got));
      offset += got;
    }
    const SourceStamp after = SourceStamp::ofDescriptor(fd);
    check(after);
    if (digest.hexOfCopy() != *entry.sha256) throw ContentFailure(Case::changed);
    // The change time is compared besides the modification time, since a program can set the
    // latter back but not the former.
    if (after.size == before.size && after.mode == before.mode &&
        after.modifiedSeconds == before.modifiedSeconds &&
        after.modifiedNanos == before.modifiedNanos &&
        after.changedSeconds == before.changedSeconds &&
        after.changedNanos == before.changedNanos) {
      return after;
    }
  }
  throw ContentFailure(Case::changed);
}

void AtomicReceive::revalidateSealedFiles() {
  // A walk of its own: every folder is looked up afresh from the payload.
  FolderCursor folders(payload_.get(), *tree_);
  for (const std::size_t i : tree_->walkOrder()) {
    const ContentEntry& entry = entries_[i];
    if (entry.directory) continue;
    const UniqueFd file = openEntryFile(folders, i);
    const auto sealed = sealed_.find(entry.index);
    // Every file in the tree must have been sealed; a file without a stamp fails as changed.
    if (sealed == sealed_.end()) throw ContentFailure(Case::changed);
    const SourceStamp stamp = SourceStamp::ofDescriptor(file.get());
    if (!stamp.isRegularFile() || stamp.device != sealed->second.device ||
        stamp.inode != sealed->second.inode || stamp.size < 0 ||
        static_cast<std::uint64_t>(stamp.size) != entry.size) {
      throw ContentFailure(Case::changed);
    }
    // Only a stamp that differs from the sealed one costs a full rehash; when the content still
    // matches, the new stamp becomes the reference for the next check.
    if (stamp != sealed->second) sealed->second = rehashFile(file.get(), sealed->second, entry);
  }
}

ContentUrl AtomicReceive::commit() {
  // Every entry must be done, no file open, and the bytes received must equal the manifest's
  // total.
  if (cancelled_ || committed_ || file_.valid() || completed_.size() != entries_.size() ||
      receivedBytes_ != totalBytes_) {
    throw ContentFailure(Case::incomplete);
  }
  verify();
  // Both checks run before anything is synced or renamed, so a changed stage fails without being
  // published.
  revalidateSealedFiles();
  pass("commit.verified");

  // Backwards through the walk order, each folder comes after everything it holds: a folder's
  // entry reaches the disk before its parent's.
  FolderCursor folders(payload_.get(), *tree_);
  const auto& order = tree_->walkOrder();
  for (auto i = order.rbegin(); i != order.rend(); ++i) {
    if (entries_[*i].directory) fsyncOrThrow(folders.open(static_cast<std::int64_t>(*i)));
  }
  fsyncOrThrow(payload_.get());
  fsyncOrThrow(stage_.get());
  pass("commit.synced");

  // RENAME_NOREPLACE fails with EEXIST instead of replacing a folder that appeared under the final
  // name after layOutStage checked it; that case is a conflict.
  if (::renameat2(stage_.get(), kPayloadName, root_.get(), finalName_.c_str(), RENAME_NOREPLACE) !=
      0) {
    throw ContentFailure(errno == EEXIST ? Case::conflict : Case::io, errno);
  }
  // The files are published from here on: committed_ makes later beginFile, write and commit calls
  // fail even when a check below throws.
  committed_ = true;
  pass("commit.renamed");

  bool found = false;
  const struct stat status = statAt(root_.get(), finalName_, found);
  // The final name must hold the payload folder itself, by inode, so the rename moved the folder
  // this receive filled.
  if (!found || !isFolderWithIdentity(status, store::linuxDevice(journal_.rootDevice),
                                      journal_.payloadInode)) {
    throw ContentFailure(Case::changed);
  }
  // The files are checked again at their published place through payload_, which follows the
  // folder to its new name.
  revalidateSealedFiles();
  // Syncing the root makes the rename durable before the URL is returned.
  fsyncOrThrow(root_.get());
  pass("commit.done");
  return finalURL_;
}

void AtomicReceive::cancel() noexcept {
  if (cancelled_) return;
  cancelled_ = true;
  file_.reset();
  current_.reset();
  // With no root opened, nothing was made that could be removed.
  if (!root_.valid()) return;
  bool found = false;
  const struct stat status = statAt(root_.get(), stageName_, found);
  // Anything under the stage name other than the journal's stage folder is left alone.
  if (!found ||
      !isFolderWithIdentity(status, store::linuxDevice(journal_.rootDevice), journal_.stageInode)) {
    return;
  }
  pass("cancel.removing");
  try {
    removeStageTree(root_.get(), stageName_, journal_.stageInode, services_.checkpoint);
    fsyncOrThrow(root_.get());
  } catch (const ContentFailure&) {
    // What stays is found by the next start's recovery, by the journal.
  } catch (...) {
    // Cancelling never throws: it runs on the way out of every failure.
    platform::report_unexpected_failure("AtomicReceive.cancel");
  }
  pass("cancel.done");
}

std::optional<ContentUrl> AtomicReceive::recoverStaleStages(const ContentUrl& destination,
                                                            const store::ReceiveJournal& journal,
                                                            const ReceiveServices& services) {
  // The names must be those derived from the journal's own transfer ID, so a journal cannot send
  // removal to any other name.
  if (journal.schema != 1 || journal.stageName != stageNameFor(journal.transferID) ||
      journal.finalName != finalNameFor(journal.transferID)) {
    throw ContentFailure(Case::invalidManifest);
  }
  if (!destination.isFile()) throw ContentFailure(Case::access);
  const auto scope = services.access(destination);
  const UniqueFd root(::open(destination.path().c_str(), platform::kFolderOpenFlags));
  if (!root.valid()) throw ContentFailure(Case::access, errno);
  const SourceStamp rootStamp = SourceStamp::ofDescriptor(root.get());

  if (rootStamp.inode != journal.rootInode) throw ContentFailure(Case::changed);
  if (!journal.rootVolumeUUID) {
    // Without a volume UUID the device number is the only check of the volume.
    if (rootStamp.device != store::linuxDevice(journal.rootDevice))
      throw ContentFailure(Case::changed);
  } else if (platform::volume_uuid_of(root.get(), services.volumeUuid) != journal.rootVolumeUUID) {
    // The same volume may come back under another device number after a restart.
    throw ContentFailure(Case::changed);
  }

  bool found = false;
  struct stat status = statAt(root.get(), journal.finalName, found);
  // Whether the publishing rename happened is decided before the stage is removed, by the
  // payload's inode under the final name.
  const bool committed =
      found && isFolderWithIdentity(status, rootStamp.device, journal.payloadInode);

  status = statAt(root.get(), journal.stageName, found);
  if (!found) {
    // A stat failure other than ENOENT is reported rather than taken as an absent stage.
    if (errno != ENOENT) throw ContentFailure(Case::access, errno);
  } else {
    if (!isFolderWithIdentity(status, rootStamp.device, journal.stageInode)) {
      throw ContentFailure(Case::changed);
    }
    // The stage folder with its journal outlives a commit, so it is removed here whether or not
    // the rename happened.
    removeStageTree(root.get(), journal.stageName, journal.stageInode, services.checkpoint);
    fsyncOrThrow(root.get());
  }
  // Only a receive whose rename happened yields the published folder's URL; otherwise nothing was
  // published.
  if (!committed) return std::nullopt;
  return destination.appending(journal.finalName, true);
}

}  // namespace velmorine::transfer
