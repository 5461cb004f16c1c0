#include "Velmorine/widgets/symbols.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace velmorine::widgets {
namespace {

QImage drawn(std::string_view symbol, QIcon::Mode mode = QIcon::Normal) {
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintSymbol(painter, image.rect(), symbol, QApplication::style(), mode, QColor(Qt::red));
  return image;
}

// Without an icon theme the name's edit symbol is a pencil from the lower left to the upper
// right in the text's colour, not a box: its corners off that line stay empty.
TEST(Symbols, ThePencilIsDrawnWhereNoIconThemeHasOne) {
  QIcon::setThemeSearchPaths({});
  QIcon::setFallbackSearchPaths({});
  QIcon::setThemeName(QStringLiteral("velmorine-none"));
  const QImage pencil = drawn("pencil");
  EXPECT_GT(qAlpha(pencil.pixel(16, 16)), 200);
  EXPECT_GT(qAlpha(pencil.pixel(11, 21)), 100);
  EXPECT_GT(qAlpha(pencil.pixel(21, 11)), 100);
  for (const QPoint corner : {QPoint(3, 3), QPoint(28, 28), QPoint(8, 8), QPoint(24, 24)}) {
    EXPECT_EQ(qAlpha(pencil.pixel(corner)), 0) << corner.x() << "," << corner.y();
  }
  EXPECT_EQ(QColor(pencil.pixel(16, 16)).rgb(), QColor(Qt::red).rgb());
}

}  // namespace
}  // namespace velmorine::widgets
