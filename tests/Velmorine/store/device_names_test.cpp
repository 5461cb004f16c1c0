/*
 * Tests the device-name rules: normalizedName trims a name and either accepts or refuses it, and
 * effectiveName picks the shown name from a custom name, the computer's name or a last resort
 * built from the fallback identifier, leaving a naming record in the preferences. Old documents
 * holding only a display name are turned into a record by fromDisplayName, and rename sets or
 * clears the custom name.
 */
#include <gtest/gtest.h>

#include "Velmorine/store/device_name_preferences.h"
#include "Velmorine/store/store_document.h"

namespace velmorine::store {
namespace {

using core::Uuid;

TEST(DeviceNames, NormalizedNameTrimsAndRefuses) {
  std::string euro_43;
  // The euro sign is three bytes in UTF-8: 43 of them make 129 bytes, dropping one leaves 126, and
  // adding "ab" reaches 128. The limit counts bytes, not characters.
  for (int i = 0; i < 43; ++i) euro_43 += "\u20AC";
  std::string euro_42 = euro_43.substr(3);
  // Whitespace at both ends is trimmed before the length check; any control, bidirectional,
  // zero-width or byte-order character left inside, or invalid UTF-8, refuses the whole name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  Anna's  laptop \n", "Anna's  laptop"},
      {"\u3000\u00A0Name\u2028\u0085\t\r", "Name"},  // Z category and the listed controls
      {"plain", "plain"},
      {std::string(128, 'a'), std::string(128, 'a')},
      {" " + std::string(128, 'a') + " ", std::string(128, 'a')},  // trimmed before counting
      {std::string(129, 'a'), std::nullopt},
      {euro_42 + "ab", euro_42 + "ab"},  // 128 bytes
      {euro_43, std::nullopt},           // 129 bytes, only 43 characters
      {"", std::nullopt},
      {" \t\n\u2003", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\nb", std::nullopt},
      {"evil\u202Etxt", std::nullopt},
      {"x\u2066y", std::nullopt},
      {"zero\u200Bwidth", std::nullopt},
      {"bom\uFEFF", std::nullopt},
      {"nul" + std::string(1, '\0') + "x", std::nullopt},
      {"\x7f", std::nullopt},
      {"bad \xc3 utf8", std::nullopt},
      {"\u00C9t\u00E9 \U0001F600", "\u00C9t\u00E9 \U0001F600"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(DeviceNamePreferences::normalizedName(name), expected) << name;
  }
}

// lastResortName takes the first six hex digits of this identifier in upper case, giving "Computer
// · 3F2A9C".
constexpr std::string_view kFallback = "3f2a9c11-2222-4333-8444-555555555555";

// Passed as a callable, so an identifier is only made when a new naming record is needed.
Uuid fallback() { return *Uuid::parse(kFallback); }

struct EffectiveCase {
  const char* name;
  // displayName is written into the preferences before the call; expectedFallback is what
  // usesFallbackName must report.
  std::optional<std::string> displayName;  // of a document without a naming record
  std::optional<DeviceNamePreferences> naming;
  std::optional<std::string> computerName;
  std::string expectedName;
  bool expectedFallback;
};

TEST(DeviceNames, EffectiveNameChoosesCustomThenComputerThenLastResort) {
  const DeviceNamePreferences automatic{std::nullopt, fallback(), false};
  const DeviceNamePreferences custom{"My Desk", fallback(), true};
  const DeviceNamePreferences broken_custom{"bad\u0007name", fallback(), true};
  // Generic names match whole and in any case, while a name that only begins like one stays.
  // Twelve or sixty-four hexadecimal digits count as a container identifier; eleven, or a non-hex
  // character, do not. A custom name that no longer normalises gives way to the computer's name.
  // Without a record, an old display name stays as custom unless it is exactly the former default.
  const std::vector<EffectiveCase> cases = {
      {"custom name wins", std::nullopt, custom, "Studio Of Anna", "My Desk", false},
      {"computer name kept with its case", std::nullopt, automatic, "  MacBook Pro von Anna ",
       "MacBook Pro von Anna", false},
      {"generic Macintosh", std::nullopt, automatic, "Macintosh", "Computer \u00B7 3F2A9C", true},
      {"generic MAC", std::nullopt, automatic, "MAC", "Computer \u00B7 3F2A9C", true},
      {"generic Velmorine Mac in any case", std::nullopt, automatic, "vELMORINE mAC",
       "Computer \u00B7 3F2A9C", true},
      {"generic iPod touch", std::nullopt, automatic, "iPod Touch", "Computer \u00B7 3F2A9C", true},
      {"loopback name", std::nullopt, automatic, "localhost", "Computer \u00B7 3F2A9C", true},
      {"loopback name with domain, any case", std::nullopt, automatic, "LocalHost.LocalDomain",
       "Computer \u00B7 3F2A9C", true},
      {"IPv6 loopback name", std::nullopt, automatic, "localhost6.localdomain6",
       "Computer \u00B7 3F2A9C", true},
      {"kernel's unnamed host", std::nullopt, automatic, "(none)", "Computer \u00B7 3F2A9C", true},
      {"distribution's default", std::nullopt, automatic, "debian", "Computer \u00B7 3F2A9C", true},
      {"Raspberry Pi image's default", std::nullopt, automatic, "raspberrypi",
       "Computer \u00B7 3F2A9C", true},
      {"container's short identifier", std::nullopt, automatic, "3b080a9f1c2d",
       "Computer \u00B7 3F2A9C", true},
      {"container's full identifier", std::nullopt, automatic, std::string(64, 'e'),
       "Computer \u00B7 3F2A9C", true},
      {"our own last resort", std::nullopt, automatic, "Computer", "Computer \u00B7 3F2A9C", true},
      {"a name that only begins like a generic one", std::nullopt, automatic, "localhost-anna",
       "localhost-anna", false},
      {"distribution name with more", std::nullopt, automatic, "debian-desk", "debian-desk", false},
      {"twelve characters, not all hexadecimal", std::nullopt, automatic, "3b080a9f1c2g",
       "3b080a9f1c2g", false},
      {"eleven hexadecimal digits", std::nullopt, automatic, "3b080a9f1c2", "3b080a9f1c2", false},
      {"custom name kept on a generic computer", std::nullopt, custom, "localhost", "My Desk",
       false},
      {"no computer name", std::nullopt, automatic, std::nullopt, "Computer \u00B7 3F2A9C", true},
      {"refused computer name", std::nullopt, automatic, "tab\there", "Computer \u00B7 3F2A9C",
       true},
      {"custom name that no longer normalises", std::nullopt, broken_custom, "Desk", "Desk", false},
      {"broken custom and no computer", std::nullopt, broken_custom, std::nullopt,
       "Computer \u00B7 3F2A9C", true},
      {"old custom display name carried over", "Kitchen", std::nullopt, "Desk", "Kitchen", false},
      {"former default not carried over", "Velmorine Mac", std::nullopt, "Desk", "Desk", false},
      {"former default other case is custom", "velmorine mac", std::nullopt, "Desk",
       "velmorine mac", false},
  };
  for (const auto& test : cases) {
    AppPreferences preferences;
    if (test.displayName) preferences.displayName = *test.displayName;
    preferences.deviceNaming = test.naming;
    // Writes the chosen name into displayName and leaves a naming record behind, made with
    // fallback when missing.
    DeviceNamePreferences::effectiveName(test.computerName, preferences, fallback);
    EXPECT_EQ(preferences.displayName, test.expectedName) << test.name;
    EXPECT_EQ(DeviceNamePreferences::usesFallbackName(preferences, test.computerName),
              test.expectedFallback)
        << test.name;
    ASSERT_TRUE(preferences.deviceNaming) << test.name;
  }
}

TEST(DeviceNames, CreationFromDisplayName) {
  struct Case {
    std::string displayName;
    std::optional<std::string> customName;
    bool hintDismissed;
  };
  // The former default names give no custom name and leave the hint shown; any other accepted name
  // is trimmed, kept and dismisses the hint; a refused or empty one gives neither.
  const std::vector<Case> cases = {
      {"Velmorine Mac", std::nullopt, false},   {"Velmorine", std::nullopt, false},
      {"velmorine mac", "velmorine mac", true}, {" Kitchen ", "Kitchen", true},
      {"bad\u202Ename", std::nullopt, false},   {"", std::nullopt, false},
  };
  for (const auto& test : cases) {
    const auto naming = DeviceNamePreferences::fromDisplayName(test.displayName, fallback);
    EXPECT_EQ(naming.customName, test.customName) << test.displayName;
    EXPECT_EQ(naming.hintDismissed, test.hintDismissed) << test.displayName;
    EXPECT_EQ(naming.fallbackID, fallback());
  }
}

TEST(DeviceNames, EffectiveNameChangesOnlyTheNameAndKeepsAnExistingRecord) {
  AppPreferences preferences;
  preferences.networkEnabled = true;
  preferences.deviceNaming = DeviceNamePreferences{std::nullopt, fallback(), true};
  // Fails the test if called, proving an existing record's identifier is reused.
  const auto never = []() -> Uuid {
    ADD_FAILURE() << "no new identifier expected";
    return {};
  };
  DeviceNamePreferences::effectiveName(std::nullopt, preferences, never);
  AppPreferences expected;
  expected.networkEnabled = true;
  expected.deviceNaming = DeviceNamePreferences{std::nullopt, fallback(), true};
  expected.displayName = "Computer \u00B7 3F2A9C";
  // Only displayName differs from before; the other preference and the dismissed hint stay as they
  // were.
  EXPECT_EQ(preferences, expected);
}

TEST(DeviceNames, RenameSetsOrClearsTheCustomName) {
  AppPreferences preferences;
  preferences.deviceNaming = DeviceNamePreferences{std::nullopt, fallback(), false};
  // The second argument is the computer's name, shown once the custom name is cleared.
  DeviceNamePreferences::rename(std::string(" Den "), "Desk", preferences, fallback);
  EXPECT_EQ(preferences.deviceNaming->customName, "Den");
  EXPECT_TRUE(preferences.deviceNaming->hintDismissed);
  EXPECT_EQ(preferences.displayName, "Den");
  // A name that normalises to nothing clears the custom name instead of keeping the old one, and
  // the computer's name is shown.
  DeviceNamePreferences::rename(std::string("\u202E"), "Desk", preferences, fallback);
  EXPECT_EQ(preferences.deviceNaming->customName, std::nullopt);
  EXPECT_EQ(preferences.displayName, "Desk");
  // With no name and no computer name, the last resort is shown.
  DeviceNamePreferences::rename(std::nullopt, std::nullopt, preferences, fallback);
  EXPECT_EQ(preferences.displayName, "Computer \u00B7 3F2A9C");
}

TEST(DeviceNames, LastResortNameUsesUpperCaseDigits) {
  // Six digits from the identifier, in upper case even where the identifier is written in lower
  // case.
  EXPECT_EQ(
      DeviceNamePreferences::lastResortName(*Uuid::parse("abcdef01-0000-4000-8000-000000000000")),
      "Computer \u00B7 ABCDEF");
}

}  // namespace
}  // namespace velmorine::store
