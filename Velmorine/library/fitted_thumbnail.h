#pragma once

// A thumbnail drawn as large as it is, at most a greatest frame, and never wider than the space
// it is given, its aspect kept. Its height follows the width it gets, so that the column it
// stands in gives it the room it draws in at any width.

#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace velmorine::library {

class FittedThumbnail : public QLabel {
  Q_OBJECT

 public:
  explicit FittedThumbnail(QSize greatest, QWidget* parent = nullptr);

  void setImage(const QImage& image);
  // A thin line around the drawn image (a page on paper).
  void setFramed(bool framed);
  void clearImage();
  // The size the image is drawn at in `width`.
  QSize fittedSize(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return fittedSize(width).height(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize greatest_;
  QPixmap pixmap_;
  bool framed_ = false;
};

}  // namespace velmorine::library
