#include "Velmorine/transfer/receive_stage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_paths.h"
#include "Velmorine/transfer/content_writes.h"
#include "platform/files/folder_listing.h"
#include "platform/files/open_flags.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;
using platform::UniqueFd;

void pass(const ReceiveCheckpoint& checkpoint, std::string_view point) {
  if (checkpoint) checkpoint(point);
}

}  // namespace

std::string stageNameFor(const core::Uuid& transferID) {
  return ".velmorine-" + transferID.to_string() + ".partial";
}

std::string finalNameFor(const core::Uuid& transferID) {
  return "Velmorine-" + transferID.to_string();
}

bool isFolderWithIdentity(const struct stat& status, std::uint64_t device, std::uint64_t inode) {
  return S_ISDIR(status.st_mode) && static_cast<std::uint64_t>(status.st_dev) == device &&
         static_cast<std::uint64_t>(status.st_ino) == inode;
}

void writeJournalFile(int stage, const store::ReceiveJournal& journal) {
  const std::string text = store::encodeReceiveJournal(journal).dump();
  const UniqueFd file(::openat(stage, kJournalFileName,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) throw ContentFailure(Case::io, errno);
  writeAll(file.get(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  fsyncOrThrow(file.get());
}

namespace {

// One folder on the way down from the stage, and who it must still be when it is removed.
struct Level {
  std::string name;
  SourceStamp stamp;
};

// Unlinks every child of the folder that is not a folder. Answers the name of the first folder
// left in it, none once it is empty.
std::optional<std::string> clearFilesUntilFolder(int folder, const ReceiveCheckpoint& checkpoint) {
  std::optional<std::string> subfolder;
  const auto listed = platform::list_folder(folder, [&](const platform::FolderEntry& item) {
    std::string child(item.name);
    if (!isValidUtf8(child)) throw ContentFailure(Case::invalidPath);
    struct stat status {};
    if (::fstatat(folder, child.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return true;
      throw ContentFailure(Case::io, errno);
    }
    if (S_ISDIR(status.st_mode)) {
      subfolder = std::move(child);
      return false;
    }
    // A file or a symbolic link: its name goes, whatever it points to stays.
    if (::unlinkat(folder, child.c_str(), 0) != 0 && errno != ENOENT) {
      throw ContentFailure(Case::io, errno);
    }
    pass(checkpoint, "stage.unlinked");
    return true;
  });
  if (!listed) throw ContentFailure(Case::io, listed.error().error);
  return subfolder;
}

// Removes the emptied folder `level` from the folder open at `parent`, once it is seen to be
// still the one emptied.
void removeEmptiedFolder(int parent, const Level& level, const ReceiveCheckpoint& checkpoint) {
  struct stat status {};
  if (::fstatat(parent, level.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !isFolderWithIdentity(status, level.stamp.device, level.stamp.inode)) {
    throw ContentFailure(Case::changed);
  }
  if (::unlinkat(parent, level.name.c_str(), AT_REMOVEDIR) != 0) {
    throw ContentFailure(Case::io, errno);
  }
  pass(checkpoint, "stage.unlinked");
}

}  // namespace

void removeStageTree(int parent, const std::string& name,
                     std::optional<std::uint64_t> expectedInode,
                     const ReceiveCheckpoint& checkpoint) {
  UniqueFd folder(::openat(parent, name.c_str(), platform::kFolderOpenFlags));
  if (!folder.valid()) {
    if (expectedInode) throw ContentFailure(Case::changed, errno);
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
      throw ContentFailure(Case::io, errno);
    }
    pass(checkpoint, "stage.unlinked");
    return;
  }
  const SourceStamp top = SourceStamp::ofDescriptor(folder.get());
  if (expectedInode && top.inode != *expectedInode) throw ContentFailure(Case::changed);

  // Depth first, holding only the folder being emptied: the way back up is its "..", which must
  // still be the folder it was reached from. A stage as deep as a path allows thus costs a few
  // descriptors, not two a level.
  std::vector<Level> levels{{name, top}};
  while (true) {
    if (auto child = clearFilesUntilFolder(folder.get(), checkpoint)) {
      UniqueFd next(::openat(folder.get(), child->c_str(), platform::kFolderOpenFlags));
      if (!next.valid()) throw ContentFailure(errno == ENOENT ? Case::changed : Case::io, errno);
      levels.push_back({std::move(*child), SourceStamp::ofDescriptor(next.get())});
      folder = std::move(next);
      continue;
    }
    if (levels.size() == 1) break;
    UniqueFd up(::openat(folder.get(), "..", platform::kFolderOpenFlags));
    if (!up.valid()) throw ContentFailure(Case::io, errno);
    const SourceStamp upStamp = SourceStamp::ofDescriptor(up.get());
    const SourceStamp& expected = levels[levels.size() - 2].stamp;
    if (upStamp.device != expected.device || upStamp.inode != expected.inode) {
      throw ContentFailure(Case::changed);
    }
    removeEmptiedFolder(up.get(), levels.back(), checkpoint);
    levels.pop_back();
    folder = std::move(up);
  }
  folder.reset();
  removeEmptiedFolder(parent, levels.front(), checkpoint);
}

}  // namespace velmorine::transfer
