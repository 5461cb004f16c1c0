#pragma once

// Qt's file dialog writes its sizes and dates with the system's locale, not the application's
// default one: this puts a layer over its listing that writes them in the default locale, which
// follows the application's language.

class QFileDialog;

namespace velmorine::widgets {

// Does nothing to the desktop's own dialog, which lists files in the desktop's language.
void listInDefaultLocale(QFileDialog* dialog);

}  // namespace velmorine::widgets
