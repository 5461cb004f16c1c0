/*
 * Lists a folder through its own duplicate descriptor and directory stream, so the caller's
 * descriptor stays usable. list_folder duplicates the descriptor, records the offset it shares,
 * and wraps the duplicate in a stream held by FolderStream, whose destructor puts that offset back
 * and closes the stream on every return or exception.
 */
#include "platform/files/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmorine::platform {

namespace {

// Closes the stream, first putting back the offset it shares with the caller's descriptor.
class FolderStream {
 public:
  FolderStream(DIR* stream, off_t callerOffset) : stream_(stream), callerOffset_(callerOffset) {}
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;
  ~FolderStream() {
    // A negative offset means lseek failed, so there is nothing to put back.
    if (callerOffset_ >= 0) ::lseek(::dirfd(stream_), callerOffset_, SEEK_SET);
    ::closedir(stream_);
  }
  DIR* get() const { return stream_; }

 private:
  DIR* stream_;
  off_t callerOffset_;
};

}  // namespace

std::expected<void, FolderListingFailure> list_folder(
    int folderFd, const std::function<bool(const FolderEntry&)>& take) {
  // fdopendir takes ownership of the duplicate, so only its failure path closes it by hand.
  const int own = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::unexpected(FolderListingFailure{errno, "fcntl"});
  const off_t callerOffset = ::lseek(own, 0, SEEK_CUR);
  DIR* opened = ::fdopendir(own);
  if (opened == nullptr) {
    const int error = errno;
    ::close(own);
    return std::unexpected(FolderListingFailure{error, "fdopendir"});
  }
  const FolderStream stream(opened, callerOffset);
  // A duplicate shares the offset: read from the start whoever read the folder before.
  ::rewinddir(stream.get());
  while (true) {
    // readdir returns null both at the end and on error; clearing errno first is the only way to
    // tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(FolderListingFailure{errno, "readdir"});
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!take(FolderEntry{name, entry->d_type})) return {};
  }
}

}  // namespace velmorine::platform
