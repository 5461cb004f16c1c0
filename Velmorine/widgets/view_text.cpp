#include "Velmorine/widgets/view_text.h"

#include <QWidget>

namespace velmorine::widgets {

QString escapedToolTip(const QString& text) {
  if (text.isEmpty()) return text;
  // Qt guesses whether a tooltip is rich text; forcing it, with the text escaped, shows the
  // text as it is.
  return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

void setToolTipText(QWidget* widget, const QString& text) {
  widget->setToolTip(escapedToolTip(text));
  widget->setAccessibleDescription(text);
}

QString buttonTitle(const QString& text) {
  QString title = text;
  title.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return title;
}

}  // namespace velmorine::widgets
