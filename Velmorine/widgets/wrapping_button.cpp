/*
 * A button whose title wraps over as many lines as its width needs, optionally capped with the
 * last line cut by an ellipsis, with an optional trailing symbol and a painted surface. lines()
 * lays out the title for a width with QTextLayout. heightForWidth, both size hints and paintEvent
 * all call it, so size and painting agree. The font is the text style's font made from the
 * application font, rebuilt when that changes, and a change in the environment's surface settings
 * repaints the button.
 */
#include "Velmorine/widgets/wrapping_button.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QTextLayout>

#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::widgets {

namespace {

// Pixels between the text column and the symbol.
constexpr int kSymbolGap = 8;

}  // namespace

WrappingButton::WrappingButton(TextEnvironment& environment, TextStyle style, QWidget* parent)
    : QAbstractButton(parent), environment_(environment), style_(style) {
  setFont(fontFor(style_, QApplication::font(this)));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // With height-for-width set, layouts ask heightForWidth, so the button grows taller as it
  // narrows.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(&environment_, &TextEnvironment::surfaceSettingsChanged, this,
          qOverload<>(&QWidget::update));
}

void WrappingButton::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  // setText gets the title with its "&" doubled so that it makes no mnemonic, while title_ keeps
  // the raw title that lines() lays out and paints.
  setText(buttonTitle(title));
  updateGeometry();
  update();
}

void WrappingButton::setMaximumLines(int lines) {
  maximumLines_ = lines;
  updateGeometry();
}

void WrappingButton::setTrailingSymbol(std::string symbol, TextStyle style) {
  symbol_ = std::move(symbol);
  symbolStyle_ = style;
  updateGeometry();
}

void WrappingButton::setSurface(std::optional<Surface> surface) {
  surface_ = surface;
  update();
}

void WrappingButton::setPadding(int padding) {
  padding_ = padding;
  updateGeometry();
}

void WrappingButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ApplicationFontChange) {
    setFont(fontFor(style_, QApplication::font(this)));
    updateGeometry();
  }
  QAbstractButton::changeEvent(event);
}

int WrappingButton::symbolSide() const {
  if (symbol_.empty()) return 0;
  // The symbol is as tall as a line of its own style's font. Without a symbol the side is 0, and
  // no room is kept for it.
  return QFontMetrics(fontFor(symbolStyle_, QApplication::font(this))).height();
}

int WrappingButton::textWidth(int width) const {
  const int side = symbolSide();
  // For example, width 200, padding 8 and a 16-pixel symbol leave 200 − 16 − 24 = 160. The result
  // is never below 1.
  return std::max(1, width - 2 * padding_ - (side > 0 ? side + kSymbolGap : 0));
}

QStringList WrappingButton::lines(int width) const {
  QStringList result;
  if (title_.isEmpty()) return result;
  const int available = textWidth(width);
  QTextLayout layout(title_, font());
  QTextOption option;
  // Words break mid-word only when one alone is wider than the line.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(available);
    // With maximumLines_ 2, the second line takes everything from its start and is elided to the
    // width. A value of 0 or less sets no cap.
    if (maximumLines_ > 0 && result.size() == maximumLines_ - 1) {
      // The last line allowed takes the rest of the title, cut.
      const QString rest = title_.mid(line.textStart());
      result.push_back(fontMetrics().elidedText(rest, Qt::ElideRight, available));
      break;
    }
    // trimmed drops the spaces left at the wrap points.
    result.push_back(title_.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return result;
}

int WrappingButton::heightForWidth(int width) const {
  // At least one line, so an empty title still takes a line's height.
  const int count = std::max<qsizetype>(1, lines(width).size());
  const int text = count * fontMetrics().lineSpacing();
  // For example, two lines of 17 pixels and a 16-pixel symbol with padding 8 give max(34, 16) + 16
  // = 50.
  return std::max(text, symbolSide()) + 2 * padding_;
}

QSize WrappingButton::sizeHint() const {
  const int side = symbolSide();
  const int natural = fontMetrics().horizontalAdvance(title_) + 2 * padding_ +
                      (side > 0 ? side + kSymbolGap : 0) + 1;
  // The natural one-line width is capped at 240, so a longer title asks for wrapping rather than
  // more width.
  const int width = std::min(natural, 240);
  return {width, heightForWidth(width)};
}

QSize WrappingButton::minimumSizeHint() const {
  const int side = symbolSide();
  const int width = 2 * padding_ + (side > 0 ? side + kSymbolGap : 0) +
                    fontMetrics().horizontalAdvance(QStringLiteral("W\u2026"));
  return {width, heightForWidth(width)};
}

void WrappingButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (surface_) {
    paintSurface(painter, QRectF(rect()), surface_->kind, surface_->radius, false,
                 environment_.surfaceSettings(), palette());
  }
  // The press shade (12%) is stronger than the hover shade (5%), and both are in the text colour,
  // so they show on light and dark surfaces alike.
  if (isDown() || underMouse()) {
    QColor shade = palette().color(QPalette::WindowText);
    shade.setAlphaF(isDown() ? 0.12 : 0.05);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
  }

  const QRect content = rect().adjusted(padding_, padding_, -padding_, -padding_);
  const auto shown = lines(width());
  painter.setFont(font());
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  int y = content.top();
  const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
  const int side = symbolSide();
  const int available = textWidth(width());
  // In right-to-left layouts the text column is aligned to the content's right edge, and the
  // symbol moves to the left edge.
  const int textLeft = rightToLeft ? content.right() - available + 1 : content.left();
  for (const auto& line : shown) {
    const QRect lineRect(textLeft, y, available, fontMetrics().lineSpacing());
    painter.drawText(lineRect, Qt::AlignVCenter | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft),
                     line);
    y += fontMetrics().lineSpacing();
  }
  if (side > 0) {
    // After the text, on the first line's baseline row.
    const int x = rightToLeft ? content.left() : content.right() - side + 1;
    // The symbol is centred on the first line's height, but never placed above the content's top.
    const int top = content.top() + (fontMetrics().lineSpacing() - side) / 2;
    QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    // A glyph symbol is tinted with the pen, which is the text's colour, including the disabled
    // colour.
    paintSymbol(painter, QRect(x, std::max(content.top(), top), side, side), symbol_, style(), mode,
                painter.pen().color());
  }

  if (hasFocus()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // The focus frame is inset one pixel inside the button's edge.
    option.rect = rect().adjusted(1, 1, -1, -1);
    option.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
}

}  // namespace velmorine::widgets
