/*
 * Tests the attachment model, which collects file URLs, prepares them into a batch on a work
 * executor and publishes the result, error and flags on a main executor. Manual executors hold
 * posted work until a test runs it. A test can therefore stop between a preparation finishing and
 * its result being published, which is where the tests check cancellation, superseded runs and
 * release of the model. A manual chooser keeps its completion so a test can answer late, after a
 * clear or a dismissal. A last test uses a blocking main executor and no work executor.
 */
#include "Velmorine/transfer/attachment_preparation.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "tests/Velmorine/transfer/content_files.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::transfer {
namespace {

using Case = ContentFailure::Case;

// Work that waits until the test runs it, in order.
class ManualExecutor : public Executor {
 public:
  // Only queues the work; nothing runs until runAll, so each test decides when each side moves.
  void post(std::function<void()> work) override { pending_.push_back(std::move(work)); }
  std::size_t pending() const { return pending_.size(); }
  // Runs in posting order, and the loop checks the queue again after each item, so work posted by
  // a running item also runs before this returns.
  void runAll() {
    while (!pending_.empty()) {
      // The item is taken off before it runs, so work it posts is appended behind it and never
      // re-runs it.
      auto work = std::move(pending_.front());
      pending_.pop_front();
      work();
    }
  }

 private:
  std::deque<std::function<void()>> pending_;
};

class ManualChooser : public AttachmentChooser {
 public:
  // Records the request and keeps only the latest completion; a test calls done itself to close
  // the panel, with nullopt standing for a dismissal.
  void choose(AttachmentPick pick,
              std::function<void(std::optional<std::vector<ContentUrl>>)> done) override {
    ++shown;
    picks.push_back(pick);
    this->done = std::move(done);
  }
  // Counts only the requests that reached the chooser, so a second choose while the panel is open
  // leaves it unchanged.
  int shown = 0;
  std::vector<AttachmentPick> picks;
  std::function<void(std::optional<std::vector<ContentUrl>>)> done;
};

class Attachments : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> work = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualChooser> chooser = std::make_shared<ManualChooser>();
  std::shared_ptr<AttachmentPreparation> model;

  void SetUp() override {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) testing::writeFile(folder / name, name);
    // No recipient is bound here; the fixture's executors and chooser are used with default
    // services.
    model = AttachmentPreparation::create(std::nullopt, {main, work, chooser, {}, nullptr});
  }

  ContentUrl url(const std::string& name) const { return ContentUrl::file(folder / name); }

  // The preparation queue, then the main thread.
  void settle() {
    // Work runs first because a finished preparation posts its result to main; running main first
    // would leave that result pending.
    work->runAll();
    main->runAll();
  }
};

TEST_F(Attachments, APreparedSelectionIsPublishedOnTheMainThread) {
  model->add({url("a.txt"), url("b.txt")});
  EXPECT_TRUE(model->preparing());
  // The preparation has finished, but its publish is still waiting on main.
  work->runAll();
  EXPECT_EQ(model->prepared(), nullptr);  // not before the main thread runs
  main->runAll();
  EXPECT_FALSE(model->preparing());
  ASSERT_NE(model->prepared(), nullptr);
  EXPECT_EQ(model->prepared()->entries().size(), 2u);
  EXPECT_EQ(model->error(), std::nullopt);
}

// Both adds happen before anything runs, so two preparations are queued. The second add keeps
// a.txt, so the published batch holds two entries, and the first run's cancellation is not
// published as an error.
TEST_F(Attachments, OnlyTheLastOfTwoQuickPreparationsIsPublished) {
  model->add({url("a.txt")});
  model->add({url("b.txt")});
  EXPECT_EQ(work->pending(), 2u);
  settle();
  ASSERT_NE(model->prepared(), nullptr);
  EXPECT_EQ(model->prepared()->entries().size(), 2u);
  EXPECT_EQ(model->error(), std::nullopt);  // the first run's cancellation was dropped too
}

// The cancel comes after the work finished but before main ran, so the posted publish must find
// the run stale. The selection of one URL survives the cancel.
TEST_F(Attachments, AResultThatArrivesAfterACancelIsDropped) {
  model->add({url("a.txt")});
  work->runAll();  // finished, its result on the way
  model->cancel();
  main->runAll();
  EXPECT_EQ(model->prepared(), nullptr);
  EXPECT_FALSE(model->preparing());
  EXPECT_EQ(model->selections().size(), 1u);
}

// 1025 URLs is one over the limit: prepare refuses at once with topLevelLimit and posts no work.
// Dropping one URL to 1024 lets the same call start a run.
TEST_F(Attachments, MoreThan1024ItemsAreRefusedWithoutAPreparation) {
  std::vector<ContentUrl> many;
  // These files are never written; the work queue is never run in this test.
  for (int i = 0; i < 1025; ++i) many.push_back(ContentUrl::file(folder / std::to_string(i)));
  model->setSelections(many);
  model->prepare();
  EXPECT_EQ(model->error(), Case::topLevelLimit);
  EXPECT_FALSE(model->preparing());
  EXPECT_EQ(work->pending(), 0u);
  many.pop_back();
  model->setSelections(many);
  model->prepare();
  EXPECT_TRUE(model->preparing());
  EXPECT_EQ(work->pending(), 1u);
}

// Adding a URL already selected together with a non-file URL posts no run, leaves the same
// prepared batch object, and keeps a.txt as the only selection.
TEST_F(Attachments, OnlyNewFileUrlsChangeTheSelection) {
  model->add({url("a.txt")});
  settle();
  const auto prepared = model->prepared();
  model->add({url("a.txt"), *ContentUrl::parse("https://example.org/x")});
  EXPECT_EQ(work->pending(), 0u);
  EXPECT_EQ(model->prepared(), prepared);
  EXPECT_EQ(model->selections(), (std::vector<ContentUrl>{url("a.txt")}));
}

// A URL naming no file fails during preparation and is published as the access case with no batch.
TEST_F(Attachments, AFailedPreparationPublishesItsCase) {
  model->add({url("missing")});
  settle();
  EXPECT_EQ(model->error(), Case::access);
  EXPECT_EQ(model->prepared(), nullptr);
}

TEST_F(Attachments, AClearedDropAddsNothing) {
  // Each import carries the generation returned here; the clear before it finishes makes the late
  // finish add nothing, yet the pending count still returns to zero.
  const std::int64_t generation = model->beginImport();
  EXPECT_EQ(model->pendingImports(), 1);
  model->clear();
  model->importFinished({url("a.txt")}, false, generation);
  EXPECT_TRUE(model->selections().empty());
  EXPECT_EQ(model->pendingImports(), 0);
  EXPECT_EQ(work->pending(), 0u);
}

TEST_F(Attachments, ADropWithAFailedItemKeepsWhatLoadedAndReportsAccess) {
  const std::int64_t generation = model->beginImport();
  // True marks that some dropped item failed: the item that loaded is still added, and the error
  // reads access at once.
  model->importFinished({url("a.txt")}, true, generation);
  EXPECT_EQ(model->selections(), (std::vector<ContentUrl>{url("a.txt")}));
  EXPECT_EQ(model->pendingImports(), 0);
  EXPECT_EQ(model->error(), Case::access);
  settle();  // the preparation the drop started was cancelled
  EXPECT_EQ(model->prepared(), nullptr);
  EXPECT_EQ(model->error(), Case::access);
}

// finishSent clears only when given the prepared batch's own id; a random id leaves both the batch
// and the selection.
TEST_F(Attachments, FinishSentClearsOnlyForThePreparedBatch) {
  model->add({url("a.txt")});
  settle();
  model->finishSent(core::Uuid::random());
  EXPECT_NE(model->prepared(), nullptr);
  EXPECT_EQ(model->selections().size(), 1u);
  model->finishSent(model->prepared()->id());
  EXPECT_EQ(model->prepared(), nullptr);
  EXPECT_TRUE(model->selections().empty());
}

// Binding the same recipient again succeeds; a different one is refused and the first stays bound.
TEST_F(Attachments, TheRecipientIsBoundOnce) {
  EXPECT_TRUE(model->bindRecipient("peer-1"));
  EXPECT_TRUE(model->bindRecipient("peer-1"));
  EXPECT_FALSE(model->bindRecipient("peer-2"));
  EXPECT_EQ(model->recipientID(), "peer-1");
}

// The second choose while the panel is open is ignored. After the clear, the panel's answer still
// ends choosing, but its URLs are dropped.
TEST_F(Attachments, TheChooserShowsOnceAndItsLateResultAfterAClearIsDropped) {
  model->choose();
  model->choose();
  EXPECT_EQ(chooser->shown, 1);
  EXPECT_TRUE(model->choosing());
  model->clear();
  // The answer reaches the model through main, so nothing changes until main runs.
  chooser->done(std::vector<ContentUrl>{url("a.txt")});
  main->runAll();
  EXPECT_FALSE(model->choosing());
  EXPECT_TRUE(model->selections().empty());

  model->choose();  // the panel closed, so it shows again
  EXPECT_EQ(chooser->shown, 2);
  chooser->done(std::vector<ContentUrl>{url("b.txt")});
  main->runAll();
  EXPECT_EQ(model->selections(), (std::vector<ContentUrl>{url("b.txt")}));
  // A folders pick is passed through to the chooser; the dismissal after it keeps the single
  // selection.
  model->choose(AttachmentPick::folders);
  chooser->done(std::nullopt);  // dismissed
  main->runAll();
  EXPECT_EQ(model->selections().size(), 1u);
  // The two choose calls without an argument asked for files.
  EXPECT_EQ(chooser->picks,
            (std::vector<AttachmentPick>{AttachmentPick::files, AttachmentPick::files,
                                         AttachmentPick::folders}));
}

// Whether the chooser shows is published: the composer takes the keyboard back once it closes,
// also when the user dismissed it.
TEST_F(Attachments, TheChooserOpeningAndClosingArePublished) {
  std::vector<bool> seen;
  // The hook reads choosing before each change, so each recorded value is the state just before
  // the change it announces.
  model->setWillChange([&] { seen.push_back(model->choosing()); });
  model->choose();
  // Opening is announced once, while choosing still reads false.
  EXPECT_EQ(seen, std::vector<bool>{false});
  chooser->done(std::nullopt);
  main->runAll();
  // The dismissal is announced too, while choosing still reads true.
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_FALSE(model->choosing());
}

// The injected isPackage treats any node whose name ends in .app as a package; without consent the
// run publishes packageReview.
TEST_F(Attachments, ConsentToPackagesPreparesAgainOnlyWhenItChanges) {
  std::filesystem::create_directories(folder / "Tool.app");
  testing::writeFile(folder / "Tool.app/run", "r");
  PreparationServices services;
  services.isPackage = [](const ContentUrl& node) {
    return node.lastPathComponent().ends_with(".app");
  };
  model = AttachmentPreparation::create(std::nullopt, {main, work, chooser, services, nullptr});
  model->add({ContentUrl::file(folder / "Tool.app", true)});
  settle();
  EXPECT_EQ(model->error(), Case::packageReview);
  // Setting false again posts nothing; switching to true posts one new run, which prepares the
  // folder and its one file, two entries.
  model->setAllowPackages(false);
  EXPECT_EQ(work->pending(), 0u);
  model->setAllowPackages(true);
  EXPECT_EQ(work->pending(), 1u);
  settle();
  ASSERT_NE(model->prepared(), nullptr);
  EXPECT_EQ(model->prepared()->entries().size(), 2u);
}

// Dropping the last strong reference destroys the model while its run is still queued, so the
// queued work holds no strong reference; settling afterwards must run without touching the model.
TEST_F(Attachments, AReleasedModelStopsItsRunAndDropsTheResult) {
  model->add({url("a.txt")});
  std::weak_ptr<AttachmentPreparation> weak = model;
  model.reset();
  EXPECT_TRUE(weak.expired());
  settle();  // the run ends cancelled, and its result finds no one
}

TEST_F(Attachments, ChangesAreAnnouncedBeforeTheyHappen) {
  std::vector<bool> preparingWhenAnnounced;
  model->setWillChange([&] { preparingWhenAnnounced.push_back(model->preparing()); });
  model->add({url("a.txt")});
  ASSERT_FALSE(preparingWhenAnnounced.empty());
  // The existing comment's point: the announcement precedes the change, so preparing still reads
  // false inside the hook.
  EXPECT_FALSE(preparingWhenAnnounced.back());  // announced while still not preparing
  EXPECT_TRUE(model->preparing());
  // setError applies at once; its value is readable right after the call.
  model->setError(Case::cancelled);
  EXPECT_EQ(model->error(), Case::cancelled);
}

// The main thread's side when the preparation runs on its own queue: waits for what is posted.
class WaitingExecutor : public Executor {
 public:
  // Queues under the mutex and wakes runOne, since the post may come from the preparation's own
  // thread.
  void post(std::function<void()> work) override {
    std::lock_guard guard(mutex_);
    pending_.push_back(std::move(work));
    posted_.notify_one();
  }
  // Blocks until something is posted, then runs it with the lock released, so the work may post
  // again without deadlocking.
  void runOne() {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [&] { return !pending_.empty(); });
    auto work = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    work();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> pending_;
};

TEST(AttachmentPreparationQueue, PreparesOnItsOwnQueueAndPublishesOnMain) {
  testing::TemporaryFolder folder;
  testing::writeFile(folder / "a.txt", "a");
  const auto main = std::make_shared<WaitingExecutor>();
  // A recipient is bound at creation; with no work executor and no chooser, one posted result on
  // main is enough to see a batch whose single file holds one byte.
  auto model = AttachmentPreparation::create("peer", {main, nullptr, nullptr, {}, nullptr});
  model->add({ContentUrl::file(folder / "a.txt")});
  main->runOne();
  ASSERT_NE(model->prepared(), nullptr);
  EXPECT_EQ(model->prepared()->totalBytes(), 1u);
}

}  // namespace
}  // namespace velmorine::transfer
