#include "Velmorine/library/media_preview.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <algorithm>
#include <limits>

#include "Velmorine/library/fitted_thumbnail.h"
#include "Velmorine/library/media_check.h"

namespace velmorine::library {

namespace {

// A file may declare any length; the slider counts milliseconds in an int.
int sliderValue(qint64 milliseconds) {
  return static_cast<int>(std::clamp<qint64>(milliseconds, 0, std::numeric_limits<int>::max()));
}

}  // namespace

MediaPreview::MediaPreview(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("library.media"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  video_ = new QVideoWidget;
  column->addWidget(video_, 1);
  playPause_ = new QToolButton;
  playPause_->setObjectName(QStringLiteral("library.playPause"));
  position_ = new QSlider(Qt::Horizontal);
  position_->setObjectName(QStringLiteral("library.position"));
  auto* controls = new QHBoxLayout;
  controls->addWidget(playPause_);
  controls->addWidget(position_, 1);
  column->addLayout(controls);
  connect(playPause_, &QToolButton::clicked, this, [this] {
    if (player_ == nullptr) return;
    if (player_->playbackState() == QMediaPlayer::PlayingState) {
      pause();
    } else {
      play();
    }
  });
  connect(position_, &QSlider::sliderMoved, this, [this](int value) {
    if (player_ != nullptr) player_->setPosition(value);
  });
  loadDeadline_.setSingleShot(true);
  loadDeadline_.setInterval(kLoadTimeMilliseconds);
  connect(&loadDeadline_, &QTimer::timeout, this, &MediaPreview::refuse);
  // The last guard: a frame beyond the bounds that got this far stops the player before more.
  connect(video_->videoSink(), &QVideoSink::videoFrameChanged, this,
          [this](const QVideoFrame& frame) {
            if (player_ != nullptr && !videoFrameFits(frame.size())) refuse();
          });
  refreshControls();
}

MediaPreview::~MediaPreview() { releasePlayer(); }

void MediaPreview::setUrl(const QUrl& url) {
  if (url_ && *url_ == url) return;
  releasePlayer();
  url_ = url;
  refused_ = false;
  player_ = new QMediaPlayer(this);
  audio_ = new QAudioOutput(this);
  player_->setAudioOutput(audio_);
  player_->setVideoOutput(video_);
  ++playersMade_;
  connect(player_, &QMediaPlayer::playbackStateChanged, this, &MediaPreview::refreshControls);
  connect(player_, &QMediaPlayer::durationChanged, this,
          [this](qint64 duration) { position_->setRange(0, sliderValue(duration)); });
  connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
    if (!position_->isSliderDown()) position_->setValue(sliderValue(position));
  });
  connect(player_, &QMediaPlayer::mediaStatusChanged, this,
          [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::InvalidMedia) {
              refuse();
            } else if (status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia) {
              checkLoaded();
            }
          });
  connect(player_, &QMediaPlayer::tracksChanged, this, &MediaPreview::checkLoaded);
  connect(player_, &QMediaPlayer::errorOccurred, this, &MediaPreview::refuse);
  player_->setSource(url);
  setAccessibleName(QFileInfo(url.path()).fileName());
  loadDeadline_.start();
  refreshControls();
}

void MediaPreview::checkLoaded() {
  if (player_ == nullptr) return;
  const auto status = player_->mediaStatus();
  if (status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia) {
    loadDeadline_.stop();
  }
  // What the tracks declare, known once loaded and before anything plays.
  bool fits = videoFrameFits(player_->metaData().value(QMediaMetaData::Resolution).toSize());
  for (const auto& track : player_->videoTracks()) {
    fits = fits && videoFrameFits(track.value(QMediaMetaData::Resolution).toSize());
  }
  if (!fits) refuse();
}

void MediaPreview::refuse() {
  if (refused_ || player_ == nullptr) return;
  refused_ = true;
  releasePlayer();
  refreshControls();
  Q_EMIT refused();
}

void MediaPreview::releasePlayer() {
  loadDeadline_.stop();
  if (player_ == nullptr) return;
  player_->disconnect(this);
  player_->stop();
  player_->setVideoOutput(nullptr);
  player_->setAudioOutput(nullptr);
  // Later: this may run inside one of the player's own signals.
  player_->deleteLater();
  audio_->deleteLater();
  player_ = nullptr;
  audio_ = nullptr;
  // Nothing of the file stays on screen either.
  video_->videoSink()->setVideoFrame(QVideoFrame());
  position_->setRange(0, 0);
}

void MediaPreview::play() {
  if (player_ != nullptr) player_->play();
}

void MediaPreview::pause() {
  if (player_ != nullptr) player_->pause();
}

void MediaPreview::refreshControls() {
  const bool playing = player_ != nullptr && player_->playbackState() == QMediaPlayer::PlayingState;
  playPause_->setIcon(
      style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  playPause_->setAccessibleName(playing ? QStringLiteral("pause") : QStringLiteral("play"));
  playPause_->setEnabled(player_ != nullptr);
  position_->setEnabled(player_ != nullptr);
}

QuickLookPreview::QuickLookPreview(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("library.quickLook"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  text_ = new QPlainTextEdit;
  text_->setObjectName(QStringLiteral("library.quickLookText"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  pages_ = new QScrollArea;
  pages_->setObjectName(QStringLiteral("library.quickLookPdf"));
  pages_->setWidgetResizable(true);
  pageColumn_ = new QWidget;
  auto* pageLayout = new QVBoxLayout(pageColumn_);
  pageLayout->setSpacing(12);
  pageLayout->addStretch(1);
  pages_->setWidget(pageColumn_);
  column->addWidget(text_);
  column->addWidget(pages_);
  text_->hide();
  pages_->hide();
}

QuickLookPreview::~QuickLookPreview() = default;

int QuickLookPreview::pagesShown() const {
  return static_cast<int>(pageColumn_->findChildren<FittedThumbnail*>().size());
}

void QuickLookPreview::clear() {
  for (auto* page : pageColumn_->findChildren<FittedThumbnail*>()) delete page;
  // The editor lets go of the shared document before it is released.
  if (document_) text_->setDocument(nullptr);
  document_.reset();
  text_->hide();
  pages_->hide();
  kind_ = Kind::none;
}

void QuickLookPreview::showText(std::shared_ptr<QTextDocument> document, const QString& name) {
  clear();
  kind_ = Kind::text;
  setAccessibleName(name);
  document_ = std::move(document);
  if (document_) {
    // Made without a layout on the worker; the editor takes only plain-text layouts.
    document_->setDefaultFont(text_->font());
    document_->setDocumentLayout(new QPlainTextDocumentLayout(document_.get()));
    text_->setDocument(document_.get());
  }
  text_->setAccessibleName(name);
  text_->show();
}

void QuickLookPreview::showPages(const std::vector<QImage>& pages, const QString& name) {
  clear();
  kind_ = Kind::pdf;
  setAccessibleName(name);
  for (const QImage& rendered : pages) {
    auto* page = new FittedThumbnail(rendered.size());
    page->setObjectName(QStringLiteral("library.quickLookPage"));
    page->setFramed(true);
    page->setImage(rendered);
    page->setAccessibleName(name);
    auto* column = static_cast<QVBoxLayout*>(pageColumn_->layout());
    column->insertWidget(column->count() - 1, page);  // above the closing stretch
  }
  pages_->setAccessibleName(name);
  pages_->show();
}

}  // namespace velmorine::library
