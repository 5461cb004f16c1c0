// The staging copy of a file inside the kernel (copy_file_range, which shares the blocks where
// the file system can), its digest taken from the copy.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "Velmorine/transfer/background_digest.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_preparation.h"
#include "Velmorine/transfer/content_writes.h"
#include "Velmorine/transfer/prepared_batch.h"
#include "Velmorine/transfer/source_verification.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;
using Stage = SourceVerificationFailure::Stage;

// One piece of the copy: large enough that the kernel copies at its pace, small enough that the
// staged bytes are still in the page cache when they are read back for the digest.
constexpr std::size_t kCopyPiece = 8 << 20;

// Errors by which the kernel says it cannot copy between these two files at all.
bool kernelCannotCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Copies up to `length` bytes at `offset` of `source` to the same offset of `destination`; the
// count copied (0 at the source's end), or -1 with errno.
ssize_t copyPiece(int source, int destination, std::uint64_t offset, std::size_t length) {
  auto from = static_cast<off_t>(offset);
  auto to = static_cast<off_t>(offset);
  while (true) {
    const ssize_t copied = ::copy_file_range(source, &from, destination, &to, length, 0);
    if (copied >= 0 || errno != EINTR) return copied;
  }
}

}  // namespace

bool PreparedReader::copyInto(int destination, const ContentCancellation& cancellation) {
  if (offset_ != 0) return false;
  const VerificationFailed report = [this](const SourceVerificationFailure& failure) {
    owner_->verificationFailed(failure);
  };
  const auto fail = [this](Stage stage) {
    owner_->verificationFailed({stage, {}});
    throw ContentFailure(Case::changed);
  };
  // Two buffers: one is hashed beside while the next piece is copied and read into the other.
  std::array<std::vector<std::uint8_t>, 2> staged;
  BackgroundDigest digest;
  struct Finish {
    BackgroundDigest& digest;
    ~Finish() { digest.finish(); }
  } finish{digest};
  std::size_t turn = 0;
  while (offset_ < entry_.size) {
    cancellation.check();
    verifyStamp(stamp_, SourceStamp::ofDescriptor(fd_.get()), Stage::readMetadata, report);
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(entry_.size - offset_, static_cast<std::uint64_t>(kCopyPiece)));
    errno = 0;
    const ssize_t copied = copyPiece(fd_.get(), destination, offset_, want);
    if (copied < 0) {
      if (offset_ == 0 && kernelCannotCopy(errno)) return false;
      throwWriteFailure(errno);
    }
    if (copied == 0) fail(Stage::readEOF);
    const auto length = static_cast<std::size_t>(copied);
    auto& buffer = staged[turn];
    buffer.resize(length);
    // What the reader checks is what landed in the copy.
    if (readChunk(destination, offset_, buffer) != length) throw ContentFailure(Case::io);
    digest.finish();
    digest.start(buffer);
    offset_ += length;
    turn ^= 1;
  }
  digest.finish();
  verifyStamp(stamp_, SourceStamp::ofDescriptor(fd_.get()), Stage::readMetadata, report);
  if (entry_.sha256 != digest.hexOfCopy()) fail(Stage::readDigest);
  return true;
}

}  // namespace velmorine::transfer
