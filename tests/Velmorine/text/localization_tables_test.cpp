/*
 * Checks how localization tables are loaded and what the shipped ones must hold. Loading from a
 * folder falls back from the chosen language to English and then to the key itself. A malformed or
 * oversized table is dropped, and a program's tables are looked up under the install prefix before
 * the folder beside it. For the shipped tables, requiredKeys gathers every key the application can
 * ask for: the named list, the counted families expanded with English plural categories, and keys
 * built from enumerations. The tests then check English against that set, and every other language
 * against English's keys, placeholders and plural forms.
 */
#include "Velmorine/text/localization_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

#include "Velmorine/text/plural_category.h"
#include "Velmorine/text/text_lookup.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/transfer_state.h"
#include "platform/bundle/bundle.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::text {
namespace {

// Parent folders are created first, so a test can write nested paths such as
// share/velmorine/localization/en.json. Binary mode writes the UTF-8 text byte for byte.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class TablesFromFolder : public ::testing::Test {
 protected:
  // Tables are reloaded from the folder on every call, so files written earlier in the same test
  // are seen. The fourth argument, which the installed test fills with system language codes, is
  // left empty here.
  std::string text(std::string_view key, std::string_view language) {
    return localizedString(LocalizationTables::fromFolder(folder.path()), key, language, {});
  }

  // Each test gets its own temporary folder, so tables written by one test never reach another.
  testing::TemporaryFolder folder;
};

// Traces each fallback step. "ja" has its own "greeting". "ru" has no file, so it gets English.
// "only.english" exists only in en.json, so every supported code gets "English". "nowhere.at.all"
// is in no table, so the key itself comes back.
TEST_F(TablesFromFolder, ChosenLanguageThenEnglishThenTheKey) {
  writeFile(folder / "en.json", R"({"greeting": "Hello", "only.english": "English"})");
  writeFile(folder / "ja.json", R"({"greeting": "こんにちは"})");
  EXPECT_EQ(text("greeting", "ja"), "こんにちは");
  EXPECT_EQ(text("greeting", "en"), "Hello");
  // A missing table falls back to English.
  EXPECT_EQ(text("greeting", "ru"), "Hello");
  for (const auto code : kSupportedLanguageCodes) {
    EXPECT_EQ(text("only.english", code), "English") << code;
    EXPECT_EQ(text("nowhere.at.all", code), "nowhere.at.all") << code;
  }
}

// Each non-English table is unusable in a different way: ja has a number value, ko is an array, ru
// is cut-off JSON, and zh-Hans is a directory. Each yields nullptr from table(), so lookups of
// "key" fall back to English. "system" is not a supported code, so it has no table either.
TEST_F(TablesFromFolder, ATableThatIsNotAnObjectOfTextsCountsAsMissing) {
  writeFile(folder / "en.json", R"({"key": "English"})");
  writeFile(folder / "ja.json", R"({"key": "ja", "count": 3})");
  writeFile(folder / "ko.json", R"(["key", "ko"])");
  writeFile(folder / "ru.json", R"({"key": "ru")");
  std::filesystem::create_directories(folder / "zh-Hans.json");
  const auto tables = LocalizationTables::fromFolder(folder.path());
  EXPECT_NE(tables.table("en"), nullptr);
  for (const auto code : {"ja", "ko", "ru", "zh-Hans"}) {
    EXPECT_EQ(tables.table(code), nullptr) << code;
    EXPECT_EQ(localizedString(tables, "key", code, {}), "English") << code;
  }
  EXPECT_EQ(tables.table("system"), nullptr);
}

// The text alone is kMaximumTableSize bytes, and the JSON wrapping pushes the file past the limit.
// The whole English table is dropped, and with no English the lookup returns the key.
TEST_F(TablesFromFolder, AnOversizedTableCountsAsMissing) {
  std::string big = R"({"key": ")";
  big.append(LocalizationTables::kMaximumTableSize, 'x');
  big += "\"}";
  writeFile(folder / "en.json", big);
  EXPECT_EQ(LocalizationTables::fromFolder(folder.path()).table("en"), nullptr);
  EXPECT_EQ(text("key", "en"), "key");
}

// The prefix is the parent of bin. With no tables at all, table("en") is nullptr. A table in
// bin/localization is then found beside the program. Once share/velmorine/localization exists
// under the prefix, it takes precedence over the one beside the program.
TEST(TablesOfAProgram, FoundUnderThePrefixThenBesideTheProgram) {
  testing::TemporaryFolder prefix;
  const auto program = prefix / "bin" / "velmorine";
  EXPECT_EQ(LocalizationTables::forProgram(program).table("en"), nullptr);
  writeFile(prefix / "bin" / "localization" / "en.json", R"({"where": "beside"})");
  EXPECT_EQ(localizedString(LocalizationTables::forProgram(program), "where", "en", {}), "beside");
  writeFile(prefix / "share" / "velmorine" / "localization" / "en.json",
            R"({"where": "installed"})");
  EXPECT_EQ(localizedString(LocalizationTables::forProgram(program), "where", "en", {}),
            "installed");
}

// Installs only the resources component of the build into a temporary prefix. The program path is
// never created, which shows lookup depends only on where the program would lie. ASSERT_EQ stops
// the test if the install command fails, since every later check would fail for that reason alone.
TEST(TablesOfAProgram, AnInstalledProgramFindsTheTablesAndItsVersion) {
  testing::TemporaryFolder prefix;
  // Only the shared resources: the tables are found from where the program would lie, built or
  // not.
  const std::string command = std::string("\"") + VELMORINE_CMAKE_COMMAND + "\" --install \"" +
                              VELMORINE_BINARY_DIR + "\" --component resources --prefix \"" +
                              prefix.path().string() + "\" > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto program = prefix / "bin" / "velmorine";
  const auto tables = LocalizationTables::forProgram(program);
  for (const auto code : kSupportedLanguageCodes) EXPECT_NE(tables.table(code), nullptr) << code;
  EXPECT_EQ(localizedString(tables, "action.cancel", "ja", {}), "キャンセル");
  // Passes "system" with a Russian system locale, so the preference is resolved through the system
  // list rather than named directly.
  EXPECT_EQ(localizedString(tables, "action.cancel", "system", std::vector<std::string>{"ru_RU"}),
            "Отменить");
  const auto bundle = platform::Bundle::forProgram(program);
  // The bundle found from the same program path must report the build's VELMORINE_VERSION.
  EXPECT_EQ(applicationVersionText(&bundle), VELMORINE_VERSION);
}

// Every key the application names, except the families built from the values of a type.
const char* const kNamedKeys[] = {
    "about.details",
    "about.downloadUpdate",
    "about.free",
    "about.help",
    "about.helpBody",
    "about.licenses",
    "about.localData",
    "about.permissions",
    "about.privacy",
    "about.privacyBody",
    "about.updates",
    "about.website",
    "action.cancel",
    "action.dismiss",
    "action.done",
    "action.ok",
    "brand.subtitle",
    "composer.attachmentCount",
    "composer.attachmentSummary",
    "composer.chooseRecipient",
    "composer.clearAttachments",
    "composer.hint",
    "composer.placeholder",
    "composer.preparingAttachments",
    "composer.retryAttachments",
    "composer.send",
    "composer.sendShortcut",
    "content.io",
    "conversation.actions",
    "conversation.clear",
    "conversation.clearHelp",
    "conversation.earlier",
    "conversation.latest",
    "conversation.localHistory",
    "deviceName.automatic",
    "deviceName.automaticHelp",
    "deviceName.hint",
    "deviceName.notNow",
    "deviceName.rename",
    "deviceName.renameAction",
    "deviceName.save",
    "deviceName.saveFailed",
    "deviceName.thisDevice",
    "deviceName.visibleToOthers",
    "devices.reset",
    "devices.resetDescription",
    "devices.resetFailed",
    "error.notSent",
    "error.title",
    "format.zeroBytes",
    "identity.unavailable",
    "instance.notAnswering",
    "instance.notAnsweringHelp",
    "library.batch",
    "library.browse",
    "library.choose",
    "library.empty",
    "library.loading",
    "library.missing",
    "library.next",
    "library.open",
    "library.openHelp",
    "library.preview",
    "library.previewUnavailable",
    "library.previous",
    "library.reconnect",
    "library.reconnectHelp",
    "library.refresh",
    "library.title",
    "library.trash",
    "library.trashHelp",
    "library.up",
    "lifecycle.residence",
    "menu.conversation",
    "menu.network",
    "menu.open",
    "menu.quit",
    "menu.standard.about",
    "menu.standard.bringAllFront",
    "menu.standard.bringFront",
    "menu.standard.close",
    "menu.standard.closeAll",
    "menu.standard.copy",
    "menu.standard.cut",
    "menu.standard.delete",
    "menu.standard.dictation",
    "menu.standard.edit",
    "menu.standard.emoji",
    "menu.standard.enterFullScreen",
    "menu.standard.exitFullScreen",
    "menu.standard.file",
    "menu.standard.help",
    "menu.standard.hide",
    "menu.standard.hideOthers",
    "menu.standard.minimize",
    "menu.standard.minimizeAll",
    "menu.standard.paste",
    "menu.standard.redo",
    "menu.standard.selectAll",
    "menu.standard.services",
    "menu.standard.showAll",
    "menu.standard.undo",
    "menu.standard.view",
    "menu.standard.window",
    "menu.standard.zoom",
    "menu.standard.zoomAll",
    "message.cancelQueued",
    "message.retry",
    "message.retryHelp",
    "migration.busy",
    "migration.choose",
    "migration.failed",
    "migration.help",
    "migration.invalid",
    "migration.later",
    "migration.picker",
    "migration.ready",
    "migration.restart",
    "migration.title",
    "migration.unfinished",
    "migration.used",
    "network.accessUnknown",
    "network.details",
    "network.enable",
    "network.enabled",
    "network.failed",
    "network.legacyHelp",
    "network.macos15Help",
    "network.noInterfaces",
    "network.partialFailure",
    "network.pause",
    "network.paused",
    "network.permissionHelp",
    "network.restricted",
    "network.retried",
    "network.retry",
    "network.searching",
    "network.settings",
    "network.starting",
    "notifications.denied",
    "notifications.enable",
    "notifications.enabled",
    "notifications.failed",
    "notifications.file",
    "notifications.message",
    "notifications.privacy",
    "notifications.push.off",
    "notifications.push.ready",
    "notifications.push.registering",
    "notifications.push.revokePending",
    "notifications.push.unavailable",
    "notifications.push.unconfigured",
    "notifications.strangerRefused",
    "notifications.title",
    "notifications.unavailable",
    "notifications.unknown",
    "notifications.waiting",
    "peers.keyChanged",
    "peers.keyLine",
    "peers.nameUnconfirmed",
    "peers.notConnectedLine",
    "peers.offline",
    "peers.online",
    "peers.searching",
    "peers.title",
    "peers.unread",
    "platform.android",
    "platform.ios",
    "platform.linux",
    "platform.macos",
    "platform.unknown",
    "platform.windows",
    "quit.confirm",
    "quit.help",
    "quit.title",
    "security.block",
    "security.blockDevice",
    "security.blockHelp",
    "security.blocked",
    "security.codeHelp",
    "security.confirmMatch",
    "security.connect",
    "security.details",
    "security.deviceID",
    "security.encrypted",
    "security.key",
    "security.keyUnproven",
    "security.notConnected",
    "security.unblock",
    "security.unblockDevice",
    "security.unblockHelp",
    "security.unverified",
    "security.verified",
    "security.verify",
    "security.verifyHelp",
    "settings.about",
    "settings.appearance",
    "settings.dark",
    "settings.deviceName",
    "settings.general",
    "settings.invalidName",
    "settings.language",
    "settings.light",
    "settings.system",
    "settings.title",
    "settings.version",
    "startup.approval",
    "startup.disabled",
    "startup.enabled",
    "startup.failed",
    "startup.openSettings",
    "startup.title",
    "startup.unavailable",
    "storage.alreadyRunning",
    "storage.newerHistory",
    "storage.reauthorize",
    "storage.recoveryNeeded",
    "storage.unavailable",
    "transfer.accept",
    "transfer.add",
    "transfer.addFolder",
    "transfer.chooseFolder",
    "transfer.clearEnded",
    "transfer.clearFailed",
    "transfer.clearHelp",
    "transfer.clearRecords",
    "transfer.confirmationHelp",
    "transfer.defaultDestination",
    "transfer.error.destinationAccess",
    "transfer.error.keyChanged",
    "transfer.otherDevice",
    "transfer.packageConsent",
    "transfer.progress",
    "transfer.reject",
    "transfer.remove",
    "transfer.removeRecord",
    "transfer.retryQueued",
    "transfer.saveAs",
    "transfer.showFinder",
    "transfer.waitsForEarlier",
    "transfers.activeOnly",
    "transfers.empty",
    "transfers.title",
    "trust.changeHelp",
    "trust.changedKey",
    "trust.chosenKeyGone",
    "trust.claimed",
    "trust.claimedTitle",
    "trust.codeProves",
    "trust.replace",
    "trust.separate",
    "welcome.body",
    "welcome.privacy",
    "welcome.title",
};

// The counted texts: families of forms "<key>.<category>", one for each plural category of the
// language.
const char* const kCountedKeys[] = {"format.bytes", "network.devicesFound", "transfer.batchTitle",
                                    "transfer.itemsNotKept", "trust.setAside.lost"};

// The counted text that `key` is a form of, or none.
std::optional<std::string> countedFamily(const std::string& key) {
  // The family is copied into a std::string so "." can be appended. The dot keeps a longer key
  // from matching: "format.bytes.one" belongs to "format.bytes", but a key such as
  // "format.bytesTotal" would not. The first matching family is returned.
  for (const std::string family : kCountedKeys) {
    if (key.starts_with(family + ".")) return family;
  }
  return std::nullopt;
}

// Raw names that requiredKeys prefixes with "send." and "delivery." to form keys.
const char* const kSendRejections[] = {"offline",  "blocked", "invalidText",
                                       "tooLarge", "busy",    "unavailable"};
const char* const kMessageDeliveries[] = {"queued",   "sending", "acknowledged", "unconfirmed",
                                          "received", "failed",  "cancelled",    "keyChanged"};

// Counted families are expanded with English categories only, two per family as asserted below, so
// five families add ten keys. Other languages' forms are checked by the plural-rules test.
std::set<std::string> requiredKeys() {
  std::set<std::string> keys(std::begin(kNamedKeys), std::end(kNamedKeys));
  for (const auto* family : kCountedKeys) {
    for (const auto category : pluralCategories(kEnglishIndex)) {
      keys.insert(countedKey(family, category));
    }
  }
  for (const auto* name : kSendRejections) keys.insert(std::string("send.") + name);
  for (const auto* name : kMessageDeliveries) keys.insert(std::string("delivery.") + name);
  // The loop covers every value from 0 through io, so it requires that the enumeration runs
  // without gaps and that io is its last value. A value added after io would not become a required
  // key.
  for (int index = 0; index <= static_cast<int>(transfer::ContentFailure::Case::io); ++index) {
    keys.insert(transfer::transferErrorKey(static_cast<transfer::ContentFailure::Case>(index)));
  }
  // Same contiguity rule for TransferState, ending at failed; each value's rawValue becomes
  // "transfer.state.<value>".
  for (int index = 0; index <= static_cast<int>(transfer::TransferState::failed); ++index) {
    keys.insert("transfer.state." +
                std::string(transfer::rawValue(static_cast<transfer::TransferState>(index))));
  }
  return keys;
}

class ShippedTables : public ::testing::Test {
 protected:
  // Loaded once per test fixture from the shipped localization folder.
  const LocalizationTables tables = LocalizationTables::fromFolder(VELMORINE_LOCALIZATION_DIR);
};

// Checks presence only; extra English keys are allowed here.
TEST_F(ShippedTables, EnglishHoldsEveryKeyTheApplicationNames) {
  const auto* english = tables.table("en");
  ASSERT_NE(english, nullptr);
  const auto keys = requiredKeys();
  // Reports each missing key separately instead of stopping at the first.
  for (const auto& key : keys) EXPECT_TRUE(english->contains(key)) << key;
}

TEST_F(ShippedTables, EveryLanguageHoldsExactlyTheEnglishKeysWithTheirPlaceholders) {
  const auto* english = tables.table("en");
  ASSERT_NE(english, nullptr);
  // A placeholder is % followed by a single digit. Collecting them into a multiset makes counts
  // matter, so "%1 of %1" does not match a text holding only one "%1".
  const std::regex placeholder("%[0-9]");
  const auto placeholders = [&](const std::string& text) {
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
         it != std::sregex_iterator(); ++it) {
      found.insert(it->str());
    }
    return found;
  };
  // Counted forms are left out because languages differ in which plural categories they hold.
  std::set<std::string> englishKeys;
  for (const auto& [key, text] : *english) {
    if (!countedFamily(key)) englishKeys.insert(key);
  }
  // Index 0 onward includes English itself, so English is also checked for empty texts and against
  // its own placeholders.
  for (std::size_t index = 0; index < kSupportedLanguageCodes.size(); ++index) {
    const auto code = kSupportedLanguageCodes[index];
    const auto* table = tables.table(index);
    ASSERT_NE(table, nullptr) << code;
    std::set<std::string> keys;
    for (const auto& [key, text] : *table) {
      EXPECT_FALSE(text.empty()) << code << " " << key;
      // A counted form holds what the English "other" form holds.
      const auto family = countedFamily(key);
      // A counted form is matched against the English "other" form of its family. For example, a
      // Russian "format.bytes.few" is checked against "format.bytes.other". ASSERT_NE stops the
      // test when a key has no English counterpart, since found would otherwise be dereferenced
      // past the end.
      const auto found = english->find(family ? countedKey(*family, kOtherCategory) : key);
      ASSERT_NE(found, english->end()) << code << " " << key;
      EXPECT_EQ(placeholders(text), placeholders(found->second)) << code << " " << key;
      // Only uncounted keys join the set compared with English, so a key missing from a language
      // or extra in it shows up in that comparison.
      if (!family) keys.insert(key);
    }
    EXPECT_EQ(keys, englishKeys) << code;
  }
}

// Each counted text has exactly the forms that its language's plural rules tell apart: no count
// lands on a missing form, and no form lies unused.
TEST_F(ShippedTables, EveryCountedTextHoldsTheFormsOfItsLanguagesPluralRules) {
  // Each language's needed forms come from its own plural categories, looked up by its index.
  for (std::size_t index = 0; index < kSupportedLanguageCodes.size(); ++index) {
    const auto code = kSupportedLanguageCodes[index];
    const auto* table = tables.table(index);
    ASSERT_NE(table, nullptr) << code;
    const auto categories = pluralCategories(index);
    const std::set<std::string> needed(categories.begin(), categories.end());
    for (const std::string family : kCountedKeys) {
      std::set<std::string> held;
      for (const auto& [key, text] : *table) {
        // substr strips the family and its dot, leaving the category: "trust.setAside.lost.few"
        // gives "few". The optional from countedFamily equals the family only when a family was
        // found.
        if (countedFamily(key) == family) held.insert(key.substr(family.size() + 1));
      }
      // Equality means no category is missing a form and no form is left without a category.
      EXPECT_EQ(held, needed) << code << " " << family;
    }
  }
  // The rules themselves: Russian tells four forms apart, English two, the others one.
  EXPECT_EQ(pluralCategories(*supportedLanguageIndex("ru")).size(), 4U);
  EXPECT_EQ(pluralCategories(kEnglishIndex).size(), 2U);
  for (const auto code : {"zh-Hans", "ja", "ko"}) {
    EXPECT_EQ(pluralCategories(*supportedLanguageIndex(code)),
              std::vector<std::string_view>{kOtherCategory})
        << code;
  }
}

}  // namespace
}  // namespace velmorine::text
