/*
 * Walks each selected item inside a coordinated read, listing folders recursively, hashing each
 * regular file and recording one manifest entry and one source stamp per node into a shared Run.
 * Entries are numbered depth-first, a folder before its children. Limits on entry count, file size
 * and batch size are checked as each node is reached, so an oversized selection fails before it is
 * fully read. prepareBatch then validates the whole manifest and hands the entries, stamps and
 * access scopes to a new PreparedBatch.
 */
#include "Velmorine/transfer/content_preparation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <unordered_set>

#include "Velmorine/transfer/content_digest.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_limits.h"
#include "Velmorine/transfer/content_paths.h"
#include "Velmorine/transfer/data_session_size.h"
#include "Velmorine/transfer/manifest_check.h"
#include "Velmorine/transfer/source_verification.h"
#include "platform/files/folder_listing.h"
#include "platform/files/open_flags.h"
#include "platform/files/unique_fd.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;
using Stage = SourceVerificationFailure::Stage;
using platform::UniqueFd;

// What one preparation run keeps for its whole duration.
struct Run {
  Run(bool allow, ContentCancellation& token, const PreparationServices& with,
      const VerificationFailed& report)
      : allowPackages(allow), cancellation(token), services(with), verificationFailed(report) {}

  bool allowPackages;
  ContentCancellation& cancellation;
  const PreparationServices& services;
  const VerificationFailed& verificationFailed;
  // One access scope per top-level URL, opened before any walk and moved into the batch; roots
  // follows the same order.
  std::vector<std::unique_ptr<ScopedContentAccess>> access;
  std::vector<SourceStamp> roots;
  std::vector<ContentEntry> entries;
  std::vector<PreparedSource> sources;
  // pathKey of every path seen so far; a second path with the same key fails as duplicatePath.
  std::unordered_set<std::string> keys;
  // Sum of file sizes only; folders add nothing.
  std::uint64_t totalBytes = 0;
  // One read buffer of kReadChunkBytes, reused by every hashFile call of the run.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReadChunkBytes);
};

// Only files and folders are ever opened: a device could act on being opened, and a socket or
// FIFO is nothing to send. A symbolic link shows as itself here, since nothing follows it.
void refuseUnlessFileOrFolder(const struct stat& status) {
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    throw ContentFailure(Case::unsupportedNode);
  }
}

UniqueFd openNode(int parent, const char* name) {
  // ELOOP is taken as unsupportedNode, every other error as access; errno travels with the failure
  // for diagnosis.
  UniqueFd fd(::openat(parent, name, platform::kSourceReadFlags));
  if (!fd.valid()) {
    throw ContentFailure(errno == ELOOP ? Case::unsupportedNode : Case::access, errno);
  }
  return fd;
}

std::string hashFile(int fd, std::uint64_t size, const std::string& path, Run& run) {
  ContentDigest digest;
  std::uint64_t offset = 0;
  // Reads exactly the size from the first stamp, in chunks of at most kReadChunkBytes;
  // cancellation and the beforeRead hook are checked before each chunk.
  while (offset < size) {
    run.cancellation.check();
    if (run.services.beforeRead) run.services.beforeRead(path, offset);
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(size - offset, static_cast<std::uint64_t>(kReadChunkBytes)));
    const std::size_t got = readChunk(fd, offset, std::span(run.buffer).first(want));
    // End of file before the expected size means the file shrank after it was stamped; a file that
    // grew is not noticed by this loop, which stops at `size`.
    if (got == 0) {
      if (run.verificationFailed) run.verificationFailed({Stage::preparationEOF, {}});
      throw ContentFailure(Case::changed);
    }
    digest.update(std::span(run.buffer).first(got));
    offset += got;
  }
  return digest.hexOfCopy();
}

void enumerateNode(int fd, const std::string& path, const std::vector<std::string>& components,
                   std::int64_t root, const ContentUrl& url, Run& run) {
  run.cancellation.check();
  // Checked before adding, so kMaxEntries entries at most: once entries.size() equals kMaxEntries
  // the next node fails.
  if (run.entries.size() > static_cast<std::size_t>(kMaxEntries - 1)) {
    throw ContentFailure(Case::entryLimit);
  }
  validatePath(path);
  if (!run.keys.insert(pathKey(path)).second) throw ContentFailure(Case::duplicatePath);

  const SourceStamp first = SourceStamp::ofDescriptor(fd);
  if (!first.isDirectory() && !first.isRegularFile()) throw ContentFailure(Case::unsupportedNode);
  if (!run.allowPackages && run.services.isPackage && run.services.isPackage(url)) {
    throw ContentFailure(Case::packageReview);
  }
  const bool directory = first.isDirectory();
  // A negative st_size is clamped to 0.
  const std::uint64_t size =
      directory ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(first.size, 0));
  if (size > kMaxFileBytes) throw ContentFailure(Case::sizeLimit);
  // Written as a subtraction so the sum cannot overflow; totalBytes never exceeds kMaxBatchBytes
  // because every addition first passes this check.
  if (kMaxBatchBytes - run.totalBytes < size) throw ContentFailure(Case::sizeLimit);

  std::optional<std::string> digest;
  if (!directory) {
    digest = hashFile(fd, size, path, run);
    // The stamp taken after the last read is compared with the first, reporting preparationFile on
    // a mismatch.
    verifyStamp(first, SourceStamp::ofDescriptor(fd), Stage::preparationFile,
                run.verificationFailed);
    run.totalBytes += size;
  }

  // The index is the entry count before the push, so a folder is numbered before its children: a
  // root folder holding two files gives 0, then 1 and 2.
  run.entries.push_back(ContentEntry{
      .index = static_cast<std::int64_t>(run.entries.size()),
      .path = path,
      .directory = directory,
      .size = size,
      .modifiedUTC = iso8601Milliseconds(first.modifiedSeconds, first.modifiedNanos),
      .sha256 = digest,
  });
  // components is empty for the root and gains one name per level, locating each source under the
  // root at index `root`.
  run.sources.push_back(PreparedSource{root, components, first});
  if (!directory) return;

  const auto listed = platform::list_folder(fd, [&](const platform::FolderEntry& item) {
    const std::string name(item.name);
    if (!isValidUtf8(name)) throw ContentFailure(Case::invalidPath);
    struct stat status {};
    // Stats the name without following links, so a link is seen as itself and skipped before
    // anything is opened.
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      throw ContentFailure(Case::access, errno);
    }
    if (S_ISLNK(status.st_mode)) return true;  // links inside a folder are left out
    refuseUnlessFileOrFolder(status);
    const UniqueFd child = openNode(fd, name.c_str());
    std::vector<std::string> childComponents = components;
    childComponents.push_back(name);
    // Recursion depth follows folder depth; each child's descriptor closes when `child` leaves
    // scope after its subtree is done.
    enumerateNode(child.get(), path + "/" + name, childComponents, root,
                  url.appending(name, S_ISDIR(status.st_mode)), run);
    return true;
  });
  if (!listed) throw ContentFailure(Case::access, listed.error().error);
  // Taken after all children were listed, so a folder that changed during the walk is reported as
  // preparationDirectory.
  verifyStamp(first, SourceStamp::ofDescriptor(fd), Stage::preparationDirectory,
              run.verificationFailed);
}

void prepareRoot(const ContentUrl& handed, std::size_t index, Run& run) {
  run.cancellation.check();
  const ContentUrl& selected = run.access[index]->url();
  // The path the coordinator handed must match the scope's URL once both are standardized; a
  // relocated item counts as changed.
  if (handed.standardized().path() != selected.standardized().path()) {
    if (run.verificationFailed) run.verificationFailed({Stage::providerRelocation, {}});
    throw ContentFailure(Case::changed);
  }
  struct stat status {};
  // lstat, so a selected symbolic link shows as a link and is refused on the next line.
  if (::lstat(handed.path().c_str(), &status) != 0) throw ContentFailure(Case::access, errno);
  refuseUnlessFileOrFolder(status);  // a selected symbolic link included
  const UniqueFd fd = openNode(AT_FDCWD, handed.path().c_str());
  run.roots.push_back(SourceStamp::ofDescriptor(fd.get()));
  // A top-level entry's path is just the item's name, and its position in urls becomes `root` for
  // every source under it.
  enumerateNode(fd.get(), handed.lastPathComponent(), {}, static_cast<std::int64_t>(index), handed,
                run);
}

}  // namespace

// Returns fewer bytes than asked near end of file and 0 at it; only EINTR is retried.
std::size_t readChunk(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  while (true) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw ContentFailure(Case::access, errno);
  }
}

std::string iso8601Milliseconds(std::int64_t seconds, std::int64_t nanos) {
  // Normalise so that the fraction is in [0, 1 s), whatever sign the parts have.
  seconds += nanos / 1'000'000'000;
  nanos %= 1'000'000'000;
  // Example: seconds 10, nanos -1 gives -1 after the remainder, then nanos 999999999 and seconds
  // 9, printed as 00:00:09.999Z on the epoch day.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[64];
  // Milliseconds are truncated, not rounded: 999999999 ns prints as .999.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(nanos / 1'000'000));
  return text;
}

std::shared_ptr<PreparedBatch> prepareBatch(const std::vector<ContentUrl>& urls, bool allowPackages,
                                            ContentCancellation& cancellation,
                                            const PreparationServices& services,
                                            VerificationFailed verificationFailed) {
  // No items and more than kMaxTopLevelItems items both fail as topLevelLimit.
  if (urls.empty() || urls.size() > static_cast<std::size_t>(kMaxTopLevelItems)) {
    throw ContentFailure(Case::topLevelLimit);
  }
  Run run(allowPackages, cancellation, services, verificationFailed);
  run.access.reserve(urls.size());
  for (const auto& url : urls) run.access.push_back(services.access(url));

  for (std::size_t i = 0; i < urls.size(); ++i) {
    cancellation.check();
    const ContentUrl url = run.access[i]->url();
    if (!url.isFile()) throw ContentFailure(Case::access);
    const auto coordinator = services.coordinator();
    // Registered only for this one coordinated read and cleared right after; a ContentFailure from
    // clearing is swallowed so it cannot replace the read's outcome.
    cancellation.registerCoordinator(coordinator);

    bool ran = false;
    std::exception_ptr outcome;
    const bool coordinated = coordinator->coordinateReading(url, [&](const ContentUrl& handed) {
      ran = true;
      try {
        prepareRoot(handed, i, run);
      } catch (...) {
        // Carried past the coordinator, which nothing may be thrown through, and thrown again
        // as it is below.
        outcome = std::current_exception();
      }
    });
    const auto clearCoordinator = [&] {
      try {
        cancellation.registerCoordinator(nullptr);
      } catch (const ContentFailure&) {
      }
    };
    clearCoordinator();
    // The order decides which failure wins: a refused coordination first, then a failure from
    // inside the read as it was thrown, and a read whose body never ran counts as cancelled.
    if (!coordinated) throw ContentFailure(Case::cloudUnavailable);
    if (outcome) std::rethrow_exception(outcome);
    if (!ran) throw ContentFailure(Case::cancelled);
  }

  // The complete manifest is checked as a whole, then against the size a data session can carry.
  validateManifest(run.entries, static_cast<std::int64_t>(urls.size()), run.totalBytes);
  checkDataSessionSize(run.entries);
  // A fresh random ID names the batch; the top-level count is the number of access scopes, which
  // equals urls.size().
  return std::make_shared<PreparedBatch>(
      core::Uuid::random(), std::move(run.entries), run.totalBytes,
      static_cast<std::int64_t>(run.access.size()), std::move(run.access), std::move(run.roots),
      std::move(run.sources), std::move(verificationFailed));
}

}  // namespace velmorine::transfer
