/*
 * Tests of the sidebar view, driven through the fixture's workspace model and recording runtime.
 * Each test applies a runtime snapshot with `model->apply`, then finds child widgets by object
 * name to read their state, or clicks them and checks what reached the runtime (`calls`,
 * `preferenceChanges`) or the model (section, selection, flags). The sidebar is built and shown
 * before any snapshot, so every test starts from the model's initial state and must apply its own
 * snapshot before reading what depends on it. A second fixture repeats the setup without the
 * marked lookup to check layout in each supported language.
 */
#include "Velmorine/workspace/sidebar_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "Velmorine/text/language_code.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/wrapping_button.h"
#include "Velmorine/workspace/peer_list_model.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

// Built with the marked lookup, so the program's texts are expected in the marked form, such as
// "[en] Devices".
class SidebarTest : public ViewFixture {
 protected:
  SidebarTest() : ViewFixture(markedLookup()) {
    // The sidebar is shown here because `isVisible` checks in the tests are only true for widgets
    // inside a shown window.
    sidebar = std::make_unique<SidebarView>(*environment);
    sidebar->resize(240, 700);
    sidebar->show();
  }

  // Finds a descendant by object name; `findChild` yields nullptr when no child has that name or
  // when it is not of type `Widget`.
  template <typename Widget = QAbstractButton>
  Widget* child(const char* name) {
    return sidebar->findChild<Widget*>(QString::fromLatin1(name));
  }
  // The naming hint is the container of its "Not now" button, so its visibility is read on that
  // parent; this assumes the button exists.
  QWidget* hint() { return child<QPushButton>("deviceName.notNow")->parentWidget(); }

  std::unique_ptr<SidebarView> sidebar;
};

// One row of the hint table: `usesFallback` sets `deviceNameUsesFallback`, and `shown` is whether
// the hint container is visible afterwards.
struct HintCase {
  const char* name;
  bool usesFallback;
  std::optional<bool> hintDismissed;  // none: no device-naming preferences
  bool shown;
};

class NamingHint : public SidebarTest, public ::testing::WithParamInterface<HintCase> {};

// Missing naming preferences count as not dismissed: "fallbackNoNaming" shows the hint, while any
// own name hides it whatever the preference says.
TEST_P(NamingHint, ShowsOnlyForAGeneratedNameNotYetDismissed) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.deviceNameUsesFallback = GetParam().usesFallback;
  if (GetParam().hintDismissed) {
    store::DeviceNamePreferences naming;
    naming.hintDismissed = *GetParam().hintDismissed;
    snapshot.preferences.deviceNaming = naming;
  }
  model->apply(snapshot);
  EXPECT_EQ(hint()->isVisible(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, NamingHint,
                         ::testing::Values(HintCase{"fallbackNoNaming", true, std::nullopt, true},
                                           HintCase{"fallbackNotDismissed", true, false, true},
                                           HintCase{"fallbackDismissed", true, true, false},
                                           HintCase{"ownNameNotDismissed", false, false, false},
                                           HintCase{"ownNameNoNaming", false, std::nullopt, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// The click records one change, a function over the preferences; applied to preferences without
// `deviceNaming` it leaves them equal to the defaults, so it never creates naming preferences just
// to set the flag.
TEST_F(SidebarTest, NotNowSetsHintDismissedOnlyWhereThereAreNamingPreferences) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.deviceNameUsesFallback = true;
  model->apply(snapshot);
  child("deviceName.notNow")->click();
  ASSERT_EQ(runtime->preferenceChanges.size(), 1u);
  store::AppPreferences without;
  runtime->preferenceChanges[0](without);
  EXPECT_EQ(without, store::AppPreferences{});
  store::AppPreferences with;
  with.deviceNaming = store::DeviceNamePreferences{};
  runtime->preferenceChanges[0](with);
  EXPECT_TRUE(with.deviceNaming->hintDismissed);
}

// The name holds `&` and markup: the title keeps it literally, the button text doubles the `&` so
// no mnemonic is made, the shortcut stays empty, and the accessible name is the literal string.
TEST_F(SidebarTest, TheDeviceNameIsAButtonTitledLiterallyThatOpensTheSettings) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.preferences.displayName = "Tom & <b>Jerry</b>";
  model->apply(snapshot);
  auto* button = child<widgets::WrappingButton>("deviceName.edit");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->title(), QStringLiteral("Tom & <b>Jerry</b>"));
  EXPECT_EQ(button->text(), QStringLiteral("Tom && <b>Jerry</b>"));
  EXPECT_TRUE(button->shortcut().isEmpty());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
            QStringLiteral("Tom & <b>Jerry</b>"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("<qt>[en] Rename this device</qt>"));
  // Assistive technology hears the text, not the markup that keeps the tooltip plain.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Description),
            QStringLiteral("[en] Rename this device"));

  // Clicks made before a listener is connected are not counted; after connecting, the name button
  // and the settings button each raise one request, so the count is 2.
  button->click();  // no settings listener yet: nothing happens
  int opened = 0;
  QObject::connect(model.get(), &WorkspaceModel::settingsRevealRequested, [&] { ++opened; });
  button->click();
  child("settings.open")->click();
  EXPECT_EQ(opened, 2);
}

// At a width of 200 the name wraps and is cut to two lines, the second ending in an ellipsis; at
// 2000 the same name fits on one line.
TEST_F(SidebarTest, ALongDeviceNameWrapsAndIsCutAfterTwoLines) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.preferences.displayName =
      "The workstation in the far corner of the second floor next to the window";
  model->apply(snapshot);
  auto* button = child<widgets::WrappingButton>("deviceName.edit");
  const auto lines = button->lines(200);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\u2026")));
  EXPECT_EQ(button->lines(2000).size(), 1);
}

// The toggle's title follows the applied snapshot, not the clicks: the initial state is off, so
// both clicks before any snapshot ask for true.
TEST_F(SidebarTest, NetworkFooterFollowsTheSnapshotAndAsksForTheOppositeState) {
  auto* toggle = child("network.toggle");
  EXPECT_EQ(toggle->text(), QStringLiteral("[en] Turn on networking"));
  toggle->click();
  toggle->click();  // no snapshot in between: both ask for the same state
  runtime::RuntimeSnapshot enabled;
  enabled.enabled = true;
  model->apply(enabled);
  EXPECT_EQ(toggle->text(), QStringLiteral("[en] Pause networking"));
  toggle->click();
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{"setNetworkEnabled true", "setNetworkEnabled true",
                                      "setNetworkEnabled false"}));
}

// `status` is the snapshot's status key; `symbol` and `text` are the footer line's expected symbol
// name and label.
struct NetworkLineCase {
  const char* status;
  bool enabled;
  const char* symbol;
  const char* text;
};

class NetworkLine : public SidebarTest, public ::testing::WithParamInterface<NetworkLineCase> {};

// The footer says "on" only while networking can be used: where the welcome card and the
// settings say the network cannot be reached, so does the sidebar.
TEST_P(NetworkLine, FollowsTheStateTheWelcomeCardAndTheSettingsSay) {
  // Only status and `enabled` are set, so the line depends on them alone: "network.failed" with
  // `enabled` false shows a warning, not the paused line.
  runtime::RuntimeSnapshot snapshot;
  snapshot.status = GetParam().status;
  snapshot.enabled = GetParam().enabled;
  model->apply(snapshot);
  auto* line = sidebar->findChild<widgets::SymbolLabel*>(QStringLiteral("network.state"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->symbol()->symbol(), GetParam().symbol);
  EXPECT_EQ(line->label()->text(), QString::fromUtf8(GetParam().text));
}

// Test names drop the 8-character "network." prefix, so "network.paused" becomes "paused".
INSTANTIATE_TEST_SUITE_P(
    Statuses, NetworkLine,
    ::testing::Values(
        NetworkLineCase{"network.paused", false, "pause.circle", "[en] Networking is paused"},
        NetworkLineCase{"network.starting", true, "network", "[en] Networking is on"},
        NetworkLineCase{"network.searching", true, "network", "[en] Networking is on"},
        NetworkLineCase{"network.partialFailure", true, "network", "[en] Networking is on"},
        NetworkLineCase{"network.noInterfaces", true, "exclamationmark.triangle",
                        "[en] No usable network connection."},
        NetworkLineCase{"network.restricted", true, "exclamationmark.triangle",
                        "[en] Access to the local network is not allowed."},
        NetworkLineCase{"network.accessUnknown", true, "exclamationmark.triangle",
                        "[en] Velmorine cannot tell whether it may use the local network."},
        // Networking that failed to start is not running, and not merely paused either.
        NetworkLineCase{"network.failed", false, "exclamationmark.triangle",
                        "[en] Networking could not be started."}),
    [](const auto& row) { return std::string(row.param.status).substr(8); });

// `!isHidden()` is used because it reflects only an explicit hide: the toggle is hidden for the
// three "storage." statuses and offered again for "network.paused".
TEST_F(SidebarTest, NetworkFooterOffersNothingWhenTheStoreDidNotOpen) {
  auto* toggle = child("network.toggle");
  for (const auto& [status, offered] :
       {std::pair{"storage.alreadyRunning", false}, std::pair{"storage.unavailable", false},
        std::pair{"storage.newerHistory", false}, std::pair{"network.paused", true}}) {
    runtime::RuntimeSnapshot snapshot;
    snapshot.status = status;
    model->apply(snapshot);
    EXPECT_EQ(!toggle->isHidden(), offered) << status;
  }
}

// Switching to transfers keeps peer "b" selected in the model but clears the list's visible
// selection; clicking that same row still returns to its conversation and marks row 1 again.
TEST_F(SidebarTest, SectionButtonsSwitchThePaneAndTheListShowsNoSelectionThere) {
  applyPeers({peer("a"), peer("b")});
  auto* list = sidebar->peerList();
  list->setCurrentIndex(sidebar->peerListModel()->index(1));
  EXPECT_EQ(model->selectedPeerID(), "b");
  child("section.transfers")->click();
  EXPECT_EQ(model->section(), WorkspaceSection::transfers);
  EXPECT_EQ(model->selectedPeerID(), "b");
  EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
  child("section.received")->click();
  EXPECT_EQ(model->section(), WorkspaceSection::received);

  // Clicking the row of the peer still selected shows its conversation again.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(sidebar->peerListModel()->index(1)).center());
  EXPECT_EQ(model->section(), WorkspaceSection::conversation);
  EXPECT_EQ(model->selectedPeerID(), "b");
  ASSERT_EQ(list->selectionModel()->selectedIndexes().size(), 1);
  EXPECT_EQ(list->selectionModel()->selectedIndexes().front().row(), 1);
}

// Return and Enter choose the row the keyboard is on, as Space and a click do.
TEST_F(SidebarTest, ReturnChoosesTheKeyboardsRow) {
  // Key events reach the list only while its window is active, so the sidebar is made the active
  // window first.
  QApplication::setActiveWindow(sidebar.get());
  applyPeers({peer("a"), peer("b")});
  auto* list = sidebar->peerList();
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    // Each pass restores the same start: peer "a" selected, transfers shown, focus on the list.
    model->setSelectedPeerID("a");
    child("section.transfers")->click();
    list->setFocus(Qt::TabFocusReason);
    // `NoUpdate` moves the keyboard's row to 1 without selecting it, so the selection that follows
    // can come only from the key press.
    list->selectionModel()->setCurrentIndex(sidebar->peerListModel()->index(1),
                                            QItemSelectionModel::NoUpdate);
    ASSERT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
    QTest::keyClick(list, key);
    EXPECT_EQ(model->section(), WorkspaceSection::conversation) << key;
    EXPECT_EQ(model->selectedPeerID(), "b") << key;
    ASSERT_EQ(list->selectionModel()->selectedIndexes().size(), 1) << key;
    EXPECT_EQ(list->selectionModel()->selectedIndexes().front().row(), 1) << key;
  }
}

// Row 1 is peer "b" while "a" is selected; "Security details" must select "b" first, and the
// runtime's first call shows the conversation was selected before the flag was raised.
TEST_F(SidebarTest, RowMenuSelectsThatPeerFirstThenRaisesItsFlag) {
  applyPeers({peer("a"), peer("b")});
  model->setSelectedPeerID("a");
  runtime->calls.clear();
  sidebar->openRowMenu(1);
  auto* menu = sidebar->rowMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("[en] Security details"));
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("[en] Clear conversation"));
  menu->actions()[0]->trigger();
  EXPECT_EQ(model->selectedPeerID(), "b");
  EXPECT_TRUE(model->securityDetailsVisible());
  EXPECT_EQ(runtime->calls.front(), "selectConversation b first");
  menu->close();

  sidebar->openRowMenu(0);
  // "Clear conversation" on row 0 only opens the confirmation; `clears` staying empty shows
  // nothing is cleared until the alert is answered.
  sidebar->rowMenu()->actions()[1]->trigger();
  EXPECT_EQ(model->selectedPeerID(), "a");
  EXPECT_TRUE(model->clearConfirmation());
  EXPECT_TRUE(clears.empty());  // only the alert clears
  sidebar->rowMenu()->close();
}

// After the device list was cleared, a contact kept apart connects and writes: its row comes in
// the snapshot that brings its text, with the text unread, and the notification names it.
TEST_F(SidebarTest, ARowThatComesWithItsTextShowsItUnreadAndIsNotified) {
  std::vector<std::string> notified;
  QObject::connect(model.get(), &WorkspaceModel::incomingNotification, sidebar.get(),
                   [&](const runtime::RuntimePeer* peer, const runtime::RuntimeSnapshot&) {
                     // Records the id of each notified peer, or "none" when the notification
                     // carries no peer.
                     notified.push_back(peer ? peer->id() : std::string("none"));
                   });
  applyPeers({peer("a")});
  auto apart = peer("apart");
  // The kept-apart contact shares the device identifier "wire-a" with peer "a" but is filed under
  // its own id and marked historical.
  apart.contact = runtime::DeviceContact(runtime::DeviceID("wire-a"), apart.id());
  apart.historical = true;
  runtime::RuntimeSnapshot found;
  found.peers = {peer("a"), apart};
  found.messages = {message("m1", "apart")};
  found.preferences.notificationsEnabled = true;
  // The row and its first message arrive in the same snapshot: the row must count it as unread (1)
  // and one notification must name "apart".
  model->apply(found);
  const int row = sidebar->peerListModel()->rowOf("apart");
  ASSERT_GE(row, 0);
  EXPECT_EQ(
      sidebar->peerListModel()->index(row).data(kPeerContentRole).value<PeerRowContent>().unread,
      1);
  EXPECT_EQ(notified, std::vector<std::string>{"apart"});
}

TEST_F(SidebarTest, TheListTakesUnreadCountsAndFollowsTheSelectionFromElsewhere) {
  applyPeers({peer("a"), peer("b")});
  // `setUnread` maps a peer id to its count; row 1 is peer "b", so its row content reads 4.
  model->setUnread({{"b", 4}});
  EXPECT_EQ(
      sidebar->peerListModel()->index(1).data(kPeerContentRole).value<PeerRowContent>().unread, 4);
  model->setSelectedPeerID("a");
  const auto selected = sidebar->peerList()->selectionModel()->selectedIndexes();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.front().row(), 0);
  EXPECT_EQ(sidebar->peerList()->accessibleName(), QStringLiteral("[en] Devices"));
}

// One focused item at a time: the selected row is not reported focused while the focus is on
// another control, and the arrows go on from the selected row once the list has the focus.
TEST_F(SidebarTest, TheSelectedRowIsFocusedOnlyWhileTheListHasTheFocus) {
  QApplication::setActiveWindow(sidebar.get());
  applyPeers({peer("a"), peer("b"), peer("c")});
  model->setSelectedPeerID("b");
  auto* list = sidebar->peerList();
  // Reads the accessibility "focused" state of the cell in column 0 of the given row through the
  // list's table interface.
  auto rowFocused = [&](int row) {
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(list);
    auto* table = interface->tableInterface();
    return table->cellAt(row, 0)->state().focused;
  };
  child("section.transfers")->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(rowFocused(1));

  list->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(rowFocused(1));
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(model->selectedPeerID(), "c");

  child("section.transfers")->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(rowFocused(2));
  model->setSelectedPeerID("a");
  EXPECT_FALSE(rowFocused(0));
}

// Flat buttons have no frame for the style to mark: a ring shows where the keyboard is, and only
// the keyboard's focus shows it.
TEST_F(SidebarTest, TheSectionAndSettingsButtonsShowWhereTheKeyboardIs) {
  QApplication::setActiveWindow(sidebar.get());
  const QStringList marked = {QStringLiteral("section.transfers"),
                              QStringLiteral("section.received"), QStringLiteral("settings.open")};
  sidebar->peerList()->setFocus(Qt::MouseFocusReason);
  QStringList ringed;
  // Eight Tab presses walk the focus chain from the list; each of the three marked buttons must
  // own a "focus.ring" child, and those whose ring is visible while focused are recorded.
  for (int press = 0; press < 8; ++press) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    auto* ring = focused->findChild<QWidget*>(QStringLiteral("focus.ring"));
    if (marked.contains(focused->objectName())) {
      ASSERT_NE(ring, nullptr) << focused->objectName().toStdString();
      if (ring->isVisible()) ringed.push_back(focused->objectName());
    }
  }
  // The chain wraps around, so the same button can be recorded more than once; the order of first
  // visits must match `marked`.
  ringed.removeDuplicates();  // the walk goes round
  EXPECT_EQ(ringed, marked);
  // Only one ring at a time, and none after a click.
  auto* settings = child("settings.open");
  settings->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(settings->findChild<QWidget*>(QStringLiteral("focus.ring"))->isVisible());
  EXPECT_FALSE(
      child("section.transfers")->findChild<QWidget*>(QStringLiteral("focus.ring"))->isVisible());
  // Focus given by a mouse reason shows no ring, and the ring left on the settings button is
  // hidden as its focus moves away.
  child("section.transfers")->setFocus(Qt::MouseFocusReason);
  EXPECT_FALSE(settings->findChild<QWidget*>(QStringLiteral("focus.ring"))->isVisible());
  EXPECT_FALSE(
      child("section.transfers")->findChild<QWidget*>(QStringLiteral("focus.ring"))->isVisible());
}

// The program's own texts, in each language.
class SidebarInLanguages : public ViewFixture {
 protected:
  // Uses the fixture's default construction instead of the marked lookup, so `switchLanguage`
  // below decides the texts shown.
  SidebarInLanguages() {
    sidebar = std::make_unique<SidebarView>(*environment);
    sidebar->resize(240, 700);
    sidebar->show();
  }
  QAbstractButton* child(const char* name) {
    return sidebar->findChild<QAbstractButton*>(QString::fromLatin1(name));
  }
  std::unique_ptr<SidebarView> sidebar;
};

// The style widens a short title and would centre it: the sections stay on the left edge in
// every language.
TEST_F(SidebarInLanguages, SectionTitlesStartAtTheLeftEdge) {
  // Takes the background from the middle of the left edge and scans columns left to right,
  // returning the first x where any pixel differs, or the width when there is no ink.
  auto firstInk = [](const QImage& image) {
    const QRgb background = image.pixel(0, image.height() / 2);
    for (int x = 0; x < image.width(); ++x) {
      for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(x, y) != background) return x;
      }
    }
    return image.width();
  };
  for (const std::string_view language : text::kSupportedLanguageCodes) {
    switchLanguage(std::string(language));
    QCoreApplication::processEvents();  // the layout takes the new titles' sizes
    for (const char* name : {"section.transfers", "section.received", "settings.open"}) {
      auto* button = child(name);
      const int ink = firstInk(screenshot(*button));
      // The first ink must fall within 14 pixels of the button's left edge, whatever the title's
      // length in that language.
      EXPECT_LT(ink, 14) << language << " " << name;
    }
  }
}

// The add button opens the chooser of the preparation that `current()` returns, counted once per
// click.
TEST_F(SidebarTest, AddFilesOpensTheChooserOfTheCurrentPreparation) {
  child<widgets::WrappingButton>("transfer.add")->click();
  EXPECT_EQ(current().chooseCalls, 1);
}

// A generated name is offered for renaming beside "Not now": both the offer and the name itself
// open the settings with the name ready to edit.
TEST_F(SidebarTest, TheRenameOfferOpensTheNameForEditing) {
  // Starts from the model's current snapshot so that only the fallback flag changes.
  auto snapshot = model->snapshot();
  snapshot.deviceNameUsesFallback = true;
  model->apply(snapshot);
  auto* rename = child<QPushButton>("deviceName.renameAction");
  auto* notNow = child<QPushButton>("deviceName.notNow");
  ASSERT_TRUE(rename->isVisible());
  EXPECT_EQ(rename->text(), QStringLiteral("[en] Rename…"));
  // The offer sits on the same row as "Not now", to its left.
  EXPECT_EQ(rename->y(), notNow->y());
  EXPECT_LT(rename->x(), notNow->x());
  int revealed = 0;
  QObject::connect(model.get(), &WorkspaceModel::settingsRevealRequested, [&] { ++revealed; });
  rename->click();
  EXPECT_EQ(revealed, 1);
  EXPECT_TRUE(model->deviceNameEditRequested());
  // The flag is cleared here so the next check shows that the name button sets it again by itself.
  model->setDeviceNameEditRequested(false);
  child<widgets::WrappingButton>("deviceName.edit")->click();
  EXPECT_EQ(revealed, 2);
  EXPECT_TRUE(model->deviceNameEditRequested());
}

}  // namespace
}  // namespace velmorine::workspace::testing
