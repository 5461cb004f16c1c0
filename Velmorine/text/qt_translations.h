#pragma once

// Qt's own texts (the standard buttons of dialogs and message boxes, the file and folder
// pickers) in the application's language: Qt's catalogue for that language is installed on the
// application and replaced when the language changes, which retranslates Qt's widgets as they
// stand. English is Qt's own language and needs no catalogue. Qt's default locale follows the
// language too, for the numbers, sizes and dates that Qt formats.

#include <QString>
#include <QTranslator>
#include <memory>
#include <string>
#include <string_view>

namespace velmorine::text {

// The locale name of Qt's catalogue for one of kSupportedLanguageCodes ("zh_CN" for "zh-Hans").
QString qtCatalogueLocale(std::string_view code);

class QtTranslations {
 public:
  // Reads catalogues from `folder`, by default Qt's own translations folder.
  explicit QtTranslations(QString folder = defaultFolder());
  // Takes its catalogue off the application and gives Qt the system's locale back.
  ~QtTranslations();
  QtTranslations(const QtTranslations&) = delete;
  QtTranslations& operator=(const QtTranslations&) = delete;

  // Installs the catalogue of `code` (one of kSupportedLanguageCodes) in place of the one before;
  // the same language again does nothing. Without a catalogue for the language (English, or
  // none installed) Qt's texts are English. The default locale becomes the language's (the
  // system's own when that speaks the language). True when a catalogue is installed now.
  bool setLanguage(std::string_view code);
  const std::string& language() const { return language_; }

  static QString defaultFolder();

 private:
  QString folder_;
  std::string language_;
  std::unique_ptr<QTranslator> translator_;
};

}  // namespace velmorine::text
