#pragma once

// The folders of a received tree, walked through descriptors that stay open: a tree visited in
// its walk order costs one open a folder whatever its depth, where opening every path from the
// top would cost its depth each time.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Velmorine/transfer/content_entry.h"
#include "platform/files/unique_fd.h"

namespace velmorine::transfer {

// Each entry's folder and name, and an order in which every folder comes right before what it
// holds. Built from a validated manifest whose every parent folder is an entry of its own (else
// throws ContentFailure invalidManifest); keeps views into the entries' paths.
class FolderTree {
 public:
  static constexpr std::int64_t kRoot = -1;

  explicit FolderTree(const std::vector<ContentEntry>& entries);

  // The index of the entry's folder, kRoot for a top-level entry.
  std::int64_t parent(std::size_t entry) const { return parents_[entry]; }
  std::string_view name(std::size_t entry) const { return names_[entry]; }
  // The number of folders above the entry.
  std::size_t depth(std::size_t entry) const { return depths_[entry]; }
  // Every entry once, each folder before its contents and its contents together.
  const std::vector<std::size_t>& walkOrder() const { return walkOrder_; }

 private:
  std::vector<std::int64_t> parents_;
  std::vector<std::string_view> names_;
  std::vector<std::size_t> depths_;
  std::vector<std::size_t> walkOrder_;
};

// The folders of a tree under an open root, each opened relative to its parent as a folder
// without following a link. Keeps the folders on the path to the last one open, so the next
// one opens only what differs; at most kOpenFolders stay open, and a folder above those is
// opened again from the root when the walk returns to it.
class FolderCursor {
 public:
  static constexpr std::size_t kOpenFolders = 64;

  // `root` and `tree` must outlive the cursor.
  FolderCursor(int root, const FolderTree& tree) : root_(root), tree_(tree) {}

  // The descriptor of folder entry `folder` (the root for FolderTree::kRoot), valid until the
  // next call. Throws ContentFailure access, from a component that is missing, not a folder or
  // a link.
  int open(std::int64_t folder);

 private:
  bool holds(std::int64_t folder) const;

  int root_;
  const FolderTree& tree_;
  // The folders from the top down to the last one opened: path_[i] is at depth i, and its
  // descriptor is closed for i below firstOpen_.
  std::vector<std::int64_t> path_;
  std::vector<platform::UniqueFd> fds_;
  std::size_t firstOpen_ = 0;
};

}  // namespace velmorine::transfer
