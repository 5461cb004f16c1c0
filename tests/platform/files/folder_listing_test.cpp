/*
 * Tests list_folder. It walks a directory descriptor and passes each direct child, with its raw
 * name bytes and d_type, to a visitor until the visitor returns false. On failure it returns an
 * error with the failing call and errno. Descriptors come from open_folder. The tests cover
 * contents, error codes, entries removed mid-walk, an early stop, and that the caller's offset and
 * descriptor flags stay as they were.
 */
#include "platform/files/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "platform/files/durable_file.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::platform {
namespace {

using Listed = std::map<std::string, unsigned char>;

// Lists the folder whole, failing the test on an error or a name seen twice.
Listed listed(int folder) {
  // Keyed by name; emplace yields false for a name seen twice, which fails the check.
  Listed names;
  const auto result = list_folder(folder, [&](const FolderEntry& entry) {
    EXPECT_TRUE(names.emplace(std::string(entry.name), entry.type).second) << entry.name;
    // Returning true keeps the walk going.
    return true;
  });
  // On failure, the name of the failing call is printed with the test failure.
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().call);
  return names;
}

// Writes one byte, creating a regular file.
void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

struct ContentCase {
  const char* label;
  std::function<void(const std::filesystem::path&)> fill;
  Listed expected;
};

TEST(FolderListing, ListsDirectChildrenWithRawNamesAndTypes) {
  const ContentCase cases[] = {
      {"empty", [](const std::filesystem::path&) {}, {}},
      {"nested",
       [](const std::filesystem::path& root) {
         // Only direct children are listed: "outer" but not its "inner" or "deep". The relative
         // symlink appears as a link, not as its target.
         std::filesystem::create_directories(root / "outer" / "inner");
         touch(root / "outer" / "deep");
         touch(root / "file");
         std::filesystem::create_symlink("file", root / "link");
       },
       {{"outer", DT_DIR}, {"file", DT_REG}, {"link", DT_LNK}}},
      {"not UTF-8",
       [](const std::filesystem::path& root) { touch(root / "bad\xff\xfe-name"); },
       {{"bad\xff\xfe-name", DT_REG}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TemporaryFolder folder;
    c.fill(folder.path());
    const UniqueFd fd = open_folder(folder.path());
    ASSERT_TRUE(fd.valid());
    const Listed names = listed(fd.get());
    ASSERT_EQ(names.size(), c.expected.size());
    for (const auto& [name, type] : c.expected) {
      ASSERT_TRUE(names.contains(name)) << name;
      // Some file systems leave the type out; when given it must be right.
      if (names.at(name) != DT_UNKNOWN) {
        EXPECT_EQ(names.at(name), type) << name;
      }
    }
  }
}

TEST(FolderListing, DescriptorThatIsNoFolderIsAnError) {
  testing::TemporaryFolder folder;
  touch(folder / "file");
  // A regular file opened read-only gives ENOTDIR; descriptor -1 gives EBADF. In both cases the
  // visitor is never called.
  const UniqueFd file(::open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  const struct {
    const char* label;
    int fd;
    int error;
  } cases[] = {
      {"regular file", file.get(), ENOTDIR},
      {"closed descriptor", -1, EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool called = false;
    // The assignment sets called and returns true.
    const auto result = list_folder(c.fd, [&](const FolderEntry&) { return called = true; });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error, c.error);
    EXPECT_FALSE(called);
  }
}

TEST(FolderListing, EntriesRemovedDuringTheWalkAreSeenAtMostOnce) {
  testing::TemporaryFolder folder;
  const std::array<std::string, 4> names = {"a", "b", "c", "d"};
  for (const auto& name : names) touch(folder / name);
  const UniqueFd fd = open_folder(folder.path());
  ASSERT_TRUE(fd.valid());

  std::string first;
  Listed seen;
  const auto result = list_folder(fd.get(), [&](const FolderEntry& entry) {
    EXPECT_TRUE(seen.emplace(std::string(entry.name), entry.type).second) << entry.name;
    // first is empty only on the first call, since the folder holds four files.
    if (first.empty()) {
      // The first entry seen stays; every other one goes before it is reached, or after.
      first = entry.name;
      for (const auto& name : names) {
        if (name != first) std::filesystem::remove(folder / name);
      }
    }
    return true;
  });
  ASSERT_TRUE(result.has_value());
  // Every name seen is one of the four created, whether or not its entry was reached before the
  // removals.
  for (const auto& [name, type] : seen) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // A second walk of the same descriptor starts from the beginning and finds only the kept entry.
  EXPECT_EQ(listed(fd.get()), (Listed{{first, seen.at(first)}}));
}

TEST(FolderListing, StopsWhenAskedAndLeavesTheCallersDescriptorAsItWas) {
  testing::TemporaryFolder folder;
  for (const char* name : {"a", "b", "c"}) touch(folder / name);
  const UniqueFd fd = open_folder(folder.path());
  ASSERT_TRUE(fd.valid());
  // The caller has read part of the folder itself: its offset is past the start.
  alignas(8) std::array<char, 64> buffer{};
  // The buffer is aligned for the kernel's records; 64 bytes reads only some entries but moves the
  // descriptor's offset past 0.
  ASSERT_GT(::syscall(SYS_getdents64, fd.get(), buffer.data(), buffer.size()), 0);
  const off_t before = ::lseek(fd.get(), 0, SEEK_CUR);
  ASSERT_GT(before, 0);

  int calls = 0;
  // The visitor returns true on its first call (1 < 2) and false on its second (2 < 2), so the
  // walk stops after two; the result still counts as success.
  ASSERT_TRUE(list_folder(fd.get(), [&](const FolderEntry&) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), before);

  EXPECT_EQ(listed(fd.get()).size(), 3u);  // from the start, whatever the caller had read
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), before);
  // After two walks the descriptor's flags are still just close-on-exec.
  EXPECT_EQ(::fcntl(fd.get(), F_GETFD), FD_CLOEXEC);
}

}  // namespace
}  // namespace velmorine::platform
