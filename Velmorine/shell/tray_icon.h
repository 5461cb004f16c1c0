#pragma once

// The tray's picture: the program's own icon, so that the user finds the program among the
// panel's other icons, and while messages wait unread the same icon marked with a red dot in a
// white ring at its top right corner. The dot reads apart from the icon through its ring, and
// from the panel through its red on a light panel and its ring on a dark one, at every size a
// tray asks for.

#include <QIcon>
#include <QImage>

namespace velmorine::shell {

// The picture at one size; without a program icon (none installed, no theme) the style's
// network symbol stands for it.
QImage trayIconImage(const QIcon& program, int size, bool marked);

QIcon trayIcon(const QIcon& program, bool marked);

}  // namespace velmorine::shell
