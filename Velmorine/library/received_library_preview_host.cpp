/*
 * Owns the widgets that show the browser's current preview inside the container column. An image
 * label and a document preview are made once, in the constructor; a media player is made and
 * deleted on demand. refresh() runs the three show functions in turn, and each reads the browser's
 * state and then fills, hides or clears its own widget. Before the player is deleted or the
 * document preview hidden, `release` is called with it so focus can move off it first.
 */
#include "Velmorine/library/received_library_preview_host.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "Velmorine/library/file_kinds.h"
#include "Velmorine/library/media_preview.h"
#include "Velmorine/library/received_browser.h"

namespace velmorine::library {

ReceivedPreviewHost::ReceivedPreviewHost(QWidget* view, QVBoxLayout* column,
                                         ReceivedBrowser& browser,
                                         std::function<void(QWidget* leaving)> release)
    : view_(view), column_(column), browser_(browser), release_(std::move(release)) {
  // The image goes in first and the document preview after it; a player is later inserted between
  // them.
  image_ = new QLabel;
  image_->setObjectName(QStringLiteral("library.image"));
  image_->setAlignment(Qt::AlignCenter);
  column_->addWidget(image_);
  quickLook_ = new QuickLookPreview;
  column_->addWidget(quickLook_);
}

void ReceivedPreviewHost::refresh(int height) {
  showImage(height);
  showMedia(height);
  showDocument(height);
}

void ReceivedPreviewHost::showImage(int height) {
  const auto& image = browser_.preview();
  if (!image) {
    image_->clear();
    image_->hide();
    return;
  }
  // Scaled to fit the preview's height, never enlarged.
  const QSize shown = image->height() > height
                          ? image->size().scaled(QSize(image->width(), height), Qt::KeepAspectRatio)
                          : image->size();
  image_->setPixmap(
      QPixmap::fromImage(image->scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  image_->setMaximumHeight(height);
  const auto node = browser_.selectedNode();
  // Names the image after the selected node for accessibility, or leaves it unnamed with no
  // selection.
  image_->setAccessibleName(node ? QString::fromStdString(node->name) : QString());
  image_->show();
}

void ReceivedPreviewHost::showMedia(int height) {
  const auto& url = browser_.quickLookURL();
  // Without a URL, or with a kind that is not audiovisual, the player is removed if one exists.
  if (!url || !isAudiovisual(browser_.quickLookKind())) {
    if (media_ == nullptr) return;
    // Called before delete, so focus can leave the player while it still exists.
    release_(media_);
    // Removal stops and detaches the player.
    delete media_;
    media_ = nullptr;
    return;
  }
  if (media_ == nullptr) {
    media_ = new MediaPreview;
    // Placed just above the document preview, so the order stays image, player, document.
    column_->insertWidget(column_->indexOf(quickLook_), media_);
    // Queued: forgetting the preview removes the media view that is telling.
    QObject::connect(
        media_, &MediaPreview::refused, view_,
        [this, preview = QPointer<MediaPreview>(media_)] {
          // The queued call may run after this player was deleted or replaced, or after its
          // refusal was undone. The QPointer, the comparison with media_ and isRefused() each drop
          // such a stale call. Clearing the preview is what later removes this player.
          if (preview.isNull() || preview != media_ || !preview->isRefused()) return;
          browser_.clearPreview();
          browser_.setError(ReceivedBrowser::kPreviewUnavailableText);
        },
        Qt::QueuedConnection);
  }
  media_->setFixedHeight(height);
  media_->setUrl(QUrl::fromLocalFile(QString::fromStdString(url->path().string())));
}

void ReceivedPreviewHost::showDocument(int height) {
  const auto& url = browser_.quickLookURL();
  // Audio and video belong to showMedia; every other kind with a URL is treated here as PDF or
  // text.
  if (url && !isAudiovisual(browser_.quickLookKind())) {
    const auto kind = browser_.quickLookKind() == FileKind::pdf ? QuickLookPreview::Kind::pdf
                                                                : QuickLookPreview::Kind::text;
    // The content is loaded only when the kind changes or the preview was hidden, so a resize only
    // changes its height.
    if (quickLook_->kind() != kind || quickLook_->isHidden()) {
      const QString name = QString::fromStdString(url->lastPathComponent());
      if (kind == QuickLookPreview::Kind::pdf) {
        quickLook_->showPages(browser_.quickLookPages(), name);
      } else {
        quickLook_->showText(browser_.quickLookDocument(), name);
      }
    }
    quickLook_->setFixedHeight(height);
    quickLook_->setVisible(true);
  } else if (!quickLook_->isHidden() || quickLook_->kind() != QuickLookPreview::Kind::none) {
    release_(quickLook_);
    quickLook_->clear();
    quickLook_->setVisible(false);
  }
}

}  // namespace velmorine::library
