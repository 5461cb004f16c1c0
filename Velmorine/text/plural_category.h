#pragma once

// Which plural form a count takes in each of the application's languages, by ICU's plural rules
// for the language's locale: English tells "one" from "other", Russian "one", "few", "many" and
// "other", Chinese, Japanese and Korean have "other" alone. A counted text is a family of keys
// "<key>.<category>", one for each category its language distinguishes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmorine::text {

// The category that `count` takes in the language at `languageIndex` of kSupportedLanguageCodes
// ("zero", "one", "two", "few", "many" or "other"); "other" when the rules cannot be read.
std::string_view pluralCategory(std::uint64_t count, std::size_t languageIndex);

// The categories the rules of that language distinguish, "other" among them.
std::vector<std::string_view> pluralCategories(std::size_t languageIndex);

inline constexpr std::string_view kOtherCategory = "other";

}  // namespace velmorine::text
