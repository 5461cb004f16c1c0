#pragma once

#include <expected>
#include <functional>
#include <string_view>

namespace velmorine::platform {

// One direct child of a listed folder. `name` holds the raw bytes the file system gave, which need
// not be UTF-8, and is valid only during the call that receives it. `type` is the entry's d_type,
// DT_UNKNOWN when the file system does not say.
struct FolderEntry {
  std::string_view name;
  unsigned char type;
};

// Why a listing stopped early: the errno value and the call that failed.
struct FolderListingFailure {
  int error;
  const char* call;
};

// Calls `take` with each entry of the folder open at `folderFd`, "." and ".." left out, in the
// order the file system yields them, until `take` answers false or the folder ends. Reads through
// a duplicate from the folder's start, so the caller's descriptor stays open for *at() calls and
// its offset is put back. An entry removed or added during the walk may or may not be seen.
// Exceptions from `take` pass through with everything released.
std::expected<void, FolderListingFailure> list_folder(
    int folderFd, const std::function<bool(const FolderEntry&)>& take);

}  // namespace velmorine::platform
