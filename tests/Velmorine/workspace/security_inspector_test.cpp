#include "Velmorine/workspace/security_inspector.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>

#include "Velmorine/widgets/alert_title_width.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/peer_identity.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

struct StateCase {
  const char* name;
  bool code, verified, online, blocked, keyChanged;
  const char* connectionSymbol;
  const char* connection;
  const char* verificationSymbol;
  bool verifyShown, verifyEnabled, connectShown;
  const char* blockTitle;
  bool destructive;
  const char* verification = nullptr;
};

class InspectorStates : public ViewFixture, public ::testing::WithParamInterface<StateCase> {
 protected:
  InspectorStates() : ViewFixture(markedLookup()) {}
};

TEST_P(InspectorStates, ShowWhatTheSnapshotSaysOfThePeer) {
  const auto& c = GetParam();
  auto shown = peer("a", c.online);
  if (!c.code) shown.safetyCode.reset();
  shown.verified = c.verified;
  shown.blocked = c.blocked;
  shown.keyChanged = c.keyChanged;
  // Filed under a contact of its own, as a device kept separately is.
  shown.contact = runtime::DeviceContact(shown.contact.device(), "contact-a");
  SecurityInspector inspector(*environment);
  inspector.setPeer(shown);
  inspector.show();
  EXPECT_EQ(inspector.connectionLabel()->symbol()->symbol(), c.connectionSymbol);
  EXPECT_EQ(inspector.connectionLabel()->label()->text(), QString::fromUtf8(c.connection));
  EXPECT_EQ(inspector.verificationLabel()->symbol()->symbol(), c.verificationSymbol);
  if (c.verification != nullptr) {
    EXPECT_EQ(inspector.verificationLabel()->label()->text(), QString::fromUtf8(c.verification));
  }
  EXPECT_EQ(inspector.codeLabel()->isVisible(), c.code);
  EXPECT_EQ(inspector.codeHelpLabel()->isVisible(), c.code);
  EXPECT_EQ(inspector.verifyButton()->isVisible(), c.verifyShown);
  if (c.verifyShown) {
    EXPECT_EQ(inspector.verifyButton()->isEnabled(), c.verifyEnabled);
  }
  EXPECT_EQ(inspector.connectButton()->isVisible(), c.connectShown);
  EXPECT_EQ(inspector.blockButton()->text(), QString::fromUtf8(c.blockTitle));
  EXPECT_EQ(inspector.blockButton()->property("destructive").toBool(), c.destructive);
  // The identifier the device calls itself by, whatever contact it is filed under.
  EXPECT_EQ(inspector.deviceIDLabel()->text(), QStringLiteral("wire-a"));
}

// The connection line begins with the status the row and the header show.
INSTANTIATE_TEST_SUITE_P(
    Table, InspectorStates,
    ::testing::Values(
        StateCase{"connectedUnverified", true, false, true, false, false, "lock.fill",
                  "[en] Online \u00b7 [en] End-to-end encrypted",
                  "person.crop.circle.badge.questionmark", true, true, false, "[en] Block", true},
        StateCase{"connectedVerified", true, true, true, false, false, "lock.fill",
                  "[en] Online \u00b7 [en] End-to-end encrypted", "checkmark.seal", true, false,
                  false, "[en] Block", true},
        StateCase{"onlineNotConnected", false, false, true, false, false, "lock.open",
                  "[en] Online \u00b7 [en] Not connected", "person.crop.circle.badge.questionmark",
                  false, false, true, "[en] Block", true},
        StateCase{"offline", false, true, false, false, false, "lock.open", "[en] Offline",
                  "checkmark.seal", false, false, false, "[en] Block", true},
        StateCase{"blockedOnline", false, false, true, true, false, "hand.raised", "[en] Blocked",
                  "person.crop.circle.badge.questionmark", false, false, false, "[en] Unblock",
                  false},
        StateCase{"changedKeyOnline", false, false, true, false, true, "exclamationmark.shield",
                  "[en] Key changed", "person.crop.circle.badge.questionmark", false, false, false,
                  "[en] Block", true},
        // The contact of a key the user compared stays verified while another key of its device
        // is kept apart: nothing replaced its key.
        StateCase{"keptApartFromVerified", false, true, false, false, false, "lock.open",
                  "[en] Offline", "checkmark.seal", false, false, false, "[en] Block", true,
                  "[en] Verified"}),
    [](const auto& param) { return std::string(param.param.name); });

class InspectorActions : public ViewFixture {
 protected:
  InspectorActions() : ViewFixture(markedLookup()) {
    window.resize(400, 600);
    inspector = new SecurityInspector(*environment, &window);
    inspector->resize(300, 600);
    window.show();
  }

  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QPushButton* confirmOf(QMessageBox* alert) {
    for (auto* button : alert->buttons()) {
      if (alert->buttonRole(button) == QMessageBox::AcceptRole) {
        return static_cast<QPushButton*>(button);
      }
    }
    return nullptr;
  }

  QWidget window;
  SecurityInspector* inspector;
};

TEST_F(InspectorActions, VerifyAsksFirstAndEscapeCallsNothing) {
  inspector->setPeer(peer("a"));
  inspector->verifyButton()->click();
  ASSERT_TRUE(inspector->verifyConfirmation());
  auto* alert = inspector->verifyAlert();
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  EXPECT_EQ(alert->windowTitle(), QStringLiteral("[en] Verify"));
  EXPECT_EQ(alert->text(),
            QStringLiteral(
                "[en] Confirm only if the safety code on the other device is exactly the same."));
  QTest::keyClick(alert, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(inspector->verifyConfirmation());
  EXPECT_TRUE(runtime->calls.empty());

  inspector->verifyButton()->click();
  confirmOf(inspector->verifyAlert())->click();
  settle();
  EXPECT_FALSE(inspector->verifyConfirmation());
  EXPECT_EQ(runtime->calls, (std::vector<std::string>{"verifyPeer wire-a a"}));
}

TEST_F(InspectorActions, ConnectCallsTheRuntimeWithTheWireIdentifier) {
  auto notConnected = peer("a");
  notConnected.safetyCode.reset();
  inspector->setPeer(notConnected);
  inspector->connectButton()->click();
  EXPECT_EQ(runtime->calls, (std::vector<std::string>{"connectPeer wire-a"}));
}

TEST_F(InspectorActions, TheBlockAlertActsOnTheStateItOpenedWith) {
  inspector->setPeer(peer("a"));
  inspector->blockButton()->click();
  ASSERT_TRUE(inspector->blockConfirmation());
  auto* alert = inspector->blockAlert();
  EXPECT_EQ(alert->windowTitle(), QStringLiteral("[en] Block"));
  // The question names the device.
  EXPECT_EQ(alert->text(), QStringLiteral("[en] Block “Peer a”?"));
  EXPECT_EQ(alert->informativeText(),
            QStringLiteral("[en] A blocked device cannot send you messages or files, and "
                           "Velmorine does not connect to it."));
  EXPECT_EQ(confirmOf(alert)->text(), QStringLiteral("[en] Block"));
  // The peer is blocked meanwhile (from another window): the open alert still blocks.
  auto blocked = peer("a");
  blocked.blocked = true;
  inspector->setPeer(blocked);
  confirmOf(alert)->click();
  settle();
  EXPECT_EQ(runtime->calls, (std::vector<std::string>{"setPeerBlocked a true"}));

  inspector->blockButton()->click();
  EXPECT_EQ(inspector->blockAlert()->windowTitle(), QStringLiteral("[en] Unblock"));
  EXPECT_EQ(inspector->blockAlert()->text(), QStringLiteral("[en] Unblock “Peer a”?"));
  // Its own help: what unblocking does, not what blocking does.
  EXPECT_EQ(inspector->blockAlert()->informativeText(),
            QStringLiteral("[en] An unblocked device can send you messages and files again, and "
                           "Velmorine connects to it when it is on the network."));
  confirmOf(inspector->blockAlert())->click();
  settle();
  EXPECT_EQ(runtime->calls.back(), "setPeerBlocked a false");

  inspector->blockButton()->click();
  inspector->blockAlert()->escapeButton()->click();
  settle();
  EXPECT_EQ(runtime->calls.size(), 2u);
}

// The question names the device as its row does: beside a device of the same name, with the
// line that tells the two apart.
TEST_F(InspectorActions, TheBlockAlertTellsADeviceFromAnotherOfItsName) {
  const auto laptop = namesake("laptop", "linux", "e32671");
  applyPeers({laptop, namesake("other", "linux")});
  inspector->setPeer(laptop);
  inspector->blockButton()->click();
  ASSERT_TRUE(inspector->blockConfirmation());
  EXPECT_EQ(inspector->blockAlert()->text(),
            QStringLiteral("[en] Block “Nadia laptop”?\n[en] [en] Linux · key E32671"));
  inspector->blockAlert()->escapeButton()->click();
  settle();

  // Alone under its name, it is named alone.
  applyPeers({laptop});
  inspector->blockButton()->click();
  EXPECT_EQ(inspector->blockAlert()->text(), QStringLiteral("[en] Block “Nadia laptop”?"));
  inspector->blockAlert()->escapeButton()->click();
  settle();
  EXPECT_TRUE(runtime->calls.empty());
}

// A device whose name is not confirmed is named as its row names it, never with an empty name,
// and with the line that tells it from any other, alone or not.
TEST_F(InspectorActions, TheBlockAlertNamesADeviceWhoseNameIsNotConfirmed) {
  auto unconfirmed = namesake("unnamed", "linux", "e32671");
  unconfirmed.name.clear();
  unconfirmed.nameUnconfirmed = true;
  applyPeers({unconfirmed, namesake("other", "linux")});
  inspector->setPeer(unconfirmed);
  inspector->blockButton()->click();
  ASSERT_TRUE(inspector->blockConfirmation());
  EXPECT_EQ(inspector->blockAlert()->text(),
            QStringLiteral("[en] Block “[en] Name not confirmed”?\n[en] [en] Linux · key E32671"));
  inspector->blockAlert()->escapeButton()->click();
  settle();
  EXPECT_TRUE(runtime->calls.empty());
}

constexpr const char* kCode = "3141-5926-5358-9793-2384-6264-3383-2795-0288-4197-1693-9937";

// Two people compare the code row by row: the same three rows of four groups on both devices,
// in the inspector's column (scrolling, so narrowed by its scroll bar) and in the verify alert,
// each row whole.
TEST_F(InspectorActions, TheSafetyCodeShowsInThreeRowsOfFourGroupsThatFit) {
  const QStringList rows = {QStringLiteral("3141 5926 5358 9793"),
                            QStringLiteral("2384 6264 3383 2795"),
                            QStringLiteral("0288 4197 1693 9937")};
  auto changed = peer("a");
  changed.safetyCode = kCode;
  changed.keyChanged = true;
  changed.name = "Workstation in the second-floor meeting room";
  inspector->setFixedSize(SecurityInspector::kColumnWidth, 240);
  inspector->setPeer(changed);
  QCoreApplication::processEvents();
  ASSERT_TRUE(inspector->verticalScrollBar()->isVisible());
  const widgets::TextLabel* code = inspector->codeLabel();
  EXPECT_EQ(code->text().split(QLatin1Char('\n')), rows);
  const QFontMetrics metrics(code->font());
  for (const QString& row : rows) {
    EXPECT_LE(metrics.horizontalAdvance(row), code->contentsRect().width()) << row.toStdString();
  }
  EXPECT_GE(code->height(), 3 * metrics.lineSpacing());
  EXPECT_LE(code->mapTo(inspector->viewport(), QPoint(code->width(), 0)).x(),
            inspector->viewport()->width());

  inspector->verifyButton()->click();
  auto* alert = inspector->verifyAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->informativeText().split(QLatin1Char('\n')), rows);
  const auto* shown = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(QFontInfo(shown->font()).fixedPitch());
}

// The key a handshake proved, under the code that the row shows when names read alike, where
// the user can compare them: whole, in the two rows of eight groups that the banner, the claim
// note and the other device's settings show, each row whole in the column also while it scrolls;
// a device never proven has neither.
TEST_F(InspectorActions, TheKeyShowsWithTheCodeOfTheRow) {
  auto proven = peer("a");
  proven.keyFingerprint = "71937b" + std::string(58, 'e');
  inspector->setFixedSize(SecurityInspector::kColumnWidth, 240);
  inspector->setPeer(proven);
  QCoreApplication::processEvents();
  ASSERT_TRUE(inspector->verticalScrollBar()->isVisible());
  EXPECT_EQ(inspector->keyCodeLabel()->text(), QStringLiteral("71937B"));
  EXPECT_TRUE(inspector->keyCodeLabel()->isVisible());
  const widgets::TextLabel* key = inspector->keyLabel();
  EXPECT_EQ(key->text(), QStringLiteral("7193 7BEE EEEE EEEE EEEE EEEE EEEE EEEE\n"
                                        "EEEE EEEE EEEE EEEE EEEE EEEE EEEE EEEE"));
  EXPECT_EQ(key->text(), wholeKeyCode(proven.keyFingerprint));
  const QFontMetrics metrics(key->font());
  for (const QString& row : key->text().split(QLatin1Char('\n'))) {
    EXPECT_LE(metrics.horizontalAdvance(row), key->contentsRect().width()) << row.toStdString();
  }
  EXPECT_LE(key->mapTo(inspector->viewport(), QPoint(key->width(), 0)).x(),
            inspector->viewport()->width());
  EXPECT_TRUE(QFontInfo(key->font()).fixedPitch());
  EXPECT_FALSE(inspector->keyUnprovenLabel()->isVisible());

  auto never = peer("b");
  never.safetyCode.reset();
  inspector->setPeer(never);
  QCoreApplication::processEvents();
  EXPECT_FALSE(inspector->keyCodeLabel()->isVisible());
  EXPECT_FALSE(inspector->keyLabel()->isVisible());
  EXPECT_TRUE(inspector->keyUnprovenLabel()->isVisible());
  EXPECT_EQ(inspector->keyUnprovenLabel()->text(),
            QStringLiteral("[en] Not connected yet. Its key and the key’s code show once this "
                           "device has connected."));
}

// The title bar holds the whole title with the application's name.
TEST_F(InspectorActions, AlertsAreWideEnoughForTheirTitles) {
  inspector->setPeer(peer("a"));
  inspector->verifyButton()->click();
  inspector->verifyAlert()->show();
  QCoreApplication::processEvents();
  EXPECT_GE(inspector->verifyAlert()->width(), widgets::titleBarWidth(*inspector->verifyAlert()));
  inspector->verifyAlert()->reject();
  inspector->blockButton()->click();
  QCoreApplication::processEvents();
  EXPECT_GE(inspector->blockAlert()->width(), widgets::titleBarWidth(*inspector->blockAlert()));
}

}  // namespace
}  // namespace velmorine::workspace::testing
