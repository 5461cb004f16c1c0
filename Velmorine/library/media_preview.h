#pragma once

// Audio and video of a received file, played in place: a video surface with play/pause and a
// position slider. Nothing starts by itself: a new player is made only for a new URL, the old one
// paused first, and removing the preview stops and detaches its player, so nothing plays on in
// the background.

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QMediaPlayer;
class QAudioOutput;
class QSlider;
class QToolButton;
class QVideoWidget;
class QPlainTextEdit;
class QScrollArea;
class QTextDocument;

namespace velmorine::library {

class MediaPreview : public QWidget {
  Q_OBJECT

 public:
  explicit MediaPreview(QWidget* parent = nullptr);
  ~MediaPreview() override;

  // Same URL: nothing. Another: the current player pauses and a new, paused one takes its place;
  // the accessible name becomes the file's name.
  void setUrl(const QUrl& url);
  const std::optional<QUrl>& url() const { return url_; }
  QMediaPlayer* player() const { return player_; }
  // How many players this preview has made.
  int playersMade() const { return playersMade_; }

  void play();
  void pause();

 private:
  void refreshControls();

  std::optional<QUrl> url_;
  QMediaPlayer* player_ = nullptr;
  QAudioOutput* audio_ = nullptr;
  int playersMade_ = 0;
  QVideoWidget* video_;
  QToolButton* playPause_;
  QSlider* position_;
};

// Text and PDF of a received file, shown from what the browser's worker made of the verified
// bytes: text in a read-only editor, a PDF as its rendered pages one under the other, each on
// white with a frame and as wide as the preview allows. It starts nothing by itself either.
class QuickLookPreview : public QWidget {
  Q_OBJECT

 public:
  enum class Kind { text, pdf, none };

  explicit QuickLookPreview(QWidget* parent = nullptr);
  ~QuickLookPreview() override;

  // The document stays shared with its maker while shown.
  void showText(std::shared_ptr<QTextDocument> document, const QString& name);
  void showPages(const std::vector<QImage>& pages, const QString& name);
  // Drops the document first, then the views.
  void clear();
  Kind kind() const { return kind_; }
  // Pages of the PDF shown.
  int pagesShown() const;

 private:
  Kind kind_ = Kind::none;
  std::shared_ptr<QTextDocument> document_;
  QPlainTextEdit* text_;
  QScrollArea* pages_;
  QWidget* pageColumn_;
};

}  // namespace velmorine::library
