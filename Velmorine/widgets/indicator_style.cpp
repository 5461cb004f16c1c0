/*
 * Draws radio-button and check-box indicators itself and hands every other primitive to the style
 * it wraps; useReadableIndicators puts that wrapper over the application's current style. All
 * colours come from the option's palette, so a light or a dark palette changes them with no code
 * of its own. Both shapes are drawn in a square of the rect's shorter side, centred in the rect.
 */
#include "Velmorine/widgets/indicator_style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>

namespace velmorine::widgets {

namespace {

// `share` of `over` on `under`.
QColor mixed(const QColor& over, const QColor& under, double share) {
  // A linear blend per channel: share 1 gives `over` and 0 gives `under`. Alpha is not carried, so
  // the result is always opaque.
  return QColor::fromRgbF(static_cast<float>(over.redF() * share + under.redF() * (1 - share)),
                          static_cast<float>(over.greenF() * share + under.greenF() * (1 - share)),
                          static_cast<float>(over.blueF() * share + under.blueF() * (1 - share)));
}

}  // namespace

IndicatorStyle::IndicatorStyle(QStyle* base) : QProxyStyle(base) {}

void IndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
  const bool radio = element == PE_IndicatorRadioButton;
  if (!radio && element != PE_IndicatorCheckBox) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  const QPalette& palette = option->palette;
  const QColor text = palette.color(QPalette::Text);
  const QColor base = palette.color(QPalette::Base);
  const QColor accent = palette.color(QPalette::Highlight);
  const bool on = option->state & State_On;
  // A tristate box in its middle state counts as marked: it is filled like a checked one but gets
  // a dash instead of a tick.
  const bool partial = option->state & State_NoChange;
  const bool marked = on || partial;
  // Focus shows only when it arrived by keyboard, so clicking a box does not thicken its ring.
  const bool focused =
      (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
  // The ring: well apart from the base inside it and from a window or surface around it.
  const QColor ring = marked ? accent : mixed(text, base, 0.6);
  QColor fill = marked ? accent : base;
  // Pressed moves the fill a fifth of the way toward the text colour, whichever way that lies in
  // the palette.
  if (option->state & State_Sunken) fill = mixed(text, fill, 0.2);

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  // Example: a 16 by 20 rect gives side 16, and the box starts 2 pixels below the rect's top.
  const qreal side = std::min(option->rect.width(), option->rect.height());
  const QRectF box(QPointF(option->rect.x() + (option->rect.width() - side) / 2.0,
                           option->rect.y() + (option->rect.height() - side) / 2.0),
                   QSizeF(side, side));
  const qreal width = focused ? 2.5 : 1.5;
  // The pen is centred on the path, so insetting by half its width keeps the whole stroke inside
  // the box; at width 2.5 the inset is 1.25 on each side.
  const QRectF outline = box.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  painter->setPen(QPen(focused ? accent : ring, width));
  painter->setBrush(fill);
  if (radio) {
    painter->drawEllipse(outline);
  } else {
    painter->drawRoundedRect(outline, 2.5, 2.5);
  }
  if (marked) {
    const QColor mark = palette.color(QPalette::HighlightedText);
    const QPointF centre = box.center();
    if (radio) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(mark);
      // Example: side 16 gives a dot of radius 2.88, about 5.8 pixels across.
      painter->drawEllipse(centre, side * 0.18, side * 0.18);
    } else if (partial && !on) {
      // The stroke is a seventh of the side but never under 1.5: side 14 gives 2.0, side 7 gives
      // 1.5.
      painter->setPen(QPen(mark, std::max(1.5, side / 7.0), Qt::SolidLine, Qt::RoundCap));
      painter->drawLine(QPointF(box.left() + side * 0.28, centre.y()),
                        QPointF(box.right() - side * 0.28, centre.y()));
    } else {
      painter->setPen(
          QPen(mark, std::max(1.5, side / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter->setBrush(Qt::NoBrush);
      QPainterPath check;
      // The tick's three points are fractions of the side, so it scales with the box.
      check.moveTo(box.left() + side * 0.25, box.top() + side * 0.52);
      check.lineTo(box.left() + side * 0.43, box.top() + side * 0.70);
      check.lineTo(box.left() + side * 0.76, box.top() + side * 0.32);
      painter->drawPath(check);
    }
  }
  // Restoring undoes the pen, brush and antialiasing set here, leaving the caller's painter as it
  // was.
  painter->restore();
}

void useReadableIndicators() {
  // Styles belong to a widget application only; with a core application or none this returns at
  // once.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  QStyle* current = QApplication::style();
  // Already wrapped: wrapping again would stack a second proxy.
  if (qobject_cast<IndicatorStyle*>(current) != nullptr) return;
  // A style of the same kind to draw over: the application's own goes with setStyle.
  QStyle* base = QStyleFactory::create(current->name());
  QApplication::setStyle(new IndicatorStyle(base));
}

}  // namespace velmorine::widgets
