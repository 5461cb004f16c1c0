/*
 * Tests ContentAttachments against executors that only queue work and a chooser that never
 * answers, and tests FileDialogChooser against real Qt file dialogs. The fixture writes a file and
 * a subfolder into a temporary folder, then builds the attachments from an AttachmentPreparation
 * holding both executors and the chooser; queued work runs only when settle drains the queues. The
 * dialog tests point HOME at a temporary folder, find the visible chooser dialog by its object
 * name, select an item, accept or reject it, and then restore HOME. The observer test shows that
 * change notices arrive through posted Qt events, not during the change itself.
 */
#include "Velmorine/workspace/content_attachments.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <deque>
#include <fstream>

#include "tests/support/temporary_folder.h"

namespace velmorine::workspace {
namespace {

// Holds posted work until runAll, so a test decides when each step runs; runAll loops until the
// deque is empty, so work queued by the work it runs also runs in the same call.
class ManualExecutor final : public transfer::Executor {
 public:
  void post(std::function<void()> work) override { pending.push_back(std::move(work)); }
  void runAll() {
    while (!pending.empty()) {
      // The task is moved out and popped before it is called, so a task that posts more only
      // appends behind it and never disturbs the entry being run.
      auto next = std::move(pending.front());
      pending.pop_front();
      next();
    }
  }
  std::deque<std::function<void()>> pending;
};

// Counts and records each request but never calls the callback, so no choice ever completes; tests
// read only whether it was shown and with which pick.
class NoChooser final : public transfer::AttachmentChooser {
 public:
  void choose(transfer::AttachmentPick pick,
              std::function<void(std::optional<std::vector<transfer::ContentUrl>>)>) override {
    ++shown;
    picks.push_back(pick);
  }
  int shown = 0;
  std::vector<transfer::AttachmentPick> picks;
};

class ContentAttachmentsTest : public ::testing::Test {
 protected:
  // The files exist before the attachments are built, so imports in the tests find them on disk.
  ContentAttachmentsTest() {
    std::ofstream(folder / "note.txt") << "note";
    std::filesystem::create_directory(folder / "album");
    std::ofstream(folder / "album" / "one.txt") << "one";
    attachments = std::make_unique<ContentAttachments>(
        transfer::AttachmentPreparation::create(std::nullopt, {main, work, chooser, {}, nullptr}));
  }
  // Drains the two queues in turn until both stay empty, because a task run on one executor may
  // post to the other.
  void settle() {
    while (!work->pending.empty() || !main->pending.empty()) {
      work->runAll();
      main->runAll();
    }
  }

  velmorine::testing::TemporaryFolder folder;
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> work = std::make_shared<ManualExecutor>();
  std::shared_ptr<NoChooser> chooser = std::make_shared<NoChooser>();
  std::unique_ptr<ContentAttachments> attachments;
};

TEST_F(ContentAttachmentsTest, ADropBecomesSelectionsFilesAndFoldersAlikeAndIsPrepared) {
  // The generation stays counted as pending until importFinished is called with that same
  // generation.
  const auto generation = attachments->beginImport();
  EXPECT_EQ(attachments->pendingImports(), 1);
  attachments->importFinished({folder / "note.txt", folder / "album"}, false, generation);
  EXPECT_EQ(attachments->pendingImports(), 0);
  EXPECT_TRUE(attachments->hasSelections());
  const auto& selections = attachments->content().selections();
  ASSERT_EQ(selections.size(), 2u);
  // The file and the folder are both kept, in drop order; only the folder is marked with a
  // directory path.
  EXPECT_FALSE(selections[0].hasDirectoryPath());
  EXPECT_TRUE(selections[1].hasDirectoryPath());
  settle();
  const auto prepared = attachments->prepared();
  ASSERT_TRUE(prepared.has_value());
  // A prepared batch exists only after settle has run the queued preparation; finishSent with its
  // id then empties the selections.
  EXPECT_EQ(prepared->id, prepared->batch->id());
  attachments->finishSent(prepared->id);
  EXPECT_FALSE(attachments->hasSelections());
}

TEST_F(ContentAttachmentsTest, AStaleDropAddsNothingAndAFailedOneShowsAccess) {
  const auto stale = attachments->beginImport();
  // Clearing between begin and finish makes the earlier generation stale, so its result is
  // dropped.
  attachments->clear();
  attachments->importFinished({folder / "note.txt"}, false, stale);
  EXPECT_FALSE(attachments->hasSelections());

  const auto generation = attachments->beginImport();
  // No items, with the failure flag set, records an access failure.
  attachments->importFinished({}, true, generation);
  EXPECT_EQ(attachments->error(), transfer::ContentFailure::Case::access);
}

TEST_F(ContentAttachmentsTest, BindsOneRecipientAndOpensItsChooser) {
  EXPECT_TRUE(attachments->bindRecipient("a"));
  // A second recipient is refused and the first stays bound.
  EXPECT_FALSE(attachments->bindRecipient("b"));
  EXPECT_EQ(attachments->recipientID(), "a");
  attachments->choose(transfer::AttachmentPick::folders);
  EXPECT_EQ(chooser->shown, 1);
  EXPECT_EQ(chooser->picks, std::vector{transfer::AttachmentPick::folders});
}

// Pairs each pick with the dialog mode it must open in, the item to select, and whether the
// resulting URL is marked as a directory.
struct DialogCase {
  transfer::AttachmentPick pick;
  QFileDialog::FileMode mode;
  const char* item;  // what the user picks
  bool directory;    // what the chosen item is taken for
};

class ChooserDialog : public ::testing::TestWithParam<DialogCase> {};

// The chooser's dialog on screen; that of an earlier case may still wait to be deleted.
QFileDialog* shownChooser() {
  QFileDialog* dialog = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == QStringLiteral("composer.chooser") && window->isVisible()) {
      dialog = qobject_cast<QFileDialog*>(window);
    }
  }
  return dialog;
}

std::string openedIn(const QFileDialog& dialog) {
  // Canonical paths on both sides keep a symlinked temporary folder from failing the comparison.
  return QDir(dialog.directory()).canonicalPath().toStdString();
}

// Files several at once, or one folder; either opens in the home folder, not wherever a dialog
// was last (often the hidden folder received files land in).
TEST_P(ChooserDialog, PicksItsKindStartingAtHome) {
  velmorine::testing::TemporaryFolder home;
  std::filesystem::create_directory(home / "folder");
  std::ofstream(home / "file.txt") << "file";
  const auto picked = home / GetParam().item;
  const QByteArray previousHome = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(home.path().string()));
  // The outer optional is empty until the callback runs, which tells "never called" apart from any
  // value the callback was given.
  std::optional<std::optional<std::vector<transfer::ContentUrl>>> result;
  FileDialogChooser().choose(GetParam().pick, [&](auto urls) { result = std::move(urls); });
  QFileDialog* dialog = shownChooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->fileMode(), GetParam().mode);
  EXPECT_EQ(openedIn(*dialog), std::filesystem::canonical(home.path()).string());
  dialog->selectFile(QString::fromStdString(picked.string()));
  // The call is made directly on this thread, so the callback has already stored its value when
  // the assertions below run.
  QMetaObject::invokeMethod(dialog, "accept");
  qputenv("HOME", previousHome);
  ASSERT_TRUE(result && *result);
  ASSERT_EQ((*result)->size(), 1u);
  EXPECT_EQ((*result)->front(), transfer::ContentUrl::file(picked, GetParam().directory));
}

INSTANTIATE_TEST_SUITE_P(Picks, ChooserDialog,
                         ::testing::Values(DialogCase{transfer::AttachmentPick::files,
                                                      QFileDialog::ExistingFiles, "file.txt",
                                                      false},
                                           DialogCase{transfer::AttachmentPick::folders,
                                                      QFileDialog::Directory, "folder", true}));

// After the first, a dialog opens where the user last took files or a folder from, files and
// folders alike, while that folder is there; a cancelled dialog changes nothing.
TEST(ChooserStart, OpensWhereTheUserLastTookItemsFrom) {
  namespace fs = std::filesystem;
  velmorine::testing::TemporaryFolder home;
  fs::create_directories(home / "Photos");
  std::ofstream(home / "Photos" / "a.jpg") << "a";
  fs::create_directories(home / "Projects" / "Site");
  const QByteArray previousHome = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(home.path().string()));
  FileDialogChooser chooser;
  // Opens the chooser, checks where it opened, and picks `item` (none: cancels).
  const auto pick = [&](transfer::AttachmentPick kind, const fs::path& expected,
                        std::optional<fs::path> item) {
    chooser.choose(kind, [](auto) {});
    QFileDialog* dialog = shownChooser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(openedIn(*dialog), fs::canonical(expected).string());
    if (item) {
      dialog->selectFile(QString::fromStdString(item->string()));
      QMetaObject::invokeMethod(dialog, "accept");
    } else {
      QMetaObject::invokeMethod(dialog, "reject");
    }
    // Lets the events from closing the dialog be handled before the next pick opens a new one.
    QCoreApplication::processEvents();
  };
  // Trace: taking Photos/a.jpg from home moves the start to Photos; a cancelled folder pick opens
  // in Photos and keeps it; taking the folder Projects/Site moves the start to Projects; a
  // cancelled files pick opens there and changes nothing; once Projects is removed, the start
  // falls back to home.
  pick(transfer::AttachmentPick::files, home.path(), home / "Photos" / "a.jpg");
  pick(transfer::AttachmentPick::folders, home / "Photos", std::nullopt);
  pick(transfer::AttachmentPick::folders, home / "Photos", home / "Projects" / "Site");
  pick(transfer::AttachmentPick::files, home / "Projects", std::nullopt);
  fs::remove_all(home / "Projects");
  EXPECT_EQ(chooser.startFolder(), home.path());
  qputenv("HOME", previousHome);
}

// The folder last taken from is kept in the settings file: a chooser made after a restart opens
// there, and in the home folder once that folder is gone.
TEST(ChooserStart, TheFolderLastTakenFromSurvivesARestart) {
  namespace fs = std::filesystem;
  velmorine::testing::TemporaryFolder home;
  velmorine::testing::TemporaryFolder config;
  fs::create_directories(home / "Photos");
  std::ofstream(home / "Photos" / "a.jpg") << "a";
  const QByteArray previousHome = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(home.path().string()));
  // The settings go under a temporary config folder, so the test writes nothing to the real
  // configuration.
  const fs::path settings = config / "Velmorine" / "pickers.ini";
  {
    // This chooser is destroyed when the block ends, so the one built after it reads only what was
    // saved.
    FileDialogChooser chooser(settings);
    EXPECT_EQ(chooser.startFolder(), home.path());
    chooser.choose(transfer::AttachmentPick::files, [](auto) {});
    QFileDialog* dialog = shownChooser();
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString((home / "Photos" / "a.jpg").string()));
    QMetaObject::invokeMethod(dialog, "accept");
    QCoreApplication::processEvents();
  }
  FileDialogChooser restarted(settings);
  std::error_code error;
  // Uses equivalent rather than a string comparison, since the stored path may be written
  // differently; the error_code overload reports a missing path instead of throwing.
  EXPECT_TRUE(fs::equivalent(restarted.startFolder(), home / "Photos", error))
      << restarted.startFolder();
  fs::remove_all(home / "Photos");
  // A chooser built after Photos is removed starts in home again.
  EXPECT_EQ(FileDialogChooser(settings).startFolder(), home.path());
  qputenv("HOME", previousHome);
}

TEST_F(ContentAttachmentsTest, ObserversHearOfChangesOnceAfterTheyHappenUntilTheyLetGo) {
  int heard = 0;
  std::size_t seen = 99;
  // Notices keep coming only while the returned token lives; resetting it stops them.
  auto token = attachments->observe([&] {
    ++heard;
    seen = attachments->selections().size();
  });
  attachments->setSelections({transfer::ContentUrl::file(folder / "note.txt")});
  attachments->setError(transfer::ContentFailure::Case::access);
  // Both changes are made in one turn, and nothing is announced before posted events are handled.
  EXPECT_EQ(heard, 0);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(heard, 1);  // one announcement for the turn's changes, made after them
  EXPECT_EQ(seen, 1u);
  token.reset();
  // After the token is reset, this change reaches no observer.
  attachments->clear();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace velmorine::workspace
