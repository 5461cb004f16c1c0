/*
 * Checks how a manifest's entries become a folder tree, and how a cursor opens that tree's folders
 * under a root directory descriptor. FolderTree is built from the entry list and links each entry
 * to its folder entry. It also gives a depth-first walk order. FolderCursor takes the root
 * descriptor and the tree, opens folders by entry index, and keeps some of them open between
 * calls. The cursor tests build, in a temporary folder, a chain of folders deeper than the cursor
 * keeps open, plus one side branch.
 */
#include "Velmorine/transfer/folder_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/transfer/content_failure.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::transfer {
namespace {

using Case = ContentFailure::Case;

// Every entry gets size 0, a fixed timestamp and no digest; only the index, the path and the
// folder flag vary between tests.
ContentEntry entry(std::int64_t index, std::string path, bool directory) {
  return {index, std::move(path), directory, 0, "2024-05-01T10:20:30.000Z", std::nullopt};
}

TEST(FolderTree, WalksEachFolderBeforeItsContentsKeepingManifestOrderAmongSiblings) {
  // A file may come before its folder in the manifest.
  const std::vector<ContentEntry> entries = {
      entry(0, "a/x", false), entry(1, "b", true),   entry(2, "a", true),  entry(3, "b/c", true),
      entry(4, "b/c/y", false), entry(5, "z", false), entry(6, "a/w", false)};
  const FolderTree tree(entries);
  // The walk is preorder, with siblings taken by manifest index. At the top level that is b(1),
  // a(2), z(5); b's subtree gives 3 then 4, and a's children are x(0) before w(6). Hence
  // 1,3,4,2,0,6,5.
  EXPECT_EQ(tree.walkOrder(), (std::vector<std::size_t>{1, 3, 4, 2, 0, 6, 5}));
  EXPECT_EQ(tree.parent(0), 2);
  EXPECT_EQ(tree.parent(4), 3);
  EXPECT_EQ(tree.parent(5), FolderTree::kRoot);
  EXPECT_EQ(tree.name(4), "y");
  // Depth counts the folders above an entry: "b/c/y" sits under two, so its depth is 2; top-level
  // entries have depth 0.
  EXPECT_EQ(tree.depth(4), 2u);
}

TEST(FolderTree, RefusesAnEntryWhoseFolderIsNotAFolderEntry) {
  // One list lacks the folder "a" entirely, and the other has "a" only as a file; the tree's
  // construction must throw for both.
  for (const auto& entries :
       {std::vector<ContentEntry>{entry(0, "a/x", false)},
        std::vector<ContentEntry>{entry(0, "a", false), entry(1, "a/x", false)}}) {
    try {
      (void)FolderTree(entries);
      // Reached only if construction did not throw; the message names the offending path.
      ADD_FAILURE() << entries.back().path;
    } catch (const ContentFailure& failure) {
      EXPECT_EQ(failure.failure(), Case::invalidManifest);
    }
  }
}

class FolderCursorTest : public ::testing::Test {
 protected:
  // Folders "d", "d/d", ... `kDepth` deep, beyond what the cursor keeps open, and "d/e".
  static constexpr int kDepth = static_cast<int>(FolderCursor::kOpenFolders) + 20;

  void SetUp() override {
    std::string path;
    for (int i = 0; i < kDepth; ++i) {
      path += i == 0 ? "d" : "/d";
      entries.push_back(entry(i, path, true));
    }
    // Entry kDepth is "d/e", whose folder is entry 0, so opening it after the deepest folder makes
    // the cursor climb back from far below.
    entries.push_back(entry(kDepth, "d/e", true));
    tree.emplace(entries);
    std::filesystem::create_directories(folder.path() / path);
    std::filesystem::create_directories(folder.path() / "d/e");
    // The root is a directory descriptor that the cursor opens everything beneath.
    root = platform::UniqueFd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  // Gives the inode of the folder a descriptor names; it is compared with the inode at the entry's
  // path to prove the cursor opened the right folder.
  static ino_t inodeOfOpen(int fd) {
    struct stat status {};
    ::fstat(fd, &status);
    return status.st_ino;
  }
  ino_t inodeOf(std::int64_t index) const {
    return testing::lstatOf(folder.path() / entries[static_cast<std::size_t>(index)].path).st_ino;
  }

  velmorine::testing::TemporaryFolder folder;
  std::vector<ContentEntry> entries;
  std::optional<FolderTree> tree;
  platform::UniqueFd root;
};

TEST_F(FolderCursorTest, OpensTheNamedFolderFromWhereverTheWalkStands) {
  FolderCursor cursor(root.get(), *tree);
  // Down to the deepest, back up past the folders it keeps open, across and down again.
  for (const std::int64_t index :
       {std::int64_t{kDepth - 1}, std::int64_t{kDepth - 2}, std::int64_t{0}, std::int64_t{kDepth},
        std::int64_t{kDepth - 1}, std::int64_t{1}, std::int64_t{kDepth - 1}}) {
    EXPECT_EQ(inodeOfOpen(cursor.open(index)), inodeOf(index)) << index;
  }
  // For the root, the cursor hands back the descriptor it was given rather than opening anything.
  EXPECT_EQ(cursor.open(FolderTree::kRoot), root.get());
}

TEST_F(FolderCursorTest, OpensNothingAgainForAFolderOnItsPath) {
  FolderCursor cursor(root.get(), *tree);
  cursor.open(kDepth - 1);
  // The watches start only after the first open, so they see just the opens made by the two calls
  // below.
  const testing::OpenWatch deepest(folder.path() / entries[kDepth - 1].path);
  const testing::OpenWatch above(folder.path() / entries[kDepth - 2].path);
  cursor.open(kDepth - 1);
  cursor.open(kDepth - 2);
  EXPECT_FALSE(deepest.opened());
  EXPECT_FALSE(above.opened());
}

TEST_F(FolderCursorTest, ALinkInPlaceOfAFolderIsRefused) {
  const auto outside = folder.path() / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::rename(folder.path() / "d/e", folder.path() / "was-e");
  // "d/e" is now a link to a folder outside the tree, while the tree still calls entry kDepth a
  // folder.
  std::filesystem::create_directory_symlink(outside, folder.path() / "d/e");
  const testing::OpenWatch watch(outside);
  FolderCursor cursor(root.get(), *tree);
  try {
    cursor.open(kDepth);
    ADD_FAILURE();
  } catch (const ContentFailure& failure) {
    EXPECT_EQ(failure.failure(), Case::access);
  }
  // The link's target was never opened, so the cursor refuses the link without following it.
  EXPECT_FALSE(watch.opened());
  // The walk goes on from what it still holds.
  EXPECT_EQ(inodeOfOpen(cursor.open(1)), inodeOf(1));
}

}  // namespace
}  // namespace velmorine::transfer
