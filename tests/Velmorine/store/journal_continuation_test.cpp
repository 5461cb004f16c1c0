// A journal of trust changes is applied only to the document it was written for. Beside any other
// document (a copy restored over it, another store's, one of another generation) it is set aside
// whole and nothing of it is applied, and so is an earlier version's that would undo a decision
// of the user's; left behind by a fold, whichever version folded it, it is recognised and left.

#include "Velmorine/store/journal_continuation.h"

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

// Reads the whole file as bytes; a missing file gives an empty string, since the failed stream
// yields no characters.
std::string readText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Truncates, so a shorter text fully replaces a longer one, as when an older copy is restored over
// a newer document.
void writeText(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The contact the user verified and blocked, and a device a journal pins.
const Uuid kBlocked = *Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
const Uuid kPinned = *Uuid::parse("4d6e5f70-8192-4a3b-8c4d-5e6f70819203");
// A contact whose key the user accepted when it changed: decided, though it carries no mark.
const Uuid kAccepted = *Uuid::parse("2c5f39cb-3fb2-42e3-994f-1127e4ddb538");
// A device only pinned, whose record gives way to a new device's.
const Uuid kStranger = *Uuid::parse("5e7f8091-a2b3-4c5d-9e6f-708192a3b4c5");

// The kBlocked record with a 32-byte key of 1s, the third field true (the checks below read it as
// manuallyVerified) and blocked as given.
TrustRecord blockedRecord(bool blocked) {
  return TrustRecord{kBlocked, Bytes(32, 1), true, blocked, std::string("Desk")};
}

// The user verifies the contact and blocks or unblocks it: a whole write.
void decide(LocalStore& store, bool blocked) {
  // update rewrites the whole document, so the record and its audit entry land in one write.
  store.update([&](StoreDocument& document) {
    document.trust[kBlocked.to_string()] = blockedRecord(blocked);
    document.audit.push_back({Uuid::random(), Date{10}, kBlocked, blocked ? "block" : "unblock"});
  });
}

// A change adding a new unverified, unblocked record for device with a first-trust audit entry,
// and removing the records whose keys are listed in forgotten.
TrustChange pin(const Uuid& device, std::vector<std::string> forgotten = {}) {
  TrustChange change;
  change.records.emplace(device.to_string(), TrustRecord{device, Bytes(32, 7), false, false});
  change.audit.push_back({Uuid::random(), Date{20}, device, std::string(kFirstTrustAction)});
  change.forgotten = std::move(forgotten);
  return change;
}

// The contact's announced name, written with the record as the store holds it: blocked or not.
TrustChange rename(bool blocked) {
  // Keeps the blocked flag given: rename(false) beside a document where kBlocked is blocked would
  // unblock it if applied, which the cases treat as contradicting a decision.
  TrustChange change;
  auto record = blockedRecord(blocked);
  record.displayName = "Desk 2";
  change.records.emplace(kBlocked.to_string(), record);
  return change;
}

// A document as an earlier version wrote it: its generation, when it named one, and no more.
std::string earlierDocument(std::optional<std::uint64_t> generation) {
  // kBlocked verified and blocked with its trail, kAccepted with only a replace-trust entry, and
  // kStranger only pinned; a nullopt generation stands for a document written before any fold.
  StoreDocument document;
  document.trust[kBlocked.to_string()] = blockedRecord(true);
  document.trust[kAccepted.to_string()] = TrustRecord{kAccepted, Bytes(32, 3), false, false};
  document.trust[kStranger.to_string()] = TrustRecord{kStranger, Bytes(32, 4), false, false};
  document.audit = {{Uuid::random(), Date{1}, kBlocked, std::string(kFirstTrustAction)},
                    {Uuid::random(), Date{2}, kBlocked, "manually-verified"},
                    {Uuid::random(), Date{3}, kBlocked, "block"},
                    {Uuid::random(), Date{4}, kAccepted, "replace-trust"},
                    {Uuid::random(), Date{5}, kStranger, std::string(kFirstTrustAction)}};
  document.journalGeneration = generation;
  return encodeStoreDocument(document);
}

// A journal as an earlier version wrote it: its header names a generation only.
std::string earlierJournal(std::uint64_t generation, const std::vector<TrustChange>& changes) {
  // The header gets no document digest, so only the generation ties this journal to a document.
  std::string text = journalHeaderLine(generation, std::nullopt);
  for (const auto& change : changes) text += encodeTrustChangeLine(change);
  return text;
}

void writeEarlier(const fs::path& folder, std::optional<std::uint64_t> documentGeneration,
                  std::uint64_t journalGeneration, const std::vector<TrustChange>& changes) {
  writeText(folder / LocalStore::kDocumentName, earlierDocument(documentGeneration));
  writeText(folder / LocalStore::kJournalName, earlierJournal(journalGeneration, changes));
}

// Each case plants files, then checks one open: the user's decisions hold, the document file is
// not rewritten, the journal is applied, left or set aside whole, and the store keeps working
// across two more opens.
TEST(JournalContinuation, OnlyTheDocumentAJournalWasWrittenForTakesIt) {
  // applied: its changes reach the document; left: the journal stays on disk unapplied; setAside:
  // it is moved whole to an aside file and reported.
  enum class Outcome { applied, left, setAside };
  struct Case {
    const char* name;
    // Writes a document and a journal beside it into the folder.
    std::function<void(const fs::path& folder)> prepare;
    Outcome outcome;
    // Equals the number of change lines the set-aside journal held; for example, pin, whole write,
    // pin leaves one.
    std::size_t lostChanges = 0;  // said of a journal set aside
    bool pinned = false;          // kPinned has its record after the open
    SetAsideJournal::Reason reason = SetAsideJournal::Reason::otherDocument;
  };
  // Reason for a journal that matches its document but would undo a decision of the user's.
  constexpr auto kContradicts = SetAsideJournal::Reason::contradictsDecisions;
  const std::vector<Case> cases = {
      {"an earlier version's document before its first fold, beside its own journal",
       [](const fs::path& folder) {
         // Generation 0 beside a document naming none is its own journal; rename(true) agrees with
         // the blocked record and kStranger was only pinned, so forgetting it is allowed and both
         // changes apply.
         writeEarlier(folder, std::nullopt, 0,
                      {rename(true), pin(kPinned, {kStranger.to_string()})});
       },
       Outcome::applied, 0, true},
      {"an earlier version's document before its first fold, beside a journal of generation 0 "
       "in which the contact was unblocked",
       [](const fs::path& folder) {
         // The same pair, but rename(false) would unblock kBlocked, so both changes are set aside
         // as contradicting.
         writeEarlier(folder, std::nullopt, 0, {rename(false), pin(kPinned)});
       },
       Outcome::setAside, 2, false, kContradicts},
      {"no document, beside a journal of generation 0",
       [](const fs::path& folder) {
         // A journal with no document to belong to is set aside, and the open starts from an empty
         // document.
         writeText(folder / LocalStore::kJournalName, earlierJournal(0, {pin(kPinned)}));
       },
       Outcome::setAside, 1},
      {"an earlier version's document, beside a journal of a later generation",
       [](const fs::path& folder) { writeEarlier(folder, 3, 4, {pin(kPinned)}); },
       Outcome::setAside, 1},
      {"an earlier version's document, beside a journal of an older generation",
       [](const fs::path& folder) { writeEarlier(folder, 3, 1, {pin(kPinned)}); },
       Outcome::setAside, 1},
      {"an earlier version's document restored from a copy, beside the journal of a later write "
       "of its generation, in which the contact was unblocked",
       [](const fs::path& folder) { writeEarlier(folder, 3, 3, {rename(false)}); },
       Outcome::setAside, 1, false, kContradicts},
      {"an earlier version's document, beside a journal of its generation that forgets a contact "
       "the user decided on",
       [](const fs::path& folder) {
         // kAccepted carries no mark but its key was accepted by the user, so forgetting it
         // contradicts a decision, unlike forgetting kStranger in the applied case.
         writeEarlier(folder, 3, 3, {pin(kPinned, {kAccepted.to_string()})});
       },
       Outcome::setAside, 1, false, kContradicts},
      {"an earlier version's document, beside the journal it folded in",
       [](const fs::path& folder) {
         // Generation 2 beside a document of generation 3 is read as the journal that document
         // folded in and is left; a journal of generation 1 is set aside instead.
         writeEarlier(folder, 3, 2, {rename(false), pin(kPinned)});
       },
       Outcome::left},
      {"an earlier version's document, beside its own journal",
       [](const fs::path& folder) {
         writeEarlier(folder, 3, 3, {rename(true), pin(kPinned, {kStranger.to_string()})});
       },
       Outcome::applied, 0, true},
      {"a document restored from a copy, beside the journal of a later write of the same "
       "generation",
       [](const fs::path& folder) {
         {
           // Each store lives in its own block so it is closed, and its lock freed, before the
           // next open.
           LocalStore store(folder);
           decide(store, true);
         }
         // The copy has the contact blocked; the next run unblocks it and journals two changes
         // against its own document, so once the copy is put back both changes are set aside.
         const std::string copy = readText(folder / LocalStore::kDocumentName);
         {
           LocalStore store(folder);
           decide(store, false);
           store.journal(rename(false));
           store.journal(pin(kPinned));
         }
         writeText(folder / LocalStore::kDocumentName, copy);
       },
       Outcome::setAside, 2},
      {"a document restored from a copy, beside the journal of a later generation",
       [](const fs::path& folder) {
         {
           LocalStore store(folder);
           decide(store, true);
         }
         const std::string copy = readText(folder / LocalStore::kDocumentName);
         {
           LocalStore store(folder);
           // Pin, whole write, pin: the whole write folds the first pin, so only the kPinned pin
           // remains to be lost.
           store.journal(pin(Uuid::random()));
           decide(store, false);
           store.journal(pin(kPinned));
         }
         writeText(folder / LocalStore::kDocumentName, copy);
       },
       Outcome::setAside, 1},
      {"another store's document of the same generation, beside that store's journal",
       [](const fs::path& folder) {
         // Another folder's store writes its journal for its own document of the same generation.
         testing::TemporaryFolder other;
         {
           LocalStore store(other.path());
           decide(store, false);
           store.journal(pin(kPinned));
         }
         {
           LocalStore store(folder);
           decide(store, true);
         }
         // Only the journal is copied in; the folder's own document is a different document though
         // of the same generation.
         fs::copy_file(other / LocalStore::kJournalName, folder / LocalStore::kJournalName);
       },
       Outcome::setAside, 1},
      {"a document and its journal restored together from a copy",
       [](const fs::path& folder) {
         {
           LocalStore store(folder);
           decide(store, true);
           store.journal(pin(kPinned));
         }
         // Document and journal copied as a pair after the pin and restored together after later
         // writes still match, so the pin applies.
         const std::string document = readText(folder / LocalStore::kDocumentName);
         const std::string journal = readText(folder / LocalStore::kJournalName);
         {
           LocalStore store(folder);
           decide(store, false);
           store.journal(pin(Uuid::random()));
         }
         writeText(folder / LocalStore::kDocumentName, document);
         writeText(folder / LocalStore::kJournalName, journal);
       },
       Outcome::applied, 0, true},
      {"the document that folded the journal in, the journal left behind",
       [](const fs::path& folder) {
         std::string journal;
         {
           LocalStore store(folder);
           decide(store, false);
           store.journal(pin(kPinned));
           // Captured after the pin; the next whole write folds it in, and putting it back beside
           // that document leaves it unapplied since the pin is already there.
           journal = readText(folder / LocalStore::kJournalName);
           decide(store, true);
         }
         writeText(folder / LocalStore::kJournalName, journal);
       },
       Outcome::left, 0, true},
      {"the document that folded the journal in and was written again, the journal left behind",
       [](const fs::path& folder) {
         std::string journal;
         {
           LocalStore store(folder);
           store.journal(pin(kPinned));
           journal = readText(folder / LocalStore::kJournalName);
           // Two whole writes after the fold: the document still recognises the journal it folded
           // before them.
           decide(store, false);
           decide(store, true);
         }
         writeText(folder / LocalStore::kJournalName, journal);
       },
       Outcome::left, 0, true},
      {"the document that folded the journal in as an earlier version writes it, naming no "
       "journal, with the device seen since; the journal left behind",
       [](const fs::path& folder) {
         std::string journal;
         {
           LocalStore store(folder);
           decide(store, true);
           store.journal(pin(kPinned));
           journal = readText(folder / LocalStore::kJournalName);
           // noteSeen and the empty update change kPinned's record after the fold; dropping
           // foldedJournal mimics a document naming no journal, yet the journal is still left
           // rather than applied over the newer record.
           store.noteSeen(kPinned.to_string(), Date{30});
           store.update([](StoreDocument&) {});
         }
         auto document = readStoreDocument(readText(folder / LocalStore::kDocumentName));
         document.foldedJournal.reset();
         writeText(folder / LocalStore::kDocumentName, encodeStoreDocument(document));
         writeText(folder / LocalStore::kJournalName, journal);
       },
       Outcome::left, 0, true},
      {"a journal torn before its first line was whole",
       [](const fs::path& folder) {
         {
           LocalStore store(folder);
           decide(store, true);
         }
         const std::string header =
             journalHeaderLine(0, documentDigest(readText(folder / LocalStore::kDocumentName)));
         // Half of a header line that would match this document: torn before its first whole line,
         // so it is left and nothing is set aside.
         writeText(folder / LocalStore::kJournalName, header.substr(0, header.size() / 2));
       },
       Outcome::left},
  };
  // Name the first journal set aside in a folder receives: the prefix followed by 1.
  const std::string asideName = std::string(LocalStore::kJournalSetAsidePrefix) + "1";
  // A device pinned after the open to show the store keeps journaling.
  const Uuid later = Uuid::random();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    testing::TemporaryFolder place;
    const fs::path document = place / LocalStore::kDocumentName;
    const fs::path journal = place / LocalStore::kJournalName;
    test.prepare(place.path());
    // Captured before the open so any write the open makes can be detected.
    const bool hadDocument = fs::exists(document);
    const std::string documentText = hadDocument ? readText(document) : "";
    const std::string journalText = readText(journal);
    {
      LocalStore store(place.path());
      const auto& trust = store.document().trust;
      // What the user decided stands, whatever the journal says.
      if (hadDocument) {
        EXPECT_TRUE(trust.at(kBlocked.to_string()).blocked);
        EXPECT_TRUE(trust.at(kBlocked.to_string()).manuallyVerified);
      }
      EXPECT_EQ(trust.contains(kPinned.to_string()), test.pinned);
      // The open itself must not rewrite the document, whatever it does with the journal.
      EXPECT_EQ(hadDocument ? readText(document) : "", documentText) << "the open wrote";
      // Unless the journal applied, the open shows exactly what the file held, or an empty
      // document when there was none.
      if (test.outcome != Outcome::applied) {
        EXPECT_EQ(store.document(),
                  hadDocument ? readStoreDocument(documentText) : StoreDocument{});
      }
      std::vector<SetAsideJournal> setAside;
      if (test.outcome == Outcome::setAside) {
        setAside.push_back({asideName, test.lostChanges, test.reason});
        // The aside file must hold the journal byte for byte, and nothing may remain under the
        // journal name.
        EXPECT_EQ(readText(place / asideName), journalText) << "not set aside whole";
        EXPECT_FALSE(fs::exists(journal));
      } else {
        EXPECT_EQ(readText(journal), journalText);
      }
      EXPECT_EQ(store.setAside(), setAside);
      // recordsMayBeLost is raised exactly when a journal was set aside.
      EXPECT_EQ(store.recordsMayBeLost(), test.outcome == Outcome::setAside);
      // The store goes on: a pin, then a whole write.
      store.journal(pin(later));
    }
    {
      // The second open sets nothing aside, keeps the later pin and still has or lacks kPinned as
      // the first open did.
      LocalStore store(place.path());
      EXPECT_TRUE(store.setAside().empty());
      EXPECT_TRUE(store.document().trust.contains(later.to_string()));
      EXPECT_EQ(store.document().trust.contains(kPinned.to_string()), test.pinned);
      // A whole write, whose result is checked from the file itself.
      store.update([](StoreDocument& written) { written.preferences.displayName = "After"; });
    }
    // The written file keeps the block and the later pin, and a fresh open reads back exactly that
    // document.
    const StoreDocument written = readStoreDocument(readText(document));
    if (hadDocument) {
      EXPECT_TRUE(written.trust.at(kBlocked.to_string()).blocked);
    }
    EXPECT_TRUE(written.trust.contains(later.to_string()));
    EXPECT_EQ(LocalStore(place.path()).document(), written);
  }
}

}  // namespace
}  // namespace velmorine::store
