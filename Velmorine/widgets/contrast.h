#pragma once

// Contrast as the accessibility guidelines measure it: the ratio of the relative luminances of two
// colours (1 to 21), with text needing 4.5 against its background and large text, icons and the
// marks of controls 3. A palette is made readable by moving the colours that fall short towards
// black or white, whichever lies further from their background, keeping their hue.

#include <QColor>
#include <QPalette>

namespace velmorine::widgets {

inline constexpr double kTextContrast = 4.5;
inline constexpr double kMarkContrast = 3.0;

// `foreground` (laid over `background` when it is translucent) against `background`.
double contrastRatio(const QColor& foreground, const QColor& background);

// `colour` if it reaches `ratio` against `background`, else the nearest opaque colour towards
// black or white that does.
QColor withContrast(const QColor& colour, const QColor& background, double ratio);

// `palette` with every text role readable on the backgrounds it is drawn on: window, base and
// button texts, secondary (placeholder) text and links on windows and fields, highlighted text
// on the highlight. Disabled colours are left as they are.
QPalette readablePalette(QPalette palette);

}  // namespace velmorine::widgets
