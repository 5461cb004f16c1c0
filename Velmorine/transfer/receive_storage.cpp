/*
 * Checks that the receive volume is usable and has room, and creates the Received folder under a
 * destination. makeReceivedFolder makes or reuses that folder and then calls checkVolume with zero
 * bytes needed. checkVolume turns a system_error into access, and checkVolumeStatus maps the
 * volume's state to a ContentFailure case.
 */
#include "Velmorine/transfer/receive_storage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "Velmorine/transfer/content_failure.h"
#include "platform/files/open_flags.h"
#include "platform/files/unique_fd.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;
using platform::UniqueFd;

constexpr const char* kReceivedName = "Received";

}  // namespace

void checkVolumeStatus(const platform::VolumeStatus& status, std::uint64_t bytesNeeded) {
  if (!status.supported) throw ContentFailure(Case::unsupportedVolume);
  if (status.read_only) throw ContentFailure(Case::access, EROFS);
  if (!status.available_bytes) throw ContentFailure(Case::diskSpace);
  const std::uint64_t available = *status.available_bytes;
  // The subtraction runs only once available is at least bytesNeeded, so it cannot wrap: with 10
  // available and 4 needed, 6 remain, and the check fails whenever kReceiveSpaceMargin is above 6.
  if (available < bytesNeeded || available - bytesNeeded < kReceiveSpaceMargin) {
    throw ContentFailure(Case::diskSpace);
  }
}

void checkVolume(int fd, std::uint64_t bytesNeeded) {
  platform::VolumeStatus status;
  try {
    status = platform::volume_status(fd);
  } catch (const std::system_error& error) {
    throw ContentFailure(Case::access, error.code().value());
  }
  checkVolumeStatus(status, bytesNeeded);
}

ContentUrl makeReceivedFolder(const ContentUrl& destination) {
  if (!destination.isFile()) throw ContentFailure(Case::access);
  const UniqueFd root(::open(destination.path().c_str(), platform::kFolderOpenFlags));
  if (!root.valid()) throw ContentFailure(Case::access, errno);
  // EEXIST is accepted so a later receive reuses the folder; the 0700 mode applies only when the
  // folder is first created.
  if (::mkdirat(root.get(), kReceivedName, 0700) != 0 && errno != EEXIST) {
    throw ContentFailure(Case::access, errno);
  }
  const UniqueFd received(::openat(root.get(), kReceivedName, platform::kFolderOpenFlags));
  if (!received.valid()) throw ContentFailure(Case::access, errno);
  checkVolume(received.get(), 0);
  return destination.appending(kReceivedName, true);
}

}  // namespace velmorine::transfer
