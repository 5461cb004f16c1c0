#include "Velmorine/library/media_preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <fstream>
#include <iterator>
#include <string>

#include "Velmorine/library/document_previews.h"
// Before the fixture: this test's leak check leaves thread-local storage out (below).
#define VELMORINE_LEAK_CHECK_WITHOUT_TLS
#include "tests/Velmorine/library/library_fixture.h"
#include "tests/Velmorine/library/media_fixtures.h"
#include "tests/support/temporary_folder.h"

// The multimedia backend loads and unloads plugins that keep thread-local data; the leak
// checker then reads a stale slot of the dynamic thread-local storage and crashes while it scans
// it. This test's check leaves thread-local storage out, and with it what glib keeps there.
extern "C" [[gnu::used]] const char* __lsan_default_options() { return "use_tls=0"; }

namespace velmorine::library {
namespace {

using namespace testing;

class MediaPreviewTest : public ::testing::Test {
 protected:
  MediaPreviewTest() {
    writeFile(folder / "one.wav", wavTone());
    writeFile(folder / "two.wav", wavTone());
  }
  QUrl url(const char* name) const {
    return QUrl::fromLocalFile(QString::fromStdString((folder / name).string()));
  }

  velmorine::testing::TemporaryFolder folder;
};

TEST_F(MediaPreviewTest, OnePlayerPerUrlPausedAndNamedByTheFile) {
  MediaPreview preview;
  preview.setUrl(url("one.wav"));
  auto* first = preview.player();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->playbackState(), QMediaPlayer::StoppedState);  // never autoplay
  EXPECT_EQ(preview.accessibleName(), QStringLiteral("one.wav"));
  preview.setUrl(url("one.wav"));
  EXPECT_EQ(preview.player(), first);
  EXPECT_EQ(preview.playersMade(), 1);
  preview.setUrl(url("two.wav"));
  EXPECT_EQ(preview.playersMade(), 2);
  EXPECT_NE(preview.player(), first);
  EXPECT_EQ(preview.accessibleName(), QStringLiteral("two.wav"));
  EXPECT_NE(first->playbackState(), QMediaPlayer::PlayingState);
  EXPECT_EQ(first->videoOutput(), nullptr);
}

// The backend that loads without deadlocking is the one in use: the choice is made before the
// multimedia integration is.
TEST_F(MediaPreviewTest, LoadsThroughQtsFfmpegBackend) {
  MediaPreview preview;
  preview.setUrl(url("one.wav"));
  std::ifstream mapsFile("/proc/self/maps");
  const std::string maps{std::istreambuf_iterator<char>(mapsFile), {}};
  EXPECT_THAT(maps, ::testing::HasSubstr("libffmpegmediaplugin.so"));
  EXPECT_THAT(maps, ::testing::Not(::testing::HasSubstr("libgstreamermediaplugin.so")));
}

TEST_F(MediaPreviewTest, PlaysWhereASinkExistsAndStopsOnSwitchAndRemoval) {
  if (QMediaDevices::audioOutputs().isEmpty()) {
    GTEST_SKIP() << "no audio output device here; playback not tried";
  }
  auto preview = std::make_unique<MediaPreview>();
  preview->setUrl(url("one.wav"));
  auto* first = preview->player();
  QSignalSpy loaded(first, &QMediaPlayer::mediaStatusChanged);
  preview->play();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return first->playbackState() == QMediaPlayer::PlayingState; }, 5000));
  preview->setUrl(url("two.wav"));
  EXPECT_NE(first->playbackState(), QMediaPlayer::PlayingState);
  auto* second = preview->player();
  EXPECT_NE(second->playbackState(), QMediaPlayer::PlayingState);
  preview->play();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return second->playbackState() == QMediaPlayer::PlayingState; }, 5000));
  QPointer<QMediaPlayer> gone(second);
  preview.reset();
  EXPECT_TRUE(gone.isNull());
}

// A player that cannot load reports it as soon as it knows, within this.
constexpr int kSettleMilliseconds = 30'000;

bool loadedOrRefused(const MediaPreview& preview) {
  if (preview.isRefused()) return true;
  const auto status = preview.player()->mediaStatus();
  return status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia;
}

// The player here at all: Qt Multimedia's backend loads a plain WAV.
bool playerLoadsMedia(const QUrl& wav) {
  MediaPreview probe;
  probe.setUrl(wav);
  return QTest::qWaitFor([&] { return loadedOrRefused(probe); }, kSettleMilliseconds) &&
         !probe.isRefused();
}

// What the library's check lets through is guarded again where the player runs: a video whose
// frames turn out too large (a strip wider than the side bound, cheap to decode), or a file that
// does not load, is refused and its player released.
TEST_F(MediaPreviewTest, RefusesWhatDoesNotLoadOrIsTooLargeAndKeepsNothing) {
  if (!canWriteMotionJpeg()) {
    GTEST_SKIP() << kNoMotionJpeg;
  }
  if (!playerLoadsMedia(url("one.wav"))) {
    GTEST_SKIP() << "Qt Multimedia here loads no media (no backend or sink)";
  }
  writeFile(folder / "clip.avi", motionJpeg({64, 48}));
  writeFile(folder / "strip.mkv", motionJpeg({8200, 16}, 1, Container::matroska));
  writeFile(folder / "text.mp4", Bytes(4096, 'x'));
  struct Case {
    const char* name;
    bool refused;
  };
  for (const Case& row :
       {Case{"clip.avi", false}, Case{"strip.mkv", true}, Case{"text.mp4", true}}) {
    SCOPED_TRACE(row.name);
    MediaPreview preview;
    QSignalSpy refused(&preview, &MediaPreview::refused);
    preview.setUrl(url(row.name));
    QPointer<QMediaPlayer> player(preview.player());
    ASSERT_TRUE(QTest::qWaitFor([&] { return loadedOrRefused(preview); }, kSettleMilliseconds));
    // Loaded stays paused; frames, and so their size, come once the user plays.
    if (!preview.isRefused()) {
      EXPECT_EQ(preview.player()->playbackState(), QMediaPlayer::StoppedState);
      preview.play();
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            return preview.isRefused() ||
                   preview.player()->mediaStatus() == QMediaPlayer::EndOfMedia;
          },
          kSettleMilliseconds));
    }
    EXPECT_EQ(preview.isRefused(), row.refused);
    EXPECT_EQ(refused.count(), row.refused ? 1 : 0);
    if (row.refused) {
      EXPECT_EQ(preview.player(), nullptr);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(player.isNull());
      // The same URL again makes no new player; another one does.
      preview.setUrl(url(row.name));
      EXPECT_EQ(preview.player(), nullptr);
      preview.setUrl(url("one.wav"));
      EXPECT_FALSE(preview.isRefused());
      EXPECT_NE(preview.player(), nullptr);
    }
  }
}

// A WAV may declare four gigabytes of a one-second tone: it loads, paused, as long as it is.
TEST_F(MediaPreviewTest, AWavDeclaringMoreDataThanItHoldsLoadsAsWhatItHolds) {
  if (!playerLoadsMedia(url("one.wav"))) {
    GTEST_SKIP() << "Qt Multimedia here loads no media (no backend or sink)";
  }
  writeFile(folder / "long.wav", wavTone(1, 0xFFFFFF00u));
  MediaPreview preview;
  preview.setUrl(url("long.wav"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return preview.isRefused() || preview.player()->duration() > 0; },
                      kSettleMilliseconds));
  ASSERT_FALSE(preview.isRefused());
  auto* slider = preview.findChild<QSlider*>(QStringLiteral("library.position"));
  ASSERT_NE(slider, nullptr);
  EXPECT_NEAR(slider->maximum(), 1000, 100);
  EXPECT_NE(preview.player()->playbackState(), QMediaPlayer::PlayingState);
}

TEST(QuickLookPreview, ShowsTextPlainAndPagesInItsViewAndClearsBoth) {
  QuickLookPreview preview;
  preview.resize(400, 300);
  preview.showText(previewDocument("<i>plain</i>"), QStringLiteral("a.txt"));
  auto* text = preview.findChild<QPlainTextEdit*>();
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->toPlainText(), QStringLiteral("<i>plain</i>"));
  EXPECT_EQ(preview.accessibleName(), QStringLiteral("a.txt"));

  QImage page(1000, 1414, QImage::Format_RGB32);
  page.fill(Qt::white);
  preview.showPages({page, page}, QStringLiteral("a.pdf"));
  EXPECT_EQ(preview.kind(), QuickLookPreview::Kind::pdf);
  EXPECT_EQ(preview.pagesShown(), 2);
  EXPECT_TRUE(text->toPlainText().isEmpty());
  preview.clear();
  EXPECT_EQ(preview.pagesShown(), 0);
  EXPECT_EQ(preview.kind(), QuickLookPreview::Kind::none);
}

}  // namespace
}  // namespace velmorine::library
