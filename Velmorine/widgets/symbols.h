#pragma once

// The system symbols the views name, each mapped to a freedesktop icon name and, for desktops
// whose icon theme lacks it, a standard icon of the style, or a shape the program draws where
// the style has no picture of the thing (a standard icon that stood in would read as another).

#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <span>
#include <string_view>

namespace velmorine::widgets {

struct SymbolEntry {
  std::string_view symbol;    // the name the views use ("lock.shield")
  std::string_view iconName;  // the freedesktop icon name
  QStyle::StandardPixmap fallback;
  // A shape with no colour of its own (the style draws it dark grey): shown in the text's colour.
  bool glyph = false;
  // Draws the symbol filling a square, in place of the style's fallback; none: the fallback.
  void (*drawn)(QPainter& painter, const QRectF& square, const QColor& colour) = nullptr;
};

// Every symbol the views use, one row each.
std::span<const SymbolEntry> symbolTable();

// The row of `symbol`, or nullptr for a name the table does not hold.
const SymbolEntry* symbolEntry(std::string_view symbol);

// The theme's icon of the symbol, else the style's fallback; a name outside the table gives the
// style's file icon.
QIcon symbolIcon(std::string_view symbol, const QStyle* style);

// Paints the symbol filling `rect` (a square), scaling a smaller icon up.
void paintSymbol(QPainter& painter, const QRect& rect, std::string_view symbol, const QStyle* style,
                 QIcon::Mode mode = QIcon::Normal);

// The same, a glyph in `glyphColour` (the text's colour where it stands).
void paintSymbol(QPainter& painter, const QRect& rect, std::string_view symbol, const QStyle* style,
                 QIcon::Mode mode, const QColor& glyphColour);

// Gives every pixel the symbol's shape covers in `image` one colour, keeping its coverage: a
// shape drawn in the style's dark grey then reads on any background, as text does.
void tintShape(QImage& image, const QColor& colour);

}  // namespace velmorine::widgets
