/*
 * Reopens the sources of a prepared outgoing batch and checks, before and during reading, that
 * each is still the file stamped when the batch was prepared. verifyStamp compares two stamps and,
 * on a mismatch, reports the differing fields through a callback before throwing a changed
 * failure; failVerification reports through the batch. openReader walks from a source's root down
 * its relative path, checking kinds before opening, and hands the final descriptor to a
 * PreparedReader that shares ownership of the batch. PreparedReader::next rechecks the stamp for
 * each chunk, hashes what it reads and compares the digest at the end.
 */
#include "Velmorine/transfer/source_verification.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_limits.h"
#include "Velmorine/transfer/content_preparation.h"
#include "platform/files/open_flags.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;
using Stage = SourceVerificationFailure::Stage;
using platform::UniqueFd;

// Reports the stage and fields to the batch's callback, then throws, so callers treat it as the
// end of their path.
[[noreturn]] void failVerification(const PreparedBatch& batch, Stage stage,
                                   std::vector<std::string> fields = {}) {
  batch.verificationFailed({stage, std::move(fields)});
  throw ContentFailure(Case::changed);
}

}  // namespace

void verifyStamp(const SourceStamp& expected, const SourceStamp& actual, Stage stage,
                 const VerificationFailed& verificationFailed) {
  if (expected == actual) return;
  // The callback is optional; the changed failure is thrown whether or not anyone was told.
  if (verificationFailed) verificationFailed({stage, differingFields(expected, actual)});
  throw ContentFailure(Case::changed);
}

// Fields are joined by commas; with no fields, nothing follows "fields=".
std::string verificationFailureLine(const SourceVerificationFailure& failure) {
  std::string fields;
  for (const auto& field : failure.fields) {
    if (!fields.empty()) fields.push_back(',');
    fields += field;
  }
  return "Velmorine: source verification failed (" + std::string(rawValue(failure.stage)) +
         "; fields=" + fields + ")";
}

void logVerificationFailure(const SourceVerificationFailure& failure) {
  ::syslog(LOG_WARNING, "%s", verificationFailureLine(failure).c_str());
}

std::unique_ptr<PreparedReader> PreparedBatch::openReader(std::int64_t index) {
  // A negative index, one past the entries, or a directory entry has nothing to read and counts as
  // a bad manifest.
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size() ||
      entries_[static_cast<std::size_t>(index)].directory) {
    throw ContentFailure(Case::invalidManifest);
  }
  const auto position = static_cast<std::size_t>(index);
  const PreparedSource& source = sources_.at(position);
  const auto root = static_cast<std::size_t>(source.root);
  const ContentUrl& rootUrl = access(root).url();
  const SourceStamp& rootStamp = roots_.at(root);

  // Nothing but a regular file is opened as the file, and nothing but a folder as a folder above
  // it, so a FIFO or device put in a source's place is never opened.
  struct stat status {};
  if (::lstat(rootUrl.path().c_str(), &status) != 0) throw ContentFailure(Case::access, errno);
  // An empty relative path means the root itself is the file; otherwise the root is a folder the
  // walk descends from.
  const bool rootIsFile = source.relative.empty();
  if (rootIsFile ? !S_ISREG(status.st_mode) : !S_ISDIR(status.st_mode)) {
    failVerification(*this, Stage::reopenRoot, differingFields(rootStamp, SourceStamp::of(status)));
  }
  UniqueFd current(::open(rootUrl.path().c_str(), platform::kSourceReadFlags));
  if (!current.valid()) throw ContentFailure(Case::access, errno);
  // The stamp is checked again on the opened descriptor, as the path could change between lstat
  // and open.
  verifyStamp(rootStamp, SourceStamp::ofDescriptor(current.get()), Stage::reopenRoot,
              verificationFailed_);

  for (std::size_t i = 0; i < source.relative.size(); ++i) {
    const char* name = source.relative[i].c_str();
    const bool last = i + 1 == source.relative.size();
    if (last) {
      // Only the last name is checked with fstatat before opening; names above it are opened with
      // O_DIRECTORY, which fails on anything but a folder.
      if (::fstatat(current.get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        failVerification(*this, Stage::reopenDescendant);
      }
      if (!S_ISREG(status.st_mode)) {
        failVerification(*this, Stage::reopenFile,
                         differingFields(source.stamp, SourceStamp::of(status)));
      }
    }
    UniqueFd next(
        ::openat(current.get(), name,
                 last ? platform::kSourceReadFlags : platform::kSourceReadFlags | O_DIRECTORY));
    if (!next.valid()) failVerification(*this, Stage::reopenDescendant);
    current = std::move(next);
  }
  verifyStamp(source.stamp, SourceStamp::ofDescriptor(current.get()), Stage::reopenFile,
              verificationFailed_);
  return std::make_unique<PreparedReader>(std::move(current), source.stamp, entries_[position],
                                          shared_from_this());
}

std::optional<std::vector<std::uint8_t>> PreparedReader::next(
    const ContentCancellation& cancellation) {
  cancellation.check();
  const VerificationFailed report = [this](const SourceVerificationFailure& failure) {
    owner_->verificationFailed(failure);
  };
  // Rechecks the open descriptor's stamp before each chunk, so a file changed mid-read fails at
  // the next call.
  verifyStamp(stamp_, SourceStamp::ofDescriptor(fd_.get()), Stage::readMetadata, report);
  if (offset_ < entry_.size) {
    // The chunk is the smaller of what is left and kReadChunkBytes; e.g. with 10 bytes left, want
    // is 10.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(
        entry_.size - offset_, static_cast<std::uint64_t>(kReadChunkBytes)));
    std::vector<std::uint8_t> chunk(want);
    const std::size_t got = readChunk(fd_.get(), offset_, chunk);
    // A zero-byte read before size bytes arrived means the file is shorter than stamped, reported
    // as readEOF.
    if (got == 0) failVerification(*owner_, SourceVerificationFailure::Stage::readEOF);
    chunk.resize(got);
    hash_.update(chunk);
    offset_ += got;
    return chunk;
  }
  // Once offset reaches the entry's size, the hex digest of every chunk must equal the manifest's
  // sha256; only then does nullopt mark the end.
  if (entry_.sha256 != hash_.hexOfCopy()) {
    failVerification(*owner_, SourceVerificationFailure::Stage::readDigest);
  }
  return std::nullopt;
}

}  // namespace velmorine::transfer
