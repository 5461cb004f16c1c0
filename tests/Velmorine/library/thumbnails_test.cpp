/*
 * Tests the library's thumbnail code: the cost-bounded, recency-ordered ThumbnailCache,
 * makeThumbnail's rules on format, size, side and orientation, and the verified reads of outgoing
 * source files. Cache tests insert small solid images and check the key order and the total cost.
 * Thumbnail tests feed encoded bytes from the library fixture, then read either the size of the
 * returned image or, through thumbnailFailureOf, the ContentFailure case that is thrown.
 * Verified-read tests build a manifest entry from a real file, then change the file or the entry
 * before reading it back through a bookmark taken earlier.
 */
#include "Velmorine/library/thumbnails.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "Velmorine/library/thumbnail_cache.h"
#include "Velmorine/transfer/content_digest.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_preparation.h"
#include "tests/Velmorine/library/library_fixture.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::library {
namespace {

using namespace testing;
using transfer::ContentFailure;
using Case = ContentFailure::Case;

// One flat colour keeps an image's cost a function of its size alone, which the byte counts in the
// eviction table rely on.
QImage solid(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::green);
  return image;
}

// Dereferences what cost returns without a check, so it presumes the image has a cost; tests
// compare totals against it instead of writing byte counts by hand.
std::int64_t costOf(const QImage& image) { return *ThumbnailCache::cost(image); }

// --- cache ---

TEST(ThumbnailCache, HitMovesTheKeyToTheEndAndMissChangesNothing) {
  ThumbnailCache cache;
  cache.insert(solid(4, 4), "a");
  cache.insert(solid(4, 4), "b");
  cache.insert(solid(4, 4), "c");
  // A miss must not count as a use, so the order after it is still the insertion order; the hit on
  // "a" then makes it the most recent key.
  EXPECT_FALSE(cache.image("missing"));
  EXPECT_EQ(cache.order(), (std::deque<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(cache.image("a"));
  EXPECT_EQ(cache.order(), (std::deque<std::string>{"b", "c", "a"}));
}

TEST(ThumbnailCache, ReplacingAKeyCorrectsTheCostAndMovesIt) {
  ThumbnailCache cache;
  cache.insert(solid(4, 4), "a");
  cache.insert(solid(4, 4), "b");
  // Reinserting "a" at 8 × 8 removes the old 64-byte cost before adding 256, which gives 320;
  // adding without removing would give 384. The key also moves behind "b", as a fresh insert
  // would.
  cache.insert(solid(8, 8), "a");
  EXPECT_EQ(cache.order(), (std::deque<std::string>{"b", "a"}));
  EXPECT_EQ(cache.totalCost(), costOf(solid(4, 4)) + costOf(solid(8, 8)));
  EXPECT_EQ(cache.image("a")->size(), QSize(8, 8));
}

// One row of the eviction table: the cache capacity in bytes, the inserts in order, and the
// expected keys from oldest to newest.
struct EvictionCase {
  const char* name;
  std::int64_t capacity;
  std::vector<std::pair<std::string, int>> inserts;  // key, side of a square image
  std::deque<std::string> order;
};

class ThumbnailCacheEviction : public ::testing::TestWithParam<EvictionCase> {};

// Traced with the costs below: "oneOut" reaches 5 × 64 = 320 > 256 after "e", so the oldest "a"
// goes. "largeEvictsAll" reaches 64 + 64 + 256 = 384 and must drop both "a" and "b" to get back to
// 256. At capacity 255 a 256-byte image can never fit, so it is refused and the entries already
// held stay.
TEST_P(ThumbnailCacheEviction, KeepsTheMostRecentThatFit) {
  ThumbnailCache cache(GetParam().capacity);
  for (const auto& [key, side] : GetParam().inserts) cache.insert(solid(side, side), key);
  EXPECT_EQ(cache.order(), GetParam().order);
  // Whatever the order, the total must not exceed the capacity after the last insert.
  EXPECT_LE(cache.totalCost(), cache.capacity());
}

// A 4 × 4 RGB32 image costs 64 bytes; 8 × 8 costs 256.
INSTANTIATE_TEST_SUITE_P(
    Table, ThumbnailCacheEviction,
    ::testing::Values(
        EvictionCase{"fits", 256, {{"a", 4}, {"b", 4}, {"c", 4}, {"d", 4}}, {"a", "b", "c", "d"}},
        EvictionCase{"oneOut",
                     256,
                     {{"a", 4}, {"b", 4}, {"c", 4}, {"d", 4}, {"e", 4}},
                     {"b", "c", "d", "e"}},
        EvictionCase{"largeEvictsAll", 256, {{"a", 4}, {"b", 4}, {"c", 8}}, {"c"}},
        EvictionCase{"tooLargeKeepsAll", 255, {{"a", 4}, {"b", 8}}, {"a"}},
        EvictionCase{"tooLargeKeepsOldUnderSameKey", 255, {{"a", 4}, {"a", 8}}, {"a"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Capacity 255 is one byte below the 256 of an 8 × 8 image, so the second insert under "a" is
// refused and must not remove the 64-byte image it would have replaced.
TEST(ThumbnailCache, RefusedImageLeavesTheOlderOneUnderItsKey) {
  ThumbnailCache cache(255);
  cache.insert(solid(4, 4), "a");
  cache.insert(solid(8, 8), "a");
  EXPECT_EQ(cache.image("a")->size(), QSize(4, 4));
  EXPECT_EQ(cache.totalCost(), 64);
}

// --- thumbnails ---

Case thumbnailFailureOf(const std::function<void()>& work) {
  // Returns the ContentFailure case that work throws; other exceptions pass through. When nothing
  // is thrown the test is marked failed and cancelled comes back, so the caller's comparison runs
  // on a known value.
  try {
    work();
  } catch (const ContentFailure& failure) {
    return failure.failure();
  }
  ADD_FAILURE() << "no failure";
  return Case::cancelled;
}

TEST(MakeThumbnail, AcceptsTheFourFormatsByContent) {
  // PNG, JPEG and TIFF are written at 40 × 20 and come back at that size, so a picture smaller
  // than the asked side is not enlarged; the GIF, the fourth format, comes from the fixture at one
  // pixel.
  for (const char* format : {"png", "jpeg", "tiff"}) {
    const Bytes data = encoded(solid(40, 20), format);
    // A missing image writer fails the test here; it is not skipped.
    ASSERT_FALSE(data.empty()) << format << " cannot be written here";
    EXPECT_EQ(makeThumbnail(data, 400).size(), QSize(40, 20)) << format;
  }
  EXPECT_EQ(makeThumbnail(tinyGif(), 400).size(), QSize(1, 1));
}

// Draws one page of text into an in-memory PDF. The inner scope ends the painter and then the
// writer, which finishes the document in the buffer before its bytes are copied out.
Bytes pdfBytes() {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("page"));
  }
  return bytesOf(data);
}

// Every input outside the accepted formats, including text that is no image and no bytes at all,
// is reported as sizeLimit, with no separate case.
TEST(MakeThumbnail, RefusesOtherFormatsAsTooLarge) {
  EXPECT_EQ(thumbnailFailureOf([] { makeThumbnail(encoded(solid(8, 8), "bmp"), 400); }),
            Case::sizeLimit);
  EXPECT_EQ(thumbnailFailureOf([] { makeThumbnail(pdfBytes(), 400); }), Case::sizeLimit);
  EXPECT_EQ(thumbnailFailureOf([] {
              makeThumbnail(Bytes{'h', 'e', 'l', 'l', 'o'}, 400);
            }),
            Case::sizeLimit);
  EXPECT_EQ(thumbnailFailureOf([] { makeThumbnail(Bytes{}, 400); }), Case::sizeLimit);
  const Bytes webp = encoded(solid(8, 8), "webp");
  // WebP comes last because GTEST_SKIP ends the test; the checks above have already run on a
  // system without a WebP writer.
  if (webp.empty()) GTEST_SKIP() << "no WebP writer here";
  EXPECT_EQ(thumbnailFailureOf([&] { makeThumbnail(webp, 400); }), Case::sizeLimit);
}

TEST(MakeThumbnail, DataOfExactly32MiBIsDecodedAndOneByteMoreRefused) {
  // 32 MiB is 33,554,432 bytes. The padded PNG still decodes to 8 × 8, so the limit applies to the
  // length of the data and includes that length, and one byte more is refused even though the
  // picture is tiny.
  const Bytes exact = paddedPng(32u * 1024 * 1024);
  ASSERT_EQ(exact.size(), 33554432u);
  EXPECT_EQ(makeThumbnail(exact, 400).size(), QSize(8, 8));
  const Bytes over = paddedPng(32u * 1024 * 1024 + 1);
  EXPECT_EQ(thumbnailFailureOf([&] { makeThumbnail(over, 400); }), Case::sizeLimit);
}

// The bound is on the pixel count: 4096 × 4096 = 16,777,216 passes and scales to 400 × 400, while
// 4097 × 4096 = 16,781,312 is 4,096 pixels over.
TEST(MakeThumbnail, At4096Squared4096IsAcceptedAnd4097Refused) {
  EXPECT_EQ(makeThumbnail(encoded(solid(4096, 4096), "png"), 400).size(), QSize(400, 400));
  EXPECT_EQ(thumbnailFailureOf([] { makeThumbnail(encoded(solid(4097, 4096), "png"), 400); }),
            Case::sizeLimit);
}

TEST(MakeThumbnail, DecodesHeicThroughLibheif) {
  // 640 × 480 scales by 400 / 640 to 400 × 300; the pixel checks then expect red on the left part
  // and blue on the right, so the colours and their sides survive decoding.
  const Bytes photo = heic(twoColourImage({640, 480}));
  ASSERT_FALSE(photo.empty()) << "libheif has no HEVC encoder here";
  const QImage image = makeThumbnail(photo, 400);
  ASSERT_EQ(image.size(), QSize(400, 300));
  EXPECT_GT(qRed(image.pixel(50, 150)), 200);
  EXPECT_GT(qBlue(image.pixel(350, 150)), 200);
  // Damaged after its header: read, but not decodable.
  Bytes cut = photo;
  // Halving keeps the header but loses coded data. The check asks only that some case be thrown,
  // not which one.
  cut.resize(cut.size() / 2);
  EXPECT_NE(thumbnailFailureOf([&] { makeThumbnail(cut, 400); }), Case::cancelled);
}

struct ElongatedCase {
  const char* name;
  QSize size;
  QSize thumbnail;
};

class ElongatedPicture : public ::testing::TestWithParam<ElongatedCase> {};

// A side longer than 4096 within the pixel count: the count decides, whatever the format.
TEST_P(ElongatedPicture, GetsAThumbnailAsJpegAndAsHeic) {
  // Traced: 5000 × 800 is 4,000,000 pixels, under 4096², so it is accepted and scaled by 400 /
  // 5000 to 400 × 64; 600 × 4200 scales by 400 / 4200 to a width of 57.14, which the table expects
  // as 57.
  const QImage picture = twoColourImage(GetParam().size);
  const Bytes jpeg = encoded(picture, "jpeg");
  const Bytes photo = heic(picture);
  ASSERT_FALSE(jpeg.empty());
  ASSERT_FALSE(photo.empty()) << "libheif has no HEVC encoder here";
  EXPECT_EQ(makeThumbnail(jpeg, 400).size(), GetParam().thumbnail);
  EXPECT_EQ(makeThumbnail(photo, 400).size(), GetParam().thumbnail);
}

INSTANTIATE_TEST_SUITE_P(Table, ElongatedPicture,
                         ::testing::Values(ElongatedCase{"wide", {5000, 800}, {400, 64}},
                                           ElongatedCase{"tall", {600, 4200}, {57, 400}}),
                         [](const auto& row) { return std::string(row.param.name); });

struct BombCase {
  const char* name;
  std::function<Bytes()> make;
};

class PictureBombs : public ::testing::TestWithParam<BombCase> {};

// Small files that claim huge pictures are refused from their headers, before any pixel is
// decoded or allocated.
TEST_P(PictureBombs, AreRefusedBeforeDecoding) {
  // Each bomb must stay under 100,000 bytes, so its refusal can only come from the dimensions it
  // declares; 4097 × 4096 is just one column over the pixel limit.
  const Bytes bomb = GetParam().make();
  ASSERT_FALSE(bomb.empty());
  ASSERT_LT(bomb.size(), 100000u);
  EXPECT_EQ(thumbnailFailureOf([&] { makeThumbnail(bomb, 400); }), Case::sizeLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PictureBombs,
    ::testing::Values(BombCase{"png100000Squared", [] { return pngClaiming(100000, 100000); }},
                      BombCase{"png4097By4096", [] { return pngClaiming(4097, 4096); }},
                      BombCase{
                          "heic100000Squared",
                          [] {
                            // Starts from a real 64 × 64 HEIC, whose header is rewritten to
                            // declare 100,000 × 100,000.
                            return heicClaiming(heic(twoColourImage({64, 64})), 100000, 100000);
                          }}),
    [](const auto& row) { return std::string(row.param.name); });

struct SideCase {
  int asked;
  int longest;
};

class MakeThumbnailSide : public ::testing::TestWithParam<SideCase> {};

TEST_P(MakeThumbnailSide, ClampsTheLongestSide) {
  // The asked side is clamped to 1..1600 before scaling this 2000 × 1000 picture: 0 and -7 give 1,
  // 5000 gives 1600, and values between become the longest side as asked.
  const QImage image = makeThumbnail(encoded(solid(2000, 1000), "png"), GetParam().asked);
  EXPECT_EQ(std::max(image.width(), image.height()), GetParam().longest);
}

INSTANTIATE_TEST_SUITE_P(Table, MakeThumbnailSide,
                         ::testing::Values(SideCase{0, 1}, SideCase{-7, 1}, SideCase{1, 1},
                                           SideCase{400, 400}, SideCase{1600, 1600},
                                           SideCase{5000, 1600}));

TEST(MakeThumbnail, AppliesTheExifOrientation) {
  // The stored picture is 80 × 40 with an orientation tag; honouring the tag swaps the sides to 40
  // × 80.
  const QImage image = makeThumbnail(jpegTurnedClockwise({80, 40}), 400);
  ASSERT_EQ(image.size(), QSize(40, 80));
  // Stored left half red; turned clockwise, red is on top.
  EXPECT_GT(qRed(image.pixel(20, 5)), 200);
  EXPECT_GT(qBlue(image.pixel(20, 75)), 200);
}

// --- verified reads of outgoing sources ---

TEST(ReadAllBytes, AnEarlyEndIsChanged) {
  velmorine::testing::TemporaryFolder folder;
  writeText(folder / "short", "abc");
  const int fd = ::open((folder / "short").c_str(), O_RDONLY | O_CLOEXEC);
  // The file holds 3 bytes and the buffer asks for 4, so the read ends early; this is reported as
  // changed.
  Bytes buffer(4);
  EXPECT_EQ(thumbnailFailureOf([&] { readAllBytes(fd, buffer); }), Case::changed);
  ::close(fd);
  Bytes none;
  readAllBytes(-1, none);  // nothing to read needs no descriptor
}

// change alters the file or the manifest entry after the bookmark is taken; failure is empty when
// the read must succeed and return the original bytes.
struct SourceCase {
  const char* name;
  std::function<void(const std::filesystem::path&, transfer::ContentEntry&)> change;
  std::optional<Case> failure;
};

class ReadVerifiedSource : public ::testing::TestWithParam<SourceCase> {};

// Each row below is one way the source can stop matching its entry; over32MiB sets the entry's
// size to 33,554,433, one byte over 32 MiB, and expects access, not changed.
TEST_P(ReadVerifiedSource, ProvesTheFileIsThePreparedOne) {
  velmorine::testing::TemporaryFolder folder;
  const auto file = folder / "photo.png";
  const Bytes content = encoded(solid(10, 10), "png");
  writeFile(file, content);
  // The entry names the file as a prepared manifest does: its size, the SHA-256 hex of its bytes,
  // and its modification time in ISO 8601 to the millisecond, taken from stat.
  transfer::ContentEntry entry;
  entry.path = "photo.png";
  entry.size = content.size();
  transfer::ContentDigest digest;
  digest.update(content);
  entry.sha256 = digest.hexOfCopy();
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  entry.modifiedUTC = transfer::iso8601Milliseconds(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  // The bookmark is taken before change runs, so a case that replaces the file leaves it pointing
  // at the old one.
  const auto bookmark = platform::create_bookmark(file, true);
  GetParam().change(file, entry);
  if (GetParam().failure) {
    EXPECT_EQ(thumbnailFailureOf([&] { readVerifiedSource(bookmark, entry); }),
              *GetParam().failure);
  } else {
    EXPECT_EQ(readVerifiedSource(bookmark, entry), content);
  }
}

void touch(const std::filesystem::path& file) {
  // The first entry sets the access time to now; the second sets the modification time to one
  // second after the epoch, so the bytes stay equal while the time no longer matches the entry.
  struct timespec times[2] = {{0, UTIME_NOW}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadVerifiedSource,
    ::testing::Values(
        SourceCase{"unchanged", [](auto&, auto&) {}, std::nullopt},
        SourceCase{"replaced",
                   [](const std::filesystem::path& file, auto&) {
                     // Writes the current bytes to a sibling file and renames it over the
                     // original, so content, size and digest all still match and only the file's
                     // identity differs.
                     const Bytes same = [&] {
                       std::ifstream in(file, std::ios::binary);
                       return Bytes(std::istreambuf_iterator<char>(in), {});
                     }();
                     writeFile(file.string() + ".new", same);
                     std::filesystem::rename(file.string() + ".new", file);
                   },
                   Case::access},  // another inode: the bookmark is stale
        SourceCase{"grown",
                   [](const std::filesystem::path& file, auto&) {
                     std::ofstream(file, std::ios::app | std::ios::binary) << "x";
                   },
                   Case::changed},
        SourceCase{"shrunk",
                   [](const std::filesystem::path& file, auto&) {
                     // A 10 × 10 PNG is longer than 10 bytes, so cutting it to 10 makes the size
                     // differ from the entry.
                     std::filesystem::resize_file(file, 10);
                   },
                   Case::changed},
        SourceCase{"touched", [](const std::filesystem::path& file, auto&) { touch(file); },
                   Case::changed},  // same bytes, but not the time the manifest names
        SourceCase{
            "wrongDigest",
            [](auto&, transfer::ContentEntry& entry) { entry.sha256 = std::string(64, '0'); },
            Case::changed},
        SourceCase{"noDigest", [](auto&, transfer::ContentEntry& entry) { entry.sha256.reset(); },
                   Case::changed},
        SourceCase{"over32MiB", [](auto&, transfer::ContentEntry& entry) { entry.size = 33554433; },
                   Case::access}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::library
