/*
 * Tests TransferOverview, the list of transfer rows built from runtime snapshots that the
 * fixture's model applies. Each test applies a snapshot of transfers, dismissed "peer:id" keys and
 * optional per-transfer stamps. It then reads the row order, row summaries, the clear button, the
 * empty placeholder and the hide requests recorded on the fixture runtime. Clearing is
 * asynchronous: the runtime keeps each completion callback, and the test calls it to finish or
 * fail the clear. The cases cover ordering, hiding, the active-only filter, a table of clearable
 * states, row reuse across snapshots, stamp handling, peer labels and reference screenshots.
 */
#include "Velmorine/library/transfer_overview.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include "Velmorine/library/transfer_card.h"
#include "Velmorine/text/text_lookup.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::library {
namespace {

using transfer::RuntimeTransfer;
using transfer::TransferState;
using workspace::testing::transferOf;

// The number is appended as the id's last character, so ids keep the same length only for
// single-digit n; the tests use 1 to 5.
std::string idOf(int n) { return "00000000-0000-4000-8000-00000000000" + std::to_string(n); }

// Every numbered transfer is incoming from "peer" and totals 1000 bytes, the figure the collapsed
// summary line shows.
RuntimeTransfer numbered(int n, TransferState state, double createdAt) {
  auto transfer = transferOf(idOf(n), "peer", state, false, createdAt);
  transfer.name = "batch " + std::to_string(n);
  transfer.totalBytes = 1000;
  return transfer;
}

class TransferOverviewTest : public workspace::testing::ViewFixture {
 protected:
  // The snapshot always holds the single peer "peer". Dismissed keys are "peer:" plus a transfer
  // id, and stamps line up with transfers by position.
  void apply(std::vector<RuntimeTransfer> transfers, std::set<std::string> dismissed = {},
             std::vector<std::uint64_t> stamps = {}) {
    runtime::RuntimeSnapshot snapshot;
    snapshot.peers = {workspace::testing::peer("peer")};
    snapshot.transfers = std::move(transfers);
    snapshot.transferStamps = std::move(stamps);
    snapshot.dismissedTransfers = std::move(dismissed);
    model->apply(std::move(snapshot));
  }
  // The ids come back in the order the rows are displayed.
  std::vector<std::string> shownIDs() const {
    std::vector<std::string> ids;
    for (const auto* row : overview.rows()) ids.push_back(row->card()->transfer().id);
    return ids;
  }
  QPushButton* clearButton() const {
    return overview.findChild<QPushButton*>(QStringLiteral("transfers.clear"));
  }
  bool emptyShown() const {
    return overview.findChild<QWidget*>(QStringLiteral("transfers.empty"))->isVisibleTo(&overview);
  }

  TransferOverview overview{*environment};
};

// Running transfers come first, newest first: pending at 20, then transferring at 5. Ended ones
// follow: failed and cancelled both at 30 keep snapshot order 3 then 5, then committed at 10.
TEST_F(TransferOverviewTest, RunningFirstThenEndedEachNewestFirstEqualDatesInSnapshotOrder) {
  apply({numbered(1, TransferState::committed, 10), numbered(2, TransferState::transferring, 5),
         numbered(3, TransferState::failed, 30), numbered(4, TransferState::pending, 20),
         numbered(5, TransferState::cancelled, 30)});
  EXPECT_EQ(shownIDs(), (std::vector<std::string>{idOf(4), idOf(2), idOf(3), idOf(5), idOf(1)}));
}

// A nine-item batch is summed up by the count title for 9, the same text TransferCard::title
// gives, while a single-item batch shows its own name.
TEST_F(TransferOverviewTest, AnEndedBatchIsSummedUpUnderTheNameItsCardShows) {
  auto folder = numbered(1, TransferState::committed, 10);
  folder.name = "notes.txt";  // the first file, as a folder's batch is named
  for (int i = 0; i < 9; ++i) {
    transfer::TransferDisplayItem item;
    item.entry.path = "Trip/notes " + std::to_string(i) + ".txt";
    folder.items.push_back(item);
  }
  auto single = numbered(2, TransferState::failed, 5);
  single.items.push_back(transfer::TransferDisplayItem{});
  apply({folder, single});
  const auto rows = overview.rows();
  ASSERT_EQ(rows.size(), 2u);
  const auto summary = [](const TransferOverviewRow* row) {
    return row->findChild<widgets::TextLabel*>(QStringLiteral("transfers.summaryName"))->text();
  };
  EXPECT_EQ(summary(rows[0]), environment->countText("transfer.batchTitle", 9));
  EXPECT_EQ(summary(rows[0]), TransferCard::title(*environment, folder));
  EXPECT_EQ(summary(rows[1]), QStringLiteral("batch 2"));
}

// Both are dismissed, but only the ended one leaves; with no ended row left visible, there is
// nothing to clear.
TEST_F(TransferOverviewTest, HiddenEndedTransfersLeaveButRunningOnesStay) {
  apply({numbered(1, TransferState::committed, 10), numbered(2, TransferState::transferring, 5)},
        {"peer:" + idOf(1), "peer:" + idOf(2)});
  EXPECT_EQ(shownIDs(), (std::vector<std::string>{idOf(2)}));
  EXPECT_FALSE(clearButton()->isEnabled());
}

// The placeholder tracks what is shown, not what exists: ticking active-only hides the only,
// committed, row and brings the placeholder back.
TEST_F(TransferOverviewTest, ActiveOnlyAndEmpty) {
  apply({});
  EXPECT_TRUE(emptyShown());
  apply({numbered(1, TransferState::committed, 10)});
  EXPECT_FALSE(emptyShown());
  overview.findChild<QCheckBox*>(QStringLiteral("transfers.activeOnly"))->setChecked(true);
  EXPECT_TRUE(shownIDs().empty());
  EXPECT_TRUE(emptyShown());
  EXPECT_TRUE(clearButton()->isEnabled());  // the toggle does not decide what is clearable
}

// Each state becomes a transfer numbered from 1 with createdAt equal to that number; hideFirst
// dismisses transfer 1, and clearable is the expected button state.
struct ClearableCase {
  const char* name;
  std::vector<TransferState> states;
  bool hideFirst;
  bool clearable;
};

class TransferOverviewClearable : public TransferOverviewTest,
                                  public ::testing::WithParamInterface<ClearableCase> {};

TEST_P(TransferOverviewClearable, ClearButtonFollowsEndedUnhiddenTransfers) {
  std::vector<RuntimeTransfer> transfers;
  int n = 0;
  for (const auto state : GetParam().states) {
    ++n;
    transfers.push_back(numbered(n, state, n));
  }
  std::set<std::string> hidden;
  if (GetParam().hideFirst) hidden.insert("peer:" + idOf(1));
  apply(transfers, hidden);
  EXPECT_EQ(clearButton()->isEnabled(), GetParam().clearable);
}

// The last argument turns each case's name into its test name suffix. "oneOfTwoHidden" stays
// clearable because its committed transfer is still visible.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferOverviewClearable,
    ::testing::Values(ClearableCase{"none", {}, false, false},
                      ClearableCase{"onlyRunning", {TransferState::transferring}, false, false},
                      ClearableCase{"oneEnded", {TransferState::rejected}, false, true},
                      ClearableCase{"endedHidden", {TransferState::unconfirmed}, true, false},
                      ClearableCase{"oneOfTwoHidden",
                                    {TransferState::failed, TransferState::committed},
                                    true,
                                    true}),
    [](const auto& row) { return std::string(row.param.name); });

// Clicking only opens the alert; nothing reaches the runtime until confirm. Confirm sends one hide
// request with no contact and no id, and until its completion runs the button stays disabled and
// cleanupBusy() holds. A true completion re-enables the button and raises no failure alert.
TEST_F(TransferOverviewTest, ClearAllAsksThenHidesAndIsBusyUntilAnswered) {
  apply({numbered(1, TransferState::committed, 10), numbered(2, TransferState::transferring, 5)});
  clearButton()->click();
  auto* alert = overview.findChild<QMessageBox*>(QStringLiteral("transfers.clearAlert"));
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(runtime->calls.empty());
  alert->findChild<QPushButton*>(QStringLiteral("transfers.clearConfirm"))->click();
  ASSERT_EQ(runtime->hideRequests.size(), 1u);
  EXPECT_EQ(runtime->hideRequests[0].first, std::nullopt);
  EXPECT_EQ(runtime->hideRequests[0].second, std::nullopt);
  EXPECT_FALSE(clearButton()->isEnabled());
  EXPECT_TRUE(overview.cleanupBusy());
  runtime->hideCompletions[0](true);
  EXPECT_FALSE(overview.cleanupBusy());
  EXPECT_TRUE(clearButton()->isEnabled());
  EXPECT_EQ(overview.findChild<QMessageBox*>(QStringLiteral("transfers.clearFailed")), nullptr);
}

// A running row hides its menu button. The ended row's remove action hides just that transfer,
// naming its contact and id, with no confirmation step.
TEST_F(TransferOverviewTest, OneRowClearsItselfWithoutConfirmation) {
  apply({numbered(1, TransferState::committed, 10), numbered(2, TransferState::transferring, 5)});
  EXPECT_FALSE(overview.row(idOf(2))
                   ->findChild<QToolButton*>(QStringLiteral("transfers.rowMenu"))
                   ->isVisibleTo(&overview));
  overview.row(idOf(1))->findChild<QAction*>(QStringLiteral("transfer.removeRecord"))->trigger();
  ASSERT_EQ(runtime->hideRequests.size(), 1u);
  EXPECT_EQ(runtime->hideRequests[0].first, "peer");
  EXPECT_EQ(runtime->hideRequests[0].second, idOf(1));
}

// clearEnded is called directly, skipping the confirmation alert. A false completion raises the
// failure alert and leaves the row in place.
TEST_F(TransferOverviewTest, AFailedClearShowsTheAlertAndKeepsTheList) {
  apply({numbered(1, TransferState::committed, 10)});
  overview.clearEnded();
  runtime->hideCompletions[0](false);
  auto* alert = overview.findChild<QMessageBox*>(QStringLiteral("transfers.clearFailed"));
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), environment->text("transfer.clearFailed"));
  EXPECT_EQ(shownIDs(), (std::vector<std::string>{idOf(1)}));
}

// The same row and card objects survive a byte update and the move to committed. Once ended, the
// row collapses, hiding the card, and its summary reads state, middle dot, then the formatted
// 1000-byte total.
TEST_F(TransferOverviewTest, RowsAreKeptAcrossSnapshotsAndEndedOnesStartCollapsed) {
  auto running = numbered(1, TransferState::transferring, 10);
  apply({running});
  const auto* row = overview.row(idOf(1));
  const auto* card = row->card();
  EXPECT_TRUE(card->isVisibleTo(&overview));
  running.bytes = 500;
  apply({running});
  EXPECT_EQ(overview.row(idOf(1)), row);
  EXPECT_EQ(row->card(), card);
  running.state = TransferState::committed;
  apply({running});
  EXPECT_EQ(overview.row(idOf(1)), row);
  EXPECT_FALSE(row->expanded());
  EXPECT_FALSE(card->isVisibleTo(&overview));
  EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("transfers.summaryLine"))->text(),
            environment->text("transfer.state.committed") + QStringLiteral(" \u00b7 ") +
                QString::fromStdString(text::formattedByteCount(1000, "system")));
}

TEST_F(TransferOverviewTest, StampedSnapshotsShowWhatChangedInTheRightOrder) {
  auto first = numbered(1, TransferState::transferring, 10);
  auto second = numbered(2, TransferState::transferring, 20);
  apply({first, second}, {}, {1, 2});
  const auto* row = overview.row(idOf(1));
  first.bytes = 500;
  // Only transfer 1's stamp changes, from 1 to 3, and its new byte count is shown on the same row.
  apply({first, second}, {}, {3, 2});
  EXPECT_EQ(overview.row(idOf(1)), row);
  EXPECT_EQ(row->card()->transfer().bytes, 500u);
  // A transfer that ends moves below the running one, its stamp new, the other's kept.
  second.state = TransferState::failed;
  apply({first, second}, {}, {3, 4});
  EXPECT_EQ(shownIDs(), (std::vector<std::string>{idOf(1), idOf(2)}));
  EXPECT_EQ(overview.row(idOf(2))->card()->transfer().state, TransferState::failed);
  // A newer transfer comes first; hiding the ended one takes it away with its stamp unchanged.
  const auto third = numbered(3, TransferState::pending, 30);
  apply({first, second, third}, {}, {3, 4, 5});
  EXPECT_EQ(shownIDs(), (std::vector<std::string>{idOf(3), idOf(1), idOf(2)}));
  apply({first, second, third}, {"peer:" + idOf(2)}, {3, 4, 5});
  EXPECT_EQ(shownIDs(), (std::vector<std::string>{idOf(3), idOf(1)}));
  // Without a stamp for each transfer the values decide.
  first.bytes = 600;
  // The stamp list is shorter than the transfer list, so the values are compared instead and the
  // 600 bytes still come through.
  apply({first, second, third}, {"peer:" + idOf(2)}, {3});
  EXPECT_EQ(overview.row(idOf(1))->card()->transfer().bytes, 600u);
}

TEST_F(TransferOverviewTest, APeerNotInTheSnapshotIsAnotherDevice) {
  auto stranger = numbered(1, TransferState::queued, 1);
  stranger.contact = workspace::testing::contactOf("gone");
  apply({stranger});
  // A contact absent from the snapshot's peers is labelled with the other-device text.
  EXPECT_TRUE(overview.row(idOf(1))
                  ->findChild<widgets::SymbolLabel*>(QStringLiteral("transfers.peer"))
                  ->label()
                  ->text() == environment->text("transfer.otherDevice"));
}

// Two devices of one name, one with two transfers: the rows of each device read alike, and
// apart from the other's, as the sidebar tells them apart.
TEST_F(TransferOverviewTest, DevicesOfOneNameReadApartAsInTheSidebar) {
  // The two peers' names differ only in letter case. The one with a fingerprint is labelled by
  // platform and the first six characters of the key in upper case. The one without reads "not
  // connected yet".
  auto laptop = workspace::testing::peer("laptop");
  laptop.name = "Nadia laptop";
  laptop.platform = "linux";
  laptop.keyFingerprint = "71937b" + std::string(58, '0');
  auto other = workspace::testing::peer("other");
  other.name = "Nadia Laptop";
  other.platform = "android";
  auto first = numbered(1, TransferState::transferring, 30);
  first.bytes = 400;
  auto second = numbered(2, TransferState::committed, 20);
  auto third = numbered(3, TransferState::committed, 10);
  first.contact = second.contact = laptop.contact;
  third.contact = other.contact;
  runtime::RuntimeSnapshot snapshot;
  snapshot.peers = {laptop, other};
  snapshot.transfers = {first, second, third};
  // The snapshot is copied, not moved, because it is changed and applied again below.
  model->apply(snapshot);
  const auto peerOf = [&](int n) {
    return overview.row(idOf(n))
        ->findChild<widgets::SymbolLabel*>(QStringLiteral("transfers.peer"))
        ->label()
        ->text();
  };
  EXPECT_EQ(peerOf(1), QStringLiteral("Nadia laptop\nLinux \u00b7 key 71937B"));
  EXPECT_EQ(peerOf(2), peerOf(1));
  EXPECT_EQ(peerOf(3), QStringLiteral("Nadia Laptop\nAndroid \u00b7 not connected yet"));
  overview.resize(640, 520);
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(overview),
                                             "library-overview-one-name");

  // The other device proves its key: only the labels change, the rows stay.
  auto* row = overview.row(idOf(3));
  // Giving the second peer a fingerprint changes only its label; the row object for transfer 3 is
  // kept.
  snapshot.peers[1].keyFingerprint = "9bebb0" + std::string(58, '1');
  model->apply(snapshot);
  EXPECT_EQ(overview.row(idOf(3)), row);
  EXPECT_EQ(peerOf(3), QStringLiteral("Nadia Laptop\nAndroid \u00b7 key 9BEBB0"));
  // Named apart, each is its name alone.
  snapshot.peers[1].name = "Kitchen";
  model->apply(snapshot);
  EXPECT_EQ(peerOf(1), QStringLiteral("Nadia laptop"));
  EXPECT_EQ(peerOf(3), QStringLiteral("Kitchen"));
}

// Compares a 640x520 screenshot against the reference, with one transfer running at 400 of 1000
// bytes and one committed.
TEST_F(TransferOverviewTest, LooksRight) {
  auto running = numbered(1, TransferState::transferring, 20);
  running.bytes = 400;
  apply({running, numbered(2, TransferState::committed, 10)});
  overview.resize(640, 520);
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(overview),
                                             "library-overview");
}

}  // namespace
}  // namespace velmorine::library
