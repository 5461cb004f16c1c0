/*
 * Tests the conversation and library panes that withLibraryPanes adds to a workspace view. They
 * cover which pane each section shows and whether it lasts, how a transfer card in the scrolling
 * list is handed to another transfer yet keeps each transfer's page, and how a card's rows keep
 * the heights their content needs across languages and window widths. They also cover how new or
 * growing cards at the end stay in sight, and the Tab order through a card's decision buttons.
 * Each test applies a runtime snapshot to the fixture's model, selects a peer, then processes
 * events and settles the manual thumbnails before inspecting widgets by object name.
 */
#include "Velmorine/library/library_panes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "Velmorine/library/chat_thumbnails.h"
#include "Velmorine/library/fitted_thumbnail.h"
#include "Velmorine/library/preparation_view.h"
#include "Velmorine/library/received_library_view.h"
#include "Velmorine/library/transfer_card.h"
#include "Velmorine/library/transfer_item_row.h"
#include "Velmorine/library/transfer_overview.h"
#include "Velmorine/text/language_code.h"
#include "Velmorine/widgets/item_column.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/conversation_view.h"
#include "Velmorine/workspace/detail_area.h"
#include "Velmorine/workspace/workspace_view.h"
#include "tests/Velmorine/library/library_fixture.h"
#include "tests/Velmorine/workspace/view_fixture.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::library {
namespace {

// Builds a shown 1100 × 700 workspace view whose panes are the placeholder panes with the library
// panes added, and whose launch gate lambda does nothing with the model.
class LibraryPanesTest : public workspace::testing::ViewFixture {
 protected:
  LibraryPanesTest() {
    workspace::WorkspaceViewParts parts;
    parts.panes = withLibraryPanes(workspace::placeholderPanes());
    parts.launchGate = [](workspace::WorkspaceModel&) {};
    view = std::make_unique<workspace::WorkspaceView>(*environment, std::move(parts));
    view->resize(1100, 700);
    view->show();
  }

  // The detail area's conversation pane, or null when it is not a ConversationView and
  // qobject_cast fails; tests assert it before using it.
  workspace::ConversationView* pane() const {
    return qobject_cast<workspace::ConversationView*>(view->detail()->conversationPane());
  }
  // Looks a card up under the key "transfer:" + id in the pane's list. It is null when the list
  // holds no widget for that key, as when the card has scrolled away and been given to another
  // transfer.
  TransferCard* cardOf(const std::string& id) const {
    return qobject_cast<TransferCard*>(pane()->list()->widgetFor("transfer:" + id));
  }

  // Delegates to the manual chat thumbnails' settle; tests call it after applying snapshots and
  // before measuring anything that depends on a thumbnail.
  void settle() { chat.settle(); }

  testing::ManualChatThumbnails chat;
  std::unique_ptr<workspace::WorkspaceView> view;
};

// The visible widgets inside `root` that got less height than they need at their width.
std::vector<std::string> squeezed(QWidget* root) {
  std::vector<std::string> found;
  for (auto* widget : root->findChildren<QWidget*>()) {
    // Widgets that own a layout are skipped, since their height comes from their children, and
    // those children are checked one by one in this same loop.
    if (!widget->isVisibleTo(root) || widget->layout() != nullptr) continue;
    // A height-for-width widget, such as wrapping text, is judged by the height it asks for at its
    // current width; any other widget is judged by its minimum size hint. For example, a TextLabel
    // named "t" that needs 48 but got 32 is reported as "TextLabel t: 32 < 48".
    const int needed = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                                   : widget->minimumSizeHint().height();
    if (widget->height() < needed) {
      found.push_back(widget->metaObject()->className() +
                      (" " + widget->objectName().toStdString()) + ": " +
                      std::to_string(widget->height()) + " < " + std::to_string(needed));
    }
  }
  return found;
}

TEST_F(LibraryPanesTest, TheSectionsShowTheOverviewAndTheLibraryWhichStaysForTheWindowsLife) {
  model->setSection(workspace::WorkspaceSection::transfers);
  EXPECT_NE(qobject_cast<TransferOverview*>(view->detail()->currentPane()), nullptr);
  model->setSection(workspace::WorkspaceSection::received);
  auto* library = qobject_cast<ReceivedLibraryView*>(view->detail()->currentPane());
  ASSERT_NE(library, nullptr);
  model->setSection(workspace::WorkspaceSection::conversation);
  // Leaving the received section and coming back must return the very same ReceivedLibraryView
  // object, not a new one.
  model->setSection(workspace::WorkspaceSection::received);
  EXPECT_EQ(view->detail()->currentPane(), library);
  EXPECT_NE(view->findChild<PreparationView*>(), nullptr);
}

// A transfer of 20 items, created at `createdAt`.
transfer::RuntimeTransfer batch(std::string id, double createdAt) {
  // Twenty 10-byte items give the card more than one page, so its next button has somewhere to go.
  auto made = workspace::testing::transferOf(std::move(id), "p", transfer::TransferState::committed,
                                             false, createdAt);
  made.name = "batch " + made.id;
  for (int i = 0; i < 20; ++i) {
    transfer::TransferDisplayItem item;
    item.entry.path = "part " + std::to_string(i) + ".txt";
    item.entry.size = 10;
    made.items.push_back(item);
  }
  made.itemCount = 20;
  return made;
}

TEST_F(LibraryPanesTest, ACardReusedForAnotherTransferShowsThatTransfersPage) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.peers = {workspace::testing::peer("p")};
  // 'first' at 0 sorts before the 60 messages (created at 100 to 159), and 'last' at 10000 sorts
  // after them. So one card sits at the top and the other at the end, with the messages between
  // them.
  snapshot.transfers = {batch("first", 0), batch("last", 10000)};
  for (int i = 0; i < 60; ++i) {
    snapshot.messages.push_back(
        workspace::testing::message("m" + std::to_string(i), "p", i % 2, 100.0 + i));
  }
  model->apply(snapshot);
  model->setSelectedPeerID("p");
  // Lets the pane build its list before cardOf is asked.
  QCoreApplication::processEvents();
  ASSERT_NE(pane(), nullptr);
  auto* list = pane()->list();
  const auto position = [](TransferCard* card) {
    return card->findChild<widgets::TextLabel*>(QStringLiteral("transfer.position"))->text();
  };

  // At the end: the last batch, turned to its second page.
  ASSERT_NE(cardOf("last"), nullptr);
  cardOf("last")->findChild<QPushButton*>(QStringLiteral("transfer.next"))->click();
  const QString secondPage = position(cardOf("last"));
  // At the top the same card serves the first batch, on its own first page.
  TransferCard* reused = cardOf("last");
  // Scrolling to the top drops 'last' from the list's widgets and hands the same TransferCard
  // object to 'first'. Its position text must then be the first batch's own, not the page left
  // over from 'last'.
  list->verticalScrollBar()->setValue(0);
  ASSERT_EQ(cardOf("last"), nullptr);
  ASSERT_EQ(cardOf("first"), reused);
  EXPECT_NE(position(reused), secondPage);
  // Back at the end, the last batch is still on its second page.
  list->scrollToEnd();
  ASSERT_NE(cardOf("last"), nullptr);
  EXPECT_EQ(position(cardOf("last")), secondPage);
}

// One run's language code and window width.
struct CardCase {
  std::string language;
  int windowWidth;
};

class CardHeights : public LibraryPanesTest, public ::testing::WithParamInterface<CardCase> {};

// A sent batch of nine: a 4000 × 3000 photograph first, then notes. Once the photograph's
// thumbnail loads, every row of the card still has the height its texts and picture need, at
// any window width and in every language.
TEST_P(CardHeights, ACardWithAPhotoKeepsItsRowsHeights) {
  velmorine::testing::TemporaryFolder folder;
  // The fixture writes a batch named "Holiday" into the temporary folder and sends it to peer "p".
  const auto sent = testing::sentPhotoBatch(folder.path(), "Holiday",
                                            "7d0d1c2e-0000-4000-8000-00000000000a", "p");
  runtime::RuntimeSnapshot snapshot;
  snapshot.peers = {workspace::testing::peer("p")};
  snapshot.preferences.language = GetParam().language;
  snapshot.messages = {workspace::testing::message("m0", "p", false, 100)};
  snapshot.transfers = {sent};
  model->apply(snapshot);
  model->setSelectedPeerID("p");
  // Resized after the snapshot is applied, so the card is laid out at the width under test.
  view->resize(GetParam().windowWidth, 700);
  QCoreApplication::processEvents();
  // Thumbnail work is settled here, so the photo row holds its final picture before anything is
  // measured.
  settle();

  TransferCard* card = cardOf(sent.id);
  ASSERT_NE(card, nullptr);
  const auto rows = card->rows();
  ASSERT_EQ(rows.size(), 8u);
  auto* picture = rows.front()->findChild<FittedThumbnail*>(QStringLiteral("transfer.thumbnail"));
  ASSERT_TRUE(rows.front()->thumbnail());
  EXPECT_GE(picture->height(), 100);
  // The picture must be exactly as tall as fittedSize gives for its width, and the card exactly
  // its heightForWidth, so neither keeps a height from before the thumbnail arrived.
  EXPECT_EQ(picture->height(), picture->fittedSize(picture->width()).height());
  EXPECT_EQ(card->height(), card->heightForWidth(card->width()));
  EXPECT_EQ(squeezed(card), std::vector<std::string>{});
  // The page buttons are held to their full size hint, which is a stricter test than squeezed
  // applies with minimum size hints.
  for (auto* button : {card->findChild<QPushButton*>(QStringLiteral("transfer.previous")),
                       card->findChild<QPushButton*>(QStringLiteral("transfer.next"))}) {
    EXPECT_GE(button->height(), button->sizeHint().height());
  }
  // The list ends with the card, in sight.
  EXPECT_TRUE(pane()->list()->atEnd());
}

// Every language in a narrow window; English and Russian in a wide one too.
std::vector<CardCase> cardCases() {
  std::vector<CardCase> cases;
  // One case per supported language at 900 wide, then English and Russian again at 1400, so N
  // languages give N + 2 cases.
  for (const std::string_view code : text::kSupportedLanguageCodes) {
    cases.push_back({std::string(code), 900});
  }
  cases.push_back({"en", 1400});
  cases.push_back({"ru", 1400});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndWidths, CardHeights, ::testing::ValuesIn(cardCases()),
                         [](const auto& row) {
                           std::string name =
                               row.param.language + "_" + std::to_string(row.param.windowWidth);
                           // Hyphens are removed because gtest parameter names allow only letters,
                           // digits and underscores; a code such as "pt-BR" at 900 becomes
                           // "ptBR_900".
                           std::erase(name, '-');
                           return name;
                         });

// A list that stood at its end shows a new card at the end, and a card that grows there (a
// transfer that starts moving) stays in sight.
TEST_F(LibraryPanesTest, NewAndGrowingCardsAtTheEndStayInSight) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.peers = {workspace::testing::peer("p")};
  for (int i = 0; i < 40; ++i) {
    snapshot.messages.push_back(
        workspace::testing::message("m" + std::to_string(i), "p", i % 2, 100.0 + i));
  }
  model->apply(snapshot);
  model->setSelectedPeerID("p");
  QCoreApplication::processEvents();
  auto* list = pane()->list();
  // The list is scrolled to its end and settled before any card exists, so it starts at its end.
  list->scrollToEnd();
  settle();

  auto offer =
      workspace::testing::transferOf("offer", "p", transfer::TransferState::pending, false, 1000);
  offer.name = "report.pdf";
  offer.totalBytes = 5000000;
  transfer::TransferDisplayItem item;
  item.entry.path = "report.pdf";
  offer.items = {item};
  snapshot.transfers = {offer};
  model->apply(snapshot);
  settle();
  ASSERT_NE(cardOf("offer"), nullptr);
  EXPECT_TRUE(list->atEnd());
  const QRect shown = cardOf("offer")->geometry();
  // atEnd alone does not prove the card is visible; its bottom must also lie inside the viewport.
  EXPECT_LE(shown.bottom(), list->viewport()->height());

  // Moving to transferring, with bytes sent and an error, grows the card; the list must follow it
  // and keep its bottom in view.
  offer.state = transfer::TransferState::transferring;
  offer.bytes = 1000000;
  offer.error = "transfer.error.disconnected";
  snapshot.transfers = {offer};
  model->apply(snapshot);
  settle();
  EXPECT_TRUE(list->atEnd());
  EXPECT_LE(cardOf("offer")->geometry().bottom(), list->viewport()->height());
  // While the end is in sight, the button for jumping to the latest item stays hidden.
  EXPECT_FALSE(pane()->latestButton()->isVisible());
}

// Keyboard only: a card made after the composer is still walked between the list and the
// composer, its decision buttons in their order.
TEST_F(LibraryPanesTest, TabReachesACardsDecisionButtonsBetweenTheListAndTheComposer) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.peers = {workspace::testing::peer("p")};
  snapshot.messages = {workspace::testing::message("m1", "p", false, 100.0)};
  auto offer =
      workspace::testing::transferOf("offer", "p", transfer::TransferState::pending, false, 1000);
  offer.name = "report.pdf";
  transfer::TransferDisplayItem item;
  item.entry.path = "report.pdf";
  offer.items = {item};
  snapshot.transfers = {offer};
  model->apply(snapshot);
  model->setSelectedPeerID("p");
  settle();
  ASSERT_NE(cardOf("offer"), nullptr);
  // Key clicks go to the focus widget, which only takes part in Tab navigation once the window is
  // active.
  QApplication::setActiveWindow(view.get());
  pane()->list()->setFocus(Qt::TabFocusReason);
  std::vector<std::string> visited;
  // Four Tabs from the list must reach accept, reject and save-as, then the composer. The card is
  // made after the composer, yet it comes before it in the order.
  for (int press = 0; press < 4; ++press) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"transfer.accept", "transfer.reject",
                                               "transfer.saveAs", "composer.text"}));
}

}  // namespace
}  // namespace velmorine::library
