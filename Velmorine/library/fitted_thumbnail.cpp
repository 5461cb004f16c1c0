/*
 * Paints its pixmap itself, scaled down to fit both a greatest size and the width the layout
 * gives, centred horizontally at the top. fittedSize is the single calculation that sizeHint,
 * heightForWidth and paintEvent all go through, so the height the layout reserves is the height
 * drawn.
 */
#include "Velmorine/library/fitted_thumbnail.h"

#include <QPainter>
#include <algorithm>

namespace velmorine::library {

FittedThumbnail::FittedThumbnail(QSize greatest, QWidget* parent)
    : QLabel(parent), greatest_(greatest) {
  // A fixed vertical policy with height-for-width makes the layout take the height only from
  // heightForWidth.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void FittedThumbnail::setImage(const QImage& image) {
  pixmap_ = QPixmap::fromImage(image);
  updateGeometry();
  update();
}

void FittedThumbnail::setFramed(bool framed) {
  framed_ = framed;
  update();
}

void FittedThumbnail::clearImage() {
  pixmap_ = QPixmap();
  updateGeometry();
  update();
}

QSize FittedThumbnail::fittedSize(int width) const {
  if (pixmap_.isNull() || width <= 0) return {0, 0};
  // A frame takes a pixel on each side.
  const int inset = framed_ ? 2 : 0;
  const QSize bound = pixmap_.size().boundedTo(greatest_).boundedTo(
      {std::max(1, width - inset), greatest_.height()});
  // With a 1000 x 1295 page, framed, in 502 pixels: the bound is 500 x 1295, scaling gives 500 x
  // 647, and the frame makes it 502 x 649.
  return pixmap_.size().scaled(bound, Qt::KeepAspectRatio).expandedTo({1, 1}) + QSize(inset, inset);
}

QSize FittedThumbnail::sizeHint() const { return fittedSize(greatest_.width()); }

// A zero minimum lets the column narrow below the image; the image then shrinks with it.
QSize FittedThumbnail::minimumSizeHint() const { return {0, 0}; }

void FittedThumbnail::paintEvent(QPaintEvent*) {
  if (pixmap_.isNull()) return;
  const QSize shown = fittedSize(width());
  const QRect area(QPoint((width() - shown.width()) / 2, 0), shown);
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (framed_) {
    painter.drawPixmap(area.adjusted(1, 1, -1, -1), pixmap_);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
  } else {
    painter.drawPixmap(area, pixmap_);
  }
}

}  // namespace velmorine::library
