// Staging and finishing of an import on real data folders: the tree check, the test that the
// data folder is not in use, staging's refusals (each leaves nothing behind), the swap with its
// recovery, the rewrite of the imported document, and the sweep of abandoned copies.

#include "Velmorine/shell/legacy_import.h"

#include <gtest/gtest.h>

#include "Velmorine/shell/legacy_import_gate.h"
#include "tests/Velmorine/shell/legacy_import_fixture.h"

namespace velmorine::shell {
namespace {

using namespace testing;

// The tree check.

struct TreeCase {
  // Also the test's name suffix, through the naming lambda at the end of the instantiation.
  const char* name;
  // Makes a tree below the folder and gives the root to check.
  std::function<fs::path(const fs::path&)> make;
  // The string outcomeOf gives: "ok", an error kind such as "invalidSource", or "errno" followed
  // by the errno name.
  std::string expected;
};

// Builds a valid tree with a document, a nested file and an empty folder, and returns its root;
// most cases add one entry to it.
fs::path plainTree(const fs::path& base) {
  writeFile(base / "Velmorine" / "state-v1.json", "{}");
  writeFile(base / "Velmorine" / "Received" / "a" / "b.txt", "b");
  fs::create_directories(base / "Velmorine" / "empty");
  return base / "Velmorine";
}

class LegacyImportTreeCheck : public ::testing::TestWithParam<TreeCase> {};

TEST_P(LegacyImportTreeCheck, TakesOnlyFoldersAndFiles) {
  velmorine::testing::TemporaryFolder base;
  const fs::path root = GetParam().make(base.path());
  // Any thrown error is turned into the string compared here, so every case runs the same check.
  EXPECT_EQ(outcomeOf([&] { validateLegacyTree(root); }), GetParam().expected);
}

// Each case differs from plainTree in at most one entry, so the expected outcome shows how that
// single entry is judged.
INSTANTIATE_TEST_SUITE_P(
    Trees, LegacyImportTreeCheck,
    ::testing::Values(TreeCase{"FoldersAndFiles", plainTree, "ok"},
                      TreeCase{"HiddenFile",
                               [](const fs::path& base) {
                                 // A name starting with a dot is still a plain file and is
                                 // accepted.
                                 writeFile(plainTree(base) / "Received" / ".hidden", "h");
                                 return base / "Velmorine";
                               },
                               "ok"},
                      TreeCase{"LinkToFile",
                               [](const fs::path& base) {
                                 // The link is relative and points to a file inside the tree, yet
                                 // it is refused: the check rejects the link itself, whatever its
                                 // target.
                                 fs::create_symlink("../state-v1.json",
                                                    plainTree(base) / "Received" / "l");
                                 return base / "Velmorine";
                               },
                               "invalidSource"},
                      TreeCase{"DanglingLink",
                               [](const fs::path& base) {
                                 // A link whose target does not exist is refused the same way, so
                                 // the check never has to follow it.
                                 fs::create_symlink("/nowhere", plainTree(base) / "gone");
                                 return base / "Velmorine";
                               },
                               "invalidSource"},
                      TreeCase{"LinkToFolder",
                               [](const fs::path& base) {
                                 // This link points back to base, above the root; following it
                                 // would loop.
                                 fs::create_directory_symlink(
                                     base, plainTree(base) / "Received" / "a" / "up");
                                 return base / "Velmorine";
                               },
                               "invalidSource"},
                      TreeCase{"NamedPipeDeepInside",
                               [](const fs::path& base) {
                                 // Placing the pipe two levels down shows that the check walks the
                                 // whole tree, not just the top level.
                                 makeFifo(plainTree(base) / "Received" / "a" / "pipe");
                                 return base / "Velmorine";
                               },
                               "invalidSource"},
                      TreeCase{"Socket",
                               [](const fs::path& base) {
                                 makeSocket(plainTree(base) / "socket");
                                 return base / "Velmorine";
                               },
                               "invalidSource"},
                      TreeCase{"RootIsALink",
                               [](const fs::path& base) {
                                 // The root is a link to a valid tree; the root itself must be a
                                 // real folder, not something reached through a link.
                                 fs::create_directory_symlink(plainTree(base), base / "link");
                                 return base / "link";
                               },
                               "invalidSource"},
                      TreeCase{"RootIsAFile",
                               [](const fs::path& base) {
                                 // A plain file as root is refused as invalidSource, not reported
                                 // as a system error.
                                 writeFile(base / "file", "x");
                                 return base / "file";
                               },
                               "invalidSource"},
                      TreeCase{"RootMissing", [](const fs::path& base) { return base / "missing"; },
                               "errno ENOENT"}),
    [](const auto& tested) { return tested.param.name; });

// The destination test.

struct DestinationCase {
  // Test name suffix, as in TreeCase.
  const char* name;
  // Fills the data folder (or leaves it absent) using the home's keychain for the identity.
  std::function<void(const fs::path& data, store::IdentityKeychain&)> make;
  std::string expected;
};

class LegacyImportDestination : public ::testing::TestWithParam<DestinationCase> {};

// Only content a used device would have makes the folder count as in use; identity and preferences
// alone do not.
TEST_P(LegacyImportDestination, CountsOnlyADeviceInUse) {
  ImportHome home;
  const auto keychain = home.keychain();
  GetParam().make(home.data(), *keychain);
  EXPECT_EQ(outcomeOf([&] { ensureImportDestinationNotInUse(home.data()); }), GetParam().expected);
}

// A data folder of a device that never paired: identity, preferences, an empty history and an
// empty "Received".
void unusedData(const fs::path& data, store::IdentityKeychain& keychain) {
  // A document with only an identity and preferences: a device that was set up but never paired.
  makeDataFolder(data, keychain, [](store::StoreDocument& document) {
    document.preferences.displayName = "Fresh";
    document.preferences.networkEnabled = true;
  });
  // Constructing the history at its file name produces the empty history this helper's description
  // calls for.
  store::ConversationHistory history(data / std::string(kHistoryFileName));
  fs::create_directories(data / "Received");
}

// Starts from an unused folder and applies one change through LocalStore::update, so each case
// differs from the unused one by a single field.
void changedData(const fs::path& data, store::IdentityKeychain& keychain,
                 const store::LocalStore::Change& change) {
  unusedData(data, keychain);
  store::LocalStore(data).update(change);
}

INSTANTIATE_TEST_SUITE_P(
    DataFolders, LegacyImportDestination,
    ::testing::Values(
        DestinationCase{"Missing", [](const fs::path&, store::IdentityKeychain&) {}, "ok"},
        DestinationCase{"IdentityAndPreferencesOnly", unusedData, "ok"},
        DestinationCase{"EmptyPendingReceives",
                        [](const fs::path& data, store::IdentityKeychain& keychain) {
                          // A present but empty pendingReceives map is still unused; only an entry
                          // in it counts (see PendingReceive).
                          changedData(data, keychain, [](store::StoreDocument& document) {
                            document.pendingReceives.emplace();
                          });
                        },
                        "ok"},
        DestinationCase{"TrustRecord",
                        [](const fs::path& data, store::IdentityKeychain& keychain) {
                          changedData(data, keychain, [](store::StoreDocument& document) {
                            document.trust.emplace("peer", trustRecord());
                          });
                        },
                        "destinationUsed"},
        DestinationCase{"PinInTheJournal",
                        [](const fs::path& data, store::IdentityKeychain& keychain) {
                          unusedData(data, keychain);
                          // The trust record is written only to the journal, not the document, and
                          // still counts as use.
                          store::TrustChange pin;
                          const auto id = core::Uuid::random();
                          pin.records.emplace(id.to_string(), trustRecord());
                          store::LocalStore(data).journal(pin);
                        },
                        "destinationUsed"},
        DestinationCase{"AuditEntry",
                        [](const fs::path& data, store::IdentityKeychain& keychain) {
                          changedData(data, keychain, [](store::StoreDocument& document) {
                            document.audit.push_back(auditEntry());
                          });
                        },
                        "destinationUsed"},
        DestinationCase{
            "ReceivedEntry",
            [](const fs::path& data, store::IdentityKeychain& keychain) {
              changedData(data, keychain, [](store::StoreDocument& document) {
                // One received entry with an ID, one data byte and a date is enough to count as
                // use.
                document.received.push_back({core::Uuid::random(), {1}, store::Date{1}});
              });
            },
            "destinationUsed"},
        DestinationCase{"PendingReceive",
                        [](const fs::path& data, store::IdentityKeychain& keychain) {
                          changedData(data, keychain, [](store::StoreDocument& document) {
                            document.pendingReceives.emplace();
                            // Same container as EmptyPendingReceives but with one entry, which
                            // flips the outcome to destinationUsed.
                            document.pendingReceives->emplace("X", pendingReceive());
                          });
                        },
                        "destinationUsed"},
        DestinationCase{"HistoryRecord",
                        [](const fs::path& data, store::IdentityKeychain& keychain) {
                          unusedData(data, keychain);
                          // A single history record counts even though the document is unchanged.
                          addHistoryRecord(data);
                        },
                        "destinationUsed"},
        DestinationCase{"HiddenEntryInReceived",
                        [](const fs::path& data, store::IdentityKeychain& keychain) {
                          unusedData(data, keychain);
                          // Any entry in Received counts, even a hidden one; in the tree check
                          // hidden files were accepted.
                          writeFile(data / "Received" / ".partial", "x");
                        },
                        "destinationUsed"},
        DestinationCase{"LinkInside",
                        [](const fs::path& data, store::IdentityKeychain& keychain) {
                          unusedData(data, keychain);
                          // A link in the data folder is reported as invalidSource: the
                          // destination is held to the same folders-and-files rule as a source.
                          fs::create_symlink("/", data / "root");
                        },
                        "invalidSource"},
        DestinationCase{"DocumentNotJSON",
                        [](const fs::path& data, store::IdentityKeychain&) {
                          // A document that cannot be parsed gives the catch-all outcome "other",
                          // not one of the import's own kinds.
                          writeFile(data / "state-v1.json", "not json");
                        },
                        "other"}),
    [](const auto& tested) { return tested.param.name; });

// Staging.

class LegacyImportStaging : public ::testing::Test {
 public:
  // Stages into the fixture's data folder with the fixture's keychain, recording every checkpoint
  // into steps.
  void stage(const fs::path& source) {
    stageLegacyImport(source, home.data(), *keychain, recordSteps());
  }
  // A checkpoint that appends each step in order, so tests can compare the whole sequence.
  LegacyImportCheckpoint recordSteps() {
    return [this](LegacyImportStep step) { steps.push_back(step); };
  }
  // A staging that failed leaves neither a pending folder nor a copy, and D as it was.
  void expectNothingLeft(const std::map<std::string, std::string>& dataBefore) {
    // symlink_status makes a link left at the pending path also count as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.pending())));
    EXPECT_TRUE(home.copies().empty());
    EXPECT_EQ(treeOf(home.data()), dataBefore);
  }

  ImportHome home;
  // The source folder below is made with this keychain, so its identity matches the one the import
  // checks.
  std::shared_ptr<store::SystemIdentityKeychain> keychain = home.keychain();
  // Declared after keychain because member initialization follows declaration order and it
  // dereferences keychain.
  SourceFolder source{*keychain};
  std::vector<LegacyImportStep> steps;
  // Set by the parameterized fixtures' hold; keeps a lock held until the test ends.
  std::unique_ptr<LockHolder> holder;
};

TEST_F(LegacyImportStaging, CopiesTheWholeSourceIntoThePendingFolder) {
  const auto sourceBefore = treeOf(source.path);
  // A mode other than the default shows that modes are copied, not reset.
  fs::permissions(source.path / "Received", fs::perms(0750));
  stage(source.path);

  // Everything, hidden file and history included, with the folder itself private.
  EXPECT_EQ(treeOf(home.pending()), treeOf(source.path));
  // The pending folder itself is 0700 whatever the source's mode.
  EXPECT_EQ(modeOf(home.pending()), 0700);
  EXPECT_EQ(modeOf(home.pending() / "Received"), 0750);
  EXPECT_EQ(modeOf(home.pending() / "state-v1.json"), 0600);
  // The source folder holds one history record, and it survives the copy.
  EXPECT_EQ(historyRecordCount(home.pending()), 1u);
  EXPECT_TRUE(home.copies().empty());
  // The source stays as it was, its lock free again.
  EXPECT_EQ(treeOf(source.path), sourceBefore);
  // Constructing a LocalStore on the source succeeds only if staging released the source's lock.
  EXPECT_NO_THROW(store::LocalStore{source.path});
  // D is untouched until finishing.
  EXPECT_FALSE(fs::exists(home.data()));
  // The full sequence of checkpoints for a successful staging, in the order they must fire.
  EXPECT_EQ(steps, (std::vector<LegacyImportStep>{
                       LegacyImportStep::copying, LegacyImportStep::copied,
                       LegacyImportStep::copyChecked, LegacyImportStep::historyRead,
                       LegacyImportStep::synced, LegacyImportStep::staged}));
}

TEST_F(LegacyImportStaging, KeepsModesAndTimesOfFilesAndCopiesNothingSpecial) {
  writeFile(source.path / "Received" / "script.sh", "#!/bin/sh\n");
  fs::permissions(source.path / "Received" / "script.sh", fs::perms(0755));
  // 24 * 400 hours is about 400 days in the past, far enough that a copy carrying the current time
  // would differ.
  const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(source.path / "Received" / "script.sh", old);
  stage(source.path);
  EXPECT_EQ(modeOf(home.pending() / "Received" / "script.sh"), 0755);
  // The time must match exactly, so it is carried over, not just approximately preserved.
  EXPECT_EQ(fs::last_write_time(home.pending() / "Received" / "script.sh"), old);
}

TEST_F(LegacyImportStaging, LinkSwappedInAfterTheCheckIsCaughtInTheCopy) {
  const auto late = source.path / "Received" / "late";
  writeFile(late / "one", "1");
  writeFile(late / "two", "2");
  const auto dataBefore = treeOf(home.data());
  // Once copying began, both files become links: at least one is not copied yet, whichever the
  // copy took first, and it goes into the copy as a link.
  const auto swap = [&](LegacyImportStep step) {
    // The swap happens only at the copying checkpoint, after the tree check has already passed.
    if (step != LegacyImportStep::copying) return;
    for (const char* name : {"one", "two"}) {
      fs::remove(late / name);
      // Both files are replaced because the order in which the copy reaches them is not fixed; at
      // least one is still uncopied when this runs.
      fs::create_symlink("/etc/passwd", late / name);
    }
  };
  // The copy itself must refuse the link, since the earlier tree check saw only plain files.
  EXPECT_EQ(outcomeOf([&] { stageLegacyImport(source.path, home.data(), *keychain, swap); }),
            "invalidSource");
  expectNothingLeft(dataBefore);
}

TEST_F(LegacyImportStaging, SecondStagingWhileOneWaitsIsRefused) {
  stage(source.path);
  const auto pendingBefore = treeOf(home.pending());
  SourceFolder another(*keychain, "Another");
  // The second staging is refused as destinationUsed while a staged import is waiting.
  EXPECT_EQ(outcomeOf([&] { stage(another.path); }), "destinationUsed");
  // The refusal leaves the waiting import untouched and makes no copy.
  EXPECT_EQ(treeOf(home.pending()), pendingBefore);
  EXPECT_TRUE(home.copies().empty());
}

struct StagingCase {
  const char* name;
  // Prepares the fixture and gives the folder to stage.
  std::function<fs::path(LegacyImportStaging&, SourceFolder&, ImportHome&)> setup;
  std::string expected;
  // Compared with legacyImportFailureKey of the thrown error.
  std::string_view alertKey;  // the failure alert's informative text
};

// Staging fixture plus a parameter; setup receives the base fixture.
class LegacyImportStagingCases : public LegacyImportStaging,
                                 public ::testing::WithParamInterface<StagingCase> {
 public:
  // setup receives the base fixture type, so this casts down to reach holder; the object under
  // test is always this derived fixture.
  static void hold(LegacyImportStaging& fixture, const fs::path& path) {
    static_cast<LegacyImportStagingCases&>(fixture).holder = std::make_unique<LockHolder>(path);
  }
};

TEST_P(LegacyImportStagingCases, RefusesAndLeavesNothing) {
  // Setup runs before the data tree is recorded, so its own changes to the data folder become part
  // of the expected state.
  const fs::path chosen = GetParam().setup(*this, source, home);
  const auto dataBefore = treeOf(home.data());
  // The thrown error is kept so its alert key can be checked after outcomeOf has turned it into a
  // string.
  std::exception_ptr failure;
  const std::string outcome = outcomeOf([&] {
    try {
      stage(chosen);
    } catch (...) {
      failure = std::current_exception();
      // Rethrowing lets outcomeOf still see and classify the same error.
      throw;
    }
  });
  EXPECT_EQ(outcome, GetParam().expected);
  EXPECT_EQ(legacyImportFailureKey(failure), GetParam().alertKey);
  expectNothingLeft(dataBefore);
}

// Every refusal must leave nothing behind, so each case also checks the alert text key the user
// would see.
INSTANTIATE_TEST_SUITE_P(
    Refusals, LegacyImportStagingCases,
    ::testing::Values(
        StagingCase{"LinkInSource",
                    [](auto&, SourceFolder& source, ImportHome&) {
                      // The link points outside the tree, so a copy would reach files outside the
                      // source.
                      fs::create_symlink("/etc/passwd", source.path / "Received" / "passwd");
                      return source.path;
                    },
                    "invalidSource", "migration.invalid"},
        StagingCase{"NamedPipeInSource",
                    [](auto&, SourceFolder& source, ImportHome&) {
                      makeFifo(source.path / "pipe");
                      return source.path;
                    },
                    "invalidSource", "migration.invalid"},
        StagingCase{"SocketInSource",
                    [](auto&, SourceFolder& source, ImportHome&) {
                      makeSocket(source.path / "Received" / "socket");
                      return source.path;
                    },
                    "invalidSource", "migration.invalid"},
        StagingCase{"AnotherName",
                    [](auto&, SourceFolder& source, ImportHome&) {
                      // A source whose folder has another name is refused even though its contents
                      // are intact.
                      fs::rename(source.path, source.parent / "Velmorine-old");
                      return source.parent / "Velmorine-old";
                    },
                    "invalidSource", "migration.invalid"},
        StagingCase{"NameInOtherCase",
                    [](auto&, SourceFolder& source, ImportHome&) {
                      // The name comparison is case-sensitive: "velmorine" is refused.
                      fs::rename(source.path, source.parent / "velmorine");
                      return source.parent / "velmorine";
                    },
                    "invalidSource", "migration.invalid"},
        StagingCase{"DataFolderItself",
                    [](LegacyImportStaging& fixture, SourceFolder&, ImportHome& home) {
                      unusedData(home.data(), *fixture.keychain);
                      // The trailing "." gives a different path string for the same folder, which
                      // must still be recognized as the data folder.
                      return home.data() / ".";
                    },
                    "invalidSource", "migration.invalid"},
        StagingCase{"DataFolderByAnotherPath",
                    [](LegacyImportStaging& fixture, SourceFolder& source, ImportHome& home) {
                      unusedData(home.data(), *fixture.keychain);
                      // A link to the root makes the data folder reachable through a second path.
                      fs::create_directory_symlink(home.root(), source.parent / "elsewhere");
                      return source.parent / "elsewhere" / "Velmorine";
                    },
                    "invalidSource", "migration.invalid"},
        StagingCase{"SourceInsideTheDataFolder",
                    [](LegacyImportStaging& fixture, SourceFolder& source, ImportHome& home) {
                      unusedData(home.data(), *fixture.keychain);
                      fs::create_directories(home.data() / "backup");
                      // A source placed inside the data folder is refused.
                      fs::rename(source.path, home.data() / "backup" / "Velmorine");
                      return home.data() / "backup" / "Velmorine";
                    },
                    "invalidSource", "migration.invalid"},
        StagingCase{"NoDocument",
                    [](auto&, SourceFolder& source, ImportHome&) {
                      // Without the document, the folder is not accepted as a source.
                      fs::remove(source.path / "state-v1.json");
                      return source.path;
                    },
                    "invalidSource", "migration.invalid"},
        StagingCase{"SourceBusy",
                    [](LegacyImportStaging& fixture, SourceFolder& source, ImportHome&) {
                      // Holding the source's instance lock makes staging see the source as open
                      // elsewhere and report sourceBusy.
                      LegacyImportStagingCases::hold(fixture, source.path / "instance.lock");
                      return source.path;
                    },
                    "sourceBusy", "migration.busy"},
        StagingCase{"UnfinishedReceives",
                    [](auto&, SourceFolder& source, ImportHome&) {
                      // A pending receive in the source is refused as unfinished, so no partly
                      // received transfer is imported.
                      store::LocalStore(source.path).update([](store::StoreDocument& document) {
                        document.pendingReceives.emplace();
                        document.pendingReceives->emplace("X", pendingReceive());
                      });
                      return source.path;
                    },
                    "unfinished", "migration.unfinished"},
        StagingCase{"DataFolderInUse",
                    [](LegacyImportStaging& fixture, SourceFolder& source, ImportHome& home) {
                      unusedData(home.data(), *fixture.keychain);
                      // The data folder counts as used through its history, so the import refuses
                      // to overwrite it.
                      addHistoryRecord(home.data());
                      return source.path;
                    },
                    "destinationUsed", "migration.used"},
        StagingCase{"SourceWithoutIdentity",
                    [](auto&, SourceFolder& source, ImportHome&) {
                      const auto path = source.parent / "bare" / "Velmorine";
                      // This store is given preferences only, so it carries no identity to match
                      // the keychain.
                      store::LocalStore(path).update([](store::StoreDocument& document) {
                        document.preferences.displayName = "Bare";
                      });
                      return path;
                    },
                    "identityMismatch", "migration.invalid"},
        StagingCase{"NoIdentityInTheKeychain",
                    [](LegacyImportStaging& fixture, SourceFolder& source, ImportHome&) {
                      // With the keychain folder gone there is no identity to compare against.
                      fs::remove_all(fixture.home.root() / kKeychainFolderName);
                      return source.path;
                    },
                    "identityMismatch", "migration.invalid"},
        StagingCase{"AnotherIdentityInTheKeychain",
                    [](LegacyImportStaging& fixture, SourceFolder& source, ImportHome&) {
                      fs::remove_all(fixture.home.root() / kKeychainFolderName);
                      velmorine::testing::TemporaryFolder other;
                      // After the removal, making another data folder with the same keychain
                      // leaves it holding an identity made for that folder, not the source's; this
                      // is reported as LocalStoreError.identityMismatch.
                      makeDataFolder(other / "Velmorine", *fixture.keychain);
                      return source.path;
                    },
                    "LocalStoreError.identityMismatch", "migration.invalid"},
        StagingCase{"DamagedKeychainFile",
                    [](LegacyImportStaging& fixture, SourceFolder& source, ImportHome&) {
                      writeFile(fixture.home.root() / kKeychainFolderName / "items-v1.json",
                                "\x01\x02 damaged");
                      return source.path;
                    },
                    "LocalStoreError.keychain", "migration.invalid"},
        StagingCase{"HistoryNotSQLite",
                    [](auto&, SourceFolder& source, ImportHome&) {
                      // 8192 bytes of one character is not a SQLite file, so the history cannot be
                      // read.
                      writeFile(source.path / std::string(kHistoryFileName),
                                std::string(8192, 'x'));
                      return source.path;
                    },
                    "history", "migration.invalid"}),
    [](const auto& tested) { return tested.param.name; });

// Finishing.

class LegacyImportFinishing : public LegacyImportStaging {
 public:
  // Runs the finish step on the fixture's data folder and records its checkpoints.
  void finish() { finishPendingLegacyImport(home.data(), *keychain, recordSteps()); }

  // The source's tree as the import must leave it in D: the document is rewritten, the rest is
  // the same.
  std::map<std::string, std::string> importedTree() const {
    // The document is left out because finishing rewrites it; every other entry must be
    // byte-identical.
    return treeOf(source.path, {"state-v1.json"});
  }
  // D holds the whole import, and its document is the source's adjusted for this device.
  void expectImported() {
    // Every entry except the document matches the source.
    EXPECT_EQ(treeOf(home.data(), {"state-v1.json"}), importedTree());
    const auto document = documentIn(home.data());
    auto expected = documentIn(source.path);
    // Networking, notifications and the destination bookmark are not carried over to this device.
    expected.preferences.networkEnabled = false;
    expected.preferences.notificationsEnabled = false;
    expected.preferences.destinationBookmark.reset();
    ASSERT_EQ(document.received.size(), 1u);
    // The bookmark is rewritten for its new location, so its bytes are taken from the result and
    // checked by resolving it below.
    expected.received[0].containerBookmark = document.received[0].containerBookmark;
    EXPECT_EQ(document, expected);
    const auto resolved = platform::resolve_bookmark(document.received[0].containerBookmark);
    // The bookmark must resolve to the received container inside the data folder, whose name ends
    // with the received ID.
    EXPECT_EQ(resolved.path,
              home.data() / "Received" / ("Velmorine-" + source.receivedID.to_string()));
    EXPECT_FALSE(resolved.stale);
    EXPECT_EQ(modeOf(home.data() / "state-v1.json"), 0600);
    // The marker is removed after the rewrite, and the pending folder is gone.
    EXPECT_FALSE(fs::exists(home.data() / std::string(kFinishingMarkerName)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.pending())));
  }
};

TEST_F(LegacyImportFinishing, NothingPendingChangesNothing) {
  unusedData(home.data(), *keychain);
  const auto before = treeOf(home.root());
  finish();
  EXPECT_EQ(treeOf(home.root()), before);
  // With nothing staged, finishing fires no checkpoint and changes nothing under the root.
  EXPECT_TRUE(steps.empty());
}

TEST_F(LegacyImportFinishing, SwapsThePendingFolderInAndKeepsThePreviousData) {
  unusedData(home.data(), *keychain);
  writeFile(home.data() / "before.txt", "old");
  const auto before = treeOf(home.data());
  stage(source.path);
  // Clearing the staging steps leaves only the finishing sequence to compare.
  steps.clear();
  finish();
  expectImported();
  const auto previous = home.previousData();
  ASSERT_EQ(previous.size(), 1u);
  // The old data is set aside whole, under a new name in the root, not deleted.
  EXPECT_EQ(treeOf(home.root() / previous[0]), before);
  // The marker is written before any move and removed last, so a crash between them leaves a state
  // that the next finish can complete.
  EXPECT_EQ(steps, (std::vector<LegacyImportStep>{
                       LegacyImportStep::markerWritten, LegacyImportStep::dataSetAside,
                       LegacyImportStep::pendingSwapped, LegacyImportStep::documentAdjusted,
                       LegacyImportStep::documentWritten, LegacyImportStep::markerRemoved}));
  // Opened as the runtime will: the identity matches.
  store::LocalStore opened(home.data());
  // Opening the store and loading the identity as the runtime does must succeed with the imported
  // document.
  EXPECT_NO_THROW(opened.loadOrCreateIdentity(*keychain));
}

TEST_F(LegacyImportFinishing, MissingDataFolderIsMadeAndSetAside) {
  stage(source.path);
  finish();
  expectImported();
  ASSERT_EQ(home.previousData().size(), 1u);
  // A missing data folder is first made empty, then set aside like any other.
  EXPECT_TRUE(treeOf(home.root() / home.previousData()[0]).empty());
}

TEST_F(LegacyImportFinishing, MarkerInTheDataFolderCompletesTheRewrite) {
  stage(source.path);
  // As a crash after the swap leaves it.
  fs::rename(home.pending(), home.data());
  writeFile(home.data() / std::string(kFinishingMarkerName), "");
  steps.clear();
  finish();
  expectImported();
  // Seeing the marker in the data folder, finishing runs only the rewrite and marker removal.
  EXPECT_EQ(steps, (std::vector<LegacyImportStep>{LegacyImportStep::documentAdjusted,
                                                  LegacyImportStep::documentWritten,
                                                  LegacyImportStep::markerRemoved}));
}

struct FinishingRefusal {
  const char* name;
  // Runs after a successful staging to cause the refusal.
  std::function<void(LegacyImportFinishing&)> afterStaging;
  std::string expected;
};

class LegacyImportFinishingRefusals : public LegacyImportFinishing,
                                      public ::testing::WithParamInterface<FinishingRefusal> {
 public:
  // Same downcast as LegacyImportStagingCases::hold, for this fixture type.
  static void hold(LegacyImportFinishing& fixture, const fs::path& path) {
    static_cast<LegacyImportFinishingRefusals&>(fixture).holder =
        std::make_unique<LockHolder>(path);
  }
};

TEST_P(LegacyImportFinishingRefusals, MoveNothing) {
  unusedData(home.data(), *keychain);
  stage(source.path);
  GetParam().afterStaging(*this);
  // The keychain may make its lock file when it is read.
  const auto before = treeOf(home.root(), {kKeychainFolderName});
  EXPECT_EQ(outcomeOf([&] { finish(); }), GetParam().expected);
  EXPECT_EQ(treeOf(home.root(), {kKeychainFolderName}), before);
  // Refusals come before the swap, so no previous data is set aside.
  EXPECT_TRUE(home.previousData().empty());
}

// Each case changes something after staging, so finishing rechecks everything before moving any
// folder.
INSTANTIATE_TEST_SUITE_P(
    BeforeTheSwap, LegacyImportFinishingRefusals,
    ::testing::Values(FinishingRefusal{"DataFolderUsedSinceStaging",
                                       [](LegacyImportFinishing& fixture) {
                                         // Use added after staging is caught at finish time.
                                         store::LocalStore(fixture.home.data())
                                             .update([](store::StoreDocument& document) {
                                               document.trust.emplace("peer", trustRecord());
                                             });
                                       },
                                       "destinationUsed"},
                      FinishingRefusal{"DataFolderLockedByAnotherProcess",
                                       [](LegacyImportFinishing& fixture) {
                                         // The data folder's instance lock is held as though
                                         // another process had it open.
                                         LegacyImportFinishingRefusals::hold(
                                             fixture, fixture.home.data() / "instance.lock");
                                       },
                                       "LocalStoreError.alreadyRunning"},
                      FinishingRefusal{"IdentityGoneFromTheKeychain",
                                       [](LegacyImportFinishing& fixture) {
                                         fs::remove_all(fixture.home.root() / kKeychainFolderName);
                                       },
                                       "identityMismatch"},
                      FinishingRefusal{"LinkPutIntoThePendingFolder",
                                       [](LegacyImportFinishing& fixture) {
                                         // A link added to the pending folder after staging is
                                         // caught by the recheck.
                                         fs::create_symlink("/", fixture.home.pending() / "root");
                                       },
                                       "invalidSource"}),
    [](const auto& tested) { return tested.param.name; });

TEST_F(LegacyImportFinishing, FailedRewritePutsBothFoldersBack) {
  unusedData(home.data(), *keychain);
  const auto before = treeOf(home.data());
  stage(source.path);
  // The document's temporary name is taken by a folder that cannot be removed: the rewrite's
  // write fails after the swap.
  writeFile(home.pending() / "state-v1.json.new" / "x", "");
  EXPECT_EQ(outcomeOf([&] { finish(); }), "errno EISDIR");
  // After the failure, the previous data is back in place unchanged.
  EXPECT_EQ(treeOf(home.data()), before);
  EXPECT_TRUE(home.previousData().empty());
  // The import waits again, its marker with it, and finishes once the obstacle is gone.
  EXPECT_TRUE(fs::exists(home.pending() / std::string(kFinishingMarkerName)));
  fs::remove_all(home.pending() / "state-v1.json.new");
  finish();
  // Once the obstacle is removed, a second finish completes the same import.
  expectImported();
}

TEST_F(LegacyImportFinishing, UnusedImportIsSetAsideWhole) {
  // Returns false when nothing is staged.
  EXPECT_FALSE(setAsideUnusedImport(home.data()));
  stage(source.path);
  const auto pendingBefore = treeOf(home.pending());
  EXPECT_TRUE(setAsideUnusedImport(home.data()));
  EXPECT_FALSE(fs::exists(home.pending()));
  const auto unused = home.unusedImports();
  ASSERT_EQ(unused.size(), 1u);
  // The set-aside name is a fixed prefix followed by a UUID.
  const std::string uuid = unused[0].substr(kUnusedImportPrefix.size());
  ASSERT_TRUE(core::Uuid::parse(uuid));
  // The UUID must be written in upper case.
  EXPECT_EQ(uuid, upperCase(core::Uuid::parse(uuid)->to_string()));
  // The whole staged tree is kept under the new name.
  EXPECT_EQ(treeOf(home.root() / unused[0]), pendingBefore);
}

// The sweep of abandoned copies.

TEST(LegacyImportSweep, RemovesOnlyCopiesNoStagingHolds) {
  ImportHome home;
  // Makes a folder named like a staging copy with a file in it.
  const auto copy = [&](const char* uuid) {
    const auto path = home.root() / (std::string(kStagingCopyPrefix) + uuid);
    writeFile(path / "Received" / "a.txt", "a");
    // With Received at 0500, its entry cannot be removed as the folder stands unless the remover
    // has privileges that bypass permissions, so the sweep must still delete a non-writable
    // folder.
    fs::permissions(path / "Received", fs::perms(0500));
    return path;
  };
  const auto abandoned = copy("0F8FAD5B-D9CB-469F-A165-70867728950E");
  const auto held = copy("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
  // The same UUID in lower case does not match the name form, so this folder is not swept.
  const auto lowerCase = copy("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  // A name that does not fit the staging-copy form is not touched.
  const auto otherName = home.root() / ".Velmorine-import-notes";
  fs::create_directories(otherName);
  // A link named like a copy is kept as a link; it is neither removed nor followed into its
  // target.
  const auto link =
      home.root() / (std::string(kStagingCopyPrefix) + "A1B2C3D4-0000-4000-8000-000000000000");
  fs::create_directory_symlink(held, link);

  // A staging that still holds its copy's lock marks the copy as in use, so it is kept.
  LockHolder staging(held);
  ASSERT_TRUE(staging.locked());
  removeAbandonedStagingCopies(home.data());
  EXPECT_FALSE(fs::exists(abandoned));
  // The held copy keeps its contents, not just its folder.
  EXPECT_TRUE(fs::exists(held / "Received" / "a.txt"));
  EXPECT_TRUE(fs::exists(lowerCase));
  EXPECT_TRUE(fs::exists(otherName));
  // The link still exists and is still a link.
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
}  // namespace velmorine::shell
