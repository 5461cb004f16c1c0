/*
 * Tests the checks that decide whether a media file may be opened. videoFrameFits is walked
 * through its side and pixel limits. A table of cases writes each file's bytes to a temporary
 * folder and expects checkMedia to return fits, tooLarge or unreadable, with the process's peak
 * resident memory growing by less than 512 MB meanwhile. Video cases are skipped where GStreamer
 * cannot write motion JPEG.
 */
#include "Velmorine/library/media_check.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>

#include "tests/Velmorine/library/library_fixture.h"
#include "tests/Velmorine/library/media_fixtures.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::library {
namespace {

using namespace testing;

TEST(VideoFrameFits, BoundsTheSidesAndThePixels) {
  // An empty size, not yet known, counts as fitting.
  EXPECT_TRUE(videoFrameFits({}));  // not known yet
  EXPECT_TRUE(videoFrameFits({7680, 4320}));
  // 8192 on a side passes and 8193 fails. 8192 × 8192 fails on its pixel count although each side
  // passes, while 7680 × 4320 (about 33 million pixels) still fits.
  EXPECT_TRUE(videoFrameFits({8192, 100}));
  EXPECT_FALSE(videoFrameFits({8193, 100}));
  EXPECT_FALSE(videoFrameFits({100, 8193}));
  EXPECT_FALSE(videoFrameFits({8192, 8192}));  // 67 million pixels
  EXPECT_FALSE(videoFrameFits({30000, 30000}));
}

// Each case builds its content through a function, so the GStreamer-made bytes are only produced
// after the skip check in the test body.
struct CheckCase {
  const char* name;
  std::function<MediaBytes()> content;
  MediaCheck expected;
  bool needsVideo;
};

// Lets gtest print a case by its name instead of dumping the function and the bytes.
void PrintTo(const CheckCase& row, std::ostream* out) { *out << row.name; }

class MediaCheckTable : public ::testing::TestWithParam<CheckCase> {
 protected:
  velmorine::testing::TemporaryFolder folder;
};

// ru_maxrss is the peak resident size in kilobytes on Linux. It never falls, so a difference
// measures only growth of the peak during the check.
long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_P(MediaCheckTable, OpensWithinTheBounds) {
  if (GetParam().needsVideo && !canWriteMotionJpeg()) {
    GTEST_SKIP() << kNoMotionJpeg;
  }
  const auto file = folder / GetParam().name;
  const MediaBytes bytes = GetParam().content();
  // A video case must have produced bytes; an empty file would only test the unreadable path.
  ASSERT_TRUE(!GetParam().needsVideo || !bytes.empty());
  writeFile(file, bytes);
  const long before = peakResidentKilobytes();
  // The check must not decode a full frame: a 30,000 × 30,000 frame would push the peak past the
  // 512 MB allowed here.
  EXPECT_EQ(checkMedia(file), GetParam().expected);
  // A frame of a bomb would take gigabytes; none is made.
  EXPECT_LT(peakResidentKilobytes() - before, 512L * 1024);
}

// The bombs are a few kilobytes each: motion JPEG whose headers (and pictures) declare
// 30,000 × 30,000 pixels (decoded, 1.3 GB a frame), a strip too wide, and a WAV whose data
// chunk declares 4 GB of a one-second file.
INSTANTIATE_TEST_SUITE_P(
    Table, MediaCheckTable,
    ::testing::Values(
        CheckCase{"small.avi",
                  [] {
                    return motionJpeg({64, 48});
                  },
                  MediaCheck::fits, true},
        CheckCase{"declaresHuge.avi",
                  [] {
                    return declaringFrames(motionJpeg({64, 48}), QSize(30000, 30000),
                                           QSize(30000, 30000));
                  },
                  MediaCheck::tooLarge, true},
        CheckCase{"headersHuge.avi",
                  [] {
                    // Only the AVI headers declare the huge size, while the JPEG pictures stay 64
                    // × 48, and that alone must be enough to refuse it.
                    return declaringFrames(motionJpeg({64, 48}), QSize(30000, 30000), std::nullopt);
                  },
                  MediaCheck::tooLarge, true},
        CheckCase{"strip.mkv",
                  [] {
                    // A single 8200 × 16 frame is one pixel column set past the side bound while
                    // cheap to encode, and Matroska is used because AVI takes sides only up to
                    // 4096.
                    return motionJpeg({8200, 16}, 1, Container::matroska);
                  },
                  MediaCheck::tooLarge, true},
        CheckCase{"tone.wav", [] { return wavTone(); }, MediaCheck::fits, false},
        CheckCase{"declares4GB.wav", [] { return wavTone(1, 0xFFFFFF00u); }, MediaCheck::fits,
                  false},
        CheckCase{"text.mp4", [] { return MediaBytes(4096, 'x'); }, MediaCheck::unreadable, false},
        CheckCase{"empty.wav", [] { return MediaBytes(); }, MediaCheck::unreadable, false},
        CheckCase{"headerOnly.avi",
                  [] {
                    auto avi = motionJpeg({64, 48});
                    // Cut to its first 64 bytes, the AVI keeps only part of its header and can no
                    // longer be read.
                    avi.resize(std::min<std::size_t>(avi.size(), 64));
                    return avi;
                  },
                  MediaCheck::unreadable, true}),
    [](const auto& row) {
      std::string name = row.param.name;
      // Dots are removed so the case names suit gtest, turning "small.avi" into "smallavi".
      std::erase(name, '.');
      return name;
    });

}  // namespace
}  // namespace velmorine::library
