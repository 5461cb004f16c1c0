/*
 * Tests TransferCard, the widget that shows one transfer, through the states, paging, destination
 * choice, reveal, progress and keyboard behaviour a user meets. TransferCardTest builds each card
 * from a RuntimeTransfer through setTransfer. Each card takes its per-transfer state from a shared
 * TransferCardStates keyed by transfer id, so a card rebuilt for the same id finds the state its
 * predecessor left. Folder choice and reveal go through TransferCardParts callbacks that the
 * fixture records, and tests answer them later by hand; the runtime from ViewFixture records
 * folder openings, accepted folders and calls. Widgets are found by object name, and several tests
 * compare screenshots with stored references.
 */
#include "Velmorine/library/transfer_card.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <map>
#include <set>

#include "Velmorine/library/library_panes.h"
#include "Velmorine/library/transfer_item_row.h"
#include "Velmorine/widgets/decorative_symbol.h"
#include "Velmorine/widgets/item_column.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/conversation_view.h"
#include "Velmorine/workspace/detail_panes.h"
#include "platform/desktop/file_manager.h"
#include "tests/Velmorine/library/library_fixture.h"
#include "tests/Velmorine/workspace/view_fixture.h"
#include "tests/support/private_bus.h"
#include "tests/support/scripted_xdg_open.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::library {
namespace {

using transfer::ContentFailure;
using transfer::RuntimeTransfer;
using transfer::TransferState;
using workspace::testing::ViewFixture;

// Files get a fixed size of 1200 and folders 0, so the byte text in the rows is the same on every
// run.
transfer::TransferDisplayItem item(std::string path, bool directory = false) {
  transfer::TransferDisplayItem made;
  made.entry.path = std::move(path);
  made.entry.directory = directory;
  made.entry.size = directory ? 0 : 1200;
  return made;
}

// Each item is a file named "notes/part N.txt", counting from 1, and the byte counts put progress
// at 1,000,000 of 2,500,000.
RuntimeTransfer transferIn(TransferState state, int items = 1, bool outgoing = false) {
  RuntimeTransfer transfer;
  transfer.id = "7d0d1c2e-0000-4000-8000-000000000001";
  transfer.contact = workspace::testing::contactOf("peer");
  transfer.name = "Holiday photos";
  transfer.state = state;
  transfer.outgoing = outgoing;
  transfer.totalBytes = 2'500'000;
  transfer.bytes = 1'000'000;
  for (int i = 0; i < items; ++i)
    transfer.items.push_back(item("notes/part " + std::to_string(i + 1) + ".txt"));
  return transfer;
}

class TransferCardTest : public ViewFixture {
 protected:
  TransferCardTest() {
    // Thumbnail work goes to the two ManualExecutor instances owned here, and the shared
    // ChatThumbnails is installed for cards to find; the destructor clears it so no later test
    // sees this fixture's instance.
    thumbnails->queue = queue;
    thumbnails->main = main;
    ChatThumbnails::replaceShared(thumbnails);
    // The chooser neither opens a dialog nor answers: it records where it would start and keeps
    // the callback in chosen, so a test decides when the folder choice arrives and what it is.
    parts.chooseDestination = [this](
                                  QWidget*, std::optional<std::filesystem::path> start,
                                  std::function<void(std::optional<std::filesystem::path>)> done) {
      starts.push_back(start);
      chosen.push_back(std::move(done));
    };
    // Records the path and reports success at once, so no alert appears unless a test installs a
    // reveal that can fail.
    parts.reveal = [this](const std::filesystem::path& item, std::function<void(bool)> done) {
      revealed.push_back(item);
      done(true);
    };
  }
  ~TransferCardTest() override { ChatThumbnails::replaceShared(nullptr); }

  std::unique_ptr<TransferCard> card(const RuntimeTransfer& transfer, bool embedded = false) {
    // The state comes from states by transfer id and outlives the card. The width is raised to at
    // least 480 so layouts and screenshots do not rest on the size hint alone.
    auto made =
        std::make_unique<TransferCard>(*environment, states.stateFor(transfer.id), embedded, parts);
    made->setTransfer(transfer);
    made->resize(made->sizeHint().expandedTo({480, 10}));
    return made;
  }

  // Visibility relative to the card, not on screen, so this works on cards that were never shown.
  static bool shown(const TransferCard& card, const char* name) {
    const auto* widget = card.findChild<QWidget*>(QString::fromLatin1(name));
    return widget != nullptr && widget->isVisibleTo(&card);
  }
  static QPushButton* button(const TransferCard& card, const char* name) {
    // Several buttons can share an object name; the first visible one is the one a user can press,
    // and nullptr means none is visible.
    for (auto* candidate : card.findChildren<QPushButton*>(QString::fromLatin1(name))) {
      if (candidate->isVisibleTo(&card)) return candidate;
    }
    return nullptr;
  }
  static QString textOf(const TransferCard& card, const char* name) {
    // A label of that name must exist, since findChild's result is used without a check.
    return card.findChild<QLabel*>(QString::fromLatin1(name))->text();
  }

  std::shared_ptr<testing::ManualExecutor> queue = std::make_shared<testing::ManualExecutor>();
  std::shared_ptr<testing::ManualExecutor> main = std::make_shared<testing::ManualExecutor>();
  std::shared_ptr<ChatThumbnails> thumbnails = std::make_shared<ChatThumbnails>();
  TransferCardStates states;
  TransferCardParts parts;
  std::vector<std::optional<std::filesystem::path>> starts;
  std::vector<std::function<void(std::optional<std::filesystem::path>)>> chosen;
  std::vector<std::filesystem::path> revealed;
};

// One row per state and direction. location says whether the transfer has a received location, and
// the other flags give which blocks and buttons show; controls names the button set as decision
// (accept and reject), cancel or none.
struct StateCase {
  TransferState state;
  bool outgoing;
  bool location;
  bool progress;
  const char* controls;  // "decision", "cancel", "none"
  bool help;
  bool reveal;
};

class TransferCardByState : public TransferCardTest,
                            public ::testing::WithParamInterface<StateCase> {};

TEST_P(TransferCardByState, ShowsTheBlocksOfItsState) {
  auto transfer = transferIn(GetParam().state, 1, GetParam().outgoing);
  if (GetParam().location) transfer.location = "file:///tmp/Velmorine-x/";
  // The error is set in every state, so each row also checks that the error and the byte text show
  // whatever the state.
  transfer.error = "transfer.error.disconnected";
  const auto shownCard = card(transfer);
  const std::string controls = GetParam().controls;
  EXPECT_EQ(shown(*shownCard, "transfer.progress"), GetParam().progress);
  EXPECT_EQ(button(*shownCard, "transfer.accept") != nullptr, controls == "decision");
  EXPECT_EQ(button(*shownCard, "transfer.reject") != nullptr, controls == "decision");
  EXPECT_EQ(button(*shownCard, "transfer.cancel") != nullptr, controls == "cancel");
  EXPECT_EQ(button(*shownCard, "transfer.retryQueued"), nullptr);
  EXPECT_EQ(button(*shownCard, "transfer.showFinder") != nullptr, GetParam().reveal);
  EXPECT_TRUE(shown(*shownCard, "transfer.error"));
  EXPECT_TRUE(shown(*shownCard, "transfer.bytes"));
  // The state label is looked up by "transfer.state." followed by the state's raw value.
  EXPECT_EQ(
      textOf(*shownCard, "transfer.state"),
      environment->text("transfer.state." + std::string(transfer::rawValue(GetParam().state))));

  // A batch waiting in the outbox offers Retry and Cancel instead, except for an offer.
  transfer.canRetryQueued = true;
  // The same card is updated in place, so setTransfer itself must rebuild the controls for the new
  // flag.
  shownCard->setTransfer(transfer);
  const bool pending = GetParam().state == TransferState::pending;
  EXPECT_EQ(button(*shownCard, "transfer.retryQueued") != nullptr, !pending);
  EXPECT_EQ(button(*shownCard, "transfer.accept") != nullptr, pending);
}

// The three committed rows differ only in direction and location: only an incoming transfer with a
// received location offers to show it.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferCardByState,
    ::testing::Values(
        StateCase{TransferState::queued, true, false, false, "cancel", false, false},
        StateCase{TransferState::offering, true, false, false, "cancel", false, false},
        StateCase{TransferState::offered, true, false, false, "cancel", false, false},
        StateCase{TransferState::pending, false, false, false, "decision", false, false},
        StateCase{TransferState::accepting, false, false, false, "cancel", false, false},
        StateCase{TransferState::transferring, false, false, true, "cancel", false, false},
        StateCase{TransferState::awaitingCommit, true, false, true, "cancel", true, false},
        StateCase{TransferState::committed, false, true, false, "none", false, true},
        StateCase{TransferState::committed, false, false, false, "none", false, false},
        StateCase{TransferState::committed, true, true, false, "none", false, false},
        StateCase{TransferState::unconfirmed, true, false, false, "none", true, false},
        StateCase{TransferState::rejected, false, false, false, "none", false, false},
        StateCase{TransferState::cancelled, true, false, false, "none", false, false},
        StateCase{TransferState::failed, false, false, false, "none", false, false}));

// One item shows the transfer's name and two are counted; zero items also show the name, so a
// count appears only for more than one.
TEST_F(TransferCardTest, TitleNamesOneItemAndCountsABatch) {
  EXPECT_EQ(textOf(*card(transferIn(TransferState::queued, 1)), "transfer.title"),
            QStringLiteral("Holiday photos"));
  EXPECT_EQ(textOf(*card(transferIn(TransferState::queued, 2)), "transfer.title"),
            environment->countText("transfer.batchTitle", 2));
  EXPECT_EQ(textOf(*card(transferIn(TransferState::queued, 0)), "transfer.title"),
            QStringLiteral("Holiday photos"));

  // A declined offer keeps only its first items, and its title still counts the whole batch.
  auto declined = transferIn(TransferState::rejected, 8);
  declined.itemCount = 4096;
  EXPECT_EQ(textOf(*card(declined), "transfer.title"),
            environment->countText("transfer.batchTitle", 4096));
}

// A page holds 8 rows: eight items show no Next, and nine give 8 rows and then 1, with the
// position written as first–last / total.
TEST_F(TransferCardTest, EightItemsFitOnePageAndNinePageInTwo) {
  const auto eight = card(transferIn(TransferState::queued, 8));
  EXPECT_EQ(eight->rows().size(), 8u);
  EXPECT_FALSE(shown(*eight, "transfer.next"));

  const auto nine = card(transferIn(TransferState::queued, 9));
  EXPECT_EQ(nine->rows().size(), 8u);
  EXPECT_EQ(textOf(*nine, "transfer.position"), QStringLiteral("1\u20138 / 9"));
  EXPECT_FALSE(button(*nine, "transfer.previous")->isEnabled());
  ASSERT_TRUE(button(*nine, "transfer.next")->isEnabled());
  // The pointer that pressed Next finds Previous and Next where they were on the shorter page.
  nine->show();
  QCoreApplication::processEvents();
  const auto placeOf = [&](const char* name) {
    return button(*nine, name)->mapTo(nine.get(), QPoint(0, 0));
  };
  const QPoint next = placeOf("transfer.next");
  const QPoint previous = placeOf("transfer.previous");
  button(*nine, "transfer.next")->click();
  // As the list that holds it does: the height the card needs at its width.
  QCoreApplication::processEvents();
  // The one-row page is shorter, yet after resizing to heightForWidth Previous and Next must map
  // to the same points in the card as before.
  nine->resize(nine->width(), nine->heightForWidth(nine->width()));
  QCoreApplication::processEvents();
  ASSERT_EQ(nine->height(), nine->heightForWidth(nine->width()));
  EXPECT_EQ(placeOf("transfer.next"), next);
  EXPECT_EQ(placeOf("transfer.previous"), previous);
  ASSERT_EQ(nine->rows().size(), 1u);
  EXPECT_EQ(nine->rows()[0]->item().entry.path, "notes/part 9.txt");
  EXPECT_EQ(textOf(*nine, "transfer.position"), QStringLiteral("9\u20139 / 9"));
  EXPECT_FALSE(button(*nine, "transfer.next")->isEnabled());
  EXPECT_TRUE(button(*nine, "transfer.previous")->isEnabled());
}

// What of the items a card lets the user reach: every item it holds, page by page, and for an
// offer that ended unanswered (which keeps only its first items) how many more it had.
struct ReachCase {
  const char* name;
  TransferState state;
  int items;
  // items is how many the transfer still holds and itemCount how many the batch had; a nonzero
  // notKept is the count the note must give, their difference, as 19 − 8 = 11 and 9 − 8 = 1.
  std::int64_t itemCount;
  bool location = false;
  std::size_t rows = 8;
  bool paging = false;
  std::uint64_t notKept = 0;  // 0: no note
};

class TransferCardReach : public TransferCardTest,
                          public ::testing::WithParamInterface<ReachCase> {};

TEST_P(TransferCardReach, ListsEveryItemItHoldsAndSaysWhatItDoesNot) {
  const auto& c = GetParam();
  auto transfer = transferIn(c.state, c.items);
  transfer.itemCount = c.itemCount;
  if (c.location) transfer.location = "file:///tmp/received/";
  const auto made = card(transfer);
  EXPECT_EQ(made->rows().size(), c.rows);
  EXPECT_EQ(shown(*made, "transfer.next"), c.paging);
  ASSERT_EQ(shown(*made, "transfer.itemsNotKept"), c.notKept > 0);
  if (c.notKept > 0) {
    EXPECT_EQ(textOf(*made, "transfer.itemsNotKept"),
              environment->countText("transfer.itemsNotKept", c.notKept));
  }
}

// The failed offer holding 8 of 19 shows no paging though 19 were offered; the failed receive with
// a location was accepted, so it keeps all 19 and pages them like a waiting offer.
INSTANTIATE_TEST_SUITE_P(
    Items, TransferCardReach,
    ::testing::Values(
        ReachCase{"WaitingOfferPages", TransferState::pending, 19, 19, false, 8, true},
        ReachCase{"FailedOfferSaysWhatWentWithIt", TransferState::failed, 8, 19, false, 8, false,
                  11},
        ReachCase{"DeclinedOfferOfOneMore", TransferState::rejected, 8, 9, false, 8, false, 1},
        ReachCase{"FailedOfferKeptWhole", TransferState::failed, 5, 5, false, 5},
        ReachCase{"FailedAcceptedReceivePagesAsEver", TransferState::failed, 19, 19, true, 8,
                  true}),
    [](const ::testing::TestParamInfo<ReachCase>& row) { return std::string(row.param.name); });

// The user paged a waiting offer; it ends and keeps its first items, fewer than a page: the card
// shows them rather than an empty page past its last without a way back.
TEST_F(TransferCardTest, AnOfferThatEndsWhileTheUserPagesShowsWhatItKept) {
  // Two Next presses reach the third page. keepFirst then leaves the failed offer only its first
  // items, and the card must return to a page that exists, here the first with 8 rows, instead of
  // staying on page three.
  auto offer = transferIn(TransferState::pending, 19);
  offer.itemCount = 19;
  const auto made = card(offer);
  button(*made, "transfer.next")->click();
  button(*made, "transfer.next")->click();
  ASSERT_EQ(textOf(*made, "transfer.position"), QStringLiteral("17–19 / 19"));
  auto failed = offer;
  failed.state = TransferState::failed;
  failed.error = "transfer.error.disconnected";
  failed.items.keepFirst(transfer::kSummaryItems);
  made->setTransfer(failed);
  EXPECT_EQ(made->rows().size(), 8u);
  EXPECT_FALSE(shown(*made, "transfer.next"));
  EXPECT_TRUE(shown(*made, "transfer.itemsNotKept"));
}

// The card last in a conversation that follows its newest items: a page taller or shorter than
// the one before moves neither Previous nor Next from under the pointer, and the conversation
// stays where it stands.
TEST_F(TransferCardTest, PagingTheLastCardOfAConversationKeepsItsButtonsUnderThePointer) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  runtime::RuntimeSnapshot snapshot;
  snapshot.enabled = true;
  snapshot.peers = {workspace::testing::peer("peer")};
  for (int i = 0; i < 6; ++i) {
    snapshot.messages.push_back(
        workspace::testing::message("m" + std::to_string(i), "peer", i % 2 == 0, 100 + i));
  }
  // A page of short names, a taller one of names on two lines, a short last one.
  auto sent = transferIn(TransferState::committed, 0, true);
  // createdAt places the transfer in the conversation's time order; the test expects its card to
  // be last, with the list at its end.
  sent.createdAt = store::Date{1000};
  for (int i = 1; i <= 8; ++i) sent.items.push_back(item("a " + std::to_string(i) + ".txt"));
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "b the minutes of the meeting about the garden and its plans, part ";
    sent.items.push_back(item(name + std::to_string(i) + ".txt"));
  }
  // Eighteen items give pages of 8, 8 and 2 rows.
  for (int i = 1; i <= 2; ++i) sent.items.push_back(item("c " + std::to_string(i) + ".txt"));
  snapshot.transfers = {sent};
  model->apply(snapshot);
  model->setSelectedPeerID("peer");
  const auto panes = withLibraryPanes(workspace::placeholderPanes());
  std::unique_ptr<QWidget> pane(panes.makeConversation(*environment, snapshot.peers[0], nullptr));
  auto& conversation = static_cast<workspace::ConversationView&>(*pane);
  pane->resize(560, 520);
  pane->show();
  // Events are processed several times so layout and scrolling work posted by earlier passes runs
  // before positions are read.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  auto* list = conversation.list();
  ASSERT_TRUE(list->atEnd());
  // The list names the card's widget by "transfer:" followed by the transfer id.
  auto* card = static_cast<TransferCard*>(list->widgetFor("transfer:" + sent.id));
  ASSERT_NE(card, nullptr);

  const auto placeOf = [&](const char* name) {
    return button(*card, name)->mapTo(pane.get(), QPoint(0, 0));
  };
  const QPoint next = placeOf("transfer.next");
  const QPoint previous = placeOf("transfer.previous");
  // Next, Next, Previous, Previous visits pages 2, 3, 2 and 1, so each move goes to a taller or a
  // shorter page; positions are read in the pane's coordinates, which include the conversation's
  // scroll.
  for (const char* press :
       {"transfer.next", "transfer.next", "transfer.previous", "transfer.previous"}) {
    button(*card, press)->click();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(placeOf("transfer.next"), next) << "after " << press;
    EXPECT_EQ(placeOf("transfer.previous"), previous) << "after " << press;
  }
  EXPECT_EQ(textOf(*card, "transfer.position"), QStringLiteral("1\u20138 / 18"));
  button(*card, "transfer.next")->click();
  button(*card, "transfer.next")->click();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  // The last page is checked against a stored screenshot of the whole pane, taken with TZ set to
  // UTC above.
  ASSERT_EQ(textOf(*card, "transfer.position"), QStringLiteral("17\u201318 / 18"));
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(*pane),
                                             "library-card-last-page");
}

// However the manifest orders a folder, its card lists it as a file manager does (each folder
// followed by what it holds, folders first, numbers by value), on the sending side as on the
// receiving one.
TEST_F(TransferCardTest, ListsAFolderAsAFileManagerOnBothSides) {
  // Expected order: the folder first, then its children with f10 after f4 because numbers compare
  // by value, then the next folder and its file, and the loose file last.
  const std::vector<std::string> listed = {"folder5",    "folder5/f1", "folder5/f2",
                                           "folder5/f3", "folder5/f4", "folder5/f10",
                                           "two",        "two/b.txt",  "a.txt"};
  // Both passes share states, so without a distinct id the second card would take the page the
  // first one left on.
  for (const bool outgoing : {true, false}) {
    auto transfer = transferIn(TransferState::transferring, 0, outgoing);
    // A card of its own, starting on its first page.
    transfer.id.back() = outgoing ? '2' : '3';
    for (const char* path : {"folder5/f4", "a.txt", "folder5/f1", "two/b.txt", "folder5/f10",
                             "folder5/f2", "two", "folder5/f3", "folder5"}) {
      const std::string name(path);
      transfer.items.push_back(item(name, name == "two" || name == "folder5"));
    }
    const auto shown = card(transfer);
    std::vector<std::string> paths;
    for (const auto* row : shown->rows()) paths.push_back(row->item().entry.path);
    // Nine items take two pages, 8 rows and then 1, read across both.
    button(*shown, "transfer.next")->click();
    for (const auto* row : shown->rows()) paths.push_back(row->item().entry.path);
    EXPECT_EQ(paths, listed) << (outgoing ? "sending" : "receiving");
  }
}

TEST_F(TransferCardTest, ProgressOfAHugeTransferFitsTheBar) {
  // Progress is scaled to 0..10000, so 2^39 of 2^40 is 5000. The largest unsigned value for both
  // sides must still give 10000 and not overflow.
  EXPECT_EQ(TransferCard::progressValue(1ULL << 39, 1ULL << 40), 5000);
  EXPECT_EQ(TransferCard::progressValue(1ULL << 40, 1ULL << 40), 10000);
  EXPECT_EQ(TransferCard::progressValue(~0ULL, ~0ULL), 10000);
  EXPECT_EQ(TransferCard::progressValue(5, 0), 10000);  // a total of 0 counts as 1
  EXPECT_EQ(TransferCard::progressValue(0, 0), 0);
  EXPECT_EQ(TransferCard::progressValue(3, 2), 10000);  // bytes clamped to the total

  auto transfer = transferIn(TransferState::transferring);
  transfer.totalBytes = 1ULL << 40;
  transfer.bytes = 1ULL << 38;
  const auto shownCard = card(transfer);
  const auto* bar = shownCard->findChild<QProgressBar*>(QStringLiteral("transfer.progress"));
  // 2^38 of 2^40 is a quarter, 2500 of 10000. The bar's accessible name ends with the transfer
  // name, and its description repeats the byte text.
  EXPECT_EQ(bar->value(), 2500);
  EXPECT_EQ(bar->maximum(), 10000);
  EXPECT_TRUE(bar->accessibleName().endsWith(QStringLiteral(": Holiday photos")));
  EXPECT_EQ(bar->accessibleDescription(), textOf(*shownCard, "transfer.bytes"));
}

// A click and a direct accept() call both arrive, yet only one folder opening is asked for; while
// it is open, reject and Save As are disabled and saveAs() asks no chooser.
TEST_F(TransferCardTest, AcceptPressedTwiceAsksForTheFolderOnce) {
  const auto shownCard = card(transferIn(TransferState::pending));
  button(*shownCard, "transfer.accept")->click();
  shownCard->accept();
  ASSERT_EQ(runtime->folderOpenings.size(), 1u);
  EXPECT_FALSE(button(*shownCard, "transfer.reject")->isEnabled());
  EXPECT_FALSE(button(*shownCard, "transfer.saveAs")->isEnabled());
  shownCard->saveAs();
  EXPECT_TRUE(chosen.empty());

  // Answering with a path makes the runtime accept into that folder and enables the controls
  // again.
  runtime->folderOpenings[0](std::filesystem::path("/home/u/.local/share/Velmorine/Received"));
  EXPECT_EQ(runtime->acceptedFolders,
            (std::vector<std::filesystem::path>{"/home/u/.local/share/Velmorine/Received"}));
  EXPECT_TRUE(button(*shownCard, "transfer.reject")->isEnabled());
}

// The answer belongs to the transfer, not the widget: the first card is gone before it arrives,
// and the second card for the same id starts with accept disabled from the shared state and
// receives the failure.
TEST_F(TransferCardTest, TheFolderAnswerReachesACardRebuiltMeanwhile) {
  const auto transfer = transferIn(TransferState::pending);
  auto first = card(transfer);
  first->accept();
  first.reset();
  const auto second = card(transfer);
  EXPECT_FALSE(button(*second, "transfer.accept")->isEnabled());
  // A diskSpace failure accepts nothing and appears in the destination error label as its text.
  runtime->folderOpenings[0](std::unexpected(ContentFailure::Case::diskSpace));
  EXPECT_TRUE(runtime->acceptedFolders.empty());
  EXPECT_TRUE(button(*second, "transfer.accept")->isEnabled());
  EXPECT_EQ(second->findChild<widgets::SymbolLabel*>(QStringLiteral("transfer.destinationError"))
                ->label()
                ->text(),
            environment->text("transfer.error.diskSpace"));
}

TEST_F(TransferCardTest, AFailedDefaultFolderThenSaveAsThroughTheRealDialog) {
  velmorine::testing::TemporaryFolder folder;
  std::filesystem::create_directory(folder / "Chosen");
  // folderDestinationChooser opens a real QFileDialog that is found as a child of the window, so
  // the card is put in a shown window first.
  parts.chooseDestination = folderDestinationChooser();
  auto window = std::make_unique<QWidget>();
  const auto shownCard = card(transferIn(TransferState::pending));
  shownCard->setParent(window.get());
  window->show();

  button(*shownCard, "transfer.accept")->click();
  // An access failure on the default folder is shown with the destinationAccess text.
  runtime->folderOpenings[0](std::unexpected(ContentFailure::Case::access));
  const auto* label =
      shownCard->findChild<widgets::SymbolLabel*>(QStringLiteral("transfer.destinationError"));
  ASSERT_TRUE(label->isVisibleTo(shownCard.get()));
  EXPECT_EQ(label->label()->text(), environment->text("transfer.error.destinationAccess"));

  button(*shownCard, "transfer.saveAs")->click();
  auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("transfer.chooseFolderDialog"));
  ASSERT_NE(dialog, nullptr);
  // The desktop's own dialog where it offers one; the offscreen platform has none.
  EXPECT_FALSE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_FALSE(button(*shownCard, "transfer.accept")->isEnabled());
  dialog->setDirectory(QString::fromStdString(folder.path().string()));
  dialog->selectFile(QStringLiteral("Chosen"));
  // Invoking accept directly runs the dialog's answer synchronously, so the runtime has the folder
  // when the next line reads it.
  QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);

  ASSERT_EQ(runtime->acceptedFolders.size(), 1u);
  // Both sides are made canonical so that the two spellings of the same temporary path compare
  // equal; the error label then hides and accept is enabled again.
  EXPECT_EQ(std::filesystem::canonical(runtime->acceptedFolders[0]),
            std::filesystem::canonical(folder / "Chosen"));
  EXPECT_FALSE(label->isVisibleTo(shownCard.get()));
  EXPECT_TRUE(button(*shownCard, "transfer.accept")->isEnabled());
}

TEST_F(TransferCardTest, SaveAsStartsAtTheStoredDestinationAndACancelChangesNothing) {
  velmorine::testing::TemporaryFolder folder;
  auto snapshot = model->snapshot();
  // The destination stored in the preferences as a bookmark becomes the chooser's starting folder.
  snapshot.preferences.destinationBookmark = platform::create_bookmark(folder.path(), false);
  model->apply(std::move(snapshot));
  const auto shownCard = card(transferIn(TransferState::pending));
  shownCard->saveAs();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], folder.path());
  // A nullopt answer is a cancel: nothing is accepted and Save As is enabled again.
  chosen[0](std::nullopt);
  EXPECT_TRUE(runtime->acceptedFolders.empty());
  EXPECT_TRUE(button(*shownCard, "transfer.saveAs")->isEnabled());

  // A destination that was moved away is not offered.
  std::filesystem::rename(folder.path(), folder.path().string() + "-moved");
  shownCard->saveAs();
  EXPECT_EQ(starts.back(), std::nullopt);
  chosen.back()(std::nullopt);
  // Moved back so TemporaryFolder finds the folder to remove.
  std::filesystem::rename(folder.path().string() + "-moved", folder.path());
}

// One card goes through three states: pending offers reject, transferring offers cancel, and with
// canRetryQueued it offers retry and cancel. runtime->calls must hold each call with the transfer
// id, in the order of the presses.
TEST_F(TransferCardTest, ButtonsCallTheRuntimeWithTheTransfer) {
  auto transfer = transferIn(TransferState::pending);
  const auto pendingCard = card(transfer);
  button(*pendingCard, "transfer.reject")->click();
  transfer.state = TransferState::transferring;
  pendingCard->setTransfer(transfer);
  button(*pendingCard, "transfer.cancel")->click();
  transfer.canRetryQueued = true;
  pendingCard->setTransfer(transfer);
  button(*pendingCard, "transfer.retryQueued")->click();
  button(*pendingCard, "transfer.cancel")->click();
  const std::string id = transfer.id;
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{"declineTransfer " + id, "cancelTransfer " + id,
                                      "retryTransfer " + id, "cancelTransfer " + id}));
}

// Only a location that is a real directory is revealed; the symlink to /etc and the missing folder
// reach no reveal call, so revealed holds just the first.
TEST_F(TransferCardTest, RevealShowsTheReceivedLocationUnlessItBecameALink) {
  velmorine::testing::TemporaryFolder folder;
  std::filesystem::create_directory(folder / "Velmorine-7d0d1c2e");
  std::filesystem::create_directory_symlink("/etc", folder / "Velmorine-link");
  auto transfer = transferIn(TransferState::committed);
  transfer.location = "file://" + (folder / "Velmorine-7d0d1c2e").string() + "/";
  button(*card(transfer), "transfer.showFinder")->click();
  transfer.location = "file://" + (folder / "Velmorine-link").string() + "/";
  button(*card(transfer), "transfer.showFinder")->click();
  transfer.location = "file://" + (folder / "Velmorine-gone").string() + "/";
  button(*card(transfer), "transfer.showFinder")->click();
  EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{folder / "Velmorine-7d0d1c2e"}));
}

// Without a file manager on the bus the folder goes to xdg-open; when that finds no application
// ("no method available"), the card says the item could not be shown.
TEST_F(TransferCardTest, RevealSaysSoWhenNeitherFileManagerNorXdgOpenShowsIt) {
  velmorine::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start()) << "dbus-daemon cannot run";
  velmorine::testing::ScriptedXdgOpen xdgOpen(3);
  parts.reveal = [connection = bus.connect()](const std::filesystem::path& item,
                                              std::function<void(bool)> done) {
    platform::revealItem(item, connection, std::move(done));
  };
  velmorine::testing::TemporaryFolder folder;
  std::filesystem::create_directory(folder / "Velmorine-7d0d1c2e");
  auto transfer = transferIn(TransferState::committed);
  transfer.location = "file://" + (folder / "Velmorine-7d0d1c2e").string() + "/";
  const auto shownCard = card(transfer);
  shownCard->show();
  const auto alert = [&] {
    return shownCard->findChild<QMessageBox*>(QStringLiteral("transfer.revealFailedAlert"));
  };
  button(*shownCard, "transfer.showFinder")->click();
  // The alert follows an asynchronous reveal, so the test waits up to ten seconds for it to be
  // shown.
  ASSERT_TRUE(QTest::qWaitFor([&] { return alert() != nullptr && alert()->isVisible(); }, 10'000));
  EXPECT_EQ(alert()->text(), environment->text("library.revealFailed"));
  EXPECT_EQ(alert()->buttons().size(), 1);
  // xdg-open receives the fully encoded file URL of the folder that holds the received directory,
  // not the directory itself.
  EXPECT_EQ(
      xdgOpen.arguments(),
      (std::vector<std::string>{QUrl::fromLocalFile(QString::fromStdString(folder.path().string()))
                                    .toString(QUrl::FullyEncoded)
                                    .toStdString()}));
  // The alert has a single button; pressing it must also take the alert off the card, which the
  // wait checks by its absence.
  alert()->buttons().front()->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return alert() == nullptr; }, 10'000));

  // A file manager that shows it raises no alert.
  parts.reveal = [](const std::filesystem::path&, std::function<void(bool)> done) { done(true); };
  const auto workingCard = card(transfer);
  button(*workingCard, "transfer.showFinder")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(workingCard->findChild<QMessageBox*>(QStringLiteral("transfer.revealFailedAlert")),
            nullptr);
}

// A change to the bytes alone must keep the same row widgets, compared by pointer, while the bar
// takes the new value.
TEST_F(TransferCardTest, AProgressSnapshotTouchesOnlyTheBar) {
  auto transfer = transferIn(TransferState::transferring, 3);
  const auto shownCard = card(transfer);
  const auto rows = shownCard->rows();
  transfer.bytes += 100'000;
  shownCard->setTransfer(transfer);
  EXPECT_EQ(shownCard->rows(), rows);
  EXPECT_EQ(shownCard->findChild<QProgressBar*>(QStringLiteral("transfer.progress"))->value(),
            TransferCard::progressValue(transfer.bytes, transfer.totalBytes));
}

TEST_F(TransferCardTest, AnOfferIsAcceptedWithTheKeyboardAlone) {
  const auto shownCard = card(transferIn(TransferState::pending));
  shownCard->show();
  QApplication::setActiveWindow(shownCard.get());
  QWidget* accept = button(*shownCard, "transfer.accept");
  // Tab is pressed up to ten more times until focus reaches Accept; Space then presses it as a
  // user would, asking for the folder once.
  QTest::keyClick(shownCard.get(), Qt::Key_Tab);
  for (int i = 0; i < 10 && QApplication::focusWidget() != accept; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  ASSERT_EQ(QApplication::focusWidget(), accept);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_EQ(runtime->folderOpenings.size(), 1u);
  runtime->folderOpenings[0](std::filesystem::path("/srv/received"));
  EXPECT_EQ(runtime->acceptedFolders, (std::vector<std::filesystem::path>{"/srv/received"}));
}

// Each button of a card looks different while the keyboard's focus is on it, and only then: no
// button wears the focus ring at rest.
TEST_F(TransferCardTest, OnlyTheFocusedButtonShowsTheFocusRing) {
  const auto shownCard = card(transferIn(TransferState::pending));
  shownCard->show();
  QApplication::setActiveWindow(shownCard.get());
  const char* const names[] = {"transfer.accept", "transfer.reject", "transfer.saveAs"};
  // Each button is captured before any focus, as the reference for its unfocused look.
  std::map<std::string, QImage> atRest;
  for (const char* name : names) {
    atRest[name] = workspace::testing::screenshot(*button(*shownCard, name));
  }
  // Through the card by the Tab key, the way the style learns that focus came by keyboard.
  std::set<std::string> visited;
  QTest::keyClick(shownCard.get(), Qt::Key_Tab);
  // Twelve Tab presses go through the card's focus chain; at each step only the focused button may
  // differ from its capture at rest, and all three buttons must be visited.
  for (int i = 0; i < 12; ++i) {
    QCoreApplication::processEvents();
    for (const char* name : names) {
      const bool focused = QApplication::focusWidget() == button(*shownCard, name);
      if (focused) visited.insert(name);
      EXPECT_EQ(workspace::testing::screenshot(*button(*shownCard, name)) != atRest[name], focused)
          << name << (focused ? " focused" : " not focused");
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(visited.size(), std::size(names));
}

// A queued batch that the outbox says an earlier one of its contact holds back, until the user
// retries or cancels that one, says so, and reads "Queued" again once that one is cancelled,
// though its own transfer did not change: the cards follow the snapshot for it.
TEST_F(TransferCardTest, AQueuedBatchSaysThatAnEarlierOneHoldsItBack) {
  auto failed = transferIn(TransferState::failed, 1, true);
  failed.canRetryQueued = true;
  failed.error = "transfer.error.disconnected";
  auto queued = transferIn(TransferState::queued, 1, true);
  queued.id = "7d0d1c2e-0000-4000-8000-000000000002";
  runtime::RuntimeSnapshot snapshot;
  snapshot.transfers = {failed, queued};
  // heldBatches names the queued batch as held back; the card reads this from the model, not from
  // its own transfer.
  snapshot.heldBatches = {queued.id};
  model->apply(snapshot);
  const auto heldCard = card(queued);
  const auto failedCard = card(failed);
  EXPECT_EQ(textOf(*heldCard, "transfer.state"), environment->text("transfer.waitsForEarlier"));
  EXPECT_EQ(textOf(*failedCard, "transfer.state"), environment->text("transfer.state.failed"));

  failed.state = TransferState::cancelled;
  failed.canRetryQueued = false;
  snapshot.transfers = {failed, queued};
  snapshot.heldBatches.clear();
  // Only the snapshot changes; heldCard receives no setTransfer, so its label follows the model's
  // update.
  model->apply(snapshot);
  EXPECT_EQ(textOf(*heldCard, "transfer.state"), environment->text("transfer.state.queued"));

  // Retried, the earlier one goes first, and this one is only queued behind it.
  failed.state = TransferState::queued;
  snapshot.transfers = {failed, queued};
  model->apply(snapshot);
  EXPECT_EQ(textOf(*heldCard, "transfer.state"), environment->text("transfer.state.queued"));
}

// Three reference screenshots: an incoming offer of two items, an outgoing embedded transfer with
// an error, and a failed offer holding 8 of 19, sized by heightForWidth so its full height is
// captured.
TEST_F(TransferCardTest, LooksRightPendingTransferringAndEmbedded) {
  auto pending = transferIn(TransferState::pending, 2);
  auto pendingCard = card(pending);
  pendingCard->resize(480, pendingCard->sizeHint().height());
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(*pendingCard),
                                             "library-card-pending");
  auto running = transferIn(TransferState::transferring, 1, true);
  running.error = "transfer.error.disconnected";
  auto runningCard = card(running, true);
  runningCard->resize(480, runningCard->sizeHint().height());
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(*runningCard),
                                             "library-card-transferring-embedded");
  auto ended = transferIn(TransferState::failed, 8);
  ended.itemCount = 19;
  ended.error = "transfer.error.disconnected";
  auto endedCard = card(ended);
  endedCard->resize(480, endedCard->heightForWidth(480));
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(*endedCard),
                                             "library-card-failed-offer");
}

}  // namespace
}  // namespace velmorine::library
