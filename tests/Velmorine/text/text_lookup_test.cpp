/*
 * Checks the text lookups against the repository's localization tables and against small tables
 * written into a temporary folder. It covers byte counts in each supported language, counted texts
 * under each language's plural rules, the plural category of counts too large for a double, and
 * the fallback order for a missing plural form. It also covers the version text built from a
 * bundle's info. Parameterized suites carry one language per case, and PrintTo names each case by
 * its language. The folder fixture writes one JSON table per language code before
 * LocalizationTables::fromFolder reads them.
 */
#include "Velmorine/text/text_lookup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <limits>

#include "Velmorine/text/plural_category.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::text {
namespace {

// Gives each test its own temporary folder, where writeTable stores a table named after the
// language code, so "ru" becomes ru.json.
class CountedFromFolder : public ::testing::Test {
 protected:
  void writeTable(std::string_view code, const std::string& text) {
    // Binary mode keeps the UTF-8 bytes as written. The stream is a temporary, so it is closed
    // before the statement ends and the table is complete before any read.
    std::ofstream(folder / (std::string(code) + ".json"), std::ios::binary) << text;
  }

  velmorine::testing::TemporaryFolder folder;
};

// The six counts pair by position with each case's expected strings: 0 takes the zero text, 999
// stays in bytes, 1000 is the first 1.0 kB, 1'500'000 is 1.5 MB, and both maxima format as 9.2 EB.
constexpr std::array<std::uint64_t, 6> kCounts = {0,
                                                  999,
                                                  1000,
                                                  1'500'000,
                                                  std::numeric_limits<std::int64_t>::max(),
                                                  std::numeric_limits<std::uint64_t>::max()};

struct ByteCountCase {
  std::string language;
  // Sized from kCounts, so an extra expectation fails to compile and a missing one is an empty
  // string that fails the comparison.
  std::array<std::string, kCounts.size()> expected;
};

// Lets gtest name a failing case by its language instead of printing the struct's raw bytes.
void PrintTo(const ByteCountCase& value, std::ostream* out) { *out << value.language; }

class ByteCounts : public ::testing::TestWithParam<ByteCountCase> {};

TEST_P(ByteCounts, DecimalUnitsInTheLocaleOfTheResolvedLanguage) {
  // Reads the tables the build points at, so every expectation checks the shipped translations.
  const auto tables = LocalizationTables::fromFolder(VELMORINE_LOCALIZATION_DIR);
  for (std::size_t index = 0; index < kCounts.size(); ++index) {
    // The empty last argument means no system languages, which is what lands the "system" case on
    // English.
    EXPECT_EQ(formattedByteCount(tables, kCounts[index], GetParam().language, {}),
              GetParam().expected[index])
        << kCounts[index];
  }
}

// Zero is our own text; 2^64 - 1 reads as 2^63 - 1; 1000 bytes are 1 kB, not 0.98 KiB.
INSTANTIATE_TEST_SUITE_P(
    Languages, ByteCounts,
    ::testing::Values(
        ByteCountCase{"zh-Hans", {"零字节", "999 字节", "1.0 kB", "1.5 MB", "9.2 EB", "9.2 EB"}},
        ByteCountCase{"en", {"Zero bytes", "999 bytes", "1.0 kB", "1.5 MB", "9.2 EB", "9.2 EB"}},
        ByteCountCase{"ja", {"ゼロバイト", "999 バイト", "1.0 KB", "1.5 MB", "9.2 EB", "9.2 EB"}},
        ByteCountCase{"ko", {"0바이트", "999바이트", "1.0 kB", "1.5 MB", "9.2 EB", "9.2 EB"}},
        ByteCountCase{"ru", {"Ноль байт", "999 байт", "1,0 кБ", "1,5 МБ", "9,2 EB", "9,2 EB"}},
        // An unsupported preference follows the (here empty) system languages: English.
        ByteCountCase{"system",
                      {"Zero bytes", "999 bytes", "1.0 kB", "1.5 MB", "9.2 EB", "9.2 EB"}}));

// Counts whose plural forms differ somewhere among the five languages: Russian takes "one" for
// 1, 21 and 101 but not 11, "few" for 2, 22 and 753 but not 12, "many" for the rest (700). Every
// count shown is a whole number; kilobytes and above are abbreviated units, which take no plural.
constexpr std::array<std::uint64_t, 12> kPluralCounts = {0,  1,  2,  5,   11,  12,
                                                         21, 22, 25, 101, 700, 753};

// For one language, holds the expected byte text and the expected transfer.batchTitle text at each
// entry of kPluralCounts.
struct CountedCase {
  std::string language;
  std::array<std::string, kPluralCounts.size()> bytes;
  std::array<std::string, kPluralCounts.size()> items;
};

void PrintTo(const CountedCase& value, std::ostream* out) { *out << value.language; }

class CountedTexts : public ::testing::TestWithParam<CountedCase> {};

TEST_P(CountedTexts, TakeThePluralFormOfTheirLanguage) {
  const auto tables = LocalizationTables::fromFolder(VELMORINE_LOCALIZATION_DIR);
  const auto& language = GetParam().language;
  for (std::size_t index = 0; index < kPluralCounts.size(); ++index) {
    const auto count = kPluralCounts[index];
    EXPECT_EQ(formattedByteCount(tables, count, language, {}), GetParam().bytes[index]) << count;
    // The form follows the count's category in the language: in Russian 22 is "few" and gives 22
    // объекта, while 25 is "many" and gives 25 объектов.
    EXPECT_EQ(countedString(tables, "transfer.batchTitle", count, language, {}),
              GetParam().items[index])
        << count;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, CountedTexts,
    ::testing::Values(
        CountedCase{"ru",
                    {"Ноль байт", "1 байт", "2 байта", "5 байт", "11 байт", "12 байт", "21 байт",
                     "22 байта", "25 байт", "101 байт", "700 байт", "753 байта"},
                    {"0 объектов", "1 объект", "2 объекта", "5 объектов", "11 объектов",
                     "12 объектов", "21 объект", "22 объекта", "25 объектов", "101 объект",
                     "700 объектов", "753 объекта"}},
        CountedCase{"en",
                    {"Zero bytes", "1 byte", "2 bytes", "5 bytes", "11 bytes", "12 bytes",
                     "21 bytes", "22 bytes", "25 bytes", "101 bytes", "700 bytes", "753 bytes"},
                    {"0 items", "1 item", "2 items", "5 items", "11 items", "12 items", "21 items",
                     "22 items", "25 items", "101 items", "700 items", "753 items"}},
        CountedCase{
            "zh-Hans",
            {"零字节", "1 字节", "2 字节", "5 字节", "11 字节", "12 字节", "21 字节", "22 字节",
             "25 字节", "101 字节", "700 字节", "753 字节"},
            {"0 个项目", "1 个项目", "2 个项目", "5 个项目", "11 个项目", "12 个项目", "21 个项目",
             "22 个项目", "25 个项目", "101 个项目", "700 个项目", "753 个项目"}},
        CountedCase{
            "ja",
            {"ゼロバイト", "1 バイト", "2 バイト", "5 バイト", "11 バイト", "12 バイト",
             "21 バイト", "22 バイト", "25 バイト", "101 バイト", "700 バイト", "753 バイト"},
            {"0 項目", "1 項目", "2 項目", "5 項目", "11 項目", "12 項目", "21 項目", "22 項目",
             "25 項目", "101 項目", "700 項目", "753 項目"}},
        CountedCase{
            "ko",
            {"0바이트", "1바이트", "2바이트", "5바이트", "11바이트", "12바이트", "21바이트",
             "22바이트", "25바이트", "101바이트", "700바이트", "753바이트"},
            {"항목 0개", "항목 1개", "항목 2개", "항목 5개", "항목 11개", "항목 12개", "항목 21개",
             "항목 22개", "항목 25개", "항목 101개", "항목 700개", "항목 753개"}}));

// Beyond what a double holds exactly the last digits still decide: as doubles the first two
// would end in 00 and 16, "many".
TEST(PluralCategory, LargeCountsAreClassifiedByTheirExactDigits) {
  // pluralCategory takes the language's index among the supported languages, not its code.
  const auto russian = *supportedLanguageIndex("ru");
  // 2^53 is 9'007'199'254'740'992, and adding 9 gives a count ending in 01: the last digit is 1
  // and the last two digits are not 11, so the category is "one".
  EXPECT_EQ(pluralCategory(9'007'199'254'741'001U, russian), "one");
  // 18'446'744'073'709'551'615 minus 14 ends in 01, so it is "one" as well.
  EXPECT_EQ(pluralCategory(std::numeric_limits<std::uint64_t>::max() - 14, russian), "one");
  // The maximum ends in 15, which falls in the 11 to 14 range that Russian puts under "many".
  EXPECT_EQ(pluralCategory(std::numeric_limits<std::uint64_t>::max(), russian), "many");
}

// Russian has "one" and "other" only; Japanese has no table; "only.en" exists only in English;
// "nowhere" exists in no table.
TEST_F(CountedFromFolder, AMissingFormFallsBackToOtherThenToEnglishThenToTheKey) {
  writeTable("en", R"({"n.one": "%1 thing", "n.other": "%1 things", "only.en.other": "%1 en"})");
  writeTable("ru", R"({"n.one": "%1 штука", "n.other": "%1 штуки"})");
  const auto tables = LocalizationTables::fromFolder(folder.path());
  // 21 ends in 1 but not in 11, so Russian picks "one".
  EXPECT_EQ(countedString(tables, "n", 21, "ru", {}), "21 штука");
  EXPECT_EQ(countedString(tables, "n", 5, "ru", {}), "5 штуки");  // no "many": "other"
  EXPECT_EQ(countedString(tables, "n", 1, "ja", {}), "1 thing");  // no table: English
  // Russian has no form of only.en, so the English table's "other" form supplies the text for 3.
  EXPECT_EQ(countedString(tables, "only.en", 3, "ru", {}), "3 en");
  // Found in no table, the key comes back with the Russian category of 3, "few", appended.
  EXPECT_EQ(countedString(tables, "nowhere", 3, "ru", {}), "nowhere.few");
}

// An absent info means no bundle at all, while an empty object is a bundle with no keys.
struct VersionCase {
  std::optional<nlohmann::json> info;
  std::string expected;
};

class VersionText : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionText, ShortVersionAndBuild) {
  const auto& info = GetParam().info;
  const auto bundle =
      info ? std::optional<platform::Bundle>(platform::Bundle(*info)) : std::nullopt;
  // A null pointer stands for no bundle. Both that and an empty bundle give an em dash.
  EXPECT_EQ(applicationVersionText(bundle ? &*bundle : nullptr), GetParam().expected);
}

// Values are trimmed, and the build appears in parentheses only when it differs from the short
// version. A non-string value is ignored: a numeric short version leaves the build alone, and a
// numeric build leaves the short version alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionText,
    ::testing::Values(
        VersionCase{nlohmann::json{{"ShortVersionString", "1.2"}, {"BundleVersion", "1.2"}}, "1.2"},
        VersionCase{nlohmann::json{{"ShortVersionString", "1.2 "}, {"BundleVersion", "45"}},
                    "1.2 (45)"},
        VersionCase{nlohmann::json{{"ShortVersionString", "\n 2.0\t"}}, "2.0"},
        VersionCase{nlohmann::json{{"ShortVersionString", "  "}, {"BundleVersion", " 7 "}}, "7"},
        VersionCase{nlohmann::json{{"ShortVersionString", 3}, {"BundleVersion", "8"}}, "8"},
        VersionCase{nlohmann::json{{"ShortVersionString", "3.1"}, {"BundleVersion", 9}}, "3.1"},
        VersionCase{nlohmann::json::object(), "\u2014"}, VersionCase{std::nullopt, "\u2014"}));

TEST(VersionText, TheBuildsOwnInfoCarriesTheProjectVersion) {
  // The text must equal VELMORINE_VERSION exactly, so the default bundle shows no build in
  // parentheses.
  const auto bundle = platform::Bundle::withDefaults();
  EXPECT_EQ(applicationVersionText(&bundle), VELMORINE_VERSION);
}

}  // namespace
}  // namespace velmorine::text
