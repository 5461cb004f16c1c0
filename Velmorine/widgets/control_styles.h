#pragma once

// The workspace's control styles, one branch each on Linux: plain buttons are flat, link buttons
// flat in the link colour, and the sidebar's list lies on the window background without a frame.
// Plain and link buttons show a ring while the keyboard's focus is on them.

#include <string_view>

class QAbstractButton;
class QAbstractItemView;
class QWidget;

namespace velmorine::widgets {

// Draws a ring over `control` while it has focus that came by keyboard; for controls whose
// style draws no focus mark.
void showKeyboardFocus(QWidget* control);

// Shows the symbol on an icon-only button in the colour of the button's text, whatever colours
// the icon came in, so that it reads on the background in every appearance; again after each
// change of palette.
void useSymbolIcon(QAbstractButton* button, std::string_view symbol);

// Sets a window's main action apart by the weight of its title. Outside a dialog a default
// button does nothing for Return, and the style draws it with the ring of a focused one, so it
// would look focused while the keyboard is elsewhere.
void useMainActionStyle(QAbstractButton* button);

void usePlainButtonStyle(QAbstractButton* button);
void useLinkButtonStyle(QAbstractButton* button);
void useSidebarListBackground(QAbstractItemView* list);

}  // namespace velmorine::widgets
