/*
 * Copies a prepared batch into a private staging folder named by its identifier so that it can be
 * sent later, reopens such a folder as a prepared batch, and removes it. stageBatch creates the
 * folder exclusively, writes each non-folder entry as content-<index>, makes each file, the folder
 * and the root durable, and on any failure tries to remove the folder before passing the error on.
 * reopenStagedBatch validates the manifest, then checks each file's size, digest and stamp before
 * and after hashing, failing with changed on any mismatch. removeStagedBatch deletes a folder only
 * when every name in it is a content name.
 */
#include "Velmorine/transfer/batch_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "Velmorine/transfer/content_digest.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_limits.h"
#include "Velmorine/transfer/content_preparation.h"
#include "Velmorine/transfer/content_writes.h"
#include "Velmorine/transfer/manifest_check.h"
#include "Velmorine/transfer/source_verification.h"
#include "platform/dispatch/unexpected_failure.h"
#include "platform/files/durable_file.h"
#include "platform/files/folder_listing.h"
#include "platform/files/open_flags.h"
#include "platform/files/unique_fd.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;
using platform::UniqueFd;

// Files are stored flat by entry index, for example index 7 as content-7; folders of the manifest
// get no file.
std::string contentName(std::int64_t index) { return "content-" + std::to_string(index); }

// Accepts the prefix followed by one or more digits: content-12 passes, while content- alone and
// content-7a do not.
bool isContentName(const std::string& name) {
  constexpr std::string_view prefix = "content-";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

void copyEntries(int batchFolder, PreparedBatch& batch, const ContentCancellation& cancellation,
                 const StagingServices& services) {
  for (const ContentEntry& entry : batch.entries()) {
    if (entry.directory) continue;
    cancellation.check();
    auto reader = batch.openReader(entry.index);
    // O_EXCL fails on a name that exists instead of overwriting it, O_NOFOLLOW refuses a symbolic
    // link, and 0600 keeps the copy private.
    UniqueFd file(::openat(batchFolder, contentName(entry.index).c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) throwWriteFailure(errno);
    // A large file is copied inside the kernel and its copy hashed; a small one costs less
    // through the reader.
    if (entry.size <= kReadChunkBytes || !reader->copyInto(file.get(), cancellation)) {
      while (auto chunk = reader->next(cancellation)) writeAll(file.get(), *chunk);
    }
    // Each file is flushed before the next, so a checkpoint after it marks a durable copy.
    fsyncOrThrow(file.get());
    if (services.checkpoint) services.checkpoint("staging.copied");
  }
}

}  // namespace

DurableBatchSource stageBatch(const ContentUrl& stagingRoot, PreparedBatch& batch,
                              const ContentCancellation& cancellation,
                              const StagingServices& services) {
  platform::create_private_folders(stagingRoot.path());
  if (services.excludeFromBackup) services.excludeFromBackup(stagingRoot);
  const UniqueFd root(::open(stagingRoot.path().c_str(), platform::kFolderOpenFlags));
  if (!root.valid()) throw ContentFailure(Case::access, errno);
  const std::string name = batch.id().to_string();
  // An existing folder for this identifier fails as conflict, so two stagings never share one
  // folder.
  if (::mkdirat(root.get(), name.c_str(), 0700) != 0) throw ContentFailure(Case::conflict, errno);
  // The try starts only after mkdirat succeeded, so the cleanup below removes only a folder this
  // call made.
  try {
    const UniqueFd folder(::openat(root.get(), name.c_str(), platform::kFolderOpenFlags));
    if (!folder.valid()) throw ContentFailure(Case::access, errno);
    copyEntries(folder.get(), batch, cancellation, services);
    // File data was flushed already; flushing the folder and then the root makes the entries and
    // the folder's own name durable.
    fsyncOrThrow(folder.get());
    fsyncOrThrow(root.get());
  } catch (...) {
    // Whatever the copy failed with goes on to the caller, without the folder.
    removeStagedBatchOrLeave(batch.id(), stagingRoot);
    throw;
  }
  return DurableBatchSource{batch.id(), batch.entries(), batch.totalBytes(), batch.topLevelCount()};
}

std::shared_ptr<PreparedBatch> reopenStagedBatch(const DurableBatchSource& source,
                                                 const ContentUrl& stagingRoot,
                                                 const ContentCancellation& cancellation,
                                                 const StagingServices& services,
                                                 VerificationFailed verificationFailed) {
  // The stored manifest is validated before its sizes and counts drive any loop below.
  validateManifest(source.entries, source.topLevelCount, source.totalBytes);
  const UniqueFd root(::open(stagingRoot.path().c_str(), platform::kFolderOpenFlags));
  if (!root.valid()) throw ContentFailure(Case::access, errno);
  const std::string name = source.id.to_string();
  const UniqueFd folder(::openat(root.get(), name.c_str(), platform::kFolderOpenFlags));
  if (!folder.valid()) throw ContentFailure(Case::access, errno);
  // This one stamp stands for every folder entry and is the batch's only root stamp.
  const SourceStamp folderStamp = SourceStamp::ofDescriptor(folder.get());

  std::vector<PreparedSource> sources;
  sources.reserve(source.entries.size());
  std::vector<std::uint8_t> buffer(kReadChunkBytes);
  for (const ContentEntry& entry : source.entries) {
    cancellation.check();
    if (entry.directory) {
      sources.push_back(PreparedSource{0, {}, folderStamp});
      continue;
    }
    const std::string fileName = contentName(entry.index);
    const UniqueFd file(
        ::openat(folder.get(), fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) throw ContentFailure(Case::changed, errno);
    const SourceStamp first = SourceStamp::ofDescriptor(file.get());
    if (!first.isRegularFile() || first.size < 0 ||
        static_cast<std::uint64_t>(first.size) != entry.size) {
      throw ContentFailure(Case::changed);
    }
    ContentDigest digest;
    // Reads go at explicit offsets, each at most one buffer; a read of zero bytes before the size
    // is reached means the file shrank.
    for (std::uint64_t offset = 0; offset < entry.size;) {
      cancellation.check();
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(entry.size - offset, static_cast<std::uint64_t>(buffer.size())));
      const std::size_t got = readChunk(file.get(), offset, std::span(buffer).first(want));
      if (got == 0) throw ContentFailure(Case::changed);
      digest.update(std::span(buffer).first(got));
      offset += got;
    }
    if (entry.sha256 != digest.hexOfCopy()) throw ContentFailure(Case::changed);
    // Comparing the stamp taken after hashing with the one taken before rejects a file that
    // changed while it was read.
    if (SourceStamp::ofDescriptor(file.get()) != first) throw ContentFailure(Case::changed);
    sources.push_back(PreparedSource{0, {fileName}, first});
  }

  std::vector<std::unique_ptr<ScopedContentAccess>> access;
  // The batch holds an access scope on the staged folder itself, not on the staging root.
  access.push_back(services.access(stagingRoot.appending(name, true)));
  if (!verificationFailed) verificationFailed = logVerificationFailure;
  return std::make_shared<PreparedBatch>(
      source.id, source.entries, source.totalBytes, source.topLevelCount, std::move(access),
      std::vector<SourceStamp>{folderStamp}, std::move(sources), std::move(verificationFailed));
}

void removeStagedBatch(const core::Uuid& id, const ContentUrl& stagingRoot) {
  const UniqueFd root(::open(stagingRoot.path().c_str(), platform::kFolderOpenFlags));
  // A missing root or folder counts as already removed, so removing twice is not an error.
  if (!root.valid()) {
    if (errno == ENOENT) return;
    throw ContentFailure(Case::access, errno);
  }
  const std::string name = id.to_string();
  const UniqueFd folder(::openat(root.get(), name.c_str(), platform::kFolderOpenFlags));
  if (!folder.valid()) {
    if (errno == ENOENT) return;
    throw ContentFailure(Case::access, errno);
  }

  // Every name is checked before the first unlink, so a folder holding anything foreign is left
  // whole.
  std::vector<std::string> names;
  // The first foreign name aborts the listing, before any unlink, so nothing is deleted.
  const auto listed = platform::list_folder(folder.get(), [&](const platform::FolderEntry& item) {
    std::string child(item.name);
    if (!isContentName(child)) throw ContentFailure(Case::io);
    names.push_back(std::move(child));
    return true;
  });
  if (!listed) throw ContentFailure(Case::io, listed.error().error);
  for (const auto& child : names) {
    if (::unlinkat(folder.get(), child.c_str(), 0) != 0) throw ContentFailure(Case::io, errno);
  }
  // AT_REMOVEDIR succeeds only on an empty folder, so anything created after the listing makes
  // this fail with io.
  if (::unlinkat(root.get(), name.c_str(), AT_REMOVEDIR) != 0) {
    throw ContentFailure(Case::io, errno);
  }
  // Flushing the root makes the removal of the folder's name durable.
  fsyncOrThrow(root.get());
}

// Returns false when the folder could not be removed and is left as it is; content failures stay
// silent, and anything else is reported.
bool removeStagedBatchOrLeave(const core::Uuid& id, const ContentUrl& stagingRoot) noexcept {
  try {
    removeStagedBatch(id, stagingRoot);
    return true;
  } catch (const ContentFailure&) {
  } catch (...) {
    // Called where nothing may be thrown.
    platform::report_unexpected_failure("removeStagedBatchOrLeave");
  }
  return false;
}

}  // namespace velmorine::transfer
