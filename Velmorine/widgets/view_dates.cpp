/*
 * Writes store dates for the views. A date is converted through Unix time into local time, then
 * written in the short formats of the locale resolved from the language preference and the
 * system's preferred languages.
 */
#include "Velmorine/widgets/view_dates.h"

#include <QDateTime>
#include <string>
#include <vector>

#include "Velmorine/text/language_code.h"
#include "Velmorine/text/text_lookup.h"

namespace velmorine::widgets {

namespace {

QDateTime localTime(const store::Date& date) {
  const double unix =
      date.timeIntervalSinceReferenceDate + store::Date::kReferenceDateInUnixSeconds;
  // The cast truncates toward zero, dropping fractions of a millisecond.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unix * 1000.0)).toLocalTime();
}

}  // namespace

QLocale viewLocale(std::string_view language) {
  // The system's preferred languages are read once, on the first call, and kept for the life of
  // the process.
  static const std::vector<std::string> preferred =
      text::systemPreferredLanguages(text::processEnvironment());
  const std::string_view code = text::resolvedLanguageCode(language, preferred);
  return QLocale(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())));
}

QString dateText(const store::Date& date, std::string_view language) {
  return viewLocale(language).toString(localTime(date).date(), QLocale::ShortFormat);
}

QString dateTimeText(const store::Date& date, std::string_view language) {
  const QDateTime time = localTime(date);
  const QLocale locale = viewLocale(language);
  return locale.toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         locale.toString(time.time(), QLocale::ShortFormat);
}

}  // namespace velmorine::widgets
