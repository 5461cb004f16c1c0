#include "Velmorine/shell/plural_category.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "Velmorine/shell/language_code.h"

namespace velmorine::shell {

namespace {

// The categories ICU's rules can name; anything else reads as "other".
constexpr std::array<std::string_view, 6> kCategories = {"zero", "one",  "two",
                                                         "few",  "many", "other"};

std::string_view knownCategory(const icu::UnicodeString& keyword) {
  std::string text;
  keyword.toUTF8String(text);
  for (const auto category : kCategories) {
    if (category == text) return category;
  }
  return kOtherCategory;
}

// The rules and a number formatter of one language, built once: the category of a number
// depends on how it is written, so a count is formatted before it is classified.
struct LanguageRules {
  std::unique_ptr<icu::PluralRules> rules;
  std::optional<icu::number::LocalizedNumberFormatter> formatter;
};

const LanguageRules& rulesOf(std::size_t languageIndex) {
  static const auto all = [] {
    std::array<LanguageRules, kSupportedLanguageCodes.size()> made;
    for (std::size_t index = 0; index < made.size(); ++index) {
      UErrorCode status = U_ZERO_ERROR;
      const std::string tag(kSupportedLanguageCodes[index]);
      const auto locale = icu::Locale::forLanguageTag(tag, status);
      if (U_FAILURE(status)) continue;
      made[index].rules.reset(icu::PluralRules::forLocale(locale, status));
      if (U_FAILURE(status)) {
        made[index].rules.reset();
        continue;
      }
      made[index].formatter = icu::number::NumberFormatter::withLocale(locale);
    }
    return made;
  }();
  return all[languageIndex < all.size() ? languageIndex : kEnglishIndex];
}

}  // namespace

std::string_view pluralCategory(std::uint64_t count, std::size_t languageIndex) {
  const auto& language = rulesOf(languageIndex);
  if (!language.rules || !language.formatter) return kOtherCategory;
  UErrorCode status = U_ZERO_ERROR;
  // Decimal digits keep every count exact, beyond what an int64 or a double holds.
  const std::string digits = std::to_string(count);
  const auto formatted = language.formatter->formatDecimal(digits, status);
  if (U_FAILURE(status)) return kOtherCategory;
  const auto keyword = language.rules->select(formatted, status);
  return U_FAILURE(status) ? kOtherCategory : knownCategory(keyword);
}

std::vector<std::string_view> pluralCategories(std::size_t languageIndex) {
  const auto& language = rulesOf(languageIndex);
  if (!language.rules) return {kOtherCategory};
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::StringEnumeration> keywords(language.rules->getKeywords(status));
  if (U_FAILURE(status) || !keywords) return {kOtherCategory};
  std::vector<std::string_view> categories;
  while (const auto* keyword = keywords->snext(status)) {
    if (U_FAILURE(status)) break;
    categories.push_back(knownCategory(*keyword));
  }
  if (categories.empty()) categories.push_back(kOtherCategory);
  return categories;
}

}  // namespace velmorine::shell
