/*
 * Tests how AtomicReceive::recoverStaleStages settles what an interrupted receive leaves in its
 * destination D: a stage folder named after the receive's id, holding journal.json and payload,
 * and possibly a final folder. The Recovery fixture starts a real receive of one folder and one
 * 5000-byte file, copies its journal, lets the receive object go without cleanup, and then calls
 * recovery with that copy. Parameterized rows cover the outcomes of interruptions and the removal
 * of a 512-level stage under a lowered descriptor limit. The single tests cover tampered journals,
 * links, a folder moved during removal, and the volume's identity. Recovery answers the final
 * folder's URL, nothing, or throws a ContentFailure whose case failureOf reads.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <optional>

#include "Velmorine/transfer/atomic_receive.h"
#include "Velmorine/transfer/content_failure.h"
#include "tests/Velmorine/transfer/content_failure_of.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/Velmorine/transfer/receive_folder.h"
#include "tests/Velmorine/transfer/receive_payload.h"

namespace velmorine::transfer {
namespace {

using Case = ContentFailure::Case;
using testing::failureOf;
using testing::patternBytes;

// Members are initialized in declaration order: folder before D, and id before stage and final,
// which are built from D and id.
class Recovery : public ::testing::Test {
 public:
  testing::ReceiveFolder folder;
  std::filesystem::path D = folder / "D";
  core::Uuid id = core::Uuid::random();
  // Tests that need a second receive reset id and stage together.
  std::filesystem::path stage = D / (".velmorine-" + id.to_string() + ".partial");
  std::filesystem::path final = D / ("Velmorine-" + id.to_string());
  // One folder and one 5000-byte file; the file is item 1, hence bytes.at(1) below.
  testing::Payload payload{{{"docs", std::nullopt}, {"docs/a.txt", patternBytes(5000, 2)}}};
  // Tests set hooks here before calling start, which hands services to the receive.
  ReceiveServices services;

  void SetUp() override {
    // A folder that cannot host a receive skips every test with its reason.
    if (!folder.usable()) GTEST_SKIP() << folder.why();
    std::filesystem::create_directories(D);
  }

  std::unique_ptr<AtomicReceive> start() { return payload.receiveInto(D, id, services); }

  std::optional<ContentUrl> recover(const store::ReceiveJournal& journal) {
    // Recovery is pointed at D as a folder URL and gets the same services, so a volumeUuid hook
    // reaches it too.
    return AtomicReceive::recoverStaleStages(ContentUrl::file(D, true), journal, services);
  }
};

// What an interruption left behind, made with a real receive, and what recovery answers.
struct Interruption {
  const char* name;
  std::function<void(AtomicReceive&, Recovery&)> leave;
  // Whether recovery must answer the final folder's URL rather than nothing.
  bool committed;
  // A folder that the receive did not make sits at the final name and must survive.
  bool otherFolderAtFinalName;
};

// Lets gtest print a row by its name, since the row's std::function member cannot be printed.
void PrintTo(const Interruption& row, std::ostream* out) { *out << row.name; }

class Interruptions : public Recovery, public ::testing::WithParamInterface<Interruption> {};

TEST_P(Interruptions, AreSettledOnceAndAnswerTheSameAgain) {
  store::ReceiveJournal journal;
  {
    auto receive = start();
    // Copied while the receive exists; recovery later works from this copy alone.
    journal = receive->journal();
    GetParam().leave(*receive, *this);
  }  // released without its cleanup, as a crash leaves it
  const auto expected = GetParam().committed
                            ? std::optional<ContentUrl>(ContentUrl::file(final, true))
                            : std::nullopt;
  // Called twice: after the first call the stage is gone, and the second call must give the same
  // answer from what remains.
  EXPECT_EQ(recover(journal), expected);
  EXPECT_FALSE(std::filesystem::exists(stage));
  EXPECT_EQ(recover(journal), expected);
  // A committed receive keeps the file's full 5000 bytes under final.
  if (GetParam().committed) {
    EXPECT_EQ(testing::readFile(final / "docs/a.txt"), payload.bytes.at(1));
  } else if (GetParam().otherFolderAtFinalName) {
    EXPECT_TRUE(std::filesystem::exists(final / "not-ours"));
  } else {
    EXPECT_FALSE(std::filesystem::exists(final));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Interruptions,
    ::testing::Values(Interruption{"CancelledAndCleanedUp",
                                   [](AtomicReceive& r, Recovery&) { r.cancel(); }, false, false},
                      Interruption{"StagedPartly",
                                   [](AtomicReceive& r, Recovery& test) {
                                     // Begins docs/a.txt and writes the first 100 of its 5000
                                     // bytes, so the stage holds a partial file.
                                     r.beginFile(1);
                                     r.write(1, 0, std::span(test.payload.bytes.at(1)).first(100));
                                   },
                                   false, false},
                      Interruption{"CommittedStageNotRemoved",
                                   [](AtomicReceive& r, Recovery& test) {
                                     // Committed and then dropped, so the stage is left for
                                     // recovery to remove.
                                     test.payload.sendFiles(r);
                                     r.commit();
                                   },
                                   true, false},
                      Interruption{"CommittedAndCleanedUp",
                                   [](AtomicReceive& r, Recovery& test) {
                                     test.payload.sendFiles(r);
                                     r.commit();
                                     // A cancel after the commit does not undo it: recovery must
                                     // still answer final.
                                     r.cancel();
                                   },
                                   true, false},
                      Interruption{"AnotherFolderAtTheFinalName",
                                   [](AtomicReceive&, Recovery& test) {
                                     // The receive itself stays uncommitted, and the folder at
                                     // final is not its own, so recovery answers nothing and keeps
                                     // not-ours.
                                     std::filesystem::create_directories(test.final);
                                     testing::writeFile(test.final / "not-ours", "x");
                                   },
                                   false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A stage as deep as a path allows: 511 folders "d/d/..." and a file in the innermost.
testing::Payload deepestPayload() {
  // Gives 512 items, the file last; the innermost folder's path is 1021 characters and the file's
  // 1023, before the stage's own prefix.
  std::vector<testing::PayloadItem> items;
  std::string path;
  for (int level = 0; level < 511; ++level) {
    path += level == 0 ? "d" : "/d";
    items.push_back({path, std::nullopt});
  }
  items.push_back({path + "/f", patternBytes(10, 3)});
  return testing::Payload(items);
}

// The usual limit of descriptors, for the test's process while it lasts.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    // The soft limit cannot exceed the hard one, so a request above it is capped.
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // Not copyable, so the saved limits are restored exactly once.
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

struct DeepRemoval {
  const char* name;
  // Leaves the deep stage to be removed by the path under test, and removes it.
  std::function<void(Recovery&)> remove;
};

void PrintTo(const DeepRemoval& row, std::ostream* out) { *out << row.name; }

class DeepStages : public Recovery, public ::testing::WithParamInterface<DeepRemoval> {};

TEST_P(DeepStages, AreRemovedUnderTheUsualDescriptorLimit) {
  // Replaced before any receive starts, so every removal path gets the 512-item stage; id, stage
  // and final stay as the fixture made them.
  payload = deepestPayload();
  // The lowered limit lasts through the whole removal and is restored when the test ends.
  const DescriptorLimit limit(1024);
  GetParam().remove(*this);
  EXPECT_FALSE(std::filesystem::exists(stage));
  EXPECT_FALSE(std::filesystem::exists(final));
  // Nothing at all may remain in D, not only the stage and final folders.
  EXPECT_TRUE(std::filesystem::is_empty(D));
}

INSTANTIATE_TEST_SUITE_P(
    Removals, DeepStages,
    ::testing::Values(DeepRemoval{"OnCancel",
                                  [](Recovery& test) {
                                    auto receive = test.start();
                                    test.payload.sendFiles(*receive);
                                    // Cancel after all files have arrived removes the full stage.
                                    receive->cancel();
                                  }},
                      DeepRemoval{"AfterAFailedSetUp",
                                  [](Recovery& test) {
                                    test.services.checkpoint = [](std::string_view point) {
                                      // Throwing at init.folders makes start fail with io, and
                                      // that failed start must remove the deep stage it had made.
                                      if (point == "init.folders") throw ContentFailure(Case::io);
                                    };
                                    EXPECT_EQ(failureOf([&] { test.start(); }), Case::io);
                                  }},
                      DeepRemoval{"AtRecovery",
                                  [](Recovery& test) {
                                    store::ReceiveJournal journal;
                                    {
                                      auto receive = test.start();
                                      journal = receive->journal();
                                      test.payload.sendFiles(*receive);
                                    }
                                    // Uncommitted, so recovery answers nothing after removing the
                                    // stage.
                                    EXPECT_EQ(test.recover(journal), std::nullopt);
                                  }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Recovery, AFolderMovedOutOfTheStageDuringItsRemovalTakesNothingWithIt) {
  payload = testing::Payload({{"docs", std::nullopt},
                              {"docs/sub", std::nullopt},
                              {"docs/sub/a.txt", patternBytes(50, 4)}});
  // A folder beside D whose contents the removal must not reach.
  const auto outside = folder / "outside";
  std::filesystem::create_directories(outside);
  testing::writeFile(outside / "precious", "keep");
  services.checkpoint = [&](std::string_view point) {
    // Once the walk has emptied "docs/sub", the folder is moved, under the same name, into a
    // folder of someone else's before the walk climbs back: its way up now leads there.
    const auto sub = stage / "payload/docs/sub";
    // Fires at the first unlink after a.txt is gone; the rename then takes sub out of the stage,
    // so this runs once.
    if (point == "stage.unlinked" && std::filesystem::exists(sub) &&
        !std::filesystem::exists(sub / "a.txt")) {
      std::filesystem::rename(sub, outside / "sub");
    }
  };
  store::ReceiveJournal journal;
  {
    auto receive = start();
    journal = receive->journal();
    payload.sendFiles(*receive);
  }
  // Recovery reports changed instead of finishing the removal.
  EXPECT_EQ(failureOf([&] { recover(journal); }), Case::changed);
  // The moved folder, the outside file and the stage's docs all remain: removal stopped without
  // going further.
  EXPECT_TRUE(std::filesystem::is_directory(outside / "sub"));
  EXPECT_EQ(testing::readFile(outside / "precious"),
            (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(std::filesystem::exists(stage / "payload/docs"));
}

TEST_F(Recovery, JournalsWhoseNamesDoNotFollowFromTheIdAreRefusedUntouched) {
  auto receive = start();
  const store::ReceiveJournal good = receive->journal();
  const std::filesystem::path nowhere = folder / "nowhere";  // no file-system call may happen
  // Each change is applied to a fresh copy of a good journal and must be refused on its own.
  for (const auto& change : std::vector<std::function<void(store::ReceiveJournal&)>>{
           [](auto& j) { j.schema = 2; },
           [&](auto& j) { j.stageName = ".velmorine-" + store::identifierText(id) + ".partial"; },
           [](auto& j) { j.finalName = "Velmorine-other"; },
           [](auto& j) { j.stageName = "payload"; }}) {
    store::ReceiveJournal journal = good;
    change(journal);
    EXPECT_EQ(failureOf([&] {
                // Without services and on a path that does not exist, the refusal can come only
                // from the journal itself.
                AtomicReceive::recoverStaleStages(ContentUrl::file(nowhere, true), journal);
              }),
              Case::invalidManifest);
    // The same journals are refused against the real D as well.
    EXPECT_EQ(failureOf([&] { recover(journal); }), Case::invalidManifest);
  }
  // None of the refusals touched the real stage.
  EXPECT_TRUE(std::filesystem::exists(stage / "journal.json"));
}

TEST_F(Recovery, ADestinationRecreatedUnderTheSamePathIsAnotherFolder) {
  // The temporary receive is destroyed at the end of this statement, leaving its stage without
  // cleanup.
  store::ReceiveJournal journal = start()->journal();
  // D moves away, and a new D with a stage-named folder takes its path.
  std::filesystem::rename(D, folder / "old-D");
  std::filesystem::create_directories(stage);  // a stage-named folder in the new D
  // The journal describes the old D, so the new one counts as changed, and both stage folders are
  // left alone.
  EXPECT_EQ(failureOf([&] { recover(journal); }), Case::changed);
  EXPECT_TRUE(std::filesystem::exists(stage));
  EXPECT_TRUE(std::filesystem::exists(folder / "old-D" / stage.filename()));
}

TEST_F(Recovery, AStageThatIsALinkIsNotFollowed) {
  store::ReceiveJournal journal = start()->journal();
  // The real stage moves aside and a directory link takes its name.
  std::filesystem::rename(stage, folder / "real-stage");
  std::filesystem::create_directory_symlink(folder / "real-stage", stage);
  EXPECT_EQ(failureOf([&] { recover(journal); }), Case::changed);
  EXPECT_TRUE(std::filesystem::is_symlink(stage));
  EXPECT_TRUE(std::filesystem::exists(folder / "real-stage/journal.json"));
}

TEST_F(Recovery, ALinkInsideTheStageLosesOnlyItself) {
  const auto outside = folder / "outside";
  std::filesystem::create_directories(outside / "deep");
  testing::writeFile(outside / "deep/precious", "keep");
  store::ReceiveJournal journal = start()->journal();
  std::filesystem::create_directory_symlink(outside, stage / "payload/docs/evil");
  std::filesystem::create_symlink(outside / "deep/precious", stage / "payload/docs/file-link");
  // Links inside the stage are removed as links: neither target loses its contents.
  EXPECT_EQ(recover(journal), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(stage));
  EXPECT_EQ(testing::readFile(outside / "deep/precious"),
            (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(Recovery, TheVolumeUuidOutweighsAChangedDeviceNumber) {
  // Every device reports this UUID, which start records in the journal.
  services.volumeUuid = [](dev_t) { return std::optional<std::string>("4f6c-a1b2"); };
  store::ReceiveJournal journal = start()->journal();
  ASSERT_EQ(journal.rootVolumeUUID, "4f6c-a1b2");
  // As after a restart that numbered the devices anew.
  journal.rootDevice ^= 0x1234;
  EXPECT_EQ(recover(journal), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(stage));

  // A second receive under a new id; only stage is checked afterwards, so final is left as it was.
  id = core::Uuid::random();
  stage = D / (".velmorine-" + id.to_string() + ".partial");
  journal = start()->journal();
  // A UUID that differs from the recorded one, and then no UUID at all, each count as changed.
  services.volumeUuid = [](dev_t) { return std::optional<std::string>("9999-0000"); };
  EXPECT_EQ(failureOf([&] { recover(journal); }), Case::changed);
  services.volumeUuid = [](dev_t) { return std::optional<std::string>(); };
  EXPECT_EQ(failureOf([&] { recover(journal); }), Case::changed);
  // Without a recorded UUID the device number decides.
  journal.rootVolumeUUID.reset();
  journal.rootDevice ^= 0x1234;
  EXPECT_EQ(failureOf([&] { recover(journal); }), Case::changed);
  // After these refusals the second stage is still present.
  EXPECT_TRUE(std::filesystem::exists(stage));
}

}  // namespace
}  // namespace velmorine::transfer
