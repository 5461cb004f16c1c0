/*
 * Measures contrast from relative luminance and moves colours short of a ratio towards black or
 * white by bisection. `withContrast` is the one operation the others build on. `withContrastOnAll`
 * chains it over several backgrounds, and `readablePalette` applies it role by role to the Active
 * and Inactive groups. `over` and `towards` give opaque colours, so any moved colour loses its
 * alpha.
 */
#include "Velmorine/widgets/contrast.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "Velmorine/widgets/accessible_surface.h"

namespace velmorine::widgets {

namespace {

// Gamma-decodes one sRGB channel in 0 to 1; values up to 0.04045 lie on the linear segment.
double channel(double value) {
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// Weighted sum of the linear channels: white gives 1, black 0.
double luminance(const QColor& colour) {
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}

// Composites `foreground` at `alpha` over `background`; the background's own alpha is ignored.
QColor over(const QColor& foreground, const QColor& background, double alpha) {
  if (alpha >= 1.0) return foreground;
  const auto mix = [alpha](double front, double back) {
    return front * alpha + back * (1 - alpha);
  };
  return QColor::fromRgbF(static_cast<float>(mix(foreground.redF(), background.redF())),
                          static_cast<float>(mix(foreground.greenF(), background.greenF())),
                          static_cast<float>(mix(foreground.blueF(), background.blueF())));
}

// Share 0 gives `from` and 1 gives `to`; alpha is not carried over.
QColor towards(const QColor& from, const QColor& to, double share) {
  const auto mix = [share](double a, double b) { return a + (b - a) * share; };
  return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF())),
                          static_cast<float>(mix(from.greenF(), to.greenF())),
                          static_cast<float>(mix(from.blueF(), to.blueF())));
}

// The colour reaching `ratio` against each of `backgrounds` (which lie on the same side of it).
QColor withContrastOnAll(QColor colour, std::initializer_list<QColor> backgrounds, double ratio) {
  // Each background starts from the colour already moved for the ones before it, so every move
  // goes the same way.
  for (const QColor& background : backgrounds) colour = withContrast(colour, background, ratio);
  return colour;
}

}  // namespace

double contrastRatio(const QColor& foreground, const QColor& background) {
  // A translucent background is first laid over white.
  const QColor back =
      background.alphaF() >= 1.0 ? background : over(background, Qt::white, background.alphaF());
  const double a = luminance(over(foreground, back, foreground.alphaF()));
  const double b = luminance(back);
  // Black on white gives (1 + 0.05) / (0 + 0.05) = 21; equal colours give 1.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor withContrast(const QColor& colour, const QColor& background, double ratio) {
  // Measured as seen over the background; a colour that already passes is returned with its alpha.
  const QColor opaque = over(colour, background, colour.alphaF());
  if (contrastRatio(opaque, background) >= ratio) return colour;
  // Away from the background: towards black on a light one, towards white on a dark one.
  const QColor end = contrastRatio(Qt::black, background) >= contrastRatio(Qt::white, background)
                         ? QColor(Qt::black)
                         : QColor(Qt::white);
  // The least change that reaches the ratio, by halving.
  double low = 0.0, high = 1.0;
  // Twenty halvings leave the share within 1/2^20 of the least that passes. `high` only moves to a
  // share that reached the ratio, so the result errs towards more contrast. If no share passes,
  // `high` stays 1 and the result is pure black or white.
  for (int step = 0; step < 20; ++step) {
    const double middle = (low + high) / 2;
    if (contrastRatio(towards(opaque, end, middle), background) >= ratio) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return towards(opaque, end, high);
}

QPalette readablePalette(QPalette palette) {
  // The Disabled group is left out.
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    const auto colour = [&](QPalette::ColorRole role) { return palette.color(group, role); };
    const auto set = [&](QPalette::ColorRole role, const QColor& value) {
      if (value != colour(role)) palette.setColor(group, role, value);
    };
    const QColor window = colour(QPalette::Window);
    const QColor base = colour(QPalette::Base);
    set(QPalette::WindowText, withContrast(colour(QPalette::WindowText), window, kTextContrast));
    set(QPalette::Text, withContrast(colour(QPalette::Text), base, kTextContrast));
    set(QPalette::ButtonText,
        withContrast(colour(QPalette::ButtonText), colour(QPalette::Button), kTextContrast));
    // Secondary text lies on windows, fields and cards, and on the warning banners' orange wash.
    set(QPalette::PlaceholderText,
        withContrastOnAll(colour(QPalette::PlaceholderText),
                          {window, base, over(QColor(kWarningOrange), window, kWarningWash)},
                          kTextContrast));
    set(QPalette::Link, withContrastOnAll(colour(QPalette::Link), {window, base}, kTextContrast));
    // A selection's background moves away from its text.
    set(QPalette::Highlight, withContrast(colour(QPalette::Highlight),
                                          colour(QPalette::HighlightedText), kTextContrast));
  }
  return palette;
}

}  // namespace velmorine::widgets
