#pragma once

// A message box is as narrow as its texts, and the title bar then cuts its title together with
// the application's name that the desktop adds ("Block…orine"). An alert kept wide for its
// title holds both and the title bar's buttons whenever it shows, whatever its texts are by
// then: setting the informative text or the icon lays a message box out anew, so the width is
// given at the last moment.

class QMessageBox;
class QWidget;

namespace velmorine::widgets {

// The width that the title bar of `window` needs for its whole title.
int titleBarWidth(const QWidget& window);

void keepWideForTitle(QMessageBox* alert);

}  // namespace velmorine::widgets
