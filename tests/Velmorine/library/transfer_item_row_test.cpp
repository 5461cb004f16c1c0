/*
 * Exercises TransferItemRow's thumbnail handling against a manual decoding queue. Each test builds
 * a row from a display item and a runtime transfer, calls settle() to run whatever decoding was
 * queued, then checks thumbnail() and unavailable(). The fixture keeps outgoing sources under a
 * sources folder and received files in a container folder. One ChatThumbnails cache is shared by
 * every row, so a later row can be served without queuing work. The cases cover items never
 * attempted, cache hits, changed or missing sources, oversized or linked received files, row reuse
 * across transfers, and results that arrive after their row is gone.
 */
#include "Velmorine/library/transfer_item_row.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "Velmorine/library/fitted_thumbnail.h"
#include "Velmorine/widgets/decorative_symbol.h"
#include "Velmorine/widgets/symbol_label.h"
#include "tests/Velmorine/library/library_fixture.h"
#include "tests/Velmorine/workspace/view_fixture.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::library {
namespace {

using namespace testing;
using transfer::TransferState;
using workspace::testing::ViewFixture;

class TransferItemRowTest : public ViewFixture {
 protected:
  // The container has to exist before any test writes received files into it or places a link
  // inside it.
  TransferItemRowTest() { std::filesystem::create_directories(container()); }

  std::filesystem::path container() const {
    // The folder name ends in the same id that transferOf gives every transfer, the id that
    // receivedEntry is later handed.
    return folder / "Velmorine-7d0d1c2e-0000-4000-8000-000000000001";
  }

  // An outgoing source file with the entry that preparation would have made of it.
  transfer::TransferDisplayItem outgoingItem(const std::string& name, const Bytes& content) {
    // Sources live at folder/sources/name, the exact path tests later append to or delete to make
    // a read differ or fail.
    return testing::outgoingItem(folder / "sources" / name, name, content);
  }

  // Every transfer shares one id unless a test overwrites it, as the reuse test does to make a
  // second transfer.
  transfer::RuntimeTransfer transferOf(TransferState state, bool outgoing) const {
    transfer::RuntimeTransfer made;
    made.id = "7d0d1c2e-0000-4000-8000-000000000001";
    made.state = state;
    made.outgoing = outgoing;
    return made;
  }

  std::unique_ptr<TransferItemRow> row(const transfer::TransferDisplayItem& item,
                                       const transfer::RuntimeTransfer& transfer,
                                       std::optional<store::ReceiveIndexEntry> received = {}) {
    // With no received entry given, outgoing rows and rows not yet committed are built without
    // one.
    return std::make_unique<TransferItemRow>(*environment, item, transfer, std::move(received));
  }

  // Runs the queued decoding and hands its result back.
  void settle() { chat.settle(); }

  velmorine::testing::TemporaryFolder folder;
  ManualChatThumbnails chat;
  // queue and thumbnails alias members of chat, so queue->queue.empty() tells whether the row
  // scheduled any decoding.
  std::shared_ptr<ManualExecutor> queue = chat.queue;
  std::shared_ptr<ChatThumbnails> thumbnails = chat.thumbnails;
};

// A folder gets the folder symbol and a text file the doc symbol, and neither queues work, so
// after settling neither has a thumbnail nor counts as unavailable.
TEST_F(TransferItemRowTest, FoldersAndTextAreNeverAttempted) {
  transfer::TransferDisplayItem folderItem;
  folderItem.entry.path = "Photos";
  folderItem.entry.directory = true;
  const auto folderRow = row(folderItem, transferOf(TransferState::queued, true));
  EXPECT_EQ(folderRow->findChild<widgets::DecorativeSymbol*>()->symbol(), "folder");
  const auto textRow =
      row(outgoingItem("notes.txt", {'h', 'i'}), transferOf(TransferState::queued, true));
  EXPECT_EQ(textRow->findChild<widgets::DecorativeSymbol*>()->symbol(), "doc");
  EXPECT_TRUE(queue->queue.empty());
  settle();
  for (const auto* shown : {folderRow.get(), textRow.get()}) {
    EXPECT_FALSE(shown->thumbnail());
    EXPECT_FALSE(shown->unavailable());
  }
}

// An 800x400 source decodes to a 400x200 thumbnail. Fitted to 1000 it stops at 360x180. At 200 it
// keeps the 2:1 ratio, giving 200x100.
TEST_F(TransferItemRowTest, AnOutgoingPhotoShowsItsThumbnailAndASecondRowTakesItFromTheCache) {
  const auto item = outgoingItem("photo.jpg", encoded(twoColourImage({800, 400}), "jpeg"));
  const auto first = row(item, transferOf(TransferState::offered, true));
  EXPECT_FALSE(first->thumbnail());
  settle();
  ASSERT_TRUE(first->thumbnail());
  EXPECT_EQ(first->thumbnail()->size(), QSize(400, 200));
  EXPECT_FALSE(first->unavailable());
  const auto* image = first->findChild<FittedThumbnail*>(QStringLiteral("transfer.thumbnail"));
  EXPECT_EQ(image->fittedSize(1000), QSize(360, 180));
  // A narrow card narrows the picture, and the row's height follows.
  EXPECT_EQ(image->fittedSize(200), QSize(200, 100));
  EXPECT_EQ(image->heightForWidth(200), 100);
  EXPECT_EQ(image->accessibleName(), QStringLiteral("photo.jpg"));

  // The second row has its picture at once and queues nothing, because the first row's result is
  // already in the shared cache.
  const auto second = row(item, transferOf(TransferState::transferring, true));
  EXPECT_TRUE(second->thumbnail());
  EXPECT_TRUE(queue->queue.empty());
}

TEST_F(TransferItemRowTest, AJobWhoseKeyIsCachedByThenUsesTheCachedImage) {
  const auto item = outgoingItem("photo.png", encoded(twoColourImage({20, 20}), "png"));
  const auto shown = row(item, transferOf(TransferState::offered, true));
  QImage cached(3, 3, QImage::Format_RGB32);
  cached.fill(Qt::black);
  // The cache is filled after the job is queued but before it runs, and the source is then
  // deleted. A 3x3 result therefore shows the job looked up its key before reading the file.
  thumbnails->cache.insert(cached, shown->thumbnailKey());
  std::filesystem::remove(folder / "sources" / "photo.png");  // a read would fail now
  settle();
  ASSERT_TRUE(shown->thumbnail());
  EXPECT_EQ(shown->thumbnail()->size(), QSize(3, 3));
}

TEST_F(TransferItemRowTest, AModifiedSourceShowsTheUnavailableText) {
  const auto item = outgoingItem("photo.png", encoded(twoColourImage({20, 20}), "png"));
  // Appending bytes makes the source differ from what outgoingItem recorded, so decoding is
  // refused and the unavailable label appears.
  std::ofstream(folder / "sources" / "photo.png", std::ios::app) << "more";
  const auto shown = row(item, transferOf(TransferState::offered, true));
  settle();
  EXPECT_FALSE(shown->thumbnail());
  EXPECT_TRUE(shown->unavailable());
  EXPECT_TRUE(shown->findChild<QLabel*>(QStringLiteral("transfer.thumbnailUnavailable"))
                  ->isVisibleTo(shown.get()));
}

TEST_F(TransferItemRowTest, AnOutgoingItemWithoutBookmarkNeedsAReceivedContainer) {
  auto item = outgoingItem("photo.png", encoded(twoColourImage({20, 20}), "png"));
  // With no bookmark and no received entry, the row has nothing it may read, so it ends
  // unavailable.
  item.sourceBookmark.reset();
  const auto shown = row(item, transferOf(TransferState::offered, true));
  settle();
  EXPECT_TRUE(shown->unavailable());
}

TEST_F(TransferItemRowTest, AnIncomingImageShowsOnceCommittedWithoutAnyAction) {
  const Bytes png = encoded(twoColourImage({30, 10}), "png");
  writeFile(container() / "album" / "beach.png", png);
  transfer::TransferDisplayItem item;
  item.entry.path = "album/beach.png";
  item.entry.size = png.size();
  item.entry.sha256 = "ab";
  auto transfer = transferOf(TransferState::transferring, false);
  const auto shown = row(item, transfer);
  // While still transferring, an incoming item is neither shown nor marked unavailable.
  settle();
  EXPECT_FALSE(shown->thumbnail());
  EXPECT_FALSE(shown->unavailable());

  transfer.state = TransferState::committed;
  shown->update(item, transfer, std::nullopt);
  // Being committed alone queues nothing; decoding starts only once a received entry arrives, and
  // the result keeps the 30x10 size.
  EXPECT_TRUE(queue->queue.empty());
  shown->update(item, transfer, receivedEntry(container(), *core::Uuid::parse(transfer.id)));
  settle();
  ASSERT_TRUE(shown->thumbnail());
  EXPECT_EQ(shown->thumbnail()->size(), QSize(30, 10));
}

TEST_F(TransferItemRowTest, AReceivedImageOver32MiBIsUnavailable) {
  // 32 * 1024 * 1024 + 1 is 33554433 bytes, one byte over the limit the test name gives.
  writeFile(container() / "huge.png", paddedPng(32u * 1024 * 1024 + 1));
  transfer::TransferDisplayItem item;
  item.entry.path = "huge.png";
  const auto shown =
      row(item, transferOf(TransferState::committed, false),
          receivedEntry(container(),
                        *core::Uuid::parse(transferOf(TransferState::committed, false).id)));
  settle();
  EXPECT_TRUE(shown->unavailable());
}

TEST_F(TransferItemRowTest, AReceivedLinkIsNotFollowed) {
  writeFile(folder / "outside.png", encoded(twoColourImage({20, 20}), "png"));
  // The link sits inside the container but points outside it, and the row marks it unavailable
  // instead of decoding the target.
  std::filesystem::create_symlink(folder / "outside.png", container() / "inside.png");
  transfer::TransferDisplayItem item;
  item.entry.path = "inside.png";
  const auto shown =
      row(item, transferOf(TransferState::committed, false),
          receivedEntry(container(),
                        *core::Uuid::parse(transferOf(TransferState::committed, false).id)));
  settle();
  EXPECT_TRUE(shown->unavailable());
  EXPECT_FALSE(shown->thumbnail());
}

TEST_F(TransferItemRowTest, ARowReusedForAnotherTransferShowsOnlyThatTransfersPicture) {
  const auto red = outgoingItem("a/photo.png", encoded(twoColourImage({40, 20}), "png"));
  auto other = transferOf(TransferState::offered, true);
  other.id = "7d0d1c2e-0000-4000-8000-000000000002";
  const auto shown = row(red, transferOf(TransferState::offered, true));
  settle();
  ASSERT_TRUE(shown->thumbnail());
  ASSERT_EQ(shown->thumbnail()->size(), QSize(40, 20));

  // The same path in another transfer: the old picture goes at once, the new one follows.
  auto blue = outgoingItem("b/photo.png", encoded(twoColourImage({10, 30}), "png"));
  blue.entry.path = red.entry.path;
  // Same path, different transfer: the old thumbnail is dropped before the new decode runs.
  shown->update(blue, other, std::nullopt);
  EXPECT_FALSE(shown->thumbnail());
  settle();
  ASSERT_TRUE(shown->thumbnail());
  EXPECT_EQ(shown->thumbnail()->size(), QSize(10, 30));

  // Reused while the first transfer's picture still decodes: its late result is not shown.
  const auto late = row(red, other);
  // Both updates happen before settle, so the decode for the first transfer is still queued when
  // the row moves to the other one; only blue's 10x30 may show.
  late->update(red, transferOf(TransferState::offered, true), std::nullopt);
  late->update(blue, other, std::nullopt);
  settle();
  ASSERT_TRUE(late->thumbnail());
  EXPECT_EQ(late->thumbnail()->size(), QSize(10, 30));
}

TEST_F(TransferItemRowTest, ALateResultForAGoneRowStillFillsTheCache) {
  const auto item = outgoingItem("photo.png", encoded(twoColourImage({20, 20}), "png"));
  auto shown = row(item, transferOf(TransferState::offered, true));
  const std::string key = shown->thumbnailKey();
  // The row is destroyed while its decode is still queued, yet settling still stores the image
  // under the row's key.
  shown.reset();
  settle();
  EXPECT_TRUE(thumbnails->cache.image(key));
}

}  // namespace
}  // namespace velmorine::library
