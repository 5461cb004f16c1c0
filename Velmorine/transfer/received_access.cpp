/*
 * Gives read access to a received container folder named by a bookmark, and reopens nodes below it
 * without following links. The constructor resolves the bookmark, refusing a stale one, starts
 * scoped access to its URL, opens the folder and records its stamp. open walks path components
 * from a fresh descriptor of that root, one openat per name, so no name can climb out or pass
 * through a link. verifiedURL checks that the folder at the URL is still the stamped one, then
 * reopens a node, compares its stamp and builds its URL.
 */
#include "Velmorine/transfer/received_access.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "Velmorine/transfer/content_failure.h"
#include "platform/bookmarks/bookmarks.h"
#include "platform/files/open_flags.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;
using platform::UniqueFd;

// O_NOFOLLOW makes openat fail on a symlink at the final name, and O_NONBLOCK keeps a FIFO put in
// a node's place from blocking the open.
constexpr int kNodeFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

ContentUrl resolveContainer(std::span<const std::uint8_t> bookmark,
                            const platform::VolumeUuidLookup& volumeUuid) {
  const platform::ResolvedBookmark resolved = platform::resolve_bookmark(bookmark, volumeUuid);
  if (resolved.stale) throw ContentFailure(Case::access);
  return ContentUrl::file(resolved.path, true);
}

}  // namespace

// Joins components with '/', e.g. {"a","b","c"} gives "a/b/c"; no components give an empty string.
std::string ReceivedNode::id() const {
  std::string text;
  for (const auto& component : components) {
    if (!text.empty()) text.push_back('/');
    text += component;
  }
  return text;
}

ReceivedAccess::ReceivedAccess(std::span<const std::uint8_t> bookmark,
                               const platform::VolumeUuidLookup& volumeUuid)
    : url_(resolveContainer(bookmark, volumeUuid)) {
  scope_ = ScopedContentAccess::start(url_);
  root_ = UniqueFd(::open(url_.path().c_str(), platform::kFolderOpenFlags));
  if (!root_.valid()) throw ContentFailure(Case::access, errno);
  rootStamp_ = SourceStamp::ofDescriptor(root_.get());
}

UniqueFd ReceivedAccess::open(const std::vector<std::string>& components, bool directory) const {
  // Opens "." against root_ rather than reusing it, so the walk owns a descriptor it can replace
  // while root_ stays open.
  UniqueFd current(::openat(root_.get(), ".", platform::kFolderOpenFlags));
  if (!current.valid()) throw ContentFailure(Case::access, errno);
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    if (component.empty() || component == "." || component == ".." ||
        component.find('/') != std::string::npos || component.find('\0') != std::string::npos) {
      throw ContentFailure(Case::invalidPath);
    }
    // Every name but the last must be a folder; the last is opened as one only when directory is
    // set, so O_DIRECTORY fails on a file in a folder's place.
    const bool folder = directory || i + 1 < components.size();
    UniqueFd next(
        ::openat(current.get(), component.c_str(), folder ? kNodeFlags | O_DIRECTORY : kNodeFlags));
    if (!next.valid()) throw ContentFailure(Case::access, errno);
    current = std::move(next);
  }
  return current;
}

ContentUrl ReceivedAccess::verifiedURL(const std::optional<ReceivedNode>& node) const {
  struct stat status {};
  // lstat of the path, not fstat of root_, so a folder renamed or replaced at the URL, even by a
  // symlink, is caught.
  if (::lstat(url_.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_dev) != rootStamp_.device ||
      static_cast<std::uint64_t>(status.st_ino) != rootStamp_.inode) {
    throw ContentFailure(Case::changed);
  }
  if (!node || node->components.empty()) return url_;
  const UniqueFd fd = open(node->components, node->directory);
  if (SourceStamp::ofDescriptor(fd.get()) != node->stamp) throw ContentFailure(Case::changed);
  ContentUrl url = url_;
  for (std::size_t i = 0; i < node->components.size(); ++i) {
    const bool last = i + 1 == node->components.size();
    // Every component but the last is appended as a directory; the last follows node->directory.
    url = url.appending(node->components[i], !last || node->directory);
  }
  return url;
}

}  // namespace velmorine::transfer
