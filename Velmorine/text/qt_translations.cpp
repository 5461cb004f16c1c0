#include "Velmorine/text/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include "Velmorine/text/language_code.h"

namespace velmorine::text {

QString qtCatalogueLocale(std::string_view code) {
  // Qt names its Simplified Chinese catalogue after mainland China.
  if (code == "zh-Hans") return QStringLiteral("zh_CN");
  QString name = QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()));
  name.replace(QLatin1Char('-'), QLatin1Char('_'));
  return name;
}

namespace {

// The language's locale, or the system's when the system speaks the same language, so that
// its region's formats (a British date, a Swiss number) stay.
QLocale localeFor(std::string_view code) {
  const QLocale language(qtCatalogueLocale(code));
  const QLocale system = QLocale::system();
  if (system.language() == language.language() && system.script() == language.script()) {
    return system;
  }
  return language;
}

}  // namespace

QString QtTranslations::defaultFolder() {
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

QtTranslations::QtTranslations(QString folder) : folder_(std::move(folder)) {}

QtTranslations::~QtTranslations() {
  if (translator_) QCoreApplication::removeTranslator(translator_.get());
  if (!language_.empty()) QLocale::setDefault(QLocale::system());
}

bool QtTranslations::setLanguage(std::string_view code) {
  if (code == language_) return translator_ != nullptr;
  language_ = code;
  // Qt draws numbers, sizes, dates and the names of file kinds with the default locale.
  QLocale::setDefault(localeFor(code));
  // Each change of translators retranslates every widget; a change of language makes one
  // removal and at most one installation.
  if (translator_) {
    QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
  }
  if (code == kEnglishCode) return false;
  auto translator = std::make_unique<QTranslator>();
  const QString locale = qtCatalogueLocale(code);
  // "qt_<locale>" gathers the catalogues of every Qt module; "qtbase_<locale>" alone holds the
  // dialogs and buttons, should the gathering one be missing.
  if (!translator->load(QStringLiteral("qt_") + locale, folder_) &&
      !translator->load(QStringLiteral("qtbase_") + locale, folder_)) {
    return false;
  }
  if (!QCoreApplication::installTranslator(translator.get())) return false;
  translator_ = std::move(translator);
  return true;
}

}  // namespace velmorine::text
