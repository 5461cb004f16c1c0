/*
 * Tests listing and reading files in a container folder through ReceivedAccess. Each test builds a
 * fresh temporary container, opens access to it from a bookmark, then calls list, fileNode,
 * readFile or verifiedURL. It checks either the returned nodes or the ContentFailure case that is
 * thrown. The cases cover paging and its limits, path component checks, links, pipes and sockets,
 * names that are not UTF-8, and files or folders changed after access was opened.
 */
#include "Velmorine/library/received_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "Velmorine/transfer/content_failure.h"
#include "tests/Velmorine/library/library_fixture.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::library {
namespace {

using namespace testing;
using transfer::ContentFailure;
using Case = ContentFailure::Case;

// Runs work and returns the case of any ContentFailure it throws. If nothing is thrown, the test
// is marked failed and cancelled is returned only so the function has a value.
Case listingFailureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ContentFailure& failure) {
    return failure.failure();
  }
  ADD_FAILURE() << "no failure";
  return Case::cancelled;
}

class ReceivedListing : public ::testing::Test {
 protected:
  // The container must exist before any test writes into it or opens a bookmark on it.
  ReceivedListing() { std::filesystem::create_directories(container()); }

  std::filesystem::path container() const { return folder / "Velmorine-c"; }
  // Each call makes a new access. Tests that compare nodes across several calls keep one access.
  ReceivedAccess open() const {
    return ReceivedAccess(platform::create_bookmark(container(), false));
  }
  // Writes files f0 through f(count-1), each holding one byte "x", in the container or in its
  // subfolder below. When below is empty, the files go directly in the container.
  void files(int count, const std::string& below = "") {
    for (int i = 0; i < count; ++i) {
      writeText(container() / below / ("f" + std::to_string(i)), "x");
    }
  }
  // Gathers names into a set so that checks do not depend on listing order.
  std::set<std::string> names(const ReceivedPage& page) const {
    std::set<std::string> listed;
    for (const auto& node : page.nodes) listed.insert(node.name);
    return listed;
  }

  velmorine::testing::TemporaryFolder folder;
};

// Creates entries files, lists them with offset and limit, and expects listed nodes and the given
// hasMore.
struct ListingPageCase {
  int entries;
  std::int64_t offset;
  std::int64_t limit;
  std::size_t listed;
  bool hasMore;
};

class ReceivedListingPages : public ReceivedListing,
                             public ::testing::WithParamInterface<ListingPageCase> {};

TEST_P(ReceivedListingPages, CountsOnlyListableEntries) {
  files(GetParam().entries);
  const auto page = list(open(), {}, GetParam().offset, GetParam().limit);
  EXPECT_EQ(page.nodes.size(), GetParam().listed);
  EXPECT_EQ(page.hasMore, GetParam().hasMore);
}

// For example, with 201 entries at offset 200 and limit 200, one entry remains and hasMore is
// false. An offset past the end, such as 5 or 99 with 5 entries, gives an empty page rather than
// an error.
INSTANTIATE_TEST_SUITE_P(Table, ReceivedListingPages,
                         ::testing::Values(ListingPageCase{200, 0, 200, 200, false},
                                           ListingPageCase{201, 0, 200, 200, true},
                                           ListingPageCase{201, 200, 200, 1, false},
                                           ListingPageCase{5, 5, 200, 0, false},
                                           ListingPageCase{5, 99, 200, 0, false},
                                           ListingPageCase{5, 0, 1, 1, true},
                                           ListingPageCase{1001, 0, 1000, 1000, true}));

// With 450 files and pages of 200, offsets 0, 200 and 400 give 200, 200 and 50 nodes. The third
// page has hasMore false, which ends the loop. A false insert result would mean a name appeared on
// two pages.
TEST_F(ReceivedListing, PagesTogetherListEveryEntryOnce) {
  files(450);
  const auto access = open();
  std::set<std::string> seen;
  for (std::int64_t offset = 0;; offset += 200) {
    const auto page = list(access, {}, offset, 200);
    for (const auto& node : page.nodes) EXPECT_TRUE(seen.insert(node.name).second);
    if (!page.hasMore) break;
  }
  EXPECT_EQ(seen.size(), 450u);
}

// Limits 0, 1001 and -1 and an offset of -1 all give entryLimit. Limits of 1 and 1000 are accepted
// as the inclusive bounds.
TEST_F(ReceivedListing, RefusesLimitsOutsideOneToThousandAndNegativeOffsets) {
  files(1);
  const auto access = open();
  for (std::int64_t limit : {0, 1001, -1}) {
    EXPECT_EQ(listingFailureOf([&] { list(access, {}, 0, limit); }), Case::entryLimit) << limit;
  }
  EXPECT_EQ(listingFailureOf([&] { list(access, {}, -1, 10); }), Case::entryLimit);
  EXPECT_EQ(list(access, {}, 0, 1).nodes.size(), 1u);
  EXPECT_EQ(list(access, {}, 0, 1000).nodes.size(), 1u);
}

// Only the folder docs is listed at the top. The id joins components with "/", the size is the 5
// bytes of "hello", and fileNode gives a node equal to the listed one.
TEST_F(ReceivedListing, NodesCarryTheirPathKindSizeAndStamp) {
  writeText(container() / "docs" / "note.txt", "hello");
  const auto access = open();
  const auto top = list(access, {}, 0, 10);
  ASSERT_EQ(top.nodes.size(), 1u);
  EXPECT_TRUE(top.nodes[0].directory);
  EXPECT_EQ(top.nodes[0].id(), "docs");
  const auto inner = list(access, {"docs"}, 0, 10);
  ASSERT_EQ(inner.nodes.size(), 1u);
  EXPECT_EQ(inner.nodes[0].id(), "docs/note.txt");
  EXPECT_EQ(inner.nodes[0].size, 5u);
  EXPECT_EQ(inner.nodes[0], fileNode(access, {"docs", "note.txt"}));
}

// Both links point outside the container. Neither is listed, and both listing through the folder
// link and naming either link give access.
TEST_F(ReceivedListing, LinksAreNeitherListedNorFollowed) {
  writeText(folder / "outside" / "secret.txt", "secret");
  std::filesystem::create_directory_symlink(folder / "outside", container() / "out");
  std::filesystem::create_symlink(folder / "outside" / "secret.txt", container() / "secret.txt");
  files(1);
  const auto access = open();
  EXPECT_EQ(names(list(access, {}, 0, 10)), (std::set<std::string>{"f0"}));
  EXPECT_EQ(listingFailureOf([&] { list(access, {"out"}, 0, 10); }), Case::access);
  EXPECT_EQ(listingFailureOf([&] { fileNode(access, {"secret.txt"}); }), Case::access);
  EXPECT_EQ(listingFailureOf([&] { fileNode(access, {"out", "secret.txt"}); }), Case::access);
}

// The refused components are parent, self, empty, an embedded slash, parent after a valid name,
// and a two-byte name holding a NUL. An empty component list is also refused by fileNode.
TEST_F(ReceivedListing, RefusesComponentsThatLeaveTheFolder) {
  files(1, "sub");
  const auto access = open();
  for (const std::vector<std::string>& components : std::vector<std::vector<std::string>>{
           {".."}, {"."}, {""}, {"a/b"}, {"sub", ".."}, {std::string("f\0", 2)}}) {
    EXPECT_EQ(listingFailureOf([&] { list(access, components, 0, 10); }), Case::invalidPath);
  }
  EXPECT_EQ(listingFailureOf([&] { fileNode(access, {}); }), Case::invalidPath);
  EXPECT_EQ(listingFailureOf([&] { fileNode(access, {".."}); }), Case::invalidPath);
}

TEST_F(ReceivedListing, PipesAndSocketsAreSkippedAndNoFileNode) {
  ASSERT_EQ(::mkfifo((container() / "pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (container() / "socket").string();
  // Requiring strictly less than sun_path leaves room for the terminating zero from the
  // zero-initialised address.
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  // Binding creates the socket node in the container.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  files(1);
  const auto access = open();
  EXPECT_EQ(names(list(access, {}, 0, 10)), (std::set<std::string>{"f0"}));
  // Opening a pipe without a writer must not block: it is opened non-blocking and refused.
  EXPECT_EQ(listingFailureOf([&] { fileNode(access, {"pipe"}); }), Case::unsupportedNode);
  // A socket gives access rather than unsupportedNode, unlike the pipe.
  EXPECT_EQ(listingFailureOf([&] { fileNode(access, {"socket"}); }), Case::access);
  ::close(sock);
}

// Byte 0xff cannot occur in UTF-8. The whole listing fails rather than skipping that entry.
TEST_F(ReceivedListing, ANameThatIsNotUtf8IsInvalid) {
  writeText(container() / std::string("bad\xff"), "x");
  EXPECT_EQ(listingFailureOf([&] { list(open(), {}, 0, 10); }), Case::invalidPath);
}

// A limit equal to the file size succeeds and one byte less gives sizeLimit, so the limit is
// inclusive. Reading a directory node also gives sizeLimit.
TEST_F(ReceivedListing, ReadsAListedFileUpToItsLimit) {
  writeText(container() / "a.txt", "12345");
  const auto access = open();
  const auto node = fileNode(access, {"a.txt"});
  EXPECT_EQ(readFile(access, node, 5), (Bytes{'1', '2', '3', '4', '5'}));
  EXPECT_EQ(listingFailureOf([&] { readFile(access, node, 4); }), Case::sizeLimit);
  const auto top = list(access, {}, 0, 10);
  std::filesystem::create_directory(container() / "d");
  const auto folderNode = list(access, {}, 0, 10);
  for (const auto& listed : folderNode.nodes) {
    if (listed.directory) {
      EXPECT_EQ(listingFailureOf([&] { readFile(access, listed, 1000); }), Case::sizeLimit);
    }
  }
}

// name becomes the test suffix, change alters the file after its node was taken, and failure is
// the case both reads must report.
struct ChangeCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> change;
  Case failure;
};

class ReceivedListingChanges : public ReceivedListing,
                               public ::testing::WithParamInterface<ChangeCase> {};

// readFile and verifiedURL must both detect the change with the same case.
TEST_P(ReceivedListingChanges, AFileChangedSinceListedIsRefused) {
  writeText(container() / "a.txt", "12345");
  const auto access = open();
  const auto node = fileNode(access, {"a.txt"});
  GetParam().change(container() / "a.txt");
  EXPECT_EQ(listingFailureOf([&] { readFile(access, node, 1000); }), GetParam().failure);
  EXPECT_EQ(listingFailureOf([&] { access.verifiedURL(node); }), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceivedListingChanges,
    ::testing::Values(ChangeCase{"sameSizeNewTime",
                                 [](const std::filesystem::path& file) {
                                   // Access time is set to now and modification time to 12345
                                   // seconds, leaving the size at 5 so only the stamp differs.
                                   struct timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
                                   ::utimensat(AT_FDCWD, file.c_str(), times, 0);
                                 },
                                 Case::changed},
                      ChangeCase{"grown",
                                 [](const std::filesystem::path& file) {
                                   // Appending one byte makes the size 6.
                                   std::ofstream(file, std::ios::app) << "6";
                                 },
                                 Case::changed},
                      ChangeCase{"replaced",
                                 [](const std::filesystem::path& file) {
                                   // The content and size match the original, yet the new file is
                                   // still reported as changed.
                                   std::filesystem::remove(file);
                                   writeText(file, "12345");
                                 },
                                 Case::changed},
                      ChangeCase{"replacedByLink",
                                 [](const std::filesystem::path& file) {
                                   // A link in place of the file gives access, matching how links
                                   // are refused when listing.
                                   std::filesystem::remove(file);
                                   std::filesystem::create_symlink("/etc/hostname", file);
                                 },
                                 Case::access},
                      ChangeCase{
                          "removed",
                          [](const std::filesystem::path& file) { std::filesystem::remove(file); },
                          Case::access}),
    [](const auto& row) { return std::string(row.param.name); });

// After the container is renamed and an empty folder is made at its old path, the path exists
// again but verification reports changed.
TEST_F(ReceivedListing, AMovedContainerIsNoLongerVerified) {
  files(1);
  const auto access = open();
  EXPECT_EQ(access.verifiedURL(std::nullopt).path(), container());
  std::filesystem::rename(container(), folder / "elsewhere");
  std::filesystem::create_directory(container());
  EXPECT_EQ(listingFailureOf([&] { access.verifiedURL(std::nullopt); }), Case::changed);
}

}  // namespace
}  // namespace velmorine::library
