#pragma once

#include <fcntl.h>

namespace velmorine::platform {

// A folder opened to walk it or to name entries in it: never through a link, never inherited by
// a child process.
inline constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A file opened to read what the user chose: the open never blocks (a FIFO), never takes a
// terminal and never follows a link.
inline constexpr int kSourceReadFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

}  // namespace velmorine::platform
