/*
 * Widget tests of ConversationView on top of ViewFixture. The fixture's model takes runtime
 * snapshots, `open` builds a pane for peer "p" and `settle` pumps pending events. runtime->calls
 * records what the pane asks of the runtime. The tests cover following the end of the list,
 * anchoring when an earlier page loads, the jump-to-latest button, delivery labels and retry, the
 * cancel menu, changes of language, when the composer may send and where it puts the keyboard, tab
 * order, scroll keys, banners and notes, and updates that keep unchanged rows. Screenshots are
 * compared with references.
 */
#include "Velmorine/workspace/conversation_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QWheelEvent>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include "Velmorine/widgets/item_column.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/composer_text_view.h"
#include "Velmorine/workspace/conversation_scroll_position.h"
#include "Velmorine/workspace/message_row.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

using runtime::MessageDelivery;

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  // Counts paints through an event filter, so the widget's own painting is left untouched.
  PaintCounter(QWidget* widget, int& paints) : paints_(paints) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_;
    // Returning false lets the paint event through to the widget.
    return false;
  }

 private:
  int& paints_;
};

class ConversationTest : public ViewFixture {
 protected:
  // Fixes the process time zone through POSIX setenv and tzset, so formatted times on screen match
  // the references.
  ConversationTest() {
    // Times on screen are the same wherever the test runs.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Every test works with one peer, "p", selected, so the pane and the model's draft refer to
    // the same conversation.
    base.peers = {peer("p")};
    model->apply(base);
    model->setSelectedPeerID("p");
  }

  // Makes the pane; `messages` first.
  ConversationView& open(runtime::RuntimeSnapshot snapshot, int width = 560, int height = 420,
                         ConversationParts parts = {}) {
    model->apply(std::move(snapshot));
    pane = std::make_unique<ConversationView>(*environment, peer("p"), std::move(parts));
    pane->resize(width, height);
    pane->show();
    QApplication::setActiveWindow(pane.get());
    settle();
    return *pane;
  }

  static void settle() {
    // Several passes, so events posted while handling earlier ones are handled too.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  // A snapshot with messages "<prefix><from>" … "<prefix><to - 1>", dated by their number.
  runtime::RuntimeSnapshot withMessages(int from, int to, const std::string& prefix = "m") const {
    auto snapshot = base;
    for (int i = from; i < to; ++i) {
      // Every third message (0, 3, 6 …) gets `true` as its third argument. Times are 1000 + 60·i
      // seconds, so order by time matches order by number: m2 is at 1120.
      auto item = message(prefix + std::to_string(i), "p", i % 3 == 0, 1000.0 + i * 60);
      snapshot.messages.push_back(item);
    }
    return snapshot;
  }

  void apply(runtime::RuntimeSnapshot snapshot) {
    model->apply(std::move(snapshot));
    settle();
  }

  QScrollBar* bar() const { return pane->list()->verticalScrollBar(); }
  int topOnScreen(const std::string& id) const {
    const auto& list = *pane->list();
    // The item's top in the content minus the scroll value, which is its distance from the
    // viewport's top; 0 means the item is at the top.
    return list.itemRect(list.indexOf(id)).top() - bar()->value();
  }

  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Keys go to whatever has the focus, as they would for a user.
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  }

  runtime::RuntimeSnapshot base;
  std::unique_ptr<ConversationView> pane;
};

// Opening lands at the end and follows it; a new message arriving keeps the list there.
TEST_F(ConversationTest, OpensAtTheEndAndFollowsNewMessages) {
  open(withMessages(0, 60));
  EXPECT_TRUE(pane->list()->atEnd());
  EXPECT_TRUE(pane->following());
  EXPECT_FALSE(pane->latestButton()->isVisible());
  apply(withMessages(0, 61));
  EXPECT_TRUE(pane->list()->atEnd());
  EXPECT_TRUE(pane->following());
}

// Messages m-200 … m149 in the history's order with cards among the earliest, as the runtime
// lists them after a restart: every card in the overview's list, the pages loaded from m0, then
// from m-100, then all. Each page, with the cards it brings, comes above the item that was first,
// which stays at the top.
TEST_F(ConversationTest, AnEarlierPageKeepsTheFirstItemAtTheTop) {
  // Each card follows the message of its number.
  const std::vector<std::pair<std::string, int>> cards = {
      {"t-oldest", -150}, {"t-middle", -50}, {"t-before-first", -1}};
  // Message i gets position 2i, and a card after message n gets 2n+1, so each card falls just
  // after its message. Its time, 30 s after that message, agrees with this order. When earlier
  // history remains, the loaded start is 2·first. For first = -100 the start is -200: t-middle
  // (-99) and t-before-first (-1) show and t-oldest (-299) waits. At -200 nothing remains to load,
  // so all three show.
  const auto pagedFrom = [&](int first, bool earlier) {
    auto snapshot = withMessages(first, 150);
    for (int i = first; i < 150; ++i) {
      snapshot.historyOrder["message:p:m" + std::to_string(i)] = 2 * i;
    }
    for (const auto& [id, after] : cards) {
      snapshot.transfers.push_back(
          transferOf(id, "p", transfer::TransferState::committed, false, 1000.0 + after * 60 + 30));
      snapshot.historyOrder["transfer:p:" + id] = 2 * after + 1;
    }
    if (earlier) {
      snapshot.earlierHistory = {"p"};
      snapshot.loadedHistoryStart = {{"p", 2 * first}};
    }
    return snapshot;
  };
  // The list's identities, the header left out.
  const auto listed = [&] {
    std::vector<std::string> ids;
    // Row 0 is the header, so listing starts at 1.
    for (std::size_t i = 1; i < pane->list()->count(); ++i) ids.push_back(pane->list()->item(i).id);
    return ids;
  };
  // Cards are listed oldest first, so the last `shownCards` of them are the ones already shown;
  // each follows the message it belongs after.
  const auto expected = [&](int first, std::size_t shownCards) {
    std::vector<std::string> ids;
    for (int i = first; i < 150; ++i) {
      ids.push_back("message:m" + std::to_string(i));
      for (std::size_t card = cards.size() - shownCards; card < cards.size(); ++card) {
        if (cards[card].second == i) ids.push_back("transfer:" + cards[card].first);
      }
    }
    return ids;
  };

  open(pagedFrom(0, true));
  EXPECT_EQ(listed(), expected(0, 0));
  for (const auto& [first, shownCards, wasFirst] :
       {std::tuple{-100, std::size_t{2}, "message:m0"},
        std::tuple{-200, std::size_t{3}, "message:m-100"}}) {
    // The button stands above the first item.
    pane->list()->setFocus();
    // Home brings the top of the list, with the earlier-history button, into view.
    key(Qt::Key_Home);
    settle();
    pane->earlierButton()->click();
    // Asking for the earlier page stops following, and the pane records the id that was first so
    // it can keep that item in place.
    EXPECT_EQ(runtime->calls.back(), "selectConversation p earlier");
    EXPECT_FALSE(pane->following());
    EXPECT_EQ(pane->pendingHistoryAnchor(), wasFirst);
    // At -200 no earlier history remains, which is why the button is hidden after the loop.
    apply(pagedFrom(first, first > -200));
    EXPECT_EQ(listed(), expected(first, shownCards)) << first;
    EXPECT_FALSE(pane->pendingHistoryAnchor()) << first;
    // Within one pixel, the item that was first keeps its place at the top while the new page
    // appears above it.
    EXPECT_NEAR(topOnScreen(wasFirst), 0, 1) << first;
    EXPECT_FALSE(pane->list()->atEnd()) << first;
    EXPECT_TRUE(pane->latestButton()->isVisible()) << first;
  }
  EXPECT_FALSE(pane->earlierButton()->isVisible());
}

// With nothing listed there is no first item, so asking for an earlier page records no anchor.
TEST_F(ConversationTest, AnEmptyConversationStoresNoAnchor) {
  auto snapshot = base;
  snapshot.earlierHistory = {"p"};
  open(snapshot);
  EXPECT_TRUE(pane->earlierButton()->isVisible());
  pane->earlierButton()->click();
  EXPECT_FALSE(pane->pendingHistoryAnchor());
}

// PageUp leaves the end. Items that arrive afterwards must not move the scroll value, and the jump
// button brings the list back to the end and to following.
TEST_F(ConversationTest, ScrolledAwayNewItemsDoNotMoveTheList) {
  open(withMessages(0, 100));
  pane->list()->setFocus();
  key(Qt::Key_PageUp);
  settle();
  EXPECT_FALSE(pane->following());
  EXPECT_TRUE(pane->latestButton()->isVisible());
  const int value = bar()->value();
  apply(withMessages(0, 110));
  EXPECT_EQ(bar()->value(), value);
  EXPECT_FALSE(pane->following());

  pane->latestButton()->click();
  settle();
  EXPECT_TRUE(pane->list()->atEnd());
  EXPECT_TRUE(pane->following());
  EXPECT_FALSE(pane->latestButton()->isVisible());
}

// While an older page is being browsed, the jump button shows even at open, and new items never
// scroll the list. The button asks the runtime for the first page and waits until a snapshot
// without browsing arrives, which scrolls the list to the end once.
TEST_F(ConversationTest, WhileBrowsingNewItemsNeverScrollAndTheLatestPageScrollsOnce) {
  auto browsing = withMessages(0, 100);
  browsing.browsingHistory = {"p"};
  open(browsing);
  EXPECT_TRUE(pane->latestButton()->isVisible());
  bar()->setValue(200);
  settle();
  browsing = withMessages(0, 101);
  browsing.browsingHistory = {"p"};
  apply(browsing);
  EXPECT_EQ(bar()->value(), 200);

  runtime->calls.clear();
  pane->latestButton()->click();
  EXPECT_EQ(runtime->calls, std::vector<std::string>{"selectConversation p first"});
  EXPECT_TRUE(pane->awaitingLatest());
  // This snapshot comes from `base`, so it is no longer browsing, and that ends the wait.
  apply(withMessages(50, 160));
  EXPECT_FALSE(pane->awaitingLatest());
  EXPECT_TRUE(pane->following());
  EXPECT_TRUE(pane->list()->atEnd());
  EXPECT_FALSE(pane->latestButton()->isVisible());
}

// One notch of the wheel up shows the jump button, whose room moves the list's end further down
// than the distance that counts as the end; one notch back reaches the end all the same, and the
// button goes rather than stand over the newest message's time and status.
TEST_F(ConversationTest, ANotchUpAndANotchBackReturnToTheEnd) {
  open(withMessages(0, 60));
  ASSERT_TRUE(pane->following());
  // The maximum before the jump button appears, to which the list must come back.
  const int end = bar()->maximum();
  const auto wheel = [this](int delta) {
    QWidget* viewport = pane->list()->viewport();
    const QPointF at(viewport->rect().center());
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
    settle();
  };
  // A positive delta is a notch up, away from the end.
  wheel(120);
  ASSERT_LT(bar()->value(), end - ConversationScrollPosition::kEndDistance);
  ASSERT_FALSE(pane->following());
  ASSERT_TRUE(pane->latestButton()->isVisible());
  // The room made for the button moves the end further than the distance that still counts as
  // being at the end.
  ASSERT_GT(bar()->maximum() - end, ConversationScrollPosition::kEndDistance);
  wheel(-120);
  EXPECT_TRUE(pane->following());
  EXPECT_FALSE(pane->latestButton()->isVisible());
  EXPECT_TRUE(pane->list()->atEnd());
  // The notch back reaches the end exactly, and once the button is gone the maximum shrinks to
  // what it was.
  EXPECT_EQ(bar()->value(), bar()->maximum());
  EXPECT_EQ(bar()->maximum(), end);
}

// At the list's end the jump button stands below the newest message, never over it, in a language
// whose title makes the button taller or wider too.
TEST_F(ConversationTest, TheLatestButtonCoversNoMessageAtTheEnd) {
  // The two languages give the button titles of different sizes.
  for (const char* language : {"en", "ru"}) {
    auto latest = withMessages(0, 30);
    auto sent = message("m30", "p", true, 1000.0 + 30 * 60);
    sent.text = "The newest message, sent from here";
    latest.messages.push_back(sent);
    auto browsing = latest;
    browsing.browsingHistory = {"p"};
    browsing.preferences.language = language;
    open(browsing);
    ASSERT_TRUE(pane->latestButton()->isVisible()) << language;
    // At the bottom of the browsed list, the newest bubble's bottom must not go below the button's
    // top.
    bar()->setValue(bar()->maximum());
    settle();
    const std::string newest = "message:m30";
    const QWidget* bubble = pane->list()->widgetFor(newest);
    ASSERT_NE(bubble, nullptr) << language;
    const QRect shown(bubble->mapTo(pane.get(), QPoint(0, 0)), bubble->size());
    const QRect button(pane->latestButton()->mapTo(pane.get(), QPoint(0, 0)),
                       pane->latestButton()->size());
    EXPECT_LE(shown.bottom(), button.top()) << language;
    // Back at the newest page, the room goes with the button.
    pane->latestButton()->click();
    // A snapshot without browsing ends it; the button goes, and with it the room, so the last
    // bubble now reaches below where the button's top stood.
    apply(latest);
    ASSERT_FALSE(pane->latestButton()->isVisible()) << language;
    const QWidget* last = pane->list()->widgetFor(newest);
    ASSERT_NE(last, nullptr);
    EXPECT_GT(last->mapTo(pane.get(), QPoint(0, last->height())).y(), button.top()) << language;
  }
}

struct DeliveryCase {
  MessageDelivery delivery;
  const char* label;
  // Whether the retry button shows for this delivery.
  bool retry;
  // A text is sent again once: the new text carries on in its place.
  bool resent = false;
};

class DeliveryTest : public ConversationTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryTest, ShowsItsLabelAndRetry) {
  const DeliveryCase& test = GetParam();
  auto snapshot = base;
  auto sent = message("m1", "p", true, 10);
  sent.delivery = test.delivery;
  // The runtime links the old message to the one that replaced it, here "m2".
  if (test.resent) sent.resentAs = "m2";
  snapshot.messages = {sent};
  open(snapshot);
  MessageRow* row = pane->messageRow("m1");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->deliveryLabel()->text(), environment->text(test.label));
  EXPECT_EQ(row->retryButton()->isVisible(), test.retry);
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, DeliveryTest,
    ::testing::Values(
        DeliveryCase{MessageDelivery::queued, "delivery.queued", false},
        DeliveryCase{MessageDelivery::sending, "delivery.sending", false},
        DeliveryCase{MessageDelivery::acknowledged, "delivery.acknowledged", false},
        DeliveryCase{MessageDelivery::unconfirmed, "delivery.unconfirmed", true},
        DeliveryCase{MessageDelivery::received, "delivery.received", false},
        DeliveryCase{MessageDelivery::failed, "delivery.failed", true},
        DeliveryCase{MessageDelivery::cancelled, "delivery.cancelled", false},
        DeliveryCase{MessageDelivery::keyChanged, "delivery.keyChanged", true},
        DeliveryCase{MessageDelivery::failed, "delivery.failed", false, true},
        DeliveryCase{MessageDelivery::unconfirmed, "delivery.unconfirmed", false, true},
        DeliveryCase{MessageDelivery::keyChanged, "delivery.keyChanged", false, true}),
    [](const ::testing::TestParamInfo<DeliveryCase>& param) {
      // Delivery values repeat in the table, so resent rows get a "SentAgain" suffix to keep each
      // test name unique.
      return std::string(runtime::rawValue(param.param.delivery)) +
             (param.param.resent ? "SentAgain" : "");
    });

// One row of the context-menu table.
struct MenuCase {
  std::string name;
  // Whether the message was sent from here.
  bool outgoing;
  // Whether the message is in the snapshot's queuedMessageIDs.
  bool listed;
  // Whether a menu with the cancel entry should open.
  bool entry;
};

class MenuTest : public ConversationTest, public ::testing::WithParamInterface<MenuCase> {};

// A queued delivery alone is not enough: the menu opens only for an outgoing message that the
// runtime lists as queued. Its single action asks for cancelMessage with the message id and the
// peer.
TEST_P(MenuTest, OffersCancelOnlyForListedOutgoingMessages) {
  const MenuCase& test = GetParam();
  auto snapshot = base;
  auto item = message("m1", "p", test.outgoing, 10);
  item.delivery = MessageDelivery::queued;
  snapshot.messages = {item};
  if (test.listed) snapshot.queuedMessageIDs = {"m1"};
  open(snapshot);
  MessageRow* row = pane->messageRow("m1");
  ASSERT_NE(row, nullptr);
  // A mouse context-menu event near the row's top-left corner.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(row, &event);
  ASSERT_EQ(pane->contextMenu() != nullptr, test.entry);
  if (!test.entry) return;
  const auto actions = pane->contextMenu()->actions();
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(actions.front()->text(), environment->text("message.cancelQueued"));
  runtime->calls.clear();
  actions.front()->trigger();
  EXPECT_EQ(runtime->calls, std::vector<std::string>{"cancelMessage m1 p"});
}

INSTANTIATE_TEST_SUITE_P(Messages, MenuTest,
                         ::testing::Values(MenuCase{"OutgoingListed", true, true, true},
                                           MenuCase{"OutgoingNotListed", true, false, false},
                                           MenuCase{"IncomingListed", false, true, false}),
                         [](const ::testing::TestParamInfo<MenuCase>& param) {
                           return param.param.name;
                         });

// Retry first asks in an alert. Its buttons are found by object name: "action.cancel" closes it,
// clears the pending message and sends nothing, while "message.retry" sends exactly one
// resendMessage.
TEST_F(ConversationTest, TheRetryAlertsCancelSendsNothingAndRetryResends) {
  auto snapshot = base;
  auto failed = message("m1", "p", true, 10);
  failed.delivery = MessageDelivery::failed;
  snapshot.messages = {failed};
  open(snapshot);
  runtime->calls.clear();

  pane->messageRow("m1")->retryButton()->click();
  ASSERT_NE(pane->retryAlert(), nullptr);
  EXPECT_EQ(pane->retryMessage()->id, "m1");
  pane->retryAlert()->findChild<QPushButton*>(QStringLiteral("action.cancel"))->click();
  settle();
  EXPECT_FALSE(pane->retryMessage());
  EXPECT_TRUE(runtime->calls.empty());

  pane->messageRow("m1")->retryButton()->click();
  pane->retryAlert()->findChild<QPushButton*>(QStringLiteral("message.retry"))->click();
  settle();
  EXPECT_FALSE(pane->retryMessage());
  ASSERT_EQ(runtime->calls.size(), 1u);
  EXPECT_EQ(runtime->calls.front(), "resendMessage m1 p");

  // Once the runtime sent it again, the bubble offers it no more.
  failed.resentAs = "m2";
  // Once `resentAs` names "m2", the failed row stays but no longer offers retry.
  snapshot.messages = {failed, message("m2", "p", true, 20)};
  apply(snapshot);
  ASSERT_NE(pane->messageRow("m1"), nullptr);
  EXPECT_FALSE(pane->messageRow("m1")->retryButton()->isVisible());
}

// After switching to Russian the texts are read again from the environment: the row's delivery
// label and retry button, the send button with its tooltip and descriptions (with the Ctrl+Return
// shortcut filled into the pattern), and the folder button's accessible name.
TEST_F(ConversationTest, AChangeOfLanguageRetitlesTheRowsAndControls) {
  auto snapshot = base;
  auto failed = message("m1", "p", true, 10);
  failed.delivery = MessageDelivery::failed;
  snapshot.messages = {failed};
  open(snapshot);
  const QString english = pane->messageRow("m1")->deliveryLabel()->text();
  switchLanguage("ru");
  settle();
  MessageRow* row = pane->messageRow("m1");
  ASSERT_NE(row, nullptr);
  EXPECT_NE(row->deliveryLabel()->text(), english);
  EXPECT_EQ(row->deliveryLabel()->text(), environment->text("delivery.failed"));
  EXPECT_EQ(row->retryButton()->text(), environment->text("message.retry"));
  EXPECT_EQ(pane->sendButton()->text(), environment->text("composer.send"));
  const QString shortcut =
      environment->text("composer.sendShortcut").arg(QStringLiteral("Ctrl+Return"));
  EXPECT_EQ(pane->sendButton()->toolTip(), widgets::escapedToolTip(shortcut));
  EXPECT_EQ(pane->sendButton()->accessibleDescription(), shortcut);
  EXPECT_EQ(pane->editor()->textView()->accessibleDescription(), shortcut);
  EXPECT_EQ(pane->addFolderButton()->accessibleName(), environment->text("transfer.addFolder"));
}

// The placeholder shows while the field is empty; a new language must reach the screen, not
// only the widget's property.
TEST_F(ConversationTest, AChangeOfLanguageRepaintsThePlaceholder) {
  // Paints are only counted once the window is on screen, so that exposure itself adds none.
  open(base);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  QWidget* field = pane->editor()->textView()->viewport();
  int paints = 0;
  PaintCounter counter(field, paints);
  switchLanguage("ja");
  // Waits up to five seconds for at least one paint of the field after the switch.
  EXPECT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 5000));
  EXPECT_EQ(pane->editor()->textView()->placeholderText(),
            environment->text("composer.placeholder"));
}

// The send button follows the preparation's announcements, with no snapshot applied: enabled once
// a prepared recipient is announced, disabled again while it is still preparing.
TEST_F(ConversationTest, TheSendButtonFollowsThePreparationWithoutASnapshot) {
  open(base);
  EXPECT_FALSE(pane->sendButton()->isEnabled());  // nothing to send
  auto& preparation = current();
  preparation.bindRecipient("p");
  preparation.prepare();
  preparation.announce();
  EXPECT_TRUE(pane->sendButton()->isEnabled());
  preparation.isPreparing = true;
  preparation.announce();
  EXPECT_FALSE(pane->sendButton()->isEnabled());
}

TEST_F(ConversationTest, ThePaperclipPicksFilesAndTheFolderButtonAFolder) {
  open(base);
  pane->addButton()->click();
  pane->addFolderButton()->click();
  // Each button records one kind of pick, in the order clicked.
  EXPECT_EQ(current().picks,
            (std::vector<transfer::AttachmentPick>{transfer::AttachmentPick::files,
                                                   transfer::AttachmentPick::folders}));
}

// Once the chooser that a pick button opened closes, with items or without, the composer has
// the keyboard: left on the button, the first space of the message would press it again.
TEST_F(ConversationTest, TheComposerTakesTheKeyboardBackWhenTheChooserCloses) {
  open(base);
  auto& preparation = current();
  // Both buttons, each ending once with a pick and once without, make four choose calls.
  for (QToolButton* button : {pane->addButton(), pane->addFolderButton()}) {
    for (const bool picked : {true, false}) {
      SCOPED_TRACE(button->objectName().toStdString() + (picked ? " picked" : " dismissed"));
      button->setFocus();
      // Space on a focused button opens the chooser; the test then stands in for the chooser by
      // announcing its state.
      QTest::keyClick(button, Qt::Key_Space);
      preparation.chooserOpen = true;
      preparation.announce();
      // While the chooser is open, the focus stays where it was.
      EXPECT_EQ(QApplication::focusWidget(), button);
      preparation.chooserOpen = false;
      if (picked) preparation.prepare();
      preparation.announce();
      EXPECT_EQ(QApplication::focusWidget(), pane->editor()->textView());
    }
  }
  EXPECT_EQ(preparation.chooseCalls, 4);
  // After the last round the focus is in the composer, so Space types into the draft instead of
  // opening a fifth chooser.
  key(Qt::Key_Space);
  EXPECT_EQ(preparation.chooseCalls, 4);
  EXPECT_EQ(model->draft("p"), " ");
}

TEST_F(ConversationTest, AMessageShowsExactlyItsCharacters) {
  // Markup that rich text would render. It must show as literal characters, with no link, image or
  // bold formatting anywhere in the document.
  const std::string text = "<b>x</b><img src=a.png><a href=y>z</a>";
  auto snapshot = base;
  auto item = message("m1", "p", false, 10);
  item.text = text;
  snapshot.messages = {item};
  open(snapshot);
  QTextEdit* view = pane->messageRow("m1")->textView();
  EXPECT_EQ(view->toPlainText().toStdString(), text);
  for (auto block = view->document()->begin(); block.isValid(); block = block.next()) {
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      const auto format = fragment.fragment().charFormat();
      EXPECT_FALSE(format.isAnchor());
      EXPECT_FALSE(format.isImageFormat());
      EXPECT_NE(format.fontWeight(), QFont::Bold);
    }
  }
}

TEST_F(ConversationTest, ARealisedRowIsAsHighAsItsMeasuredText) {
  auto snapshot = base;
  auto item = message("m1", "p", true, 10);
  // A 400-character word that cannot be broken tests wrapping at the extreme.
  item.text = std::string(400, 'w') + " and some words after a very long one";
  snapshot.messages = {item};
  open(snapshot);
  QTextEdit* view = pane->messageRow("m1")->textView();
  // The text view's height equals its document's height rounded up, so no text is clipped and no
  // gap is left, and the row stays within the viewport's width.
  EXPECT_EQ(static_cast<int>(std::ceil(view->document()->size().height())), view->height());
  EXPECT_LE(pane->messageRow("m1")->width(), pane->list()->viewport()->width());
}

class ComposerInPaneTest : public ConversationTest {
 protected:
  // Every test in this group starts with five messages and the focus in the composer's text.
  ComposerInPaneTest() {
    open(withMessages(0, 5));
    text()->setFocus();
  }
  ComposerTextView* text() const { return pane->editor()->textView(); }
};

TEST_F(ComposerInPaneTest, ControlReturnSendsTheDraftOnce) {
  QTest::keyClicks(text(), QStringLiteral("hi"));
  EXPECT_EQ(model->draft("p"), "hi");
  EXPECT_TRUE(pane->sendButton()->isEnabled());
  // Sends once and puts no newline into the field.
  QTest::keyClick(text(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts.front().text, "hi");
  EXPECT_FALSE(text()->toPlainText().contains(QLatin1Char('\n')));
}

// While nothing can be sent, the greyed Send and the line beside it say why, and Ctrl+Return
// says it too rather than nothing; once the key is settled both are back to what they were.
TEST_F(ComposerInPaneTest, AnUnsettledKeyGreysSendAndSaysWhyWhereTheUserLooks) {
  // The normal description, saved to check that it comes back once the key is settled.
  const QString shortcut = pane->sendButton()->accessibleDescription();
  ASSERT_TRUE(shortcut.startsWith(QStringLiteral("Send with ")));
  auto unsettled = base;
  // The contact's key has changed and is not yet settled, so nothing may be sent.
  unsettled.peers[0].keyChanged = true;
  apply(unsettled);
  QTest::keyClicks(text(), QStringLiteral("hi"));
  const QString why = environment->text("send.keyChanged");
  EXPECT_FALSE(pane->sendButton()->isEnabled());
  EXPECT_EQ(pane->sendButton()->accessibleDescription(), why);
  EXPECT_EQ(pane->sendButton()->toolTip(), widgets::escapedToolTip(why));
  EXPECT_EQ(pane->composerLine()->text(), why);
  // Ctrl+Return sends nothing but sets the model's error to the same reason, and the draft is
  // kept.
  QTest::keyClick(text(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(model->errorKey(), "send.keyChanged");
  EXPECT_EQ(model->draft("p"), "hi");
  expectMatchesReference(screenshot(*pane->composer()), "composer-key-unsettled");

  // The error is cleared by hand and the peer from `base` has no changed key, so Send, its
  // description and the hint line return to normal.
  model->setErrorKey(std::nullopt);
  apply(base);
  EXPECT_TRUE(pane->sendButton()->isEnabled());
  EXPECT_EQ(pane->sendButton()->accessibleDescription(), shortcut);
  EXPECT_EQ(pane->composerLine()->text(), environment->text("composer.hint"));
}

TEST_F(ComposerInPaneTest, NeitherKeyNorButtonSendsWhileComposing) {
  QTest::keyClicks(text(), QStringLiteral("hi "));
  // An input-method preedit "ka" is under way, so neither Ctrl+Return nor the button may send.
  QInputMethodEvent composing(QStringLiteral("ka"), {});
  QApplication::sendEvent(text(), &composing);
  QTest::keyClick(text(), Qt::Key_Return, Qt::ControlModifier);
  pane->sendButton()->click();
  EXPECT_TRUE(texts.empty());

  QInputMethodEvent done;
  // Committing the composition ends it, and the committed character is part of what is sent.
  done.setCommitString(QStringLiteral("か"));
  QApplication::sendEvent(text(), &done);
  pane->sendButton()->click();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts.front().text, "hi か");
}

TEST_F(ComposerInPaneTest, ADraftSetElsewhereShowsUnlessComposing) {
  // A draft set in the model replaces the field's text.
  model->setDraft("restored", "p");
  EXPECT_EQ(text()->toPlainText(), QStringLiteral("restored"));
  QInputMethodEvent composing(QStringLiteral("ka"), {});
  QApplication::sendEvent(text(), &composing);
  // While a preedit is active, an outside change to the draft leaves the field as it is.
  model->setDraft("", "p");
  EXPECT_EQ(text()->toPlainText(), QStringLiteral("restored"));
}

// With earlier history and a draft, the tab chain from the list runs through the earlier button,
// the text, both pick buttons and Send.
TEST_F(ConversationTest, TabVisitsListEarlierComposerPaperclipFolderAndSend) {
  auto snapshot = withMessages(0, 3);
  snapshot.earlierHistory = {"p"};
  open(snapshot);
  // Send takes the focus only while it can send.
  model->setDraft("hi", "p");
  pane->list()->setFocus();
  std::vector<QWidget*> visited;
  for (int i = 0; i < 5; ++i) {
    key(Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(visited, (std::vector<QWidget*>{pane->earlierButton(), pane->editor()->textView(),
                                            pane->addButton(), pane->addFolderButton(),
                                            pane->sendButton()}));
}

// Rows made after the composer (as the list realises them) still come in the list's order,
// between the list and the composer, and a control that takes the focus is scrolled into view.
TEST_F(ConversationTest, TabVisitsTheControlsOfEachRowInTheListsOrder) {
  ConversationParts parts;
  // A transfer row with three named buttons; showTransfer tags each row with its transfer id, so
  // the focused button's parent tells which card it belongs to.
  parts.makeTransferRow = [](QWidget* parent) -> QWidget* {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    for (const char* name : {"transfer.accept", "transfer.reject", "transfer.saveAs"}) {
      auto* button = new QPushButton(QString::fromLatin1(name), row);
      button->setObjectName(QString::fromLatin1(name));
      line->addWidget(button);
    }
    return row;
  };
  parts.showTransfer = [](QWidget* row, const transfer::RuntimeTransfer& transfer) {
    row->setProperty("transfer", QString::fromStdString(transfer.id));
  };
  // By time: m0 1000, t1 1030, m1 1060, f 1100, t2 1200. The tab chain must visit the card and row
  // controls in that order: t1's buttons, f's retry, then t2's.
  auto snapshot = withMessages(0, 2);
  snapshot.transfers = {transferOf("t1", "p", transfer::TransferState::pending, false, 1030),
                        transferOf("t2", "p", transfer::TransferState::pending, false, 1200)};
  auto failed = message("f", "p", true, 1100);
  failed.delivery = MessageDelivery::failed;
  snapshot.messages.push_back(failed);
  // A taller pane than the default of 420.
  open(snapshot, 560, 900, std::move(parts));
  model->setDraft("hi", "p");
  pane->list()->setFocus();
  std::vector<std::string> visited;
  for (int i = 0; i < 9; ++i) {
    key(Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    std::string name = focused->objectName().toStdString();
    // Buttons whose parent row has a "transfer" property are prefixed with that card's id.
    if (QWidget* row = focused->parentWidget(); row && row->property("transfer").isValid()) {
      name = row->property("transfer").toString().toStdString() + " " + name;
    }
    visited.push_back(name);
  }
  EXPECT_EQ(visited, (std::vector<std::string>{
                         "t1 transfer.accept", "t1 transfer.reject", "t1 transfer.saveAs",
                         "message.retry", "t2 transfer.accept", "t2 transfer.reject",
                         "t2 transfer.saveAs", "composer.text", "composer.add"}));

  // Back up to the first row: it scrolls into view.
  for (int i = 0; i < 8; ++i) key(Qt::Key_Backtab);
  QWidget* first = QApplication::focusWidget();
  ASSERT_EQ(first->objectName(), QStringLiteral("transfer.accept"));
  const QRect shown(first->mapTo(pane->list()->viewport(), QPoint(0, 0)), first->size());
  // The control that took the focus lies wholly within the list's viewport.
  EXPECT_TRUE(pane->list()->viewport()->rect().contains(shown));
}

struct ScrollKeyCase {
  std::string name;
  Qt::Key key;
  int presses;
  // When false, the test presses Home first so the list starts at the top rather than the end.
  bool fromEnd;
  // Whether the pane should be following after the keys.
  bool following;
};

class ScrollKeyTest : public ConversationTest,
                      public ::testing::WithParamInterface<ScrollKeyCase> {};

// Each key must move the scroll value, and only End, which reaches the end, turns following back
// on.
TEST_P(ScrollKeyTest, MovesTheListAsTheUser) {
  const ScrollKeyCase& test = GetParam();
  open(withMessages(0, 120));
  pane->list()->setFocus();
  if (!test.fromEnd) {
    key(Qt::Key_Home);
    settle();
    ASSERT_FALSE(pane->following());
  }
  const int before = bar()->value();
  for (int i = 0; i < test.presses; ++i) key(test.key);
  settle();
  EXPECT_NE(bar()->value(), before);
  EXPECT_EQ(pane->following(), test.following);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScrollKeyTest,
    ::testing::Values(ScrollKeyCase{"PageUp", Qt::Key_PageUp, 1, true, false},
                      ScrollKeyCase{"Home", Qt::Key_Home, 1, true, false},
                      ScrollKeyCase{"UpTwice", Qt::Key_Up, 2, true, false},
                      ScrollKeyCase{"PageDown", Qt::Key_PageDown, 1, false, false},
                      ScrollKeyCase{"Down", Qt::Key_Down, 1, false, false},
                      ScrollKeyCase{"End", Qt::Key_End, 1, false, true}),
    [](const ::testing::TestParamInfo<ScrollKeyCase>& param) { return param.param.name; });

TEST_F(ConversationTest, TheWaitingBannerCancelsTheWait) {
  auto snapshot = withMessages(0, 3);
  // The banner is keyed by "wire-p" while the pane's peer is "p"; the list holds this entry.
  snapshot.waitingReminderPeers = {"wire-p"};
  open(snapshot);
  ASSERT_TRUE(pane->waitingBanner()->isVisible());
  runtime->calls.clear();
  pane->waitingBanner()->findChild<QPushButton*>()->click();
  ASSERT_FALSE(runtime->calls.empty());
  // rfind from position 0 tests only the prefix: the call must start with "cancelReminder".
  EXPECT_EQ(runtime->calls.front().rfind("cancelReminder", 0), 0u);
  // A snapshot without the entry hides the banner.
  apply(withMessages(0, 3));
  EXPECT_FALSE(pane->waitingBanner()->isVisible());
}

// The note names the device whose texts are refused, and goes once it has room again.
TEST_F(ConversationTest, TheStrangerNoteShowsOnlyForARefusedDevice) {
  // "q" alone does not concern this conversation's peer; only a list that contains "p" shows the
  // note.
  auto snapshot = withMessages(0, 3);
  snapshot.refusedStrangers = {"q"};
  open(snapshot);
  EXPECT_FALSE(pane->strangerRefusedNote()->isVisible());

  snapshot.refusedStrangers = {"p", "q"};
  apply(snapshot);
  ASSERT_TRUE(pane->strangerRefusedNote()->isVisible());
  EXPECT_EQ(pane->strangerRefusedNote()->text(),
            environment->text("notifications.strangerRefused"));

  // A snapshot with no refused devices hides the note again.
  apply(withMessages(0, 3));
  EXPECT_FALSE(pane->strangerRefusedNote()->isVisible());
}

// Snapshots applied to an open pane, stamped as the runtime stamps them: the pane must end as a
// pane opened on the last snapshot would be, and rows whose values did not change keep their
// widgets.
struct ChangeCase {
  // Used as the instantiated test's suffix.
  const char* name;
  // Changes the second snapshot; the stamps are set afterwards from what changed.
  std::function<void(runtime::RuntimeSnapshot&)> change;
  // The identities whose rows must show something new.
  std::vector<std::string> changed;
  // Changes the first snapshot before it is shown; none: it stays as made.
  std::function<void(runtime::RuntimeSnapshot&)> start = {};
};

// The first snapshot with every item in its place in the history and the pages loaded from m4
// on, a card after m1 waiting for its page.
void loadedFromM4(runtime::RuntimeSnapshot& snapshot) {
  // Messages m0 … m23 get positions 0 … 230 in tens; stoll turns "m12" into 12, giving 120.
  auto& order = snapshot.historyOrder.edit();
  for (const auto& message : snapshot.messages) {
    order["message:p:" + message.id] = 10 * std::stoll(message.id.substr(1));
  }
  // t-middle at 125 falls between m12 and m13; t-end at 300 comes after every message.
  order["transfer:p:t-middle"] = 125;
  order["transfer:p:t-end"] = 300;
  snapshot.transfers.push_back(
      transferOf("t-waiting", "p", transfer::TransferState::committed, false, 1000.0 + 1.5 * 60));
  // Stamps run parallel to transfers, so the added card needs its own.
  snapshot.transferStamps.push_back(3);
  // At 15, between m1 and m2, it lies before the start of 40 (m4's place), so it waits.
  order["transfer:p:t-waiting"] = 15;
  snapshot.earlierHistory = {"p"};
  snapshot.loadedHistoryStart = {{"p", 40}};
}

class ChangeTest : public ConversationTest, public ::testing::WithParamInterface<ChangeCase> {
 protected:
  // 24 messages with two cards among them, one in the middle and one at the end.
  runtime::RuntimeSnapshot stamped() const {
    // t-middle, at 12.5 minutes, falls between m12 and m13 by time; t-end, at 30 minutes, falls
    // after m23 at 23 minutes.
    auto snapshot = withMessages(0, 24);
    snapshot.transfers = {
        transferOf("t-middle", "p", transfer::TransferState::transferring, false,
                   1000.0 + 12.5 * 60),
        transferOf("t-end", "p", transfer::TransferState::transferring, true, 1000.0 + 30 * 60)};
    snapshot.transfers[0].name = "middle";
    snapshot.transfers[1].name = "end";
    // Stamps, parallel to transfers, tell the pane which items changed between snapshots.
    snapshot.transferStamps = {1, 2};
    snapshot.messagesStamp = 1;
    return snapshot;
  }

  // Restamps `next` after `previous` as the runtime would, unless the change left it unstamped.
  static void restamp(const runtime::RuntimeSnapshot& previous, runtime::RuntimeSnapshot& next) {
    // A messages stamp of 0 marks a snapshot the runtime did not stamp, and it is passed on
    // untouched.
    if (next.messagesStamp == 0) return;
    // The stamp is kept only if both the messages and the history order are unchanged; otherwise
    // it goes up by one.
    next.messagesStamp =
        next.messages == previous.messages && next.historyOrder == previous.historyOrder
            ? previous.messagesStamp
            : previous.messagesStamp + 1;
    next.transferStamps.clear();
    for (const auto& transfer : next.transfers) {
      // A card equal to one in the previous snapshot keeps that card's stamp. Any other card gets
      // 100 plus its index, a value the test never uses elsewhere, so with t-new added the stamps
      // are 1, 2, 102.
      std::uint64_t stamp = 100 + next.transferStamps.size();
      for (std::size_t i = 0; i < previous.transfers.size(); ++i) {
        if (previous.transfers[i] == transfer) stamp = previous.transferStamps[i];
      }
      next.transferStamps.push_back(stamp);
    }
  }

  // What the item's realised widget shows, or nothing.
  static std::optional<std::string> shown(const widgets::ItemColumn& list, const std::string& id) {
    QWidget* widget = list.widgetFor(id);
    if (widget == nullptr) return std::nullopt;
    // For a message: its text and its delivery label, separated by "|".
    if (auto* row = dynamic_cast<MessageRow*>(widget)) {
      return (row->textView()->toPlainText() + QStringLiteral("|") + row->deliveryLabel()->text())
          .toStdString();
    }
    std::string text;
    // For any other row: every label's text, each followed by "|".
    for (auto* label : widget->findChildren<QLabel*>()) text += label->text().toStdString() + "|";
    return text;
  }
};

TEST_P(ChangeTest, ThePaneShowsWhatAFreshPaneShowsAndKeepsUnchangedRows) {
  const ChangeCase& test = GetParam();
  auto first = stamped();
  // The first snapshot is changed before the pane opens when the case asks for it.
  if (test.start) test.start(first);
  open(first, 560, 2400);  // tall enough that every row is realised
  const widgets::ItemColumn& list = *pane->list();
  std::map<std::string, QWidget*> widgets;
  std::map<std::string, std::optional<std::string>> before;
  // Records each row's widget and what it shows before the change.
  for (std::size_t i = 0; i < list.count(); ++i) {
    const std::string& id = list.item(i).id;
    widgets[id] = list.widgetFor(id);
    before[id] = shown(list, id);
    ASSERT_NE(widgets[id], nullptr) << id;
  }

  auto second = first;
  test.change(second);
  // The second snapshot must be stamped the way the runtime would stamp it before the pane sees
  // it.
  restamp(first, second);
  apply(second);

  // A new pane on the same model shows what a pane opened on the second snapshot would.
  ConversationView fresh(*environment, peer("p"));
  fresh.resize(560, 2400);
  fresh.show();
  settle();
  const widgets::ItemColumn& expected = *fresh.list();
  ASSERT_EQ(list.count(), expected.count());
  // Heights, rectangles and contents must all match the new pane, so incremental updates leave no
  // stale layout.
  EXPECT_EQ(list.contentHeight(), expected.contentHeight());
  for (std::size_t i = 0; i < list.count(); ++i) {
    const std::string& id = list.item(i).id;
    ASSERT_EQ(id, expected.item(i).id) << i;
    EXPECT_EQ(list.itemRect(i), expected.itemRect(i)) << id;
    EXPECT_EQ(shown(list, id), shown(expected, id)) << id;
    const bool changed =
        std::find(test.changed.begin(), test.changed.end(), id) != test.changed.end();
    // Rows named as changed must show something new; any other row that existed before must keep
    // the same widget object.
    if (changed) {
      EXPECT_NE(shown(list, id), before[id]) << id;
    } else if (widgets.contains(id)) {
      EXPECT_EQ(list.widgetFor(id), widgets[id]) << id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeTest,
    ::testing::Values(
        ChangeCase{"NothingChanged", [](auto&) {}, {}},
        ChangeCase{"TheLastCardMoves",
                   [](auto& s) { s.transfers[1].state = transfer::TransferState::committed; },
                   {"transfer:t-end"}},
        ChangeCase{"TheMiddleCardMoves",
                   [](auto& s) { s.transfers[0].state = transfer::TransferState::failed; },
                   {"transfer:t-middle"}},
        ChangeCase{"BothCardsMove",
                   [](auto& s) {
                     s.transfers[0].state = transfer::TransferState::failed;
                     s.transfers[1].name = "renamed";
                   },
                   {"transfer:t-middle", "transfer:t-end"}},
        ChangeCase{"ACardIsAdded",
                   [](auto& s) {
                     s.transfers.push_back(
                         transferOf("t-new", "p", transfer::TransferState::pending, false, 1300));
                   },
                   {}},
        ChangeCase{"ACardIsRemoved", [](auto& s) { s.transfers.erase(s.transfers.begin()); }, {}},
        ChangeCase{"ACardMovesInTime",
                   [](auto& s) { s.transfers[1].createdAt = store::Date{1000.0 + 3.5 * 60}; },
                   {}},
        ChangeCase{"AMessageIsInsertedInTheMiddle",
                   [](auto& s) {
                     auto inserted = message("m-new", "p", false, 1000.0 + 6.5 * 60);
                     inserted.text =
                         "A longer message in the middle that wraps onto a second "
                         "line and a third one, so that everything after it moves.";
                     auto& messages = s.messages.edit();
                     messages.insert(messages.begin() + 7, inserted);
                   },
                   {}},
        ChangeCase{"AMessageIsRemovedFromTheMiddle",
                   [](auto& s) {
                     auto& messages = s.messages.edit();
                     messages.erase(messages.begin() + 5);
                   },
                   {}},
        ChangeCase{"AMessageInTheMiddleGrows",
                   [](auto& s) {
                     s.messages.edit()[9].text =
                         "Now a much longer text, long enough that it wraps "
                         "onto more lines than the one it had before.";
                   },
                   {"message:m9"}},
        ChangeCase{"ADeliveryMovesWithACard",
                   [](auto& s) {
                     s.messages.edit()[22].delivery = MessageDelivery::failed;
                     s.transfers[1].state = transfer::TransferState::committed;
                   },
                   {"message:m22", "transfer:t-end"}},
        ChangeCase{"AnEarlierPositionReordersTheMessages",
                   [](auto& s) { s.historyOrder["message:p:m20"] = -1; },
                   {}},
        ChangeCase{"AWaitingCardChangesOutOfSight",
                   [](auto& s) { s.transfers[2].state = transfer::TransferState::failed; },
                   {},
                   loadedFromM4},
        ChangeCase{"TheHistoryEndsAndTheWaitingCardShows",
                   [](auto& s) {
                     // With no earlier history, the start no longer applies and t-waiting takes
                     // its place after m1.
                     s.earlierHistory.clear();
                     s.loadedHistoryStart.clear();
                   },
                   {},
                   loadedFromM4},
        ChangeCase{"AnotherContactsMessageArrives",
                   [](auto& s) { s.messages.push_back(message("o1", "other", false, 5000)); },
                   {}},
        ChangeCase{"UnstampedCardAndMessageChanges",
                   [](auto& s) {
                     // The stamps are cleared and the messages stamp set to 0, so restamp leaves
                     // them alone and the pane must still find the edits.
                     s.messages.edit()[3].text = "Edited";
                     s.transfers[0].name = "renamed";
                     s.transferStamps.clear();
                     s.messagesStamp = 0;
                   },
                   {"message:m3", "transfer:t-middle"}}),
    [](const ::testing::TestParamInfo<ChangeCase>& row) { return std::string(row.param.name); });

// The user trusted a stranger's key in place of the contact's own, and then the contact's own
// again. A text that came under a key the user does not trust now says so where its delivery
// shows, so that a stranger's words do not read as the contact's; a text that kept no key, and
// what the user sent, read as before. A decision on the key shows the rows anew, though the
// messages are the same.
TEST_F(ConversationTest, ATextUnderAKeyNoLongerTrustedSaysSo) {
  // Two key fingerprints, 64 characters each, that differ from each other.
  const std::string own(64, 'a');
  const std::string strangers(64, 'b');
  auto snapshot = base;
  snapshot.peers.front().trustedFingerprint = strangers;
  auto older = message("older", "p", false, 10);
  auto fromOwn = message("own", "p", false, 20);
  fromOwn.keyFingerprint = own;
  auto fromStranger = message("stranger", "p", false, 30);
  fromStranger.keyFingerprint = strangers;
  const auto sent = message("sent", "p", true, 40);
  snapshot.messages = {older, fromOwn, fromStranger, sent};
  // The messages stamp stays 7 across every apply, so only the change in the peer's trust can
  // cause the rows to be shown again.
  snapshot.messagesStamp = 7;
  const auto labels = [&] {
    std::vector<QString> shown;
    for (const char* id : {"older", "own", "stranger", "sent"}) {
      shown.push_back(pane->messageRow(id)->deliveryLabel()->text());
    }
    return shown;
  };
  const QString received = environment->text("delivery.received");
  const QString otherKey = environment->text("message.untrustedKey");
  const QString acknowledged = environment->text("delivery.acknowledged");
  open(snapshot);
  // Trusting the stranger's key marks the text signed with the contact's own key. The text with no
  // key and the outgoing one keep their usual labels.
  EXPECT_EQ(labels(), (std::vector<QString>{received, otherKey, received, acknowledged}));

  snapshot.peers.front().trustedFingerprint = own;
  apply(snapshot);
  EXPECT_EQ(labels(), (std::vector<QString>{received, received, otherKey, acknowledged}));
  // On a bubble of its own.
  EXPECT_EQ(pane->messageRow("stranger")->objectName(), QStringLiteral("message.otherKey"));
  EXPECT_EQ(pane->messageRow("own")->objectName(), QStringLiteral("message.incoming"));

  // Without a trust record nothing tells which key is the contact's: nothing is marked.
  snapshot.peers.front().trustedFingerprint.clear();
  apply(snapshot);
  EXPECT_EQ(labels(), (std::vector<QString>{received, received, received, acknowledged}));
}

// The same after a wrong trust was undone, to be looked at.
TEST_F(ConversationTest, ScreenshotOfAStrangersTextAfterTheKeyWasTrustedAgain) {
  auto snapshot = base;
  snapshot.peers.front().trustedFingerprint = std::string(64, 'a');
  auto own = message("own", "p", false, 1000);
  own.text = "See you at the station at six.";
  own.keyFingerprint = std::string(64, 'a');
  auto stranger = message("stranger", "p", false, 1500);
  stranger.text = "Change of plan: send the files to my new address instead.";
  stranger.keyFingerprint = std::string(64, 'b');
  auto reply = message("reply", "p", true, 1600);
  reply.text = "Was that you?";
  snapshot.messages = {own, stranger, reply};
  open(snapshot, 560, 420);
  // The window is deactivated so that the picture does not depend on which window or widget has
  // the focus.
  QApplication::setActiveWindow(nullptr);
  expectMatchesReference(screenshot(*pane), "conversation-untrusted-key");
}

TEST_F(ConversationTest, ScreenshotOfBothBubblesInEveryStateACardAndTheBanners) {
  auto snapshot = base;
  // Every outgoing state that has its own look, each on one message.
  const MessageDelivery deliveries[] = {MessageDelivery::queued,       MessageDelivery::sending,
                                        MessageDelivery::acknowledged, MessageDelivery::unconfirmed,
                                        MessageDelivery::failed,       MessageDelivery::cancelled};
  int n = 0;
  auto incoming = message("in1", "p", false, 1000);
  incoming.text = "Hello! Are the photos from Saturday ready?";
  snapshot.messages.push_back(incoming);
  for (const auto delivery : deliveries) {
    // Sent messages one minute apart, so they follow in this order.
    auto sent = message("out" + std::to_string(n), "p", true, 1060.0 + 60 * n);
    sent.text = "Sent text " + std::string(runtime::rawValue(delivery));
    sent.delivery = delivery;
    snapshot.messages.push_back(sent);
    ++n;
  }
  auto long_incoming = message("in2", "p", false, 2000);
  long_incoming.text =
      "A longer message that wraps onto several lines, with a long link "
      "https://example.invalid/a/very/long/path/without/any/spaces/at/all/in/it";
  snapshot.messages.push_back(long_incoming);
  // Shows a card for a transfer that is 400 of 1000 bytes done.
  auto card = transferOf("t1", "p", transfer::TransferState::transferring, false, 2100);
  card.name = "photos";
  card.totalBytes = 1000;
  card.bytes = 400;
  snapshot.transfers = {card};
  snapshot.waitingReminderPeers = {"wire-p"};
  // Browsing older history shows the jump button over a list at its end.
  snapshot.browsingHistory = {"p"};
  // Tall enough for every bubble, the card and the banners together.
  open(snapshot, 560, 960);
  ASSERT_TRUE(pane->latestButton()->isVisible());
  QApplication::setActiveWindow(nullptr);
  expectMatchesReference(screenshot(*pane), "conversation-pane");
}

}  // namespace
}  // namespace velmorine::workspace::testing
