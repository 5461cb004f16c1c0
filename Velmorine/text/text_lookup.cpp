/*
 * Resolves a language preference to an index into kSupportedLanguageCodes and looks keys up in
 * that language's table, falling back to English and then to the key itself. Each public function
 * comes in two forms: one given the tables and preferred languages, one using the process's tables
 * and the environment read at the call. Counted texts build "<key>.<category>" keys from the
 * count's plural category and put the count in for "%1". Byte counts switch between a counted word
 * and Qt's SI formatting. Missing keys are kept in a process-wide set so that a reference can
 * still be returned.
 */
#include "Velmorine/text/text_lookup.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "Velmorine/text/plural_category.h"

namespace velmorine::text {

namespace {

// The resolved language of the preference; the system's languages are read only when the
// preference does not name a supported language itself.
std::size_t resolvedIndexForProcess(std::string_view language) {
  // A supported code returns here, so the environment is not read at all for an explicit language.
  if (const auto index = supportedLanguageIndex(language)) return *index;
  const auto preferred = systemPreferredLanguages(processEnvironment());
  return resolvedLanguageIndex(language, preferred);
}

// A key that no table holds, kept so that it can be shown like a text.
const std::string& missingKey(std::string_view key) {
  // The lock makes concurrent first lookups of one key insert it once; the set only grows, so
  // every reference handed out stays valid.
  static std::mutex mutex;
  static std::unordered_set<std::string, TextHash, std::equal_to<>> keys;
  const std::lock_guard lock(mutex);
  auto found = keys.find(key);
  if (found == keys.end()) found = keys.emplace(key).first;
  return *found;  // nodes stay where they are as the set grows
}

// The text of `key` in the table of one language, or nullptr.
const std::string* textIn(const LocalizationTables& tables, std::string_view key,
                          std::size_t index) {
  const auto* table = tables.table(index);
  if (table == nullptr) return nullptr;
  const auto found = table->find(key);
  return found == table->end() ? nullptr : &found->second;
}

// The chosen language's text, else the English one, else the key.
const std::string& lookUp(const LocalizationTables& tables, std::string_view key,
                          std::size_t index) {
  if (const auto* text = textIn(tables, key, index)) return *text;
  if (const auto* text = textIn(tables, key, kEnglishIndex)) return *text;
  return missingKey(key);
}

// The form of a counted text in one language: its category's, else its "other".
const std::string* countedFormIn(const LocalizationTables& tables, std::string_view key,
                                 std::uint64_t count, std::size_t index) {
  // For Russian and a count of 3 the key tried first is "<key>.few"; without that form the
  // language's "<key>.other" is used.
  if (const auto* text = textIn(tables, countedKey(key, pluralCategory(count, index)), index)) {
    return text;
  }
  return textIn(tables, countedKey(key, kOtherCategory), index);
}

std::string countedText(const LocalizationTables& tables, std::string_view key, std::uint64_t count,
                        std::size_t index) {
  const auto* form = countedFormIn(tables, key, count, index);
  // The English form is chosen by the count's English category, so a count of 3 reads
  // "<key>.other" there.
  if (form == nullptr) form = countedFormIn(tables, key, count, kEnglishIndex);
  // With no form anywhere, the key shown carries the resolved language's category, e.g.
  // "format.bytes.few" for 3 bytes in Russian.
  const auto& text = form ? *form : missingKey(countedKey(key, pluralCategory(count, index)));
  // QString::arg replaces the lowest-numbered placeholder, normally "%1", with the count in
  // decimal.
  return QString::fromStdString(text).arg(count).toStdString();
}

std::string formatBytes(const LocalizationTables& tables, std::uint64_t count, std::size_t index) {
  if (count == 0) return lookUp(tables, kZeroBytesKey, index);
  // Below a kilobyte the unit is a word, which takes the count's plural form; above, it is an
  // abbreviation, which takes none.
  if (count < 1000) return countedText(tables, kBytesKey, count, index);
  // qint64 cannot hold counts above 2^63 - 1, so those are clamped before Qt sees them.
  const auto clamped =
      static_cast<qint64>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
  // The Qt locale name is the code with "-" turned into "_", so "zh-Hans" becomes "zh_Hans".
  QString name = QString::fromLatin1(kSupportedLanguageCodes[index]);
  name.replace(QLatin1Char('-'), QLatin1Char('_'));
  // One decimal and decimal units: 1 500 000 bytes shows as "1.5 MB" in English.
  return QLocale(name).formattedDataSize(clamped, 1, QLocale::DataSizeSIFormat).toStdString();
}

std::string trimmedText(const platform::Bundle& bundle, const char* key) {
  const auto* value = bundle.infoValue(key);
  if (value == nullptr || !value->is_string()) return {};
  // Surrounding whitespace is removed, so a value of spaces alone comes back empty and counts as
  // unset.
  return QString::fromStdString(value->get<std::string>()).trimmed().toStdString();
}

}  // namespace

const std::string& localizedString(const LocalizationTables& tables, std::string_view key,
                                   std::string_view language,
                                   std::span<const std::string> preferredLanguages) {
  return lookUp(tables, key, resolvedLanguageIndex(language, preferredLanguages));
}

const std::string& localizedString(std::string_view key, std::string_view language) {
  return lookUp(LocalizationTables::process(), key, resolvedIndexForProcess(language));
}

std::string_view pluralCategory(std::uint64_t count, std::string_view language) {
  return pluralCategory(count, resolvedIndexForProcess(language));
}

std::string countedKey(std::string_view key, std::string_view category) {
  std::string form;
  form.reserve(key.size() + 1 + category.size());
  form.append(key).append(1, '.').append(category);
  return form;
}

std::string countedString(const LocalizationTables& tables, std::string_view key,
                          std::uint64_t count, std::string_view language,
                          std::span<const std::string> preferredLanguages) {
  return countedText(tables, key, count, resolvedLanguageIndex(language, preferredLanguages));
}

std::string countedString(std::string_view key, std::uint64_t count, std::string_view language) {
  return countedText(LocalizationTables::process(), key, count, resolvedIndexForProcess(language));
}

std::string formattedByteCount(const LocalizationTables& tables, std::uint64_t count,
                               std::string_view language,
                               std::span<const std::string> preferredLanguages) {
  return formatBytes(tables, count, resolvedLanguageIndex(language, preferredLanguages));
}

std::string formattedByteCount(std::uint64_t count, std::string_view language) {
  return formatBytes(LocalizationTables::process(), count, resolvedIndexForProcess(language));
}

std::string applicationVersionText(const platform::Bundle* bundle) {
  if (bundle == nullptr) return "\u2014";
  const auto shortVersion = trimmedText(*bundle, kShortVersionKey);
  const auto build = trimmedText(*bundle, kBundleVersionKey);
  if (!shortVersion.empty()) {
    // A short version "1.2" with build "345" gives "1.2 (345)"; a build equal to the short version
    // is not repeated.
    if (!build.empty() && build != shortVersion) return shortVersion + " (" + build + ")";
    return shortVersion;
  }
  if (!build.empty()) return build;
  return "\u2014";
}

TextLookup processTextLookup() {
  // The reference localizedString returns is copied into the std::string that TextLookup returns.
  return [](std::string_view key, std::string_view language) {
    return localizedString(key, language);
  };
}

}  // namespace velmorine::text
