// Files that stores wrote before the records' fields were listed once still read, and are
// written back to the byte: the document with every field, its journal and their records.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Velmorine/store/local_store.h"
#include "Velmorine/store/trust_journal.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_data.h"

namespace velmorine::store {
namespace {

namespace fs = std::filesystem;
using core::Uuid;

fs::path fixture(const char* name) {
  return velmorine::testing::testDataPath(fs::path("store") / name);
}

std::string readText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  EXPECT_TRUE(stream) << path;
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

Uuid storedId(std::string_view text) { return *Uuid::parse(text); }

TEST(StoredFiles, TheDocumentWithEveryFieldReadsAndIsWrittenToTheByte) {
  const std::string text = readText(fixture(LocalStore::kDocumentName));
  const StoreDocument document = readStoreDocument(text);
  EXPECT_EQ(encodeStoreDocument(document), text);

  ASSERT_TRUE(document.identity);
  EXPECT_EQ(document.identity->id, storedId("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
  EXPECT_EQ(document.preferences.displayName, "Atelier \"B\" ü");
  ASSERT_TRUE(document.preferences.deviceNaming);
  EXPECT_EQ(document.preferences.deviceNaming->customName, "Atelier");
  EXPECT_TRUE(document.preferences.deviceNaming->hintDismissed);
  EXPECT_EQ(document.preferences.destinationBookmark, Bytes({'d', 'e', 's', 't'}));
  const auto& desk = document.trust.at("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_TRUE(desk.manuallyVerified);
  EXPECT_EQ(desk.displayName, "Desk");
  EXPECT_EQ(desk.lastSeen, Date{700000123.25});
  EXPECT_TRUE(document.trust.at("2c5f39cb-3fb2-42e3-994f-1127e4ddb538").blocked);
  ASSERT_EQ(document.audit.size(), 2u);
  EXPECT_EQ(document.audit[1].action, "block");
  ASSERT_EQ(document.received.size(), 1u);
  EXPECT_EQ(document.received[0].committedAt, Date{-0.5});
  ASSERT_TRUE(document.pendingReceives);
  const auto& pending = document.pendingReceives->at("00000000-0000-4000-8000-0000000000CC");
  EXPECT_EQ(pending.journal.rootDevice, -2);
  EXPECT_EQ(pending.journal.rootVolumeUUID, "vol");
  EXPECT_EQ(pending.journal.payloadInode, 18446744073709551615ull);
  EXPECT_FALSE(
      document.pendingReceives->at("00000000-0000-4000-8000-0000000000CD").journal.rootVolumeUUID);
  EXPECT_EQ(document.hiddenHistoricalPeers, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(document.journalGeneration, 3u);
}

TEST(StoredFiles, TheJournalsLinesReadAndAreWrittenToTheByte) {
  const std::string text = readText(fixture(LocalStore::kJournalName));
  const auto journal = readTrustJournal(text);
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->damagedLines, 0u);
  EXPECT_EQ(journal->generation, 3u);
  EXPECT_FALSE(journal->document);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), journalHeaderLine(3, std::nullopt));
  ASSERT_EQ(journal->changes.size(), 2u);
  for (std::size_t i = 0; i < journal->changes.size(); ++i) {
    EXPECT_EQ(encodeTrustChangeLine(journal->changes[i]), journal->lines[i]) << i;
  }
  const auto& first = journal->changes[0];
  EXPECT_EQ(first.forgotten, std::vector<std::string>{"2c5f39cb-3fb2-42e3-994f-1127e4ddb538"});
  EXPECT_EQ(first.seen.at("1b4e28ba-2fa1-11d2-883f-0016d3cca427"), Date{700000200});
  EXPECT_EQ(journal->changes[1].records.at("1b4e28ba-2fa1-11d2-883f-0016d3cca427").displayName,
            "Desk 2");
}

// The journal names the document's generation only, and would forget the contact the document
// says the user blocked, which no journal the store writes does: it is set aside whole, as one
// that contradicts the user's decisions.
TEST(StoredFiles, TheJournalBesideTheDocumentUndoesABlock_AndIsSetAside) {
  velmorine::testing::TemporaryFolder folder;
  fs::copy_file(fixture(LocalStore::kDocumentName), folder.path() / LocalStore::kDocumentName);
  fs::copy_file(fixture(LocalStore::kJournalName), folder.path() / LocalStore::kJournalName);
  const std::string aside = std::string(LocalStore::kJournalSetAsidePrefix) + "1";
  const LocalStore store(folder.path());
  EXPECT_EQ(
      store.setAside(),
      (std::vector<SetAsideJournal>{{aside, 2, SetAsideJournal::Reason::contradictsDecisions}}));
  EXPECT_EQ(store.document(), readStoreDocument(readText(fixture(LocalStore::kDocumentName))));
  EXPECT_EQ(readText(folder.path() / aside), readText(fixture(LocalStore::kJournalName)));
}

}  // namespace
}  // namespace velmorine::store
