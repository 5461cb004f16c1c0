#pragma once

// A message box is as narrow as its texts, and the title bar then cuts its title together with
// the application's name that the desktop adds ("Block…orine"). This widens an alert to hold
// both and the title bar's buttons. Call it once the alert's texts are set: setting the
// informative text or the icon lays the message box out anew.

class QMessageBox;
class QWidget;

namespace velmorine::workspace {

// The width that the title bar of `window` needs for its whole title.
int titleBarWidth(const QWidget& window);

void widenForTitle(QMessageBox* alert);

}  // namespace velmorine::workspace
