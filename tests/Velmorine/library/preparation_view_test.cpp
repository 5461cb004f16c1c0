/*
 * Tests PreparationView, the widget that shows chosen attachments, their preparation progress and
 * failures, against HandPreparation, a hand-driven AttachmentPreparation. Each test changes the
 * preparation's fields through set(), which then calls view.refresh(), and finds widgets by object
 * name. Buttons the test clicks leave their effect as strings in calls, so an expected call list
 * also checks the order in which the view asks the preparation for things. Visibility is checked
 * with isVisibleTo(&view), since most tests never put the view on screen, and two tests compare
 * screenshots with stored references.
 */
#include "Velmorine/library/preparation_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "Velmorine/transfer/prepared_batch.h"
#include "Velmorine/widgets/contrast.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/workspace/application_appearance.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::library {
namespace {

using transfer::ContentFailure;
using transfer::ContentUrl;
using Case = ContentFailure::Case;

// A preparation whose state the test sets; it records what the view asks of it and tells its
// observer of every change the view makes.
class HandPreparation final : public workspace::AttachmentPreparation {
 public:
  // What selections() returns; hasSelections() is true exactly when this is non-empty.
  std::vector<ContentUrl> picked;
  // Returned as is by prepared(); a set value stands for a finished batch.
  std::optional<workspace::PreparedAttachments> batch;
  bool isPreparing = false;
  std::int64_t imports = 0;
  // Read by error() and written by setError(); clear() and prepare() reset it.
  std::optional<Case> failure;
  // Starts with a recipient so most tests never see the choose-recipient hint; a test resets it to
  // show that hint.
  std::optional<std::string> recipient = std::string("peer");
  bool packages = false;
  // Only setError, clear, cancel, prepare and setAllowPackages append here; setSelections and the
  // rest leave no trace.
  std::vector<std::string> calls;
  // Kept from observe() so a test can call it to announce a change as a real preparation would.
  std::function<void()> observer;

  bool hasSelections() const override { return !picked.empty(); }
  std::optional<workspace::PreparedAttachments> prepared() const override { return batch; }
  bool preparing() const override { return isPreparing; }
  std::int64_t pendingImports() const override { return imports; }
  std::optional<Case> error() const override { return failure; }
  void setError(std::optional<Case> error) override {
    calls.push_back("setError");
    failure = error;
  }
  const std::optional<std::string>& recipientID() const override { return recipient; }
  bool choosing() const override { return false; }
  bool bindRecipient(const std::string&) override { return true; }
  void choose(transfer::AttachmentPick) override {}
  // Empties selections, batch and failure together, which is what lets the list and summary hide
  // after a Clear click.
  void clear() override {
    calls.push_back("clear");
    picked.clear();
    batch.reset();
    failure.reset();
  }
  // Only stops preparing; the cancelled failure is left to the view, so a cancel click records
  // "cancel" followed by "setError".
  void cancel() override {
    calls.push_back("cancel");
    isPreparing = false;
  }
  void finishSent(const core::Uuid&) override {}
  std::int64_t beginImport() override { return 0; }
  void importFinished(std::vector<std::filesystem::path>, bool, std::int64_t) override {}
  std::vector<ContentUrl> selections() const override { return picked; }
  // Not recorded in calls; removal tests check picked itself or the "prepare N" that follows.
  void setSelections(std::vector<ContentUrl> selections) override {
    picked = std::move(selections);
  }
  // Records the selection count at the moment of the call, so "prepare 0" means the view emptied
  // the selections before asking.
  void prepare() override {
    calls.push_back("prepare " + std::to_string(picked.size()));
    failure.reset();
  }
  bool allowPackages() const override { return packages; }
  void setAllowPackages(bool allow) override {
    calls.push_back(allow ? "allowPackages true" : "allowPackages false");
    packages = allow;
  }
  // Keeps the callback and returns an empty handle, so there is no subscription to end.
  std::shared_ptr<void> observe(std::function<void()> changed) override {
    observer = std::move(changed);
    return nullptr;
  }
};

// Names run file0.txt, file1.txt, …, so the first removal button's accessible name ends in "
// file0.txt".
std::vector<ContentUrl> fileUrls(int count) {
  std::vector<ContentUrl> made;
  for (int i = 0; i < count; ++i)
    made.push_back(ContentUrl::file("/home/u/file" + std::to_string(i) + ".txt"));
  return made;
}

// preparation is declared before view, so it is built first and already exists when the
// constructor hands it to view.
class PreparationViewTest : public workspace::testing::ViewFixture {
 protected:
  PreparationViewTest() : view(*environment, preparation) { view.resize(420, 300); }

  // A widget that does not exist counts as hidden, so tests pass for areas the view never creates.
  bool shown(const char* name) const {
    const auto* widget = view.findChild<QWidget*>(QString::fromLatin1(name));
    return widget != nullptr && widget->isVisibleTo(&view);
  }
  QPushButton* failureButton() const {
    return view.findChild<QPushButton*>(QStringLiteral("composer.failureAction"));
  }
  // HandPreparation does not call its observer when a field changes, so the view is refreshed by
  // hand after each change.
  void set(const std::function<void(HandPreparation&)>& change) {
    change(*preparation);
    view.refresh();
  }

  std::shared_ptr<HandPreparation> preparation = std::make_shared<HandPreparation>();
  PreparationView view;
};

// With nothing picked, no failure and a recipient set, none of the six areas may show, including
// the recipient hint.
TEST_F(PreparationViewTest, NothingSelectedShowsNothing) {
  for (const char* name :
       {"composer.attachmentList", "composer.attachmentSummary", "composer.progress",
        "composer.failure", "transfer.packageConsent", "composer.chooseRecipient"}) {
    EXPECT_FALSE(shown(name)) << name;
  }
}

struct PreparationHeightCase {
  int selections;
  int height;
};

class PreparationListHeight : public PreparationViewTest,
                              public ::testing::WithParamInterface<PreparationHeightCase> {};

// One row is 50 points and two are 100; three or more stop at 112, yet every selection still gets
// its own removal button.
TEST_P(PreparationListHeight, FiftyPointsARowUpTo112) {
  set([](HandPreparation& p) { p.picked = fileUrls(GetParam().selections); });
  EXPECT_EQ(view.list()->height(), GetParam().height);
  EXPECT_EQ(view.findChildren<QToolButton*>(QStringLiteral("composer.remove")).size(),
            GetParam().selections);
}

INSTANTIATE_TEST_SUITE_P(Table, PreparationListHeight,
                         ::testing::Values(PreparationHeightCase{1, 50},
                                           PreparationHeightCase{2, 100},
                                           PreparationHeightCase{3, 112},
                                           PreparationHeightCase{9, 112}));

// Before a batch exists the summary shows only the count; once prepared its text must start like
// the summary template with the count filled in, so only its first five characters are compared.
TEST_F(PreparationViewTest, SummaryCountsAndSizesAPreparedBatch) {
  set([](HandPreparation& p) { p.picked = fileUrls(2); });
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("composer.attachmentSummary"))->text(),
            environment->text("composer.attachmentCount").arg(2));
  set([](HandPreparation& p) {
    p.batch = workspace::PreparedAttachments{
        core::Uuid::random(),
        std::make_shared<transfer::PreparedBatch>(
            core::Uuid::random(), std::vector<transfer::ContentEntry>{}, 2'000'000, 0,
            std::vector<std::unique_ptr<transfer::ScopedContentAccess>>{},
            std::vector<transfer::SourceStamp>{}, std::vector<transfer::PreparedSource>{},
            transfer::VerificationFailed{})};
  });
  EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("composer.attachmentSummary"))
                  ->text()
                  .startsWith(environment->text("composer.attachmentSummary").arg(2).left(5)));
  view.findChild<QPushButton*>(QStringLiteral("composer.clearAttachments"))->click();
  EXPECT_EQ(preparation->calls, (std::vector<std::string>{"clear"}));
  EXPECT_FALSE(shown("composer.attachmentList"));
}

// While preparing with two files, Cancel must appear; after the click the failure reads as
// cancelled and its button offers retry.
TEST_F(PreparationViewTest, CancellingShowsTheCancelledFailureWithRetry) {
  set([](HandPreparation& p) {
    p.picked = fileUrls(2);
    p.isPreparing = true;
  });
  ASSERT_TRUE(shown("composer.cancelPreparation"));
  view.findChild<QPushButton*>(QStringLiteral("composer.cancelPreparation"))->click();
  EXPECT_EQ(preparation->calls, (std::vector<std::string>{"cancel", "setError"}));
  EXPECT_EQ(preparation->failure, Case::cancelled);
  ASSERT_TRUE(shown("composer.failure"));
  EXPECT_EQ(
      view.findChild<widgets::SymbolLabel*>(QStringLiteral("composer.failure"))->label()->text(),
      environment->text("transfer.error.cancelled"));
  ASSERT_TRUE(failureButton()->isEnabled());
  EXPECT_EQ(failureButton()->text(), environment->text("composer.retryAttachments"));
  failureButton()->click();
  // Retry prepares again with the two selections that were kept.
  EXPECT_EQ(preparation->calls.back(), "prepare 2");
}

// Removing the only selection asks for a preparation of nothing instead of clearing, and both list
// and summary hide.
TEST_F(PreparationViewTest, RemovingTheLastSelectionPreparesAnEmptySet) {
  set([](HandPreparation& p) { p.picked = fileUrls(1); });
  auto* remove = view.findChild<QToolButton*>(QStringLiteral("composer.remove"));
  EXPECT_EQ(remove->accessibleName(),
            environment->text("transfer.remove") + QStringLiteral(" file0.txt"));
  remove->click();
  EXPECT_EQ(preparation->calls, (std::vector<std::string>{"prepare 0"}));
  EXPECT_FALSE(shown("composer.attachmentList"));
  EXPECT_FALSE(shown("composer.attachmentSummary"));
}

TEST_F(PreparationViewTest, RemovingOneKeepsTheOrderOfTheOthers) {
  set([](HandPreparation& p) { p.picked = fileUrls(3); });
  // The middle one of three removal buttons: file1 goes, file0 and file2 keep their order.
  view.findChildren<QToolButton*>(QStringLiteral("composer.remove"))[1]->click();
  EXPECT_EQ(preparation->picked, (std::vector<ContentUrl>{fileUrls(3)[0], fileUrls(3)[2]}));
}

// A package-review failure shows the consent box and no failure button; ticking it records
// allowPackages true.
TEST_F(PreparationViewTest, PackageReviewAsksForConsentWithoutRetry) {
  set([](HandPreparation& p) {
    p.picked = fileUrls(1);
    p.failure = Case::packageReview;
  });
  EXPECT_TRUE(shown("transfer.packageConsent"));
  EXPECT_FALSE(failureButton()->isVisibleTo(&view));
  view.findChild<QCheckBox*>(QStringLiteral("transfer.packageConsent"))->click();
  EXPECT_EQ(preparation->calls, (std::vector<std::string>{"allowPackages true"}));
  set([](HandPreparation& p) { p.failure.reset(); });
  EXPECT_TRUE(shown("transfer.packageConsent"));
  EXPECT_TRUE(view.findChild<QCheckBox*>(QStringLiteral("transfer.packageConsent"))->isChecked());
}

// An import still pending without a preparation running shows progress but nothing to cancel, and
// retry stays disabled until it ends.
TEST_F(PreparationViewTest, ImportsWithoutPreparationShowProgressWithoutCancelAndDisableRetry) {
  set([](HandPreparation& p) {
    p.picked = fileUrls(1);
    p.imports = 1;
    p.failure = Case::access;
  });
  EXPECT_TRUE(shown("composer.progress"));
  EXPECT_FALSE(shown("composer.cancelPreparation"));
  EXPECT_FALSE(failureButton()->isEnabled());
}

// A failure with nothing picked cannot be retried, so its button dismisses, which clears the
// preparation.
TEST_F(PreparationViewTest, AFailureWithNothingSelectedIsDismissed) {
  set([](HandPreparation& p) { p.failure = Case::access; });
  EXPECT_EQ(failureButton()->text(), environment->text("action.dismiss"));
  failureButton()->click();
  EXPECT_EQ(preparation->calls, (std::vector<std::string>{"clear"}));
  EXPECT_FALSE(shown("composer.failure"));
}

TEST_F(PreparationViewTest, WithoutRecipientTheHintShows) {
  set([](HandPreparation& p) {
    p.picked = fileUrls(1);
    p.recipient.reset();
  });
  EXPECT_TRUE(shown("composer.chooseRecipient"));
}

// The view subscribes while it is built, so the observer is already set; calling it alone updates
// the rows.
TEST_F(PreparationViewTest, FollowsThePreparationsAnnouncements) {
  ASSERT_TRUE(preparation->observer);
  preparation->picked = fileUrls(2);
  preparation->observer();
  EXPECT_EQ(view.findChildren<QToolButton*>(QStringLiteral("composer.remove")).size(), 2);
}

// Two files and one folder while preparing; the height follows the size hint so the picture does
// not depend on the fixture's 300.
TEST_F(PreparationViewTest, LooksRight) {
  set([](HandPreparation& p) {
    p.picked = fileUrls(2);
    p.picked.push_back(ContentUrl::file("/home/u/Photos", true));
    p.isPreparing = true;
  });
  view.resize(420, view.sizeHint().height());
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(view),
                                             "library-preparation-preparing");
}

// The cross that removes a chosen item, against what is drawn under it, in each appearance: the
// row drawn with the cross and without, the pixels that differ are the cross's.
class RemovalInEachAppearance : public PreparationViewTest,
                                public ::testing::WithParamInterface<bool> {
 protected:
  // Puts the light palette back so a dark case does not carry over into later tests.
  void TearDown() override { QApplication::setPalette(workspace::lightPalette()); }
};

// The dark case is given by the parameter, true for dark.
TEST_P(RemovalInEachAppearance, TheCrossStandsOutOnItsRow) {
  const bool dark = GetParam();
  set([](HandPreparation& p) { p.picked = fileUrls(2); });
  view.resize(420, view.sizeHint().height());
  view.show();
  // The appearance changes while the row is on screen, as it does when the user picks another.
  QApplication::setPalette(dark ? workspace::darkPalette() : workspace::lightPalette());
  // Lets the palette change reach the widgets and repaint them before the screenshot.
  QCoreApplication::processEvents();
  auto* removal = view.findChild<QToolButton*>(QStringLiteral("composer.remove"));
  ASSERT_NE(removal, nullptr);
  // The button's rectangle in view coordinates, the only pixels compared.
  const QRect area(removal->mapTo(&view, QPoint(0, 0)), removal->size());
  const QImage with = workspace::testing::screenshot(view);
  const QIcon icon = removal->icon();
  // Without the icon the button draws only its background, so pixels that differ between the two
  // shots are the cross.
  removal->setIcon(QIcon());
  QCoreApplication::processEvents();
  const QImage without = workspace::testing::screenshot(view);
  // The icon goes back so the reference screenshot below matches what users see.
  removal->setIcon(icon);
  // A contrast ratio of 1.0 means identical colours, the least it can be, so starting there makes
  // the loop keep the largest difference.
  double strongest = 1.0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      strongest = std::max(strongest,
                           widgets::contrastRatio(with.pixelColor(x, y), without.pixelColor(x, y)));
    }
  }
  // At least one cross pixel must differ from what lies under it by kMarkContrast or more.
  EXPECT_GE(strongest, widgets::kMarkContrast);
  workspace::testing::expectMatchesReference(
      with, dark ? "library-preparation-dark" : "library-preparation-light");
}

// Names the cases Light and Dark after the boolean parameter.
INSTANTIATE_TEST_SUITE_P(Appearances, RemovalInEachAppearance, ::testing::Bool(),
                         [](const auto& parameter) {
                           return std::string(parameter.param ? "Dark" : "Light");
                         });

}  // namespace
}  // namespace velmorine::library
