/*
 * Paints the backgrounds of surfaces. surfaceFill picks a fill from the kind and the settings, and
 * surfaceBorder decides whether there is a border and its colour. paintSurface draws both, and
 * SurfaceFrame repaints with them whenever the environment reports new settings.
 */
#include "Velmorine/widgets/accessible_surface.h"

#include <QPainter>
#include <QPainterPath>

namespace velmorine::widgets {

namespace {

QColor withOpacity(QColor colour, qreal opacity) {
  // This scales the colour's own alpha rather than replacing it, so alpha 0.5 at opacity 0.14
  // gives 0.07.
  colour.setAlphaF(colour.alphaF() * opacity);
  return colour;
}

}  // namespace

QColor surfaceFill(SurfaceKind kind, const SurfaceSettings& settings, const QPalette& palette) {
  const QColor control = palette.color(QPalette::Base);
  // Reduced transparency overrides every kind, giving the control background with no tint.
  if (settings.reduceTransparency) return control;
  switch (kind) {
    case SurfaceKind::neutral:
      return control;
    case SurfaceKind::subtle:
      return withOpacity(palette.color(QPalette::WindowText), 0.06);
    case SurfaceKind::outgoing:
      return withOpacity(palette.color(QPalette::Highlight), 0.14);
    case SurfaceKind::warning:
      return withOpacity(QColor(kWarningOrange), kWarningWash);
  }
  return control;
}

std::optional<QColor> surfaceBorder(bool bordered, const SurfaceSettings& settings,
                                    const QPalette& palette) {
  // Either accessibility setting forces a border even on an unbordered surface, and increased
  // contrast switches its colour from Mid to WindowText.
  if (!bordered && !settings.reduceTransparency && !settings.increasedContrast) {
    return std::nullopt;
  }
  return palette.color(settings.increasedContrast ? QPalette::WindowText : QPalette::Mid);
}

void paintSurface(QPainter& painter, const QRectF& rect, SurfaceKind kind, qreal radius,
                  bool bordered, const SurfaceSettings& settings, const QPalette& palette) {
  // Saving here and restoring at the end leave the caller's pen, brush and render hints as they
  // were.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(surfaceFill(kind, settings, palette));
  if (radius > 0) {
    painter.drawRoundedRect(rect, radius, radius);
  } else {
    painter.drawRect(rect);
  }
  if (const auto border = surfaceBorder(bordered, settings, palette)) {
    // Stroked inside the bounds: the line's centre lies half a pixel in.
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(*border, 1.0));
    if (radius > 0) {
      painter.drawRoundedRect(inner, radius, radius);
    } else {
      painter.drawRect(inner);
    }
  }
  painter.restore();
}

SurfaceFrame::SurfaceFrame(TextEnvironment& environment, SurfaceKind kind, qreal radius,
                           bool bordered, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      kind_(kind),
      radius_(radius),
      bordered_(bordered) {
  // qOverload selects the parameterless update among QWidget's overloads.
  connect(&environment_, &TextEnvironment::surfaceSettingsChanged, this,
          qOverload<>(&QWidget::update));
}

void SurfaceFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSurface(painter, QRectF(rect()), kind_, radius_, bordered_, environment_.surfaceSettings(),
               palette());
}

}  // namespace velmorine::widgets
