/*
 * Resolves which supported language to use. A preference that is itself a supported code wins.
 * Otherwise the first system language matching a supported code wins, and English is the last
 * fallback. The system languages come from the environment: the list in LANGUAGE first, then the
 * first non-empty one of LC_ALL, LC_MESSAGES and LANG.
 */
#include "Velmorine/text/language_code.h"

#include <cstdlib>

namespace velmorine::text {

namespace {

// "ll_CC.codeset@modifier" without its codeset and modifier.
std::string_view withoutCodesetAndModifier(std::string_view locale) {
  // With neither '.' nor '@', npos keeps the whole text; "de_DE.UTF-8" becomes "de_DE".
  return locale.substr(0, locale.find_first_of(".@"));
}

bool isPortableLocale(std::string_view name) { return name == "C" || name == "POSIX"; }

}  // namespace

// Makes sure the fallback index really names the English code.
static_assert(kSupportedLanguageCodes[kEnglishIndex] == kEnglishCode);

std::optional<std::size_t> supportedLanguageIndex(std::string_view code) {
  for (std::size_t index = 0; index < kSupportedLanguageCodes.size(); ++index) {
    if (kSupportedLanguageCodes[index] == code) return index;
  }
  return std::nullopt;
}

std::string_view resolvedLanguageCode(std::string_view preference,
                                      std::span<const std::string> preferredLanguages) {
  return kSupportedLanguageCodes[resolvedLanguageIndex(preference, preferredLanguages)];
}

std::size_t resolvedLanguageIndex(std::string_view preference,
                                  std::span<const std::string> preferredLanguages) {
  // A preference that is not a supported code falls through to the system list.
  if (const auto index = supportedLanguageIndex(preference)) return *index;
  std::string entry;
  for (const auto& language : preferredLanguages) {
    entry = language;
    for (char& c : entry) {
      // Underscores become hyphens, so "pt_BR" compares as "pt-BR".
      if (c == '_') c = '-';
    }
    // These Chinese tags return index 0 before the generic prefix match is tried.
    if (entry == "zh" || entry.starts_with("zh-Hans") || entry.starts_with("zh-CN") ||
        entry.starts_with("zh-SG")) {
      return 0;
    }
    for (std::size_t index = 0; index < kSupportedLanguageCodes.size(); ++index) {
      const auto code = kSupportedLanguageCodes[index];
      // The code must end at a '-' boundary: "pt" matches "pt" and "pt-BR" but not "pta".
      if (entry.starts_with(code) && (entry.size() == code.size() || entry[code.size()] == '-')) {
        return index;
      }
    }
  }
  return kEnglishIndex;
}

EnvironmentLookup processEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    // An unset variable is nullopt, which callers treat like a missing value.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::vector<std::string> systemPreferredLanguages(const EnvironmentLookup& environment) {
  std::optional<std::string> locale;
  // The first non-empty variable in this order decides the messages locale.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = environment(name);
    if (value && !value->empty()) {
      locale = std::move(value);
      break;
    }
  }
  std::vector<std::string> languages;
  if (!locale) return languages;
  const auto messages = withoutCodesetAndModifier(*locale);
  // A "C" or "POSIX" locale means no preference, so LANGUAGE is ignored too.
  if (isPortableLocale(messages)) return languages;

  // With LANGUAGE="fr:de" and LANG="en_US.UTF-8" the result is ["fr","de","en_US"]; empty and
  // portable entries are dropped.
  if (const auto list = environment("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const auto entry = withoutCodesetAndModifier(rest.substr(0, colon));
      if (!entry.empty() && !isPortableLocale(entry)) languages.emplace_back(entry);
      // Without a further colon the last entry was just read.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (!messages.empty()) languages.emplace_back(messages);
  return languages;
}

}  // namespace velmorine::text
