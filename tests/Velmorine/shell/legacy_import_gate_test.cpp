// The launch path and the picker over real data folders, with scripted dialogs: when the offer
// comes, what each answer does, which alert each failure brings, and when the runtime starts.

#include "Velmorine/shell/legacy_import_gate.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Velmorine/text/text_lookup.h"
#include "Velmorine/workspace/main_queue.h"
#include "native/product/product_identifier.h"
#include "tests/Velmorine/shell/legacy_import_fixture.h"
#include "tests/Velmorine/workspace/workspace_fixture.h"
#include "tests/support/reported_failures.h"

namespace velmorine::shell {

// Google Test calls this overload when it prints a LegacyImportAlert in a failed expectation. It
// lives in the alert's own namespace so argument-dependent lookup finds it. Only the message and
// informative text are printed, so two alerts that differ only in their buttons print alike.
void PrintTo(const LegacyImportAlert& alert, std::ostream* out) {
  *out << "alert(" << alert.message << " / " << alert.informativeText << ")";
}

namespace {

using namespace testing;

// The expectations are built from the same localized table the gate reads, rather than from
// literal wording. Changing a string in the table therefore moves the test and the code together.
std::string tableText(std::string_view key, std::string_view language = "system") {
  return text::localizedString(key, language);
}

// The shape of every failure alert: the shared "migration.failed" title, the failure's own key as
// informative text, and a single OK button. For example, failureAlert("migration.busy") is what a
// locked data folder brings.
LegacyImportAlert failureAlert(std::string_view key, std::string_view language = "system") {
  return {tableText("migration.failed", language),
          tableText(key, language),
          {tableText("action.ok", language)}};
}

// Each test gets a fresh home, a keychain, a source folder and scripted dialogs. The plain fields
// below are the knobs that tests set before calling launch(), because context() reads them only
// then.
class LegacyImportGate : public ::testing::Test {
 public:
  // Each call builds a new context from the fixture's current fields. Changes made after a context
  // is built reach it only through the two lambdas.
  LegacyImportContext context() {
    LegacyImportContext context;
    context.supported = supported;
    context.dataFolder = home.data();
    context.keychain = keychain;
    context.dialogs = dialogs;
    context.pickerFolder = home.root();
    context.checkpoint = checkpoint;
    // Captures this rather than the value, so quitting is read whenever the gate asks. This lets a
    // test set it after launch() returns and before the main queue runs.
    context.quitting = [this] { return quitting; };
    context.mainQueue = [this](std::function<void()> work) {
      // delivered is raised only after the posted work has run. Spinning on delivered == 1
      // therefore waits until the staging's result has been handled, not merely posted.
      workspace::postToMainQueue([this, work = std::move(work)] {
        work();
        ++delivered;
      });
    };
    return context;
  }

  // The start callback only counts its calls. starts == 0 means the runtime was held back, and
  // starts == 1 means it was started exactly once.
  void launch() {
    offerLegacyImportAtLaunch([this] { ++starts; }, context());
  }
  // Launches and waits until the staging's result was handled on the main thread.
  void launchAndSettle() {
    launch();
    ASSERT_TRUE(spinUntil([&] { return delivered == 1; }));
  }
  // Answer 0 picks the offer's first button, "migration.choose" (see offer()), and the queued
  // folder is what the picker then returns. Queuing nullopt makes the picker cancel.
  void answerOfferWith(std::optional<fs::path> folder) {
    dialogs->alertAnswers.push_back(0);
    dialogs->folderAnswers.push_back(std::move(folder));
  }

  LegacyImportAlert offer() const {
    return {tableText("migration.title"),
            tableText("migration.help"),
            {tableText("migration.choose"), tableText("migration.later")}};
  }
  // The marker lies in A, not in D. Its presence means the offer was already answered and will not
  // be shown again.
  bool offerMarked() const { return fs::exists(home.root() / std::string(kOfferMarkerName)); }

  ImportHome home;
  // Members initialise in declaration order. home must exist before keychain is opened in its
  // root, and keychain must exist before source writes its identity through it.
  std::shared_ptr<store::SystemIdentityKeychain> keychain = home.keychain();
  // The device's identity outlived its data: the keychain holds it, D is gone.
  SourceFolder source{*keychain};
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  // Empty by default. Tests set it to a callback that the import calls at each LegacyImportStep,
  // for example to throw at `copied`.
  LegacyImportCheckpoint checkpoint;
  bool supported = true;
  bool quitting = false;
  int starts = 0;
  int delivered = 0;  // results handed to the main queue and handled there
};

// An unsupported build skips the whole gate: it starts synchronously, shows no dialog and writes
// no marker.
TEST_F(LegacyImportGate, BuildWithoutTheImportStartsAtOnce) {
  supported = false;
  launch();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(dialogs->alerts.empty());
  EXPECT_FALSE(offerMarked());
}

// Only the exact product identifier enables the import. An identifier with a suffix, or a bundle
// with no identifier at all, does not.
TEST_F(LegacyImportGate, SupportFollowsTheBundleIdentifier) {
  const std::string product(velmorine::kProductIdentifier);
  EXPECT_TRUE(
      legacyImportSupported(platform::Bundle(nlohmann::json{{"BundleIdentifier", product}})));
  EXPECT_FALSE(legacyImportSupported(
      platform::Bundle(nlohmann::json{{"BundleIdentifier", product + ".macos"}})));
  EXPECT_FALSE(legacyImportSupported(platform::Bundle(nlohmann::json::object())));
}

// Answering "later" starts at once, creates no D and marks the offer. The second launch sees the
// marker, so the alert count stays at 1 while the runtime starts again.
TEST_F(LegacyImportGate, OfferComesOnceAndLaterStartsWithNothingImported) {
  dialogs->alertAnswers.push_back(1);
  launch();
  ASSERT_EQ(dialogs->alerts.size(), 1u);
  EXPECT_EQ(dialogs->alerts[0], offer());
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(offerMarked());
  EXPECT_FALSE(fs::exists(home.data()));

  starts = 0;
  launch();
  EXPECT_EQ(dialogs->alerts.size(), 1u);
  EXPECT_EQ(starts, 1);
}

// Two homes with no offer: this one already has a D of its own, and `bare` has no identity in its
// keychain. Both start synchronously, and the bare home gets no marker either.
TEST_F(LegacyImportGate, DataOfItsOwnOrNoIdentityMeansNoOffer) {
  makeDataFolder(home.data(), *keychain);
  launch();
  EXPECT_EQ(starts, 1);

  ImportHome bare;
  LegacyImportContext withoutIdentity = context();
  withoutIdentity.dataFolder = bare.data();
  withoutIdentity.keychain = bare.keychain();
  offerLegacyImportAtLaunch([this] { ++starts; }, withoutIdentity);
  EXPECT_EQ(starts, 2);
  EXPECT_TRUE(dialogs->alerts.empty());
  EXPECT_FALSE(fs::exists(bare.root() / std::string(kOfferMarkerName)));
}

// The tree comparison leaves out the store document, since the imported one differs from the
// source: networking is switched off although the source enabled it.
TEST_F(LegacyImportGate, ChosenFolderIsImportedBeforeTheRuntimeStarts) {
  answerOfferWith(source.path);
  launchAndSettle();
  EXPECT_EQ(starts, 1);
  ASSERT_EQ(dialogs->alerts.size(), 1u);  // the offer only
  ASSERT_EQ(dialogs->pickers.size(), 1u);
  EXPECT_EQ(dialogs->pickers[0].title, tableText("migration.title"));
  EXPECT_EQ(dialogs->pickers[0].message, tableText("migration.picker"));
  EXPECT_EQ(dialogs->pickers[0].prompt, tableText("migration.choose"));
  EXPECT_EQ(dialogs->pickers[0].startFolder, home.root());
  // Finished before the start: D holds the import, networking off.
  const auto document = documentIn(home.data());
  EXPECT_EQ(document.preferences.displayName, "Source");
  EXPECT_FALSE(document.preferences.networkEnabled);
  EXPECT_FALSE(fs::exists(home.pending()));
  EXPECT_EQ(treeOf(home.data(), {"state-v1.json"}), treeOf(source.path, {"state-v1.json"}));
}

// Renamed so that the chosen folder is no longer called "Velmorine". The staging rejects it as
// invalid, so alerts holds the offer and then the failure, and no D is made.
TEST_F(LegacyImportGate, FailedStagingIsShownAndTheRuntimeStarts) {
  fs::rename(source.path, source.parent / "Other");
  answerOfferWith(source.parent / "Other");
  launchAndSettle();
  EXPECT_EQ(starts, 1);
  ASSERT_EQ(dialogs->alerts.size(), 2u);
  EXPECT_EQ(dialogs->alerts[1], failureAlert("migration.invalid"));
  EXPECT_FALSE(fs::exists(home.data()));
}

// A throw at the `copied` step stands for a fault in the staging itself. It is reported under the
// place "import staging" and shown to the user like an invalid source.
TEST_F(LegacyImportGate, ABugWhileStagingIsReportedAndShownAsAFailedImport) {
  const velmorine::testing::ReportedFailures reported;
  checkpoint = [](LegacyImportStep step) {
    if (step == LegacyImportStep::copied) throw std::logic_error("bug");
  };
  answerOfferWith(source.path);
  launchAndSettle();
  EXPECT_EQ(reported.places(), std::vector<std::string>{"import staging"});
  EXPECT_EQ(starts, 1);
  ASSERT_EQ(dialogs->alerts.size(), 2u);
  EXPECT_EQ(dialogs->alerts[1], failureAlert("migration.invalid"));
  // The copy was removed all the same: nothing waits to be finished.
  EXPECT_FALSE(fs::exists(home.pending()));
  EXPECT_FALSE(fs::exists(home.data()));
}

// A cancelled picker starts the runtime without going through the main queue, so no settling is
// needed before the check.
TEST_F(LegacyImportGate, CancelledPickerStarts) {
  answerOfferWith(std::nullopt);
  launch();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(dialogs->pickers.size(), 1u);
}

// A staged import over an existing D, with another process holding D's instance lock. Finishing
// cannot take the lock, so the busy alert shows, nothing starts and the pending import is kept for
// a later launch.
TEST_F(LegacyImportGate, FinishingThatFailsLeavesTheRuntimeStopped) {
  makeDataFolder(home.data(), *keychain);
  stageLegacyImport(source.path, home.data(), *keychain);
  LockHolder running(home.data() / "instance.lock");
  ASSERT_TRUE(running.locked());
  launch();
  EXPECT_EQ(starts, 0);
  ASSERT_EQ(dialogs->alerts.size(), 1u);
  EXPECT_EQ(dialogs->alerts[0], failureAlert("migration.busy"));
  EXPECT_TRUE(fs::exists(home.pending()));
}

// D changes after the staging, so swapping the import in would lose that pairing. The staged tree
// is moved aside unchanged as one unused import, D stays as it was, and the alert comes only once.
TEST_F(LegacyImportGate, ImportOverUsedDataIsSetAsideOnceAndTheRuntimeStarts) {
  makeDataFolder(home.data(), *keychain);
  stageLegacyImport(source.path, home.data(), *keychain);
  const auto staged = treeOf(home.pending());
  // A pairing after the staging, before the next launch.
  store::LocalStore(home.data()).update([](store::StoreDocument& document) {
    document.trust.emplace("peer", trustRecord());
  });
  const auto data = treeOf(home.data());

  launch();
  EXPECT_EQ(starts, 1);
  ASSERT_EQ(dialogs->alerts.size(), 1u);
  EXPECT_EQ(dialogs->alerts[0], failureAlert("migration.used"));
  EXPECT_FALSE(fs::exists(home.pending()));
  ASSERT_EQ(home.unusedImports().size(), 1u);
  EXPECT_EQ(treeOf(home.root() / home.unusedImports()[0]), staged);
  EXPECT_EQ(treeOf(home.data()), data);

  launch();
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(dialogs->alerts.size(), 1u);
}

// A damaged keychain file means the gate cannot tell whether an identity exists. It stops with the
// invalid alert and leaves the offer unmarked, so the question stays open.
TEST_F(LegacyImportGate, UnreadableKeychainLeavesTheRuntimeStopped) {
  writeFile(home.root() / kKeychainFolderName / "items-v1.json", "damaged");
  launch();
  EXPECT_EQ(starts, 0);
  ASSERT_EQ(dialogs->alerts.size(), 1u);
  EXPECT_EQ(dialogs->alerts[0], failureAlert("migration.invalid"));
  EXPECT_FALSE(offerMarked());
}

// The copy's name uses an upper-case identifier, so the sweep is shown to match such names. It
// runs even though D exists and no offer is made.
TEST_F(LegacyImportGate, AbandonedCopiesAreSweptBeforeTheStart) {
  const auto copy =
      home.root() / (std::string(kStagingCopyPrefix) + upperCase(core::Uuid::random().to_string()));
  writeFile(copy / "state-v1.json", "{}");
  makeDataFolder(home.data(), *keychain);
  launch();
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(fs::exists(copy));
}

// Quitting before launch outranks everything: no start, no dialog, no marker.
TEST_F(LegacyImportGate, QuitStartsNothingAndOpensNoDialog) {
  quitting = true;
  launch();
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(dialogs->alerts.empty());
  EXPECT_FALSE(offerMarked());
}

// Quitting after launch() returns but before the result is delivered. The background staging still
// completes, leaving the pending import on disk, while the runtime is never started.
TEST_F(LegacyImportGate, QuitDuringStagingStartsNothingAndFinishesNothing) {
  answerOfferWith(source.path);
  launch();
  quitting = true;  // before the staging's result reaches the main thread
  ASSERT_TRUE(spinUntil([&] { return delivered == 1; }));
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(dialogs->alerts.size(), 1u);
  EXPECT_TRUE(fs::exists(home.pending()));  // finished at the next launch
}

// The settings window's picker.

class LegacyImportPickerFromSettings : public LegacyImportGate {
 public:
  // Runs the settings picker with a queued answer and returns what its callback got: a value of
  // true (staged) or false (nothing staged), or an error.
  std::optional<LegacyImportOutcome> choose(std::optional<fs::path> folder,
                                            std::string language = "ja") {
    dialogs->folderAnswers.push_back(std::move(folder));
    std::optional<LegacyImportOutcome> outcome;
    int calls = 0;
    chooseLegacyImportSource(context(), std::move(language), [&](LegacyImportOutcome result) {
      outcome = std::move(result);
      ++calls;
    });
    // A cancelled picker answers at once, a staging through the main queue.
    EXPECT_TRUE(spinUntil([&] { return calls > 0 && (delivered == 1 || !**outcome); }));
    // The callback must run exactly once, whether the answer came at once or through the main
    // queue.
    EXPECT_EQ(calls, 1);
    return outcome;
  }
};

TEST_F(LegacyImportPickerFromSettings, CancelledPickerStagesNothing) {
  const auto outcome = choose(std::nullopt);
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_FALSE(**outcome);
  ASSERT_EQ(dialogs->pickers.size(), 1u);
  EXPECT_EQ(dialogs->pickers[0].title, tableText("migration.title", "ja"));
  EXPECT_EQ(dialogs->pickers[0].message, tableText("migration.picker", "ja"));
}

// Staging from settings writes only the pending import. D is untouched and the runtime is not
// started; the swap waits for the next launch.
TEST_F(LegacyImportPickerFromSettings, StagesForTheNextLaunchAndLeavesTheDataAlone) {
  makeDataFolder(home.data(), *keychain);
  const auto data = treeOf(home.data());
  const auto outcome = choose(source.path);
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_TRUE(**outcome);
  EXPECT_TRUE(fs::exists(home.pending()));
  EXPECT_EQ(treeOf(home.data()), data);
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(dialogs->alerts.empty());

  // The next launch swaps it in, then starts.
  launch();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(documentIn(home.data()).preferences.displayName, "Source");
}

// The lock in the source stands for a program still running on that folder, which is reported as
// busy. The presenters then show the failure alert, and separately the ready alert with its
// restart text, both in Japanese.
TEST_F(LegacyImportPickerFromSettings, FailureComesBackForItsAlert) {
  LockHolder olderRunning(source.path / "instance.lock");
  const auto outcome = choose(source.path);
  ASSERT_TRUE(outcome && !outcome->has_value());
  EXPECT_EQ(legacyImportFailureKey(outcome->error()), "migration.busy");
  presentLegacyImportFailure(*dialogs, outcome->error(), "ja");
  presentLegacyImportReady(*dialogs, "ja");
  ASSERT_EQ(dialogs->alerts.size(), 2u);
  EXPECT_EQ(dialogs->alerts[0], failureAlert("migration.busy", "ja"));
  EXPECT_EQ(dialogs->alerts[1], (LegacyImportAlert{tableText("migration.ready", "ja"),
                                                   tableText("migration.restart", "ja"),
                                                   {tableText("action.ok", "ja")}}));
}

// Without support, the callback is called before chooseLegacyImportSource returns, with false, and
// no picker is opened.
TEST_F(LegacyImportPickerFromSettings, BuildWithoutTheImportShowsNoPicker) {
  supported = false;
  std::optional<LegacyImportOutcome> outcome;
  chooseLegacyImportSource(context(), "en", [&](LegacyImportOutcome result) { outcome = result; });
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_FALSE(**outcome);
  EXPECT_TRUE(dialogs->pickers.empty());
}

// The model's side: the start goes to the model's runtime while the model lives.

class LegacyImportGateModel : public workspace::testing::WorkspaceFixture {
 public:
  ImportHome home;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();

  LegacyImportContext context() {
    LegacyImportContext context;
    context.supported = true;
    context.dataFolder = home.data();
    context.keychain = home.keychain();
    context.dialogs = dialogs;
    context.mainQueue = [this](std::function<void()> work) {
      workspace::postToMainQueue([this, work = std::move(work)] {
        work();
        ++delivered;
      });
    };
    return context;
  }
  int delivered = 0;
  // Counts the "start" entries that the fake runtime recorded, which shows whether the gate's
  // start reached the model's runtime.
  int startCalls() const {
    return static_cast<int>(std::count(runtime->calls.begin(), runtime->calls.end(), "start"));
  }
};

TEST_F(LegacyImportGateModel, StartsTheModelsRuntime) {
  // This home's keychain holds no identity, so there is no offer, and the gate starts the model's
  // runtime directly.
  offerLegacyImportAtLaunch(QPointer<workspace::WorkspaceModel>(model.get()), context());
  EXPECT_EQ(startCalls(), 1);
}

// Resetting the model empties the QPointer. When the staging result arrives, there is nothing to
// start, yet the import is still finished into D.
TEST_F(LegacyImportGateModel, ModelGoneBeforeStagingEndsStartsNothing) {
  SourceFolder source(*home.keychain());
  dialogs->alertAnswers.push_back(0);
  dialogs->folderAnswers.push_back(source.path);
  offerLegacyImportAtLaunch(QPointer<workspace::WorkspaceModel>(model.get()), context());
  model.reset();
  ASSERT_TRUE(spinUntil([&] { return delivered == 1; }));
  EXPECT_EQ(startCalls(), 0);
  EXPECT_TRUE(fs::exists(home.data()));  // finished all the same
}

}  // namespace
}  // namespace velmorine::shell
