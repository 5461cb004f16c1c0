/*
 * Wraps POSIX write and fsync in loops that retry on EINTR and turn errno into ContentFailure
 * cases.
 */
#include "Velmorine/transfer/content_writes.h"

#include <unistd.h>

#include <cerrno>

#include "Velmorine/transfer/content_failure.h"

namespace velmorine::transfer {

using Case = ContentFailure::Case;

void throwWriteFailure(int error) {
  throw ContentFailure(error == ENOSPC ? Case::diskSpace : Case::io, error);
}

void writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Cleared so that a write returning 0, which sets no errno, fails as io with error 0 instead
    // of a stale value.
    errno = 0;
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throwWriteFailure(errno);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void fsyncOrThrow(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) throw ContentFailure(Case::io, errno);
  }
}

}  // namespace velmorine::transfer
