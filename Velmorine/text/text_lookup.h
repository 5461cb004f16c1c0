#pragma once

// Every visible text is a dotted key looked up in the language of the user's preference,
// independently of the process's own locale; counts, byte counts and the version are formatted
// here too. The functions keep no state beyond the tables, which are read once per process.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "Velmorine/text/localization_tables.h"
#include "platform/bundle/bundle.h"

namespace velmorine::text {

// The text of `key` in the resolved language; a key missing there falls back to English, and
// a key missing from English as well shows as the key itself. The text lives as long as the
// tables; a missing key is kept for the life of the process (keys are the program's own).
const std::string& localizedString(const LocalizationTables& tables, std::string_view key,
                                   std::string_view language,
                                   std::span<const std::string> preferredLanguages);
// The same with the process's tables and, when the preference names no supported language,
// the system's preferred languages of the moment.
const std::string& localizedString(std::string_view key, std::string_view language);

// A text lookup as owners hand it on: a key and a language preference in, the text out.
using TextLookup = std::function<std::string(std::string_view key, std::string_view language)>;
// The lookup of the process's tables and the system's preferred languages.
TextLookup processTextLookup();

// The plural category `count` takes in the language the preference resolves to (the system's
// preferred languages of the moment standing in for "system").
std::string_view pluralCategory(std::uint64_t count, std::string_view language);

// The key of the form a counted text takes for `count`: "<key>.<category>".
std::string countedKey(std::string_view key, std::string_view category);

// The text of a counted key in the resolved language with "%1" replaced by the count: the form
// of the count's plural category there, else the language's "<key>.other", then the English
// form, else the key of the form.
std::string countedString(const LocalizationTables& tables, std::string_view key,
                          std::uint64_t count, std::string_view language,
                          std::span<const std::string> preferredLanguages);
std::string countedString(std::string_view key, std::uint64_t count, std::string_view language);

// The byte count in decimal units (1 kB = 1000 bytes) in the locale of the resolved language;
// counts above 2^63 - 1 read as 2^63 - 1, zero is spelled out ("format.zeroBytes"), and counts
// below 1000 are the counted text "format.bytes", in the plural form their language needs.
std::string formattedByteCount(const LocalizationTables& tables, std::uint64_t count,
                               std::string_view language,
                               std::span<const std::string> preferredLanguages);
std::string formattedByteCount(std::uint64_t count, std::string_view language);

// The version shown by the about sheet and the settings: the info key "ShortVersionString",
// followed by " (" "BundleVersion" ")" when that is set and differs; either alone when only one
// is set; an em dash when neither is (also for no bundle at all). Values are trimmed, and a
// value that is not text counts as unset.
std::string applicationVersionText(const platform::Bundle* bundle);

inline constexpr const char* kShortVersionKey = "ShortVersionString";
inline constexpr const char* kBundleVersionKey = "BundleVersion";
inline constexpr std::string_view kZeroBytesKey = "format.zeroBytes";
inline constexpr std::string_view kBytesKey = "format.bytes";

}  // namespace velmorine::text
