#pragma once

// Where the received library shows what the browser previews: an image, a player for audio
// and video, or the pages of a text or PDF. The player exists only while a medium is
// previewed: removing it stops and detaches it.

#include <functional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace velmorine::library {

class MediaPreview;
class QuickLookPreview;
class ReceivedBrowser;

class ReceivedPreviewHost {
 public:
  // The previews go at the end of `column`, inside `view`. `release` is told of a preview that
  // is hidden or removed, so that its focus goes somewhere sensible first.
  ReceivedPreviewHost(QWidget* view, QVBoxLayout* column, ReceivedBrowser& browser,
                      std::function<void(QWidget* leaving)> release);

  // Shows the browser's preview at most `height` high.
  void refresh(int height);

  MediaPreview* media() const { return media_; }
  QuickLookPreview* quickLook() const { return quickLook_; }

 private:
  void showImage(int height);
  void showMedia(int height);
  void showDocument(int height);

  QWidget* view_;
  QVBoxLayout* column_;
  ReceivedBrowser& browser_;
  std::function<void(QWidget*)> release_;
  QLabel* image_;
  MediaPreview* media_ = nullptr;
  QuickLookPreview* quickLook_;
};

}  // namespace velmorine::library
