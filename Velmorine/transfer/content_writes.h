#pragma once

// Writes of received and staged content, each failure told as the content failure the user sees.

#include <cstdint>
#include <span>

namespace velmorine::transfer {

// A write or create that failed with `error`: diskSpace when the volume is full, io otherwise.
[[noreturn]] void throwWriteFailure(int error);

// Writes the whole buffer, restarting after EINTR. Throws diskSpace for ENOSPC, io otherwise
// (also for a write that makes no progress).
void writeAll(int fd, std::span<const std::uint8_t> bytes);

// fsync, restarted after EINTR; throws io.
void fsyncOrThrow(int fd);

}  // namespace velmorine::transfer
