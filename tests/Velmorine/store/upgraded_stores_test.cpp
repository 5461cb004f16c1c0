// Stores that the previous version left, alone or over this version's, as its own code wrote them
// (tests/testdata/store/upgrade/README.md says how): opened by this version, each keeps every
// device it held, with its name, address and claim, sets nothing aside and says nothing lost;
// the files read and are written back to the byte, and the store goes on.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "Velmorine/store/local_store.h"
#include "Velmorine/store/trust_journal.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_data.h"

namespace velmorine::store {
namespace {

namespace fs = std::filesystem;

std::string upgradedText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  EXPECT_TRUE(stream) << path;
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void replaceText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The names of the devices whose records hold what a run brought: a pin, a name, an address kept
// and a claim.
std::set<std::string> devicesMet(const StoreDocument& document) {
  std::set<std::string> names;
  for (const auto& [contact, record] : document.trust) {
    if (record.displayName && record.claim && record.addresses && !record.addresses->empty()) {
      names.insert(*record.displayName);
    }
  }
  return names;
}

struct UpgradedStore {
  const char* folder;  // under tests/testdata/store/upgrade
  std::set<std::string> devices;
  // What happens to the copy before it is opened; nothing when empty.
  std::function<void(const fs::path& folder)> then;
};

void PrintTo(const UpgradedStore& row, std::ostream* out) { *out << row.folder; }

// This version, over the previous version's store, folds its journal in at its first whole write
// and ends before removing it.
void endFoldingOver(const fs::path& folder) {
  const std::string journal = upgradedText(folder / LocalStore::kJournalName);
  {
    LocalStore store(folder);
    store.update([](StoreDocument& document) { document.preferences.displayName = "Upgraded"; });
  }
  replaceText(folder / LocalStore::kJournalName, journal);
}

class UpgradedStores : public ::testing::TestWithParam<UpgradedStore> {};

TEST_P(UpgradedStores, KeepEverythingTheyHeldAndSayNothingLost) {
  const auto& row = GetParam();
  const fs::path stored =
      velmorine::testing::testDataPath(fs::path("store") / "upgrade" / row.folder);
  const std::string documentText = upgradedText(stored / LocalStore::kDocumentName);
  const std::string journalText = upgradedText(stored / LocalStore::kJournalName);

  // Both files read and are written back to the byte.
  EXPECT_EQ(encodeStoreDocument(readStoreDocument(documentText)), documentText);
  const auto lines = readTrustJournal(journalText);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->damagedLines, 0u);
  EXPECT_EQ(lines->wholeLength, journalText.size());
  EXPECT_EQ(journalText.substr(0, journalText.find('\n') + 1),
            journalHeaderLine(lines->generation, lines->document));
  for (std::size_t i = 0; i < lines->changes.size(); ++i) {
    EXPECT_EQ(encodeTrustChangeLine(lines->changes[i]), lines->lines[i]) << i;
  }

  velmorine::testing::TemporaryFolder place;
  for (const char* name : {LocalStore::kDocumentName, LocalStore::kJournalName}) {
    fs::copy_file(stored / name, place / name);
  }
  if (row.then) row.then(place.path());
  const std::string opened = upgradedText(place / LocalStore::kDocumentName);
  const auto newcomer = core::Uuid::random();
  {
    LocalStore store(place.path());
    EXPECT_EQ(devicesMet(store.document()), row.devices);
    EXPECT_TRUE(store.setAside().empty());
    EXPECT_FALSE(store.recordsMayBeLost());
    EXPECT_EQ(upgradedText(place / LocalStore::kDocumentName), opened) << "the open wrote";
    EXPECT_FALSE(fs::exists(place / (std::string(LocalStore::kJournalSetAsidePrefix) + "1")));
    // The store goes on: a pin, then the next start's whole write.
    TrustChange pin;
    pin.records.emplace(newcomer.to_string(), TrustRecord{newcomer, Bytes(32, 9), false, false});
    store.journal(pin);
  }
  {
    LocalStore store(place.path());
    EXPECT_TRUE(store.setAside().empty());
    EXPECT_EQ(devicesMet(store.document()), row.devices);
    EXPECT_TRUE(store.document().trust.contains(newcomer.to_string()));
    store.update([](StoreDocument& document) { document.preferences.displayName = "Later"; });
  }
  const LocalStore store(place.path());
  EXPECT_TRUE(store.setAside().empty());
  EXPECT_EQ(devicesMet(store.document()), row.devices);
  EXPECT_TRUE(store.document().trust.contains(newcomer.to_string()));
  EXPECT_FALSE(fs::exists(place / LocalStore::kJournalName));
}

INSTANTIATE_TEST_SUITE_P(
    StoresOfBothVersions, UpgradedStores,
    ::testing::Values(UpgradedStore{"previous-first-run", {"Studio"}, {}},
                      UpgradedStore{"previous-second-run", {"Studio", "Laptop"}, {}},
                      UpgradedStore{"previous-ended-folding", {"Studio"}, {}},
                      UpgradedStore{"previous-first-run", {"Studio"}, endFoldingOver},
                      UpgradedStore{"current-first-run", {"Studio"}, {}},
                      UpgradedStore{"current-second-run", {"Studio", "Laptop"}, {}},
                      UpgradedStore{"previous-over-current-ended-folding", {"Studio"}, {}},
                      UpgradedStore{"previous-over-current-second-ended-folding",
                                    {"Studio", "Laptop"},
                                    {}},
                      UpgradedStore{"previous-over-current-run", {"Studio", "Laptop"}, {}}),
    [](const ::testing::TestParamInfo<UpgradedStore>& store) {
      std::string name;
      bool upper = true;
      for (const char c : std::string(store.param.folder) +
                              (store.param.then ? "-then-this-version-ended-folding" : "")) {
        if (c != '-') name += upper ? static_cast<char>(std::toupper(c)) : c;
        upper = c == '-';
      }
      return name;
    });

}  // namespace
}  // namespace velmorine::store
