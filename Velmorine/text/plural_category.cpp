#include "Velmorine/text/plural_category.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>

#include <array>
#include <memory>
#include <string>

#include "Velmorine/text/language_code.h"

namespace velmorine::text {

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

// The rules of each language, built once; nullptr where ICU has none.
const icu::PluralRules* rulesOf(std::size_t languageIndex) {
  static const auto all = [] {
    std::array<std::unique_ptr<icu::PluralRules>, kSupportedLanguageCodes.size()> made;
    for (std::size_t index = 0; index < made.size(); ++index) {
      UErrorCode status = U_ZERO_ERROR;
      const std::string tag(kSupportedLanguageCodes[index]);
      const auto locale = icu::Locale::forLanguageTag(tag, status);
      if (U_FAILURE(status)) continue;
      made[index].reset(icu::PluralRules::forLocale(locale, status));
      if (U_FAILURE(status)) made[index].reset();
    }
    return made;
  }();
  return all[languageIndex < all.size() ? languageIndex : kEnglishIndex].get();
}

// ICU reads a count as a double, exact only below 2^53. The rules look at no more than the last
// six digits and whether a count is small, so a larger count is classified by a stand-in with
// the same last twelve digits.
double exactStandIn(std::uint64_t count) {
  constexpr std::uint64_t kExactBelow = std::uint64_t{1} << 53;
  constexpr std::uint64_t kKept = 1'000'000'000'000;
  if (count >= kExactBelow) count = kKept + count % kKept;
  return static_cast<double>(count);
}

}  // namespace

std::string_view pluralCategory(std::uint64_t count, std::size_t languageIndex) {
  const auto* rules = rulesOf(languageIndex);
  if (rules == nullptr) return kOtherCategory;
  return knownCategory(rules->select(exactStandIn(count)));
}

std::vector<std::string_view> pluralCategories(std::size_t languageIndex) {
  const auto* rules = rulesOf(languageIndex);
  if (rules == nullptr) return {kOtherCategory};
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::StringEnumeration> keywords(rules->getKeywords(status));
  if (U_FAILURE(status) || !keywords) return {kOtherCategory};
  std::vector<std::string_view> categories;
  while (const auto* keyword = keywords->snext(status)) {
    if (U_FAILURE(status)) break;
    categories.push_back(knownCategory(*keyword));
  }
  if (categories.empty()) categories.push_back(kOtherCategory);
  return categories;
}

}  // namespace velmorine::text
