// The main window's layout, its detail area and the tracking of the window.

#include "Velmorine/workspace/workspace_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "Velmorine/widgets/item_column.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_dates.h"
#include "Velmorine/workspace/banner_room.h"
#include "Velmorine/workspace/composer_text_view.h"
#include "Velmorine/workspace/conversation_header.h"
#include "Velmorine/workspace/conversation_view.h"
#include "Velmorine/workspace/detail_area.h"
#include "Velmorine/workspace/key_change_banner.h"
#include "Velmorine/workspace/key_claim_note.h"
#include "Velmorine/workspace/peer_row.h"
#include "Velmorine/workspace/security_inspector.h"
#include "Velmorine/workspace/sidebar_view.h"
#include "Velmorine/workspace/trust_records_notice.h"
#include "Velmorine/workspace/welcome_view.h"
#include "Velmorine/workspace/window_tracking.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

class WorkspaceViewTest : public ViewFixture {
 protected:
  WorkspaceViewTest() : ViewFixture(markedLookup()) {
    parts.launchGate = [this](WorkspaceModel&) { ++gateRuns; };
    parts.chooseFolder = [this](QWidget*, auto chosen) { chooseFolder = std::move(chosen); };
    view = std::make_unique<WorkspaceView>(*environment, parts);
  }

  // Shows the view with a detail column of exactly `detailWidth` pixels.
  void showWithDetailWidth(int detailWidth) {
    view->show();
    QCoreApplication::processEvents();
    const int sidebar = view->sidebar()->width();
    const int handle = view->splitter()->handleWidth();
    view->resize(sidebar + handle + detailWidth, 700);
    QCoreApplication::processEvents();
    ASSERT_EQ(view->detailColumn()->width(), detailWidth);
  }

  void selectPeer(runtime::RuntimePeer selected = peer("a")) {
    applyPeers({selected});
    model->setSelectedPeerID(selected.id());
  }

  // The peer "a" with a changed key waiting for the user.
  static runtime::RuntimePeer changedKeyPeer() {
    auto changed = peer("a");
    changed.keyChanged = true;
    changed.ownKeyFingerprint = std::string(64, 'a');
    changed.keyFingerprint = std::string(64, 'b');
    return changed;
  }

  // Shows the window at its common size, in front with the keyboard.
  void showActive() {
    view->resize(1120, 760);
    view->show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  }

  // A drag that enters the window and drops there.
  void dropOn(QMimeData& data) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(view.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(view.get(), &drop);
  }

  WorkspaceViewParts parts;
  int gateRuns = 0;
  std::function<void(std::optional<std::filesystem::path>)> chooseFolder;
  std::unique_ptr<WorkspaceView> view;
};

TEST_F(WorkspaceViewTest, TheInspectorColumnNeeds820PixelsOfDetailColumn) {
  selectPeer();
  showWithDetailWidth(820);
  EXPECT_TRUE(view->inspectorColumn()->isVisible());
  EXPECT_EQ(view->inspector()->width(), 264);
  EXPECT_FALSE(view->detail()->header()->compact());
  showWithDetailWidth(819);
  EXPECT_FALSE(view->inspectorColumn()->isVisible());
  EXPECT_TRUE(view->detail()->header()->compact());
  // Narrowing hides the column without changing the wish.
  EXPECT_TRUE(model->inspectorVisible());
  showWithDetailWidth(900);
  EXPECT_TRUE(view->inspectorColumn()->isVisible());
}

TEST_F(WorkspaceViewTest, TheInspectorColumnNeedsTheConversationTheWishAndAPeer) {
  showWithDetailWidth(900);
  EXPECT_FALSE(view->inspectorColumn()->isVisible());  // the welcome view
  selectPeer();
  EXPECT_TRUE(view->inspectorColumn()->isVisible());
  model->setInspectorVisible(false);
  EXPECT_FALSE(view->inspectorColumn()->isVisible());
  model->setInspectorVisible(true);
  model->setSection(WorkspaceSection::transfers);
  EXPECT_FALSE(view->inspectorColumn()->isVisible());
  model->setSection(WorkspaceSection::received);
  EXPECT_FALSE(view->inspectorColumn()->isVisible());
}

TEST_F(WorkspaceViewTest, SidebarStartsAt240AndStaysBetween200And280) {
  view->resize(1120, 760);
  view->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(view->sidebar()->width(), 240);
  EXPECT_EQ(view->sidebar()->minimumWidth(), 200);
  EXPECT_EQ(view->sidebar()->maximumWidth(), 280);
  // Dragging the divider far either way stops at the limits.
  auto drag = [&](int x) {
    auto* handle = view->splitter()->handle(1);
    const QPoint start = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(x, 0)),
                     handle->mapToGlobal(QPointF(start + QPoint(x, 0))), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(x, 0));
    QCoreApplication::processEvents();
  };
  drag(300);
  EXPECT_EQ(view->sidebar()->width(), 280);
  drag(-300);
  EXPECT_EQ(view->sidebar()->width(), 200);
  EXPECT_EQ(view->minimumSize(), QSize(900, 548));
}

// The program's own texts: the Russian subtitle is longer than the sidebar is wide. The
// conversation pane needs 600 pixels, as a Russian one with a transfer card about does.
class WorkspaceInRussian : public ViewFixture {
 protected:
  WorkspaceInRussian() {
    parts.launchGate = [](WorkspaceModel&) {};
    parts.panes = placeholderPanes();
    parts.panes.makeConversation = [](ViewEnvironment&, const runtime::RuntimePeer&,
                                      QWidget* parent) {
      auto* pane = new QWidget(parent);
      pane->setMinimumWidth(600);
      return pane;
    };
    view = std::make_unique<WorkspaceView>(*environment, parts);
  }

  // Every word of `label` fits its width, and every line its height.
  static void expectWhole(const widgets::TextLabel& label, const std::string& where) {
    const QFontMetrics metrics(label.font());
    const QRect area = label.contentsRect();
    if (!label.wordWrap()) {
      EXPECT_GE(area.width(), metrics.horizontalAdvance(label.text())) << where;
      return;
    }
    for (const QString& word : label.text().split(QLatin1Char(' '))) {
      EXPECT_LE(metrics.horizontalAdvance(word), area.width())
          << where << " " << word.toStdString();
    }
    EXPECT_GE(label.height(), label.heightForWidth(label.width())) << where;
  }

  WorkspaceViewParts parts;
  std::unique_ptr<WorkspaceView> view;
};

// Around the width at which the inspector appears, and well above it.
TEST_F(WorkspaceInRussian, TheSidebarKeepsItsWidthAndItsWholeSubtitleInEveryView) {
  applyPeers({peer("a")});
  switchLanguage("ru");
  view->show();
  const auto* subtitle =
      view->sidebar()->findChild<widgets::TextLabel*>(QStringLiteral("brand.subtitle"));
  ASSERT_NE(subtitle, nullptr);
  EXPECT_EQ(subtitle->text(), QStringLiteral("Мессенджер для локальной сети"));
  const std::pair<const char*, std::function<void()>> views[] = {
      {"welcome", [&] { model->setSelectedPeerID(std::nullopt); }},
      {"conversation", [&] { model->setSelectedPeerID("a"); }},
      {"transfers", [&] { model->setSection(WorkspaceSection::transfers); }},
      {"received", [&] { model->setSection(WorkspaceSection::received); }},
      {"conversation again", [&] { model->setConversationSelection("a"); }},
  };
  for (const int windowWidth : {1065, 1100, 1200, 1400}) {
    view->resize(windowWidth, 760);
    QCoreApplication::processEvents();
    for (const auto& [name, show] : views) {
      show();
      QCoreApplication::processEvents();
      const std::string where = std::to_string(windowWidth) + " " + name;
      EXPECT_EQ(view->sidebar()->width(), SidebarView::kIdealWidth) << where;
      expectWhole(*subtitle, where);
    }
  }
  // The inspector still comes where there is room for it.
  EXPECT_TRUE(view->inspectorColumn()->isVisible());
}

TEST_F(WorkspaceViewTest, FirstAppearanceRunsTheGateOnceAndEveryAppearanceMarksVisible) {
  model->setWorkspaceVisible(false);
  view->show();
  EXPECT_EQ(gateRuns, 1);
  EXPECT_TRUE(model->started());
  EXPECT_TRUE(model->workspaceVisible());
  view->hide();
  model->setWorkspaceVisible(false);
  view->show();
  EXPECT_EQ(gateRuns, 1);
  EXPECT_TRUE(model->workspaceVisible());
}

TEST_F(WorkspaceViewTest, WithoutAGateTheRuntimeStartsAtOnce) {
  WorkspaceView plain(*environment);
  plain.show();
  EXPECT_EQ(runtime->calls, (std::vector<std::string>{"start"}));
}

TEST_F(WorkspaceViewTest, DroppedFilesGoToThePreparationCurrentAtTheDrop) {
  view->show();
  auto& preparation = current();
  preparation.generation = 7;
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/one")),
                QUrl(QStringLiteral("https://example.invalid/two")),
                QUrl::fromLocalFile(QStringLiteral("/tmp/three"))});
  dropOn(data);
  EXPECT_EQ(preparation.imports, 1);
  ASSERT_EQ(preparation.finishedImports.size(), 1u);
  const auto& finished = preparation.finishedImports[0];
  EXPECT_EQ(finished.files, (std::vector<std::filesystem::path>{"/tmp/one", "/tmp/three"}));
  EXPECT_TRUE(finished.failed);
  EXPECT_EQ(finished.generation, 7);

  QMimeData empty;
  dropOn(empty);
  EXPECT_EQ(preparation.finishedImports.size(), 1u);
}

// The message field takes dropped text, but dropped files are attachments wherever they land.
TEST_F(WorkspaceViewTest, FilesDroppedOnTheMessageFieldAreAttachedNotTyped) {
  selectPeer();
  view->resize(1120, 760);
  view->show();
  QCoreApplication::processEvents();
  auto* field = view->findChild<ComposerTextView*>();
  ASSERT_NE(field, nullptr);
  QWidget* target = field->viewport();
  const QPoint at = target->rect().center();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/folder"))});
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(target, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(target, &drop);

  EXPECT_TRUE(field->toPlainText().isEmpty());
  EXPECT_EQ(model->draft("a"), "");
  ASSERT_EQ(current().finishedImports.size(), 1u);
  EXPECT_EQ(current().finishedImports[0].files,
            (std::vector<std::filesystem::path>{"/tmp/folder"}));
  EXPECT_FALSE(current().finishedImports[0].failed);
}

// A stranger dialled under the identifier of a contact, Studio, with a key of its own, and the user
// kept that key as a separate device: the stranger goes on under a contact of its own, online,
// under the same device identifier. Studio keeps its row, its key and its verified mark, and
// reads as it is (offline, nothing replaced, nothing to decide); its conversation keeps its
// composer, which takes the keyboard, a text for Studio and files dropped on it.
TEST_F(WorkspaceViewTest, KeptApartAStrangersKeyLeavesTheContactItsRowAndComposer) {
  auto studio = peer("studio", false);
  studio.name = "Studio";
  studio.historical = true;
  studio.verified = true;
  studio.safetyCode.reset();
  studio.keyFingerprint = "9d41c7" + std::string(58, '0');
  auto keptApart = peer("kept-apart");
  keptApart.contact = runtime::DeviceContact(studio.contact.device(), keptApart.id());
  keptApart.name = "Studio";
  keptApart.keyFingerprint = "05e8ab" + std::string(58, '1');
  runtime::RuntimeSnapshot snapshot;
  snapshot.enabled = true;
  snapshot.outboxPeers = {"studio", "kept-apart"};
  applyPeers({keptApart, studio}, snapshot);
  model->setSelectedPeerID("studio");
  view->resize(1120, 760);
  view->show();
  QApplication::setActiveWindow(view.get());
  QCoreApplication::processEvents();

  // The row, the header and the pane say what Studio is, never that its key was replaced.
  auto* list = view->sidebar()->peerList();
  std::optional<PeerRowContent> row;
  for (int index = 0; index < list->model()->rowCount(); ++index) {
    const auto at = list->model()->index(index, 0);
    if (at.data(kPeerIDRole).toString() == QStringLiteral("studio")) {
      row = at.data(kPeerContentRole).value<PeerRowContent>();
    }
  }
  ASSERT_TRUE(row.has_value());
  const QString offline = environment->text("peers.offline");
  EXPECT_EQ(row->status, offline);
  EXPECT_TRUE(row->verified);
  EXPECT_EQ(view->detail()->header()->statusLabel()->text(), offline);
  EXPECT_FALSE(view->detail()->keyChangeBanner()->isVisible());
  EXPECT_EQ(view->inspector()->verificationLabel()->label()->text(),
            environment->text("security.verified"));

  auto* pane = qobject_cast<ConversationView*>(view->detail()->conversationPane());
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->composer()->isVisible());
  EXPECT_TRUE(pane->editor()->isVisible());
  EXPECT_TRUE(pane->sendButton()->isVisible());
  view->detail()->focusConversation();
  EXPECT_EQ(QApplication::focusWidget(), pane->editor()->textView());
  QTest::keyClicks(pane->editor()->textView(), QStringLiteral("for Studio"));
  ASSERT_TRUE(pane->sendButton()->isEnabled());
  pane->sendButton()->click();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].contact.id(), "studio");
  EXPECT_EQ(texts[0].contact.device().text(), studio.contact.device().text());

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/one"))});
  dropOn(data);
  EXPECT_EQ(current().finishedImports.size(), 1u);
  EXPECT_EQ(model->errorKey(), std::nullopt);
}

// A device picked in the list is one the user means to write to: a click on its row, and Return,
// hand the keyboard to its composer, so that what the user types goes there; the arrows only
// move through the list, which keeps the keyboard.
TEST_F(WorkspaceViewTest, APickedDeviceHandsTheKeyboardToItsComposer) {
  applyPeers({peer("a"), peer("b")});
  view->resize(1120, 760);
  view->show();
  QApplication::setActiveWindow(view.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  auto* list = view->sidebar()->peerList();
  const auto composer = [&] {
    auto* pane = qobject_cast<ConversationView*>(view->detail()->conversationPane());
    return pane == nullptr ? nullptr : pane->editor()->textView();
  };
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(1, 0)).center());
  ASSERT_EQ(model->selectedPeerID(), "b");
  ASSERT_NE(composer(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), composer());
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hi"));
  EXPECT_EQ(model->draft("b"), "hi");

  list->setFocus(Qt::TabFocusReason);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(model->selectedPeerID(), "a");
  EXPECT_EQ(QApplication::focusWidget(), list);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), composer());
}

// A decision on a changed key hides the banner whose button held the keyboard; the composer
// takes it, not the history list that Qt would hand it to. The claim note dismissed does alike.
TEST_F(WorkspaceViewTest, ADecisionOnAChangedKeyHandsTheKeyboardToTheComposer) {
  selectPeer(changedKeyPeer());
  showActive();
  auto* banner = view->detail()->keyChangeBanner();
  ASSERT_TRUE(banner->isVisible());
  banner->replaceButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(banner->replaceButton(), Qt::Key_Space);
  ASSERT_FALSE(runtime->calls.empty());
  EXPECT_EQ(runtime->calls.back().rfind("resolveChangedKey", 0), 0u) << runtime->calls.back();
  auto settled = peer("a");
  settled.claim = runtime::RuntimePeer::KeyClaim{store::Date{818888640}, std::string(64, 'e')};
  applyPeers({settled});
  auto* pane = qobject_cast<ConversationView*>(view->detail()->conversationPane());
  ASSERT_NE(pane, nullptr);
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), pane->editor()->textView());

  auto* note = view->detail()->keyClaimNote();
  ASSERT_TRUE(note->isVisible());
  note->dismissButton()->setFocus(Qt::TabFocusReason);
  applyPeers({peer("a")});
  EXPECT_FALSE(note->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), pane->editor()->textView());
}

// "Cancel" on the banner of a changed key only puts the decision off: the conversation stays
// shown, with what the user was typing and the keyboard in its composer, and nothing goes to the
// runtime. The banner stays away while the device stays selected, the line beside Send saying how
// to bring it back: a click on the device's row, which selects it again. A later change, after
// this one ended, shows it again too.
TEST_F(WorkspaceViewTest, CancelOnTheKeyBannerKeepsTheConversationItsTextAndFocus) {
  const auto changed = changedKeyPeer();
  selectPeer(changed);
  showActive();
  auto* banner = view->detail()->keyChangeBanner();
  ASSERT_TRUE(banner->isVisible());
  auto* pane = qobject_cast<ConversationView*>(view->detail()->conversationPane());
  ASSERT_NE(pane, nullptr);
  auto* text = pane->editor()->textView();
  text->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(text, QStringLiteral("half a thought"));
  const auto kept = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(model->selectedPeerID(), "a");
    EXPECT_FALSE(view->detail()->welcome()->isVisible());
    EXPECT_EQ(view->detail()->conversationPane(), pane);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(text->toPlainText(), QStringLiteral("half a thought"));
    EXPECT_EQ(QApplication::focusWidget(), text);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(pane->composerLine()->text(), environment->text("send.keyChangedCancelled"));
  };
  EXPECT_EQ(pane->composerLine()->text(), environment->text("send.keyChanged"));

  runtime->calls.clear();
  QTest::mouseClick(banner->cancelButton(), Qt::LeftButton);
  kept("cancelled");
  EXPECT_EQ(runtime->calls, std::vector<std::string>{});
  applyPeers({changed});
  kept("as the next snapshot comes");

  auto* list = view->sidebar()->peerList();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(0, 0)).center());
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(view->detail()->conversationPane(), pane);
  EXPECT_EQ(text->toPlainText(), QStringLiteral("half a thought"));
  EXPECT_EQ(pane->composerLine()->text(), environment->text("send.keyChanged"));
  banner->cancelButton()->click();
  EXPECT_FALSE(banner->isVisible());
  applyPeers({peer("a")});
  applyPeers({changed});
  EXPECT_TRUE(banner->isVisible());
}

// Another device claimed the selected peer's identifier, and the peer proved its own key since:
// a note says so without stopping anything, in the same words whatever happened since (the
// device in session or away, a change of its key come and decided, as after a restart), and goes
// once the user dismisses it.
TEST_F(WorkspaceViewTest, AClaimOfThePeersIdentifierIsToldAndDismissed) {
  auto claimed = peer("a");
  claimed.claim = runtime::RuntimePeer::KeyClaim{store::Date{818888640}, std::string(64, 'e')};
  selectPeer(claimed);
  view->resize(1120, 760);
  view->show();
  QCoreApplication::processEvents();
  auto* note = view->detail()->keyClaimNote();
  ASSERT_TRUE(note->isVisible());
  // The whole code, grouped as the banner compares it; the text names no short code.
  EXPECT_EQ(note->codeLabel()->text(), QStringLiteral("EEEE EEEE EEEE EEEE EEEE EEEE EEEE EEEE\n"
                                                      "EEEE EEEE EEEE EEEE EEEE EEEE EEEE EEEE"));
  EXPECT_FALSE(note->textLabel()->text().contains(QStringLiteral("EEEE")));
  EXPECT_FALSE(view->detail()->keyChangeBanner()->isVisible());
  auto* pane = qobject_cast<ConversationView*>(view->detail()->conversationPane());
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->composer()->isVisible());

  const QString told = note->textLabel()->text();
  EXPECT_TRUE(told.contains(widgets::dateTimeText(claimed.claim->when, environment->language())));
  auto away = claimed;
  away.online = false;
  away.safetyCode.reset();
  applyPeers({away});
  EXPECT_EQ(note->textLabel()->text(), told);
  auto changed = away;
  changed.claim.reset();
  changed.keyChanged = true;
  changed.keyFingerprint = "63ce11" + std::string(58, '1');
  changed.waitingKeys = {changed.keyFingerprint};
  applyPeers({changed});
  QCoreApplication::processEvents();
  EXPECT_FALSE(note->isVisible());
  applyPeers({away});
  QCoreApplication::processEvents();
  ASSERT_TRUE(note->isVisible());
  EXPECT_EQ(note->textLabel()->text(), told);

  runtime->calls.clear();
  note->dismissButton()->click();
  EXPECT_EQ(runtime->calls, (std::vector<std::string>{"dismissKeyClaim wire-a"}));
  applyPeers({peer("a")});
  EXPECT_FALSE(note->isVisible());
}

// The user closed the banner of a changed key without deciding; the device then proved its
// trusted key, so the runtime settled the change into a claim. Whether the device is selected
// again or still shown, the header, the banner and the composer say what is known now.
TEST_F(WorkspaceViewTest, AKeyChangeSettledAfterCancelLeavesTheClaimAndTheComposer) {
  auto changed = peer("a", false);
  changed.keyChanged = true;
  changed.safetyCode.reset();
  changed.keyFingerprint = "63ce11" + std::string(58, '1');
  changed.waitingKeys = {changed.keyFingerprint};
  changed.ownKeyFingerprint = "a1b2c3" + std::string(58, '2');
  auto settled = peer("a");
  settled.keyFingerprint = changed.ownKeyFingerprint;
  settled.claim = runtime::RuntimePeer::KeyClaim{store::Date{818888640}, changed.keyFingerprint};
  selectPeer(changed);
  view->resize(1120, 760);
  view->show();
  QCoreApplication::processEvents();
  auto* banner = view->detail()->keyChangeBanner();
  auto* note = view->detail()->keyClaimNote();
  auto* header = view->detail()->header();
  ASSERT_TRUE(banner->isVisible());
  auto* cancel = banner->findChild<QPushButton*>(QStringLiteral("trust.cancel"));
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_EQ(model->selectedPeerID(), changed.id());
  EXPECT_FALSE(banner->isVisible());

  for (const bool reselected : {true, false}) {
    SCOPED_TRACE(reselected ? "selected again after the change settled" : "shown as it settles");
    applyPeers({changed});
    model->setSelectedPeerID(changed.id());
    QCoreApplication::processEvents();
    ASSERT_TRUE(banner->isVisible());
    if (reselected) {
      model->setSelectedPeerID(std::nullopt);
      applyPeers({settled});
      model->setSelectedPeerID(settled.id());
    } else {
      applyPeers({settled});
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_FALSE(header->statusSymbol()->isVisible());
    EXPECT_EQ(header->statusLabel()->text(), environment->text("peers.online"));
    ASSERT_TRUE(note->isVisible());
    EXPECT_TRUE(note->codeLabel()->text().startsWith(QStringLiteral("63CE 11")));
    auto* pane = qobject_cast<ConversationView*>(view->detail()->conversationPane());
    ASSERT_NE(pane, nullptr);
    QTest::keyClicks(pane->editor()->textView(), QStringLiteral("hi"));
    EXPECT_TRUE(pane->sendButton()->isEnabled());
    pane->editor()->textView()->clear();
  }
}

struct DragCase {
  const char* name;
  Qt::DropActions offered;
  bool taken;
};

class WorkspaceDrag : public WorkspaceViewTest, public ::testing::WithParamInterface<DragCase> {};

// A file manager that offers copy, move and link proposes a move with Shift held, and deletes the
// original after one: the window takes every drop as a copy. A drop it would refuse, and one it
// could only take as a move, it refuses as the drag enters, so the cursor says so at once.
TEST_P(WorkspaceDrag, TakesACopyOrRefusesAsTheDragEnters) {
  const auto& c = GetParam();
  selectPeer(peer("a"));
  view->resize(1120, 760);
  view->show();
  QCoreApplication::processEvents();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/one"))});
  const QPoint at(10, 10);

  QDragEnterEvent enter(at, c.offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  if (c.offered.testFlag(Qt::MoveAction)) {
    ASSERT_EQ(enter.proposedAction(), Qt::MoveAction);
  }
  QCoreApplication::sendEvent(view.get(), &enter);
  EXPECT_EQ(enter.isAccepted(), c.taken);
  QDragMoveEvent move(at, c.offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  QCoreApplication::sendEvent(view.get(), &move);
  EXPECT_EQ(move.isAccepted(), c.taken);
  QDropEvent drop(QPointF(at), c.offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  QCoreApplication::sendEvent(view.get(), &drop);
  EXPECT_EQ(drop.isAccepted(), c.taken);
  if (c.taken) {
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  }
  EXPECT_EQ(current().finishedImports.size(), c.taken ? 1u : 0u);
  EXPECT_EQ(model->errorKey(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkspaceDrag,
    ::testing::Values(DragCase{"CopyMoveOrLinkOverAContact",
                               Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, true},
                      DragCase{"OnlyAMoveOverAContact", Qt::MoveAction, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Sent by keyboard, Tab to Send and Space: Send turns disabled, and the focus goes back to the
// composer rather than on to the notice's dismiss button, which the next Space would press.
TEST_F(WorkspaceViewTest, AfterAKeyboardSendTheFocusStaysInTheComposer) {
  auto reachable = peer("a");
  reachable.online = true;
  selectPeer(reachable);
  view->resize(1120, 760);
  view->show();
  QApplication::setActiveWindow(view.get());
  QCoreApplication::processEvents();
  ASSERT_TRUE(view->detail()->residenceDismiss()->isVisible());
  auto* pane = qobject_cast<ConversationView*>(view->detail()->conversationPane());
  ASSERT_NE(pane, nullptr);
  auto* field = pane->editor()->textView();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("hi"));
  ASSERT_TRUE(pane->sendButton()->isEnabled());
  while (QApplication::focusWidget() != pane->sendButton()) {
    QWidget* before = QApplication::focusWidget();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), before);
    ASSERT_NE(QApplication::focusWidget(), field) << "Tab came round without reaching Send";
  }
  QTest::keyClick(pane->sendButton(), Qt::Key_Space);
  EXPECT_EQ(texts.size(), 1u);
  EXPECT_FALSE(pane->sendButton()->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_TRUE(view->detail()->residenceNotice()->isVisible());
}

// Return on a device in the list is the user choosing whom to write to: the composer takes the
// keyboard, also for a contact known only from its history.
TEST_F(WorkspaceViewTest, ReturnOnADeviceGivesItsComposerTheKeyboard) {
  for (const bool historical : {false, true}) {
    SCOPED_TRACE(historical ? "historical" : "reachable");
    auto chosen = peer("a");
    chosen.historical = historical;
    applyPeers({chosen});
    view->resize(1120, 760);
    view->show();
    QApplication::setActiveWindow(view.get());
    QCoreApplication::processEvents();
    auto* list = view->sidebar()->peerList();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    QCoreApplication::processEvents();
    auto* pane = qobject_cast<ConversationView*>(view->detail()->conversationPane());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(model->selectedPeerID(), chosen.id());
    EXPECT_EQ(QApplication::focusWidget(), pane->editor()->textView());
  }
}

struct BannerCase {
  const char* name;
  std::string status;
  bool recovery;
  bool storageShown, recoveryShown;
};

class DetailBanners : public WorkspaceViewTest, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(DetailBanners, FollowTheStatusAndTheRecoveryFlag) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.status = GetParam().status;
  snapshot.recoveryNeeded = GetParam().recovery;
  model->apply(snapshot);
  view->show();
  auto* detail = view->detail();
  EXPECT_EQ(detail->storageBanner()->isVisible(), GetParam().storageShown);
  EXPECT_EQ(detail->recoveryBanner()->isVisible(), GetParam().recoveryShown);
  if (GetParam().storageShown) {
    // The banner says which of the storage problems it is.
    const auto* label = detail->storageBanner()->findChild<widgets::SymbolLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->label()->text(), environment->text(GetParam().status));
  }
  if (GetParam().storageShown && GetParam().recoveryShown) {
    EXPECT_LT(detail->storageBanner()->y(), detail->recoveryBanner()->y());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetailBanners,
    ::testing::Values(BannerCase{"none", "network.searching", false, false, false},
                      BannerCase{"storage", "storage.unavailable", false, true, false},
                      BannerCase{"newerHistory", "storage.newerHistory", false, true, false},
                      BannerCase{"otherStorageKey", "storage.alreadyRunning", false, false, false},
                      BannerCase{"recovery", "network.paused", true, false, true},
                      BannerCase{"both", "storage.unavailable", true, true, true}),
    [](const auto& param) { return std::string(param.param.name); });

// The notice of trust records set aside shows whatever the section, until dismissed; a journal
// set aside later shows it again.
TEST_F(WorkspaceViewTest, TheNoticeOfRecordsSetAsideStaysUntilDismissed) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.setAsideJournals = {{"state-v1.journal.unreadable-1", std::nullopt}};
  model->apply(snapshot);
  view->show();
  auto* notice = view->detail()->setAsideNotice();
  EXPECT_TRUE(notice->isVisible());
  model->setSection(WorkspaceSection::transfers);
  EXPECT_TRUE(notice->isVisible());
  notice->dismissButton()->click();
  EXPECT_FALSE(notice->isVisible());
  model->apply(snapshot);
  EXPECT_FALSE(notice->isVisible());
  snapshot.setAsideJournals.push_back({"state-v1.journal.unreadable-2", 1});
  model->apply(snapshot);
  EXPECT_TRUE(notice->isVisible());
}

TEST_F(WorkspaceViewTest, TheRecoveryFolderGoesToTheRuntimeAndACancelDoesNothing) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.recoveryNeeded = true;
  model->apply(snapshot);
  view->show();
  view->detail()->recoveryButton()->click();
  ASSERT_TRUE(chooseFolder);
  chooseFolder(std::nullopt);
  EXPECT_TRUE(runtime->calls.empty());
  view->detail()->recoveryButton()->click();
  chooseFolder(std::filesystem::path("/srv/received"));
  EXPECT_EQ(runtime->calls, (std::vector<std::string>{"recoverReceives"}));
}

TEST_F(WorkspaceViewTest, SectionsChooseThePane) {
  view->show();
  auto* detail = view->detail();
  EXPECT_TRUE(detail->welcome()->isVisible());
  model->setSection(WorkspaceSection::transfers);
  EXPECT_EQ(detail->currentPane()->objectName(), QStringLiteral("transfers.pane"));
  model->setSection(WorkspaceSection::received);
  EXPECT_EQ(detail->currentPane()->objectName(), QStringLiteral("library.pane"));
  auto changed = peer("a");
  changed.keyChanged = true;
  selectPeer(changed);
  EXPECT_TRUE(detail->header()->isVisible());
  EXPECT_TRUE(detail->keyChangeBanner()->isVisible());
  ASSERT_NE(detail->conversationPane(), nullptr);
  QWidget* first = detail->conversationPane();
  applyPeers({peer("a"), peer("b")});
  EXPECT_EQ(detail->conversationPane(), first);  // the same peer keeps its pane
  EXPECT_FALSE(detail->keyChangeBanner()->isVisible());
  model->setSelectedPeerID("b");
  EXPECT_NE(detail->conversationPane(), nullptr);
  model->setSelectedPeerID(std::nullopt);
  EXPECT_TRUE(detail->welcome()->isVisible());
  EXPECT_EQ(detail->conversationPane(), nullptr);
}

TEST_F(WorkspaceViewTest, TheResidenceNoticeStaysDismissed) {
  view->show();
  auto* notice = view->detail()->residenceNotice();
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(view->detail()->residenceDismiss()->accessibleName(), QStringLiteral("[en] Dismiss"));
  view->detail()->residenceDismiss()->click();
  EXPECT_FALSE(model->showResidenceNotice());
  EXPECT_FALSE(notice->isVisible());
  model->apply(runtime::RuntimeSnapshot{});
  EXPECT_FALSE(notice->isVisible());
}

class WindowTrackingTest : public ViewFixture {};

TEST_F(WindowTrackingTest, ActivationMarksVisibleDeactivationAndClosingDoNot) {
  applyPeers({peer("a")});
  model->setSelectedPeerID("a");
  QMainWindow window;
  WindowTracking tracking(*model);
  tracking.track(&window);
  EXPECT_EQ(window.minimumSize(), QSize(900, 600));
  window.show();
  model->setUnread({{"a", 2}});
  QEvent deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(&window, &deactivate);
  EXPECT_FALSE(model->workspaceVisible());
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&window, &activate);
  EXPECT_TRUE(model->workspaceVisible());
  EXPECT_TRUE(model->unread().empty());
  window.close();
  EXPECT_FALSE(model->workspaceVisible());

  // Tracking another window stops tracking the first.
  QMainWindow other;
  tracking.track(&other);
  QCoreApplication::sendEvent(&window, &activate);
  EXPECT_FALSE(model->workspaceVisible());
  QCoreApplication::sendEvent(&other, &activate);
  EXPECT_TRUE(model->workspaceVisible());
}

// Several keys wait while the window is as small as it goes or of common size, in languages
// whose lines wrap apart, in both appearances: every part of the banner stands clear of the
// others inside it, the key list shows at least its first key whole, and the conversation gives
// way instead.
struct BannerFit {
  const char* name;
  QSize size;
  const char* language;
  bool dark;
};

class KeyBannerFits : public ViewFixture, public ::testing::WithParamInterface<BannerFit> {
 protected:
  void TearDown() override { QApplication::setPalette(lightPalette()); }
};

TEST_P(KeyBannerFits, NoPartPaintsOverAnother) {
  const auto& fit = GetParam();
  WorkspaceViewParts viewParts;
  viewParts.launchGate = [](WorkspaceModel&) {};
  WorkspaceView view(*environment, viewParts);
  auto office = peer("office");
  office.name = "Office";
  office.keyChanged = true;
  for (const char* start : {"a8ec", "12e8", "1358"}) {
    office.waitingKeys.push_back(start + std::string(60, '7'));
  }
  office.keyFingerprint = office.waitingKeys.front();
  runtime::RuntimeSnapshot snapshot;
  snapshot.status = "network.searching";
  snapshot.enabled = true;
  snapshot.preferences.language = fit.language;
  snapshot.preferences.appearance = fit.dark ? "dark" : "light";
  applyPeers({office}, snapshot);
  model->setSelectedPeerID(office.id());
  view.resize(fit.size);
  view.show();
  // The banner's room follows the column's layout, which follows the room's height.
  for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
  expectMatchesReference(screenshot(view), std::string("key-change-fit-") + fit.name);

  auto* banner = view.detail()->keyChangeBanner();
  ASSERT_TRUE(banner->isVisible());
  std::vector<QWidget*> parts;
  for (auto* child : banner->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->isVisible()) parts.push_back(child);
  }
  ASSERT_GE(parts.size(), 5u);
  for (auto* part : parts) {
    EXPECT_TRUE(banner->rect().contains(part->geometry()))
        << part->objectName().toStdString() << " leaves the banner";
    for (auto* other : parts) {
      if (other != part) {
        EXPECT_FALSE(part->geometry().intersects(other->geometry()))
            << part->objectName().toStdString() << " over " << other->objectName().toStdString();
      }
    }
  }
  auto* list = banner->findChild<QWidget*>(QStringLiteral("trust.keyChoices"));
  ASSERT_NE(list, nullptr);
  EXPECT_GE(list->height(), banner->keyChoices().front()->sizeHint().height());
  // The banner stands above the conversation, whole or in a room that scrolls, and the
  // conversation keeps its composer.
  auto* room = view.detail()->findChild<BannerRoom*>();
  ASSERT_NE(room, nullptr);
  auto* conversation = qobject_cast<ConversationView*>(view.detail()->conversationPane());
  ASSERT_NE(conversation, nullptr);
  EXPECT_GT(conversation->mapTo(room->parentWidget(), QPoint()).y(), room->geometry().bottom());
  EXPECT_GE(conversation->height(), conversation->minimumSizeHint().height());
  EXPECT_TRUE(room->height() >= banner->height() || room->verticalScrollBar()->isVisible());
  EXPECT_TRUE(conversation->composer()->isVisible());
  // The keyboard reaching a decision brings it into view.
  banner->cancelButton()->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  const QRect cancel(banner->cancelButton()->mapTo(room->viewport(), QPoint()),
                     banner->cancelButton()->size());
  EXPECT_TRUE(room->viewport()->rect().contains(cancel));
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyBannerFits,
    ::testing::Values(BannerFit{"smallest_en_dark", WorkspaceView::kMinimumContentSize, "en", true},
                      BannerFit{"smallest_ja_light", WorkspaceView::kMinimumContentSize, "ja",
                                false},
                      BannerFit{"900x600_ja_dark", {900, 600}, "ja", true},
                      BannerFit{"900x640_en_dark", {900, 640}, "en", true},
                      BannerFit{"900x640_ja_dark", {900, 640}, "ja", true},
                      BannerFit{"1280x800_en_light", {1280, 800}, "en", false},
                      BannerFit{"1280x800_ru_dark", {1280, 800}, "ru", true}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

}  // namespace
}  // namespace velmorine::workspace::testing
