#include "Velmorine/widgets/button_fill.h"

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

#include "Velmorine/widgets/contrast.h"

namespace velmorine::widgets {

std::vector<QColor> buttonFillColours(const QPushButton& button, const QPalette& palette,
                                      QPalette::ColorGroup group) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.palette = palette;
  option.palette.setCurrentColorGroup(group);
  // The fill's shading follows the button's height, which its size hint gives before it is laid
  // out.
  option.rect = QRect(QPoint(0, 0), button.sizeHint());
  if (button.isFlat()) option.features |= QStyleOptionButton::Flat;
  if (button.isDefault()) option.features |= QStyleOptionButton::DefaultButton;
  option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_HasFocus);
  option.state |= QStyle::State_Raised;
  if (group != QPalette::Disabled) option.state |= QStyle::State_Enabled;

  std::vector<QColor> colours;
  QSet<QRgb> seen;
  for (const auto state : {QStyle::State_None, QStyle::State_MouseOver, QStyle::State_Sunken}) {
    QStyleOptionButton drawn = option;
    drawn.state |= state;
    if (state == QStyle::State_Sunken) drawn.state &= ~QStyle::State_Raised;
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // Where the style leaves the button open, the window shows through.
    image.fill(palette.color(group, QPalette::Window));
    QPainter painter(&image);
    button.style()->drawControl(QStyle::CE_PushButtonBevel, &drawn, &painter, &button);
    painter.end();
    // The title sits in the middle: its half of the height, away from the rounded ends.
    const int height = image.height();
    const int width = image.width();
    for (int y = height / 4; y < height - height / 4; ++y) {
      for (int x = std::min(8, width / 4); x < width - std::min(8, width / 4); ++x) {
        const QRgb colour = image.pixel(x, y);
        if (!seen.contains(colour)) {
          seen.insert(colour);
          colours.emplace_back(colour);
        }
      }
    }
  }
  return colours;
}

QColor readableOnButton(const QColor& colour, const QPushButton& button, const QPalette& palette,
                        QPalette::ColorGroup group, double ratio) {
  const auto fills = buttonFillColours(button, palette, group);
  QColor readable = colour;
  // The fills of one button are all light or all dark, so every move goes the same way and a
  // colour moved against one fill keeps what it reached against the others; a second pass
  // settles a gradient that spans the middle.
  for (int pass = 0; pass < 2; ++pass) {
    for (const QColor& fill : fills) readable = withContrast(readable, fill, ratio);
  }
  return readable;
}

}  // namespace velmorine::widgets
