/*
 * Two preview widgets for received files. MediaPreview holds a video surface and play/pause and
 * position controls around one QMediaPlayer, which it replaces whenever the URL changes and wires
 * to the controls each time. QuickLookPreview holds a read-only editor for text and a scroll area
 * of framed page thumbnails for PDFs, and shows at most one of them. Each show call starts by
 * clearing whatever was shown before.
 */
#include "Velmorine/library/media_preview.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMediaPlayer>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <algorithm>

#include "Velmorine/library/fitted_thumbnail.h"

namespace velmorine::library {

MediaPreview::MediaPreview(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("library.media"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  video_ = new QVideoWidget;
  // The video takes all spare height; the controls keep their own.
  column->addWidget(video_, 1);
  playPause_ = new QToolButton;
  playPause_->setObjectName(QStringLiteral("library.playPause"));
  position_ = new QSlider(Qt::Horizontal);
  position_->setObjectName(QStringLiteral("library.position"));
  auto* controls = new QHBoxLayout;
  controls->addWidget(playPause_);
  controls->addWidget(position_, 1);
  column->addLayout(controls);
  // Toggles on the player's current state; before any URL the button does nothing.
  connect(playPause_, &QToolButton::clicked, this, [this] {
    if (player_ == nullptr) return;
    if (player_->playbackState() == QMediaPlayer::PlayingState) {
      pause();
    } else {
      play();
    }
  });
  // sliderMoved fires only while the user drags, so the position updates below set the value
  // without seeking.
  connect(position_, &QSlider::sliderMoved, this, [this](int value) {
    if (player_ != nullptr) player_->setPosition(value);
  });
  refreshControls();
}

// Detaching the outputs stops the player from using the video widget and audio output while the
// children are destroyed.
MediaPreview::~MediaPreview() {
  if (player_ != nullptr) {
    player_->stop();
    player_->setVideoOutput(nullptr);
    player_->setAudioOutput(nullptr);
  }
}

void MediaPreview::setUrl(const QUrl& url) {
  if (url_ && *url_ == url) return;
  if (player_ != nullptr) {
    player_->pause();
    player_->stop();
    player_->setVideoOutput(nullptr);
    // The old player and its output are deleted when control returns to the event loop; the
    // members point to the new ones straight away.
    player_->deleteLater();
    audio_->deleteLater();
  }
  url_ = url;
  player_ = new QMediaPlayer(this);
  audio_ = new QAudioOutput(this);
  player_->setAudioOutput(audio_);
  player_->setVideoOutput(video_);
  ++playersMade_;
  connect(player_, &QMediaPlayer::playbackStateChanged, this, &MediaPreview::refreshControls);
  connect(player_, &QMediaPlayer::durationChanged, this,
          [this](qint64 duration) { position_->setRange(0, static_cast<int>(duration)); });
  connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
    // While the user holds the slider, playback does not move it.
    if (!position_->isSliderDown()) position_->setValue(static_cast<int>(position));
  });
  // Setting the source does not start playback; only play() does.
  player_->setSource(url);
  setAccessibleName(QFileInfo(url.path()).fileName());
  refreshControls();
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
  // The controls stay disabled until the first setUrl.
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
  // The stretch stays last, and pages are inserted above it, so they pack from the top.
  pageLayout->addStretch(1);
  pages_->setWidget(pageColumn_);
  column->addWidget(text_);
  column->addWidget(pages_);
  text_->hide();
  pages_->hide();
}

QuickLookPreview::~QuickLookPreview() = default;

int QuickLookPreview::pagesShown() const {
  // Counts every FittedThumbnail below the column, which are the pages added by showPages.
  return static_cast<int>(pageColumn_->findChildren<FittedThumbnail*>().size());
}

void QuickLookPreview::clear() {
  // Deleting a widget removes it from the layout; the closing stretch stays.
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
    // The layout gets the document as parent, so it goes with the document.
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
    // The rendered size is the greatest size, so a page is never drawn larger than it was
    // rendered.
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
