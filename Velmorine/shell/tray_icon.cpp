#include "Velmorine/shell/tray_icon.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <array>

#include "Velmorine/widgets/symbols.h"

namespace velmorine::shell {

namespace {

constexpr std::array kSizes = {16, 20, 22, 24, 32, 40, 44, 48, 64};

// The mark's red, as the desktop's own badges draw it.
constexpr QRgb kMarkRed = qRgb(0xe0, 0x1b, 0x24);

}  // namespace

QImage trayIconImage(const QIcon& program, int size, bool marked) {
  const QIcon& shown =
      program.isNull() ? widgets::symbolIcon("arrow.up.arrow.down.circle", QApplication::style())
                       : program;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  shown.paint(&painter, QRect(0, 0, size, size));
  if (marked) {
    // Half the icon's width across and a pixel, so that its red is six pixels wide at 16; the
    // ring a twelfth of the icon, never thinner than a pixel and a quarter.
    const qreal outer = size * 0.5 + 1;
    const qreal ring = std::max<qreal>(1.25, size / 12.0);
    const QRectF dot(size - outer, 0, outer, outer);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(dot);
    painter.setBrush(QColor(kMarkRed));
    painter.drawEllipse(dot.adjusted(ring, ring, -ring, -ring));
  }
  return image;
}

QIcon trayIcon(const QIcon& program, bool marked) {
  QIcon icon;
  for (const int size : kSizes) {
    icon.addPixmap(QPixmap::fromImage(trayIconImage(program, size, marked)));
  }
  return icon;
}

}  // namespace velmorine::shell
