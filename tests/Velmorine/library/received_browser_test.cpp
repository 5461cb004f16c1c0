/*
 * Tests ReceivedBrowser, which lists and previews the contents of a received container, with its
 * work split between two ManualExecutor queues, worker and main. Nothing runs until a test steps
 * those queues, so settle() drains both, while single runOne calls stop the browser midway; that
 * is how a newer request racing an older one is checked. The cases cover opening, paging, missing
 * folders, dropped listings and previews, previews of each file kind including oversized inputs,
 * and files changed after listing.
 */
#include "Velmorine/library/received_browser.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPdfWriter>

#include "tests/Velmorine/library/library_fixture.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::library {
namespace {

using namespace testing;

class ReceivedBrowserTest : public ::testing::Test {
 protected:
  // Two empty containers, one and two, under the temporary folder for each test.
  ReceivedBrowserTest() {
    for (const char* name : {"one", "two"}) std::filesystem::create_directories(folder / name);
  }

  // Each call makes a new entry with a random id for the named folder.
  store::ReceiveIndexEntry entry(const char* name) const {
    return receivedEntry(folder / name, core::Uuid::random());
  }
  // Opens the container and lets its first page arrive.
  void openSettled(const char* name) {
    browser.open(entry(name));
    settle();
  }
  void settle() {
    // Runs one task at a time, worker before main, until both are empty, so results that queue
    // more work are followed through too.
    while (worker->runOne() || main->runOne()) {
    }
  }
  void select(const std::string& id) { browser.setSelected(id); }

  velmorine::testing::TemporaryFolder folder;
  std::shared_ptr<ManualExecutor> worker = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  // Declared after both executors, which therefore exist when the browser is built with them.
  ReceivedBrowser browser{{worker, main}};
};

// busy() is true from open until the queued work has run.
TEST_F(ReceivedBrowserTest, OpensAndListsTheTopFolder) {
  writeText(folder / "one" / "a.txt", "a");
  browser.open(entry("one"));
  EXPECT_TRUE(browser.busy());
  settle();
  EXPECT_FALSE(browser.busy());
  ASSERT_EQ(browser.nodes().size(), 1u);
  EXPECT_EQ(browser.nodes()[0].id(), "a.txt");
  EXPECT_FALSE(browser.error());
}

// A container removed after its entry was made ends as library.missing, with no access and not
// busy.
TEST_F(ReceivedBrowserTest, AMissingContainerIsLibraryMissing) {
  const auto gone = entry("two");
  std::filesystem::remove(folder / "two");
  browser.open(gone);
  settle();
  EXPECT_EQ(browser.error(), "library.missing");
  EXPECT_FALSE(browser.access());
  EXPECT_FALSE(browser.busy());
}

// The first container's listing is queued but not delivered when the second is opened; only the
// second container's file may end in nodes.
TEST_F(ReceivedBrowserTest, AnotherContainerWhileAListingRunsDropsThatListing) {
  writeText(folder / "one" / "old.txt", "a");
  writeText(folder / "two" / "new.txt", "b");
  browser.open(entry("one"));
  worker->runOne();  // the first container opens
  main->runOne();    // and its listing is queued
  browser.open(entry("two"));
  settle();
  ASSERT_EQ(browser.nodes().size(), 1u);
  EXPECT_EQ(browser.nodes()[0].name, "new.txt");
}

// The offset is clamped to 0 as soon as load is called, before any work runs.
TEST_F(ReceivedBrowserTest, ANegativeOffsetListsFromZero) {
  writeText(folder / "one" / "a.txt", "a");
  openSettled("one");
  browser.load(std::nullopt, -200);
  EXPECT_EQ(browser.offset(), 0);
  settle();
  EXPECT_EQ(browser.nodes().size(), 1u);
}

// Loading a subfolder that no longer exists reports library.missing with no nodes, while path
// still names it.
TEST_F(ReceivedBrowserTest, AVanishedFolderEmptiesTheListingButKeepsThePath) {
  std::filesystem::create_directories(folder / "one" / "sub");
  openSettled("one");
  std::filesystem::remove(folder / "one" / "sub");
  browser.load(std::vector<std::string>{"sub"}, 0);
  settle();
  EXPECT_EQ(browser.error(), "library.missing");
  EXPECT_TRUE(browser.nodes().empty());
  EXPECT_EQ(browser.path(), (std::vector<std::string>{"sub"}));
}

// The first decode has finished but its result still waits on main; after the second selection,
// only the 20 by 10 image may be shown.
TEST_F(ReceivedBrowserTest, ASecondImageWhileTheFirstDecodesShowsOnlyTheSecond) {
  writeFile(folder / "one" / "first.png", encoded(twoColourImage({30, 30}), "png"));
  writeFile(folder / "one" / "second.png", encoded(twoColourImage({20, 10}), "png"));
  openSettled("one");
  select("first.png");
  browser.previewSelection();
  worker->runOne();  // the first decode finishes, its result waits for the main queue
  select("second.png");
  browser.clearPreview();
  browser.previewSelection();
  settle();
  ASSERT_TRUE(browser.preview());
  EXPECT_EQ(browser.preview()->size(), QSize(20, 10));
  EXPECT_FALSE(browser.busy());
}

// Paging drops the preview at once, and the decode still queued must not bring it back or report
// an error.
TEST_F(ReceivedBrowserTest, PagingDuringAPreviewClearsItAtOnce) {
  writeFile(folder / "one" / "image.png", encoded(twoColourImage({30, 30}), "png"));
  openSettled("one");
  select("image.png");
  browser.previewSelection();
  browser.load(std::nullopt, 200);
  EXPECT_FALSE(browser.preview());
  settle();
  EXPECT_FALSE(browser.preview());
  EXPECT_FALSE(browser.error());
}

// The second preview after clearPreview does not read the file again: imageReads stays at 1.
TEST_F(ReceivedBrowserTest, AnImageSelectedTwiceIsReadOnce) {
  writeFile(folder / "one" / "image.png", encoded(twoColourImage({30, 30}), "png"));
  openSettled("one");
  select("image.png");
  browser.previewSelection();
  settle();
  browser.clearPreview();
  browser.previewSelection();
  settle();
  EXPECT_TRUE(browser.preview());
  EXPECT_EQ(browser.imageReads(), 1);
}

// With nothing selected, a folder selected, or a file selected while a listing runs,
// previewSelection queues no work.
TEST_F(ReceivedBrowserTest, NothingToPreviewForAFolderNothingSelectedOrWhileLoading) {
  std::filesystem::create_directories(folder / "one" / "sub");
  writeText(folder / "one" / "a.txt", "a");
  openSettled("one");
  browser.previewSelection();
  select("sub");
  browser.previewSelection();
  select("a.txt");
  browser.load(std::nullopt, 0);
  browser.previewSelection();
  // The single task is the listing that load queued.
  EXPECT_TRUE(worker->queue.size() == 1);  // only the listing
  settle();
}

// One file kind and what its preview must give.
struct KindCase {
  const char* name;
  std::function<Bytes()> content;
  // preview() holds a decoded image.
  bool image;
  // quickLookURL() points at the file.
  bool url;
  bool prepared;  // the text as shown, or rendered pages
  // The error is library.previewUnavailable.
  bool fails;
};

// `size` bytes of `fill`.
std::function<Bytes()> filled(std::uint64_t size, std::uint8_t fill = 'x') {
  // The bytes are made only when the returned function is called.
  return [=] { return Bytes(size, fill); };
}

class ReceivedBrowserKinds : public ReceivedBrowserTest,
                             public ::testing::WithParamInterface<KindCase> {};

// The text rows set the limits: 16 MiB exactly gets a URL and a prepared text, one byte more
// fails, while a movie of the same larger size still gets a URL.
TEST_P(ReceivedBrowserKinds, PreviewsEachKindItsWay) {
  const auto file = folder / "one" / GetParam().name;
  writeFile(file, GetParam().content());
  openSettled("one");
  select(GetParam().name);
  browser.previewSelection();
  settle();
  EXPECT_EQ(browser.preview().has_value(), GetParam().image);
  EXPECT_EQ(browser.quickLookURL().has_value(), GetParam().url);
  EXPECT_EQ(browser.quickLookDocument() != nullptr || !browser.quickLookPages().empty(),
            GetParam().prepared);
  EXPECT_EQ(browser.error() == std::optional<std::string>("library.previewUnavailable"),
            GetParam().fails);
  if (GetParam().url) {
    EXPECT_EQ(browser.quickLookURL()->path(), file);
  }
}

// The bombs are small files that ask for much: a page 20 points wide and 14,400 high (at the
// preview's width, over 700 million pixels), a PNG claiming 100,000 × 100,000 pixels, a text
// of nothing but line breaks.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceivedBrowserKinds,
    ::testing::Values(KindCase{"photo.png",
                               [] {
                                 // A 30 by 30 image, decoded as a preview.
                                 return encoded(twoColourImage({30, 30}), "png");
                               },
                               true, false, false, false},
                      KindCase{"bomb.png", [] { return pngClaiming(100000, 100000); }, false, false,
                               false, true},
                      KindCase{"photo.heic",
                               [] {
                                 // The same image in HEIC, also decoded.
                                 return heic(twoColourImage({30, 30}));
                               },
                               true, false, false, false},
                      KindCase{"text16MiB.txt", filled(16u << 20), false, true, true, false},
                      KindCase{"textOver.txt", filled((16u << 20) + 1), false, false, false, true},
                      KindCase{"lineBreaks.txt", filled(1u << 20, '\n'), false, false, false, true},
                      KindCase{"paper.pdf",
                               [] {
                                 // Two pages of 595 by 842 points, the A4 size, which give a URL
                                 // and prepared pages.
                                 return pdfOf({595, 842}, 2);
                               },
                               false, true, true, false},
                      KindCase{"strip.pdf",
                               [] {
                                 // One page 20 points wide and 14,400 high, refused as
                                 // unpreviewable.
                                 return pdfOf({20, 14400});
                               },
                               false, false, false, true},
                      KindCase{"broken.pdf", filled(1000), false, false, false, true},
                      KindCase{"movie.mp4", filled((16u << 20) + 1), false, true, false, false},
                      KindCase{"sound.wav", filled(100), false, true, false, false},
                      KindCase{"noextension", filled(10), false, false, false, true},
                      KindCase{"archive.zip", filled(10), false, false, false, true}),
    [](const auto& row) {
      std::string name = row.param.name;
      // Dots are dropped to form valid test names, so photo.png runs as photopng.
      std::erase(name, '.');
      return name;
    });

// The order holds across pages: the whole folder is sorted, not each page.
TEST_F(ReceivedBrowserTest, PagesFollowOneSortedOrderFoldersFirst) {
  // 200 files and one folder make 201 entries, one more than the first page holds.
  for (int i = 0; i < 200; ++i) writeText(folder / "one" / ("f" + std::to_string(i)), "x");
  std::filesystem::create_directories(folder / "one" / "zz folder");
  openSettled("one");
  ASSERT_EQ(browser.nodes().size(), 200u);
  EXPECT_TRUE(browser.hasMore());
  EXPECT_EQ(browser.nodes()[0].name, "zz folder");
  EXPECT_EQ(browser.nodes()[1].name, "f0");
  EXPECT_EQ(browser.nodes()[2].name, "f1");
  EXPECT_EQ(browser.nodes()[3].name, "f10");
  // The second page holds one entry, f99, so the order was fixed over the whole folder before it
  // was cut into pages.
  browser.load(std::nullopt, ReceivedBrowser::kPageSize);
  settle();
  ASSERT_EQ(browser.nodes().size(), 1u);
  EXPECT_EQ(browser.nodes()[0].name, "f99");
  EXPECT_FALSE(browser.hasMore());
}

// The content is replaced between listing and preview, which must fail with previewUnavailable and
// give no URL.
TEST_F(ReceivedBrowserTest, AFileChangedSinceListedIsNotPreviewed) {
  writeText(folder / "one" / "note.txt", "hello");
  openSettled("one");
  writeText(folder / "one" / "note.txt", "HELLO");
  select("note.txt");
  browser.previewSelection();
  settle();
  EXPECT_EQ(browser.error(), "library.previewUnavailable");
  EXPECT_FALSE(browser.quickLookURL());
}

// The browser is destroyed with its open still queued; draining the queues afterwards must not
// reach it.
TEST_F(ReceivedBrowserTest, ADroppedBrowserIgnoresLateResults) {
  auto dropped = std::make_unique<ReceivedBrowser>(ReceivedBrowser::Queues{worker, main});
  dropped->open(entry("one"));
  dropped.reset();
  settle();
}

}  // namespace
}  // namespace velmorine::library
