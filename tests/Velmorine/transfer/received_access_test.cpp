/*
 * Tests ReceivedAccess, which is built from a bookmark of a container folder plus a volume UUID
 * lookup. The tests cover four things: opening nodes by path components without following symbolic
 * links, refusing malformed components, turning listed nodes into verified URLs, and reporting a
 * container or file that was replaced after bookmarking or listing as changed. Before each test
 * the Container fixture builds a folder holding a subfolder, a file and a directory symlink, then
 * bookmarks it. listed() builds the ReceivedNode that a listing would give, from lstat of the
 * path.
 */
#include "Velmorine/transfer/received_access.h"

#include <gtest/gtest.h>

#include <optional>
#include <system_error>

#include "Velmorine/transfer/content_failure.h"
#include "platform/bookmarks/bookmarks.h"
#include "tests/Velmorine/transfer/content_failure_of.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::transfer {
namespace {

using Case = ContentFailure::Case;
using testing::failureOf;

// A lookup that finds no UUID for any device, so every bookmark and access here is built without a
// volume identity.
const platform::VolumeUuidLookup kNoUuid = [](dev_t) { return std::optional<std::string>(); };

class Container : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  std::filesystem::path container = folder / "Velmorine-x";
  std::optional<ReceivedAccess> access;

  void SetUp() override {
    std::filesystem::create_directories(container / "sub");
    testing::writeFile(container / "sub/file.txt", "content");
    // link points at sub, so "link/file.txt" names a real file reachable only through a symlink;
    // the tests expect such paths refused.
    std::filesystem::create_directory_symlink(container / "sub", container / "link");
    // The bookmark is taken only after the whole tree exists, so the rename and replace tests
    // below act on the very folder this access was built from.
    access.emplace(platform::create_bookmark(container, false, kNoUuid), kNoUuid);
  }

  ReceivedNode listed(const std::vector<std::string>& components) const {
    std::filesystem::path path = container;
    for (const auto& component : components) path /= component;
    // lstat rather than stat, so a symlink would be described as itself; the stamp built from this
    // status is what open and verifiedURL results are compared with.
    const struct stat status = testing::lstatOf(path);
    // The node's name is the last component, so callers must pass at least one component.
    return {components.back(), components, S_ISDIR(status.st_mode),
            static_cast<std::uint64_t>(status.st_size), SourceStamp::of(status)};
  }
};

TEST_F(Container, OpensNodesBelowItWithoutFollowingLinks) {
  EXPECT_EQ(access->url(), ContentUrl::file(container, true));
  const auto file = access->open({"sub", "file.txt"}, false);
  EXPECT_EQ(SourceStamp::ofDescriptor(file.get()), listed({"sub", "file.txt"}).stamp);
  // Empty components with the directory flag open the container itself: a descriptor distinct from
  // root() but with the same stamp as rootStamp().
  const auto self = access->open({}, true);
  EXPECT_NE(self.get(), access->root());
  EXPECT_EQ(SourceStamp::ofDescriptor(self.get()), access->rootStamp());

  EXPECT_EQ(failureOf([&] { access->open({"link", "file.txt"}, false); }), Case::access);
  EXPECT_EQ(failureOf([&] { access->open({"link"}, true); }), Case::access);
  // Asking for a directory where a regular file stands fails as access, the same case as a missing
  // name.
  EXPECT_EQ(failureOf([&] { access->open({"sub", "file.txt"}, true); }), Case::access);
  EXPECT_EQ(failureOf([&] { access->open({"missing"}, false); }), Case::access);
  // Parent and current-directory names, an empty component, a separator inside a component and an
  // embedded NUL are all refused as invalidPath rather than access.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{".."},
                                              {"sub", "."},
                                              {""},
                                              {"sub/file.txt"},
                                              {std::string("a\0b", 3)}}) {
    EXPECT_EQ(failureOf([&] { access->open(bad, false); }), Case::invalidPath);
  }
}

TEST_F(Container, VerifiedUrlsLeadToTheListedNodes) {
  // With no node, the verified URL is the container's own URL.
  EXPECT_EQ(access->verifiedURL(std::nullopt), access->url());
  EXPECT_EQ(access->verifiedURL(listed({"sub", "file.txt"})),
            ContentUrl::file(container / "sub/file.txt"));
  // Directories are compared by text against the file URL made with the directory flag set.
  EXPECT_EQ(access->verifiedURL(listed({"sub"})).text(),
            ContentUrl::file(container / "sub", true).text());
}

TEST_F(Container, AFileReplacedAfterListingIsChanged) {
  const ReceivedNode node = listed({"sub", "file.txt"});
  testing::writeFile(container / "sub/new", "content");
  // The rename puts a different file with the same content and size at the same path, so only the
  // stamp can tell that it changed.
  std::filesystem::rename(container / "sub/new", container / "sub/file.txt");
  EXPECT_EQ(failureOf([&] { access->verifiedURL(node); }), Case::changed);
}

TEST_F(Container, ARenamedContainerIsChangedEvenForItself) {
  std::filesystem::rename(container, folder / "renamed");
  EXPECT_EQ(failureOf([&] { access->verifiedURL(std::nullopt); }), Case::changed);
  // Another folder now at the old path is not the container either.
  std::filesystem::create_directories(container);
  EXPECT_EQ(failureOf([&] { access->verifiedURL(std::nullopt); }), Case::changed);
}

TEST_F(Container, BookmarksThatNoLongerLeadToTheContainer) {
  const auto bookmark = platform::create_bookmark(container, false, kNoUuid);
  std::filesystem::create_directories(folder / "replacement");
  std::filesystem::rename(container, folder / "old");
  std::filesystem::rename(folder / "replacement", container);
  // The bookmark still leads to the same path, but the folder there is another one, so
  // construction fails as access.
  EXPECT_EQ(failureOf([&] { ReceivedAccess again(bookmark, kNoUuid); }), Case::access);
  std::filesystem::remove_all(container);
  // Once nothing is at the path, resolution throws a system_error; bytes that are not a bookmark
  // at all throw BookmarkDataError instead.
  EXPECT_THROW(ReceivedAccess(bookmark, kNoUuid), std::system_error);
  EXPECT_THROW(ReceivedAccess(std::vector<std::uint8_t>{1, 2, 3}, kNoUuid),
               platform::BookmarkDataError);
}

}  // namespace
}  // namespace velmorine::transfer
