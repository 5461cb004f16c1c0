// Trust changes that peers bring about by themselves go to the journal beside the document: they
// cost a line each, reopen as they were written, and a whole write of the document folds them in.

#include "Velmorine/store/trust_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "Velmorine/store/local_store.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::store {
namespace {

using core::Uuid;
namespace fs = std::filesystem;

std::string journalText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

Bytes journalKey(std::uint8_t seed) { return Bytes(32, seed); }

// A document as stores wrote it before there was a journal: no generation, no last-seen times.
constexpr std::string_view kEarlierDocument =
    R"({"schema":1,"identity":{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",)"
    R"("publicKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},)"
    R"("preferences":{"language":"ja","appearance":"dark","networkEnabled":true,)"
    R"("notificationsEnabled":true,"displayName":"Studio"},)"
    R"("trust":{"1b4e28ba-2fa1-11d2-883f-0016d3cca427":{"claimedID":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427",)"
    R"("publicKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","manuallyVerified":true,"blocked":false,)"
    R"("displayName":"Desk"},)"
    R"("2c5f39cb-3fb2-42e3-994f-1127e4ddb538":{"claimedID":"2C5F39CB-3FB2-42E3-994F-1127E4DDB538",)"
    R"("publicKey":"AQECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","manuallyVerified":false,"blocked":true}},)"
    R"("audit":[{"id":"00000000-0000-4000-8000-0000000000AA","date":700000000.5,)"
    R"("contactID":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","action":"first-trust"}],)"
    R"("received":[{"transferID":"00000000-0000-4000-8000-0000000000BB",)"
    R"("containerBookmark":"Y29udGFpbmVy","committedAt":-0.5}],"hiddenHistoricalPeers":["a"]})";

class TrustJournalTest : public ::testing::Test {
 protected:
  fs::path journalPath() const { return folder.path() / LocalStore::kJournalName; }
  fs::path documentPath() const { return folder.path() / LocalStore::kDocumentName; }

  // A pin of a new device, as the trust service writes it.
  static TrustChange pin(const Uuid& device, std::uint8_t seed, double date,
                         std::vector<std::string> forgotten = {}) {
    TrustChange change;
    change.records.emplace(device.to_string(), TrustRecord{device, journalKey(seed), false, false});
    change.audit.push_back(SecurityAudit{Uuid::random(), Date{date}, device, "first-trust"});
    change.forgotten = std::move(forgotten);
    return change;
  }
  static TrustChange rename(const LocalStore& store, const std::string& contact,
                            const std::string& name) {
    TrustChange change;
    auto record = store.document().trust.at(contact);
    record.displayName = name;
    change.records.emplace(contact, record);
    return change;
  }

  testing::TemporaryFolder folder;
};

TEST_F(TrustJournalTest, AnEarlierDocumentLoadsWhole_AndKeepsEverythingThroughJournalAndFolding) {
  writeText(documentPath(), kEarlierDocument);
  const StoreDocument earlier = readStoreDocument(kEarlierDocument);
  const Uuid device = Uuid::random();
  {
    LocalStore store(folder.path());
    EXPECT_EQ(store.document(), earlier);
    store.journal(pin(device, 3, 800000000));
    EXPECT_EQ(journalText(documentPath()), kEarlierDocument) << "a pin rewrote the document";
  }
  const auto expectEarlierKept = [&](const StoreDocument& document) {
    EXPECT_EQ(document.identity, earlier.identity);
    EXPECT_EQ(document.preferences, earlier.preferences);
    EXPECT_EQ(document.received, earlier.received);
    EXPECT_EQ(document.hiddenHistoricalPeers, earlier.hiddenHistoricalPeers);
    for (const auto& [contact, record] : earlier.trust)
      EXPECT_EQ(document.trust.at(contact), record);
    ASSERT_EQ(document.audit.size(), 2u);
    EXPECT_EQ(document.audit.front(), earlier.audit.front());
    EXPECT_EQ(document.trust.at(device.to_string()).publicKey, journalKey(3));
  };
  LocalStore reopened(folder.path());
  expectEarlierKept(reopened.document());
  // A whole write folds the journal in and the journal goes.
  reopened.update([](StoreDocument&) {});
  EXPECT_FALSE(fs::exists(journalPath()));
  const StoreDocument folded = readStoreDocument(journalText(documentPath()));
  expectEarlierKept(folded);
  EXPECT_EQ(folded, reopened.document());
}

TEST_F(TrustJournalTest, PinsAndNamesCostALineEach_NotTheDocument) {
  // A store with a thousand records: the document is some hundreds of kilobytes.
  {
    LocalStore store(folder.path());
    store.update([](StoreDocument& document) {
      for (int i = 0; i < 1000; ++i) {
        const Uuid id = Uuid::random();
        document.trust[id.to_string()] = TrustRecord{id, journalKey(1), false, false};
      }
    });
  }
  const std::string document = journalText(documentPath());
  ASSERT_GT(document.size(), 100'000u);
  const Uuid device = Uuid::random();
  StoreDocument written;
  {
    LocalStore store(folder.path());
    store.journal(pin(device, 4, 1));
    for (int session = 0; session < 20; ++session) {
      store.journal(rename(store, device.to_string(), session % 2 ? "Even" : "Odd"));
    }
    EXPECT_EQ(store.document().trust.at(device.to_string()).displayName, "Even");
    written = store.document();
  }
  EXPECT_EQ(journalText(documentPath()), document);
  EXPECT_LT(fs::file_size(journalPath()), 21u * 400);
  EXPECT_EQ(LocalStore(folder.path()).document(), written);
}

// Also when the pins take the places of others, and their first-trust entries with them.
TEST_F(TrustJournalTest, TheJournalIsFoldedInOnceItOutgrowsTheDocument) {
  constexpr size_t kRecords = 100;
  auto store = std::make_unique<LocalStore>(folder.path(), kRecords);
  size_t folds = 0;
  std::uintmax_t documentSize = 0;
  std::vector<std::string> pinned;
  for (int i = 0; i < 600; ++i) {
    const Uuid device = Uuid::random();
    std::vector<std::string> forgotten;
    if (pinned.size() >= kRecords) forgotten.push_back(pinned[pinned.size() - kRecords]);
    ASSERT_NO_THROW(store->journal(pin(device, 5, i, forgotten))) << "pin " << i;
    pinned.push_back(device.to_string());
    if (fs::exists(documentPath()) && fs::file_size(documentPath()) != documentSize) {
      documentSize = fs::file_size(documentPath());
      ++folds;
    }
    const auto journal = fs::exists(journalPath()) ? fs::file_size(journalPath()) : 0;
    ASSERT_LE(journal, std::max<std::uintmax_t>(documentSize, LocalStore::kJournalFoldingSize))
        << "after pin " << i;
  }
  EXPECT_GE(folds, 2u);
  EXPECT_EQ(store->document().trust.size(), kRecords);
  EXPECT_EQ(store->document().audit.size(), kRecords);
  const StoreDocument written = store->document();
  store.reset();
  EXPECT_EQ(LocalStore(folder.path()).document(), written);
}

// The process ended after the document that folds the journal in was written and before the
// journal was removed: the journal is not applied a second time over what followed it.
TEST_F(TrustJournalTest, AJournalFoldedInAlreadyIsNotAppliedAgain) {
  const Uuid device = Uuid::random(), later = Uuid::random();
  std::string leftOver;
  StoreDocument settled;
  {
    LocalStore store(folder.path());
    store.journal(pin(device, 6, 1));
    leftOver = journalText(journalPath());
    store.update([&](StoreDocument& document) {
      document.trust.at(device.to_string()).manuallyVerified = true;
      document.audit.push_back({Uuid::random(), Date{2}, device, "manually-verified"});
    });
    settled = store.document();
  }
  writeText(journalPath(), leftOver);
  {
    LocalStore store(folder.path());
    EXPECT_EQ(store.document(), settled);
    store.journal(pin(later, 7, 3));
  }
  const LocalStore reopened(folder.path());
  EXPECT_TRUE(reopened.document().trust.at(device.to_string()).manuallyVerified);
  EXPECT_TRUE(reopened.document().trust.contains(later.to_string()));
  EXPECT_EQ(reopened.document().audit.size(), 3u);
}

// A journal damaged on disk never stops the store from opening: the damaged file is set aside
// beside the document as it was, the lines that can be read are kept, and the next line written
// follows them.
TEST_F(TrustJournalTest, ADamagedJournalIsSetAsideAndWhatCanBeReadIsKept) {
  struct Case {
    const char* name;
    // Damages the journal at `path`, whose text holds a header and the pins of two devices.
    std::function<void(const fs::path& path, const std::string& text)> damage;
    bool firstKept;
    bool secondKept;
    bool setAside;
    // The changes said lost; none when nothing of the journal could be read.
    std::optional<std::size_t> lostChanges;
  };
  const auto lines = [](const std::string& text) {
    std::vector<std::string> result;
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      result.push_back(text.substr(start, end + 1 - start));
      start = end + 1;
    }
    return result;
  };
  const std::string unreadable = "{\"records\":{\"x\":{}}}\n";
  const std::vector<Case> cases = {
      {"a torn last line",
       [](const fs::path& path, const std::string& text) {
         writeText(path, text.substr(0, text.size() - 5));
       },
       true, false, false, std::nullopt},
      {"an unreadable line in the middle",
       [&](const fs::path& path, const std::string& text) {
         const auto all = lines(text);
         writeText(path, all[0] + all[1] + unreadable + all[2]);
       },
       true, true, true, 1},
      {"an unreadable last line",
       [&](const fs::path& path, const std::string& text) { writeText(path, text + unreadable); },
       true, true, true, 1},
      {"an unreadable header",
       [](const fs::path& path, const std::string& text) { writeText(path, "[]\n" + text); }, false,
       false, true, std::nullopt},
      {"both pins unreadable",
       [&](const fs::path& path, const std::string& text) {
         writeText(path, lines(text)[0] + unreadable + "\x01\xff\n");
       },
       false, false, true, 2},
      {"a folder",
       [](const fs::path& path, const std::string&) {
         fs::remove(path);
         fs::create_directory(path);
       },
       false, false, true, std::nullopt},
      {"a symbolic link",
       [](const fs::path& path, const std::string& text) {
         writeText(path.string() + ".target", text);
         fs::remove(path);
         fs::create_symlink(path.string() + ".target", path);
       },
       false, false, true, std::nullopt},
      {"longer than a journal grows",
       [](const fs::path& path, const std::string& text) {
         writeText(path, text + std::string(LocalStore::kMaximumDocumentSize +
                                                LocalStore::kJournalFoldingSize,
                                            '\n'));
       },
       false, false, true, std::nullopt},
  };
  for (const auto& test : cases) {
    testing::TemporaryFolder place;
    const Uuid first = Uuid::random(), second = Uuid::random(), third = Uuid::random();
    {
      LocalStore store(place.path());
      EXPECT_FALSE(store.recordsMayBeLost()) << test.name;
      store.journal(pin(first, 1, 1));
      store.journal(pin(second, 2, 2));
    }
    const fs::path journal = place.path() / LocalStore::kJournalName;
    test.damage(journal, journalText(journal));
    const auto damaged = fs::symlink_status(journal);
    const std::string damagedText = fs::is_regular_file(damaged) ? journalText(journal) : "";
    {
      LocalStore store(place.path());
      EXPECT_EQ(store.document().trust.contains(first.to_string()), test.firstKept) << test.name;
      EXPECT_EQ(store.document().trust.contains(second.to_string()), test.secondKept) << test.name;
      const std::string asideName = std::string(LocalStore::kJournalSetAsidePrefix) + "1";
      std::vector<SetAsideJournal> setAside;
      if (test.setAside) setAside.push_back({asideName, test.lostChanges});
      EXPECT_EQ(store.setAside(), setAside) << test.name;
      EXPECT_EQ(store.recordsMayBeLost(), test.setAside) << test.name;
      // Set aside as it was, whatever it is.
      const fs::path aside = place.path() / asideName;
      if (test.setAside) {
        EXPECT_EQ(fs::symlink_status(aside).type(), damaged.type()) << test.name;
        if (fs::is_regular_file(damaged)) {
          EXPECT_EQ(journalText(aside), damagedText) << test.name;
        }
      }
      store.journal(pin(third, 3, 3));
    }
    const LocalStore reopened(place.path());
    EXPECT_TRUE(reopened.setAside().empty()) << test.name;
    // What the journal set aside held stays unread at every later open.
    EXPECT_EQ(reopened.recordsMayBeLost(), test.setAside) << test.name;
    EXPECT_EQ(reopened.document().trust.contains(first.to_string()), test.firstKept) << test.name;
    EXPECT_EQ(reopened.document().trust.contains(second.to_string()), test.secondKept) << test.name;
    EXPECT_TRUE(reopened.document().trust.contains(third.to_string())) << test.name;
  }
}

// Pins stop short of the document's limit, however the journal grew: the user's decisions still
// find room, the store still opens, and a journal that an earlier store let grow past the limit
// gives up only what does not fit.
TEST_F(TrustJournalTest, PinsLeaveRoomForTheUsersDecisionsNearTheDocumentsLimit) {
  const auto fill = [](LocalStore& store, std::size_t free) {
    // Committed receives with long bookmarks take the document close to its limit.
    store.update([&](StoreDocument& document) {
      const std::size_t base = encodeStoreDocument(document).size();
      const std::size_t target = LocalStore::kMaximumDocumentSize - free - base;
      const std::size_t entries = 64;
      for (std::size_t i = 0; i < entries; ++i) {
        document.received.push_back({Uuid::random(), Bytes(target / entries * 3 / 4 - 128, 'b'),
                                     Date{static_cast<double>(i)}});
      }
    });
  };
  const Uuid contact = Uuid::random();
  {
    LocalStore store(folder.path());
    store.journal(pin(contact, 9, 0));
    fill(store, LocalStore::kDecisionRoom + 16 * 1024);
    std::size_t pinned = 0;
    try {
      for (; pinned < 1000; ++pinned) store.journal(pin(Uuid::random(), 1, 1.0 + pinned));
      ADD_FAILURE() << "a thousand pins fit beside an almost full document";
    } catch (const LocalStoreError& error) {
      EXPECT_EQ(error.errorCase(), LocalStoreError::Case::capacity);
    }
    EXPECT_GT(pinned, 0u);
    // The user's block and verification are whole writes, and have room.
    for (int i = 0; i < 10; ++i) {
      store.update([&](StoreDocument& document) {
        document.trust.at(contact.to_string()).blocked = i % 2 == 0;
        document.audit.push_back({Uuid::random(), Date{1e6 + i}, contact, "block"});
      });
    }
    EXPECT_LE(fs::file_size(documentPath()), LocalStore::kMaximumDocumentSize);
  }
  // An earlier store appended pins past the limit: the lines that do not fit are set aside.
  testing::TemporaryFolder place;
  {
    LocalStore store(place.path());
    store.journal(pin(contact, 9, 0));
    fill(store, LocalStore::kDecisionRoom + 32 * 1024);
  }
  const std::string document = journalText(place.path() / LocalStore::kDocumentName);
  StoreDocument read = readStoreDocument(document);
  std::string journal =
      journalHeaderLine(read.journalGeneration.value_or(0), documentDigest(document));
  std::vector<Uuid> pins;
  while (document.size() + journal.size() < LocalStore::kMaximumDocumentSize + 4096) {
    pins.push_back(Uuid::random());
    journal += encodeTrustChangeLine(pin(pins.back(), 4, 5));
  }
  writeText(place.path() / LocalStore::kJournalName, journal);
  LocalStore store(place.path());
  ASSERT_EQ(store.setAside().size(), 1u);
  EXPECT_TRUE(store.document().trust.contains(pins.front().to_string()));
  EXPECT_FALSE(store.document().trust.contains(pins.back().to_string()));
  // Those that do not fit are told as lost.
  EXPECT_EQ(store.setAside().front().lostChanges,
            static_cast<std::size_t>(std::ranges::count_if(pins, [&](const Uuid& pin) {
              return !store.document().trust.contains(pin.to_string());
            })));
  store.update([&](StoreDocument& d) { d.trust.at(contact.to_string()).manuallyVerified = true; });
  EXPECT_LE(fs::file_size(place.path() / LocalStore::kDocumentName),
            LocalStore::kMaximumDocumentSize);
}

TEST_F(TrustJournalTest, AForgottenRecordTakesItsPinAlong_AndLastSeenTimesRideWithTheNextLine) {
  const Uuid kept = Uuid::random(), forgotten = Uuid::random(), newcomer = Uuid::random();
  {
    LocalStore store(folder.path(), 2);
    store.journal(pin(kept, 1, 1));
    store.update([&](StoreDocument& document) {
      document.audit.push_back({Uuid::random(), Date{2}, forgotten, "block"});
    });
    store.journal(pin(forgotten, 2, 3));
    // Seeing a device writes nothing by itself.
    const auto journal = fs::file_size(journalPath());
    store.noteSeen(kept.to_string(), Date{40});
    EXPECT_EQ(fs::file_size(journalPath()), journal);
    // Full: a third record needs another to go.
    try {
      store.journal(pin(newcomer, 3, 4));
      ADD_FAILURE() << "a third record was kept past the maximum of two";
    } catch (const LocalStoreError& error) {
      EXPECT_EQ(error.errorCase(), LocalStoreError::Case::capacity);
    }
    store.journal(pin(newcomer, 3, 4, {forgotten.to_string()}));
  }
  const LocalStore reopened(folder.path(), 2);
  const auto& document = reopened.document();
  EXPECT_FALSE(document.trust.contains(forgotten.to_string()));
  EXPECT_TRUE(document.trust.contains(newcomer.to_string()));
  EXPECT_EQ(document.trust.at(kept.to_string()).lastSeen, Date{40});
  std::vector<std::pair<Uuid, std::string>> audit;
  for (const auto& entry : document.audit) audit.emplace_back(entry.contactID, entry.action);
  // Only the pin of the forgotten record goes; what the user decided stays.
  EXPECT_EQ(audit, (std::vector<std::pair<Uuid, std::string>>{
                       {kept, "first-trust"}, {forgotten, "block"}, {newcomer, "first-trust"}}));
}

}  // namespace
}  // namespace velmorine::store
