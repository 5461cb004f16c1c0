#pragma once

// Qt's file dialog writes its sizes and dates with the system's locale, not the application's
// default one, and sizes its columns for texts shorter than many a locale's ("10/29/81
// 02:02PM"): this puts a layer over its listing that writes sizes as the program writes them
// everywhere else and dates in the default locale, which follows the application's language,
// and widens the columns to what they show, and the dialog to its columns.

class QFileDialog;

namespace velmorine::widgets {

// Does nothing to the desktop's own dialog, which lists files in the desktop's language.
void listInDefaultLocale(QFileDialog* dialog);

}  // namespace velmorine::widgets
