/*
 * Builds each manifest entry's parent index, last path component and depth, then a depth-first
 * walk order in which every folder precedes its contents. FolderCursor uses that tree to hand out
 * folder descriptors, each opened relative to its parent. Each open call trims the cursor's path
 * back to the deepest folder it still holds and opens only the levels below it. The tree must
 * outlive the cursor.
 */
#include "Velmorine/transfer/folder_walk.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <utility>

#include "Velmorine/transfer/content_failure.h"
#include "platform/files/open_flags.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;

}  // namespace

FolderTree::FolderTree(const std::vector<ContentEntry>& entries)
    : parents_(entries.size(), kRoot), names_(entries.size()), depths_(entries.size(), 0) {
  std::unordered_map<std::string_view, std::size_t> folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A folder path listed twice keeps its first index, since emplace leaves an existing key
    // alone.
    if (entries[i].directory) folders.emplace(entries[i].path, i);
  }
  // Children by parent, the root's last; each in manifest order.
  std::vector<std::vector<std::size_t>> children(entries.size() + 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view path = entries[i].path;
    const std::size_t slash = path.rfind('/');
    // For "a/b/c.txt" the name is "c.txt", the depth is 2 and the parent is looked up as "a/b".
    names_[i] = slash == std::string_view::npos ? path : path.substr(slash + 1);
    depths_[i] = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
    if (slash == std::string_view::npos) {
      children.back().push_back(i);
      continue;
    }
    const auto found = folders.find(path.substr(0, slash));
    // The parent may be listed anywhere in the manifest, but it must be a folder entry; a file
    // named as a parent is not in the map and is refused here too.
    if (found == folders.end()) throw ContentFailure(Case::invalidManifest);
    parents_[i] = static_cast<std::int64_t>(found->second);
    children[found->second].push_back(i);
  }

  walkOrder_.reserve(entries.size());
  // Each step: a folder (or the root) and how many of its children were visited.
  std::vector<std::pair<std::size_t, std::size_t>> pending{{entries.size(), 0}};
  // For entries "a" (folder), "b" and "a/x", the root's children are 0 and 1 and folder 0's child
  // is 2, so the walk order is 0, 2, 1.
  while (!pending.empty()) {
    auto& [folder, next] = pending.back();
    if (next == children[folder].size()) {
      pending.pop_back();
      continue;
    }
    const std::size_t child = children[folder][next++];
    walkOrder_.push_back(child);
    // An empty folder is emitted but never pushed, so the stack only holds folders with children
    // left to visit.
    if (!children[child].empty()) pending.emplace_back(child, 0);
  }
}

bool FolderCursor::holds(std::int64_t folder) const {
  const std::size_t depth = tree_.depth(static_cast<std::size_t>(folder));
  // A folder below firstOpen_ may still sit in path_, but its descriptor is closed, so it does not
  // count as held.
  return depth < path_.size() && depth >= firstOpen_ && path_[depth] == folder;
}

int FolderCursor::open(std::int64_t folder) {
  // The folders below the deepest one still held, deepest first.
  std::vector<std::int64_t> missing;
  std::int64_t held = folder;
  while (held != FolderTree::kRoot && !holds(held)) {
    missing.push_back(held);
    held = tree_.parent(static_cast<std::size_t>(held));
  }
  // Because holds requires depth at or above firstOpen_, a kept prefix always ends on an open
  // descriptor.
  const std::size_t keep =
      held == FolderTree::kRoot ? 0 : tree_.depth(static_cast<std::size_t>(held)) + 1;
  path_.resize(keep);
  fds_.resize(keep);
  if (keep == 0) firstOpen_ = 0;

  for (auto step = missing.rbegin(); step != missing.rend(); ++step) {
    const int parent = fds_.empty() ? root_ : fds_.back().get();
    const std::string name(tree_.name(static_cast<std::size_t>(*step)));
    platform::UniqueFd next(::openat(parent, name.c_str(), platform::kFolderOpenFlags));
    if (!next.valid()) throw ContentFailure(Case::access, errno);
    path_.push_back(*step);
    fds_.push_back(std::move(next));
    // With more than 64 descriptors open, the shallowest open one is closed. Its entry stays in
    // path_, but holds then refuses it.
    if (fds_.size() - firstOpen_ > kOpenFolders) fds_[firstOpen_++].reset();
  }
  return fds_.empty() ? root_ : fds_.back().get();
}

}  // namespace velmorine::transfer
