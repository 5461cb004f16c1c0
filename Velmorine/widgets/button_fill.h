#pragma once

// The colours a style actually fills a push button with behind its title. Styles do not fill a
// button with the palette's button colour: they lighten it, shade it in a gradient and change it
// under the pointer and while pressed, so a title measured against the palette alone can fall
// short of readable on screen.

#include <QColor>
#include <QPalette>
#include <vector>

class QPushButton;

namespace velmorine::widgets {

// The distinct colours of the middle of `button`'s fill, drawn by its style with `palette`'s
// `group`, at rest, under the pointer and pressed.
std::vector<QColor> buttonFillColours(const QPushButton& button, const QPalette& palette,
                                      QPalette::ColorGroup group);

// `colour`, moved as far as needed to reach `ratio` against every colour of `button`'s fill.
QColor readableOnButton(const QColor& colour, const QPushButton& button, const QPalette& palette,
                        QPalette::ColorGroup group, double ratio);

}  // namespace velmorine::widgets
