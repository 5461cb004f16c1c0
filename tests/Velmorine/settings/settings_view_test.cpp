// The settings window over the real model, runtime and lifecycle: the device name, language,
// appearance and start at login; networking and the device reset; notifications; the about
// section with the import of older data; the one error alert; the keyboard.

#include <gmock/gmock.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <cerrno>
#include <set>
#include <tuple>

#include "Velmorine/settings/about_section.h"
#include "Velmorine/settings/about_view.h"
#include "Velmorine/settings/general_section.h"
#include "Velmorine/settings/network_section.h"
#include "Velmorine/settings/notification_section.h"
#include "Velmorine/shell/desktop_front_end.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/application_appearance.h"
#include "Velmorine/workspace/peer_identity.h"
#include "platform/desktop/desktop_notifications.h"
#include "tests/Velmorine/settings/settings_fixture.h"

namespace velmorine::settings::testing {
namespace {

// Helpers for the tests below. They reach the window through `view`, the published state through
// `model->snapshot()`, and what the window asked of the runtime through `runtime->settingsCalls`.
// All of these members come from SettingsFixture.
class SettingsViewTest : public SettingsFixture {
 protected:
  // Dereferences the view's general section with no null check, so tests call it only after show()
  // has made the view.
  GeneralSection& general() { return *view->general(); }
  // Reads the name the runtime published, not the field's text, so comparisons against it check
  // what was stored rather than what was typed.
  std::string displayName() { return model->snapshot().preferences.displayName; }

  // What the front end is given to host this fixture's settings, as the program's is.
  shell::FrontEndParts settingsHosted() {
    // Each call gives the front end a fresh factory. It is the same one the program would hand
    // over, except that it builds the window on this fixture's lifecycle and parts().
    shell::FrontEndParts frontParts;
    // The lambda captures `this`, so the returned parts must not outlive the fixture. The view is
    // created with `parent`, which owns and deletes it under Qt's parent-child rule.
    frontParts.makeSettingsContent = [this](workspace::ViewEnvironment& environment,
                                            QWidget* parent) -> QWidget* {
      return new SettingsView(environment, *lifecycle, parts(), parent);
    };
    return frontParts;
  }

  // Types `text` into the name field as the user would, replacing what it held.
  void type(const QString& text) {
    // Focus, select-all and Delete empty the field first, so the keystrokes that follow replace
    // the old name instead of inserting into it.
    auto* field = general().nameField();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    // A fatal assertion inside a void helper ends only the helper. Still, it flags a field that
    // changed or refused the typed text before the caller goes on.
    ASSERT_EQ(field->text(), text);
  }

  // The text of the error alert's message, or none when no alert is open.
  std::optional<QString> alertMessage() {
    // Both a missing alert and one that is allocated but hidden count as "no alert". A dismissed
    // alert therefore reads as none.
    auto* alert = view->errorAlert();
    if (alert == nullptr || !alert->isVisible()) return std::nullopt;
    // The message is the informative text. The alert's title sits in text(), as the reset-failure
    // test checks with "error.title".
    return alert->informativeText();
  }

  // Waits for the launcher to be told to show (or hide) the badge, from `from` on.
  bool badgeShown(bool visible, size_t from) {
    // Polls the launcher's "update" events starting at index `from`, and passes as soon as any one
    // has the wanted visibility. For example, badgeShown(true, 0) accepts any update since the
    // start, while a `from` taken with launcher->mark() ignores updates that came earlier.
    return QTest::qWaitFor(
        [&] {
          for (const auto& update : launcher->events("update", from)) {
            // get<bool>() throws if an update lacks a boolean "visible", which fails the test
            // instead of counting as false.
            if (update["visible"].get<bool>() == visible) return true;
          }
          return false;
        },
        kWait);
  }

  void acknowledgeAlert() {
    // The alert's RejectRole button is its OK button; the reset-failure test checks that its text
    // is "action.ok".
    auto* ok = buttonOf(view->errorAlert(), QMessageBox::RejectRole);
    ASSERT_NE(ok, nullptr);
    ok->click();
    // Lets the work queued by the click run before the caller checks that the model's error key is
    // cleared.
    QCoreApplication::processEvents();
  }
};

// Hiding and showing the window again refills the field from the stored name and throws away the
// unsaved "Half typed".
TEST_F(SettingsViewTest, OpeningFillsTheNameOverAnUnsavedEdit) {
  startRuntime();
  show();
  EXPECT_EQ(general().nameField()->text().toStdString(), displayName());
  type(QStringLiteral("Half typed"));
  view->hide();
  view->show();
  EXPECT_EQ(general().nameField()->text().toStdString(), displayName());
  // Once the field again equals the stored name, Save stays disabled.
  EXPECT_FALSE(general().saveButton()->isEnabled()) << "the stored name cannot be saved again";
}

// One row of the name-rule table. `label` names the row in the SCOPED_TRACE output, and
// `saveEnabled` is the Save button's expected state before Return is pressed.
struct NameCase {
  const char* label;
  std::string typed;  // "@" stands for the current display name
  bool saveEnabled;
  // What Return ends with: the stored name, or "!" for the invalid-name alert.
  std::string outcome;
  // What the field shows afterwards ("@": the current display name).
  std::string fieldAfter;
};

// Replaces each '@' with `name` and copies every other byte unchanged. For example, expand("  @
// ", "Desk") gives "  Desk  ". The scan is byte-wise, which works because a UTF-8 multi-byte
// sequence never contains the ASCII '@' byte. An '@' inside `name` is appended as-is and never
// expanded again.
std::string expand(const std::string& text, const std::string& name) {
  std::string out;
  for (char c : text) {
    if (c == '@') {
      out += name;
    } else {
      out += c;
    }
  }
  return out;
}

// Concatenates `piece` `times` times; a count of zero or less gives an empty string. For example,
// repeated("é", 64) is 64 letters and 128 bytes.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(SettingsViewTest, SaveAndReturnFollowTheNameRule) {
  startRuntime();
  show();
  // Because each é takes two bytes, 64 of them reach exactly 128 bytes and one more ASCII letter
  // makes 129. The table accepts the first and rejects the second, so the limit counts UTF-8
  // bytes, not letters.
  const std::string twoByte = "\u00e9";  // é: two UTF-8 bytes
  const NameCase cases[] = {
      {"blanks around a new name", "  Desk  ", true, "Desk", "Desk"},
      {"the exact name", "@", false, "@", "@"},
      {"blanks around the current name", "  @  ", true, "@", "  @  "},
      {"128 bytes of two-byte letters", repeated(twoByte, 64), true, repeated(twoByte, 64),
       repeated(twoByte, 64)},
      {"129 bytes", repeated(twoByte, 64) + "a", false, "!", repeated(twoByte, 64) + "a"},
      {"blanks only", "   ", false, "!", "   "},
      {"tab", "a\tb", false, "!", "a\tb"},
      {"zero-width joiner", "a\u200db", false, "!", "a\u200db"},
      {"right-to-left override", "a\u202eb", false, "!", "a\u202eb"},
      {"left-to-right isolate", "a\u2066b", false, "!", "a\u2066b"},
  };
  // The rows run in order on one window, and each starts from whatever name the row before left.
  // After the first row stores "Desk", the "@" in the next rows means "Desk".
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    // Kept so the invalid rows can check that the stored name did not change.
    const std::string before = displayName();
    const std::string typed = expand(test.typed, before);
    auto* field = general().nameField();
    field->setFocus();
    // Typing cannot enter a tab or the format characters: the field takes them as pasted.
    field->setText(QString::fromStdString(typed));
    // Save's state is checked before Return. Return is pressed even where Save is disabled.
    EXPECT_EQ(general().saveButton()->isEnabled(), test.saveEnabled);
    // Counting the calls first lets each row check only what its own Return added.
    const auto calls = runtime->settingsCalls.size();
    // In the "exact name" row Save is disabled, yet the outcome is "@", not "!". So the else
    // branch below expects one more renameDevice call even there: Return submits an unchanged name
    // anyway.
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    // "!" rows must raise the invalid-name alert without calling the runtime. Acknowledging the
    // alert must clear the model's error key and leave the name as it was.
    if (test.outcome == "!") {
      EXPECT_EQ(alertMessage(), marked("en", "settings.invalidName"));
      EXPECT_EQ(runtime->settingsCalls.size(), calls) << "nothing goes to the runtime";
      acknowledgeAlert();
      EXPECT_FALSE(model->settingsErrorKey());
      EXPECT_EQ(displayName(), before);
    } else {
      ASSERT_EQ(runtime->settingsCalls.size(), calls + 1);
      // The runtime is handed the text as typed, blanks included, for example "renameDevice '
      // Desk  '". The stored name checked next is the trimmed "Desk".
      EXPECT_EQ(runtime->settingsCalls.back(), "renameDevice '" + typed + "'");
      EXPECT_FALSE(alertMessage());
      EXPECT_EQ(displayName(), expand(test.outcome, before));
    }
    // The expected field text is expanded against the name after Return. In the "blanks around the
    // current name" row, the field keeps "  Desk  " while "Desk" stays stored.
    EXPECT_EQ(field->text().toStdString(), expand(test.fieldAfter, displayName()));
  }
}

// The automatic-name button sends "renameDevice none" even when no custom name is set. It raises
// no error and leaves the name as it was.
TEST_F(SettingsViewTest, TheAutomaticNameWithoutACustomNameStillSucceeds) {
  startRuntime();
  show();
  const std::string automatic = displayName();
  click(general().automaticButton());
  settle();
  // The whole call list is compared, so this click must be the only call the window made since the
  // runtime started.
  EXPECT_EQ(runtime->settingsCalls, (std::vector<std::string>{"renameDevice none"}));
  EXPECT_FALSE(model->settingsErrorKey());
  EXPECT_EQ(displayName(), automatic);

  type(QStringLiteral("Custom"));
  QTest::keyClick(general().nameField(), Qt::Key_Return);
  settle();
  ASSERT_EQ(displayName(), "Custom");
  // After a custom name has been stored, the automatic button brings back the earlier automatic
  // name, both in the snapshot and in the field.
  click(general().automaticButton());
  settle();
  EXPECT_EQ(displayName(), automatic);
  EXPECT_EQ(general().nameField()->text().toStdString(), automatic);
}

// Without startRuntime() the store never opens. The save then fails asynchronously, so the alert
// is waited for instead of checked at once.
TEST_F(SettingsViewTest, SavingBeforeTheStoreOpenedShowsTheSaveFailure) {
  show();
  type(QStringLiteral("Desk"));
  QTest::keyClick(general().nameField(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return alertMessage().has_value(); }, kWait));
  EXPECT_EQ(alertMessage(), marked("en", "deviceName.saveFailed"));
  EXPECT_EQ(general().nameField()->text(), QStringLiteral("Desk")) << "the typed text stays";
}

// Every text the view shows, but the literal language names, the name and the issue lines.
std::vector<QString> shownTexts(QWidget& root) {
  // Collects every group-box title (hidden or not), visible non-empty labels, visible button texts
  // and picker items. Labels whose parent is named "network.issues" are skipped.
  std::vector<QString> texts;
  for (auto* box : root.findChildren<QGroupBox*>()) texts.push_back(box->title());
  // Labels found under `root` always have a parent widget, so parentWidget() is not null here.
  for (auto* label : root.findChildren<QLabel*>()) {
    if (label->isVisible() && !label->text().isEmpty() &&
        label->parentWidget()->objectName() != QStringLiteral("network.issues")) {
      texts.push_back(label->text());
    }
  }
  for (auto* button : root.findChildren<QAbstractButton*>()) {
    if (button->isVisible()) texts.push_back(button->text());
  }
  // All appearance items are translated, so all of them are taken. For the other pickers only item
  // 0 is taken; in the language picker that is the translated "system" row, and the rows after it
  // are literal language names.
  for (auto* picker : root.findChildren<QComboBox*>()) {
    if (picker->objectName() == QStringLiteral("settings.appearance")) {
      for (int i = 0; i < picker->count(); ++i) texts.push_back(picker->itemText(i));
    } else {
      texts.push_back(picker->itemText(0));
    }
  }
  return texts;
}

TEST_F(SettingsViewTest, ALanguageChoiceSendsOneChangeAndRedrawsEveryText) {
  startRuntime();
  show();
  // Each collected text must carry the "[en] " prefix that the test lookup gives English texts, so
  // any text the window leaves untranslated fails here.
  for (const auto& text : shownTexts(*view)) {
    EXPECT_TRUE(text.startsWith(QStringLiteral("[en] "))) << text.toStdString();
  }
  auto* picker = general().languagePicker();
  EXPECT_EQ(picker->currentData().toString(), QStringLiteral("system"));
  // Rows after "system" are the five languages in this order, each written in its own script
  // whatever language is active. Row i compares with literal[i - 1].
  const std::vector<std::string> literal{"简体中文", "English", "日本語", "한국어", "Русский"};
  for (int i = 1; i < picker->count(); ++i) {
    EXPECT_EQ(picker->itemText(i).toStdString(), literal[static_cast<std::size_t>(i - 1)]);
  }

  // The keyboard moves the picker three rows down, to Japanese: one change per row chosen.
  picker->setFocus();
  // End jumps from "system" to the last row, "ru", in one move, so exactly one preference change
  // is sent.
  QTest::keyClick(picker, Qt::Key_End);
  settle();
  ASSERT_EQ(runtime->settingsCalls.size(), 1U);
  // Only the language differs from the stored preferences. Appearance and notifications travel
  // along as the call records them: "?" and "off".
  EXPECT_EQ(runtime->settingsCalls[0],
            "updatePreferences language=ru appearance=? notifications=off");
  EXPECT_EQ(picker->currentData().toString(), QStringLiteral("ru"));
  // The picker shows the stored value between a choice and its snapshot.
  QTest::keyClick(picker, Qt::Key_Up);
  settle();
  QTest::keyClick(picker, Qt::Key_Up);
  settle();
  ASSERT_EQ(runtime->settingsCalls.size(), 3U);
  EXPECT_EQ(runtime->settingsCalls[2],
            "updatePreferences language=ja appearance=? notifications=off");
  // Once "ja" is stored, the same walk over the window must find every text with the "[ja] "
  // prefix.
  ASSERT_EQ(model->snapshot().preferences.language, "ja");
  for (const auto& text : shownTexts(*view)) {
    EXPECT_TRUE(text.startsWith(QStringLiteral("[ja] "))) << text.toStdString();
  }

  // Dialogs open in the language of the moment and follow a change while open.
  view->setConfirmDeviceReset(true);
  ASSERT_NE(view->resetConfirmation(), nullptr);
  EXPECT_EQ(view->resetConfirmation()->text(), marked("ja", "devices.reset"));
  // The language is changed through the runtime, not the picker. The open dialog's text and its
  // cancel button must both follow to Korean.
  model->runtime().updatePreferences([](store::AppPreferences& p) { p.language = "ko"; });
  settle();
  EXPECT_EQ(view->resetConfirmation()->text(), marked("ko", "devices.reset"));
  EXPECT_EQ(buttonOf(view->resetConfirmation(), QMessageBox::RejectRole)->text(),
            marked("ko", "action.cancel"));
}

TEST_F(SettingsViewTest, PickersReturnToTheStoredValueWhenTheStoreCannotBeWritten) {
  startRuntime();
  show();
  // A folder with something in it where the document was: no rename replaces it, also as root.
  const auto document = home / "data" / "Velmorine" / "state-v1.json";
  ASSERT_TRUE(std::filesystem::exists(document));
  // The state document is replaced with a non-empty folder, so the next preference write fails.
  std::filesystem::remove(document);
  std::filesystem::create_directories(document / "blocker");

  auto* appearance = general().appearancePicker();
  appearance->setFocus();
  // End would choose the last appearance, but right after the key press the picker still shows the
  // stored "system".
  QTest::keyClick(appearance, Qt::Key_End);
  EXPECT_EQ(appearance->currentData().toString(), QStringLiteral("system"))
      << "the picker shows the stored value until the runtime publishes";
  settle();
  // The failed write surfaces as this status, and the picker stays on the stored value instead of
  // the rejected choice.
  EXPECT_EQ(model->snapshot().status, "storage.unavailable");
  EXPECT_EQ(appearance->currentData().toString(), QStringLiteral("system"));

  auto* language = general().languagePicker();
  language->setFocus();
  QTest::keyClick(language, Qt::Key_Down);
  settle();
  EXPECT_EQ(language->currentData().toString(), QStringLiteral("system"));
  // One call for appearance and one for language: both choices reached the runtime even though
  // neither was stored.
  EXPECT_EQ(runtime->settingsCalls.size(), 2U);
}

// No runtime is started here. The caption is filled from what the system reports, which arrives
// asynchronously, so it is waited for.
TEST_F(SettingsViewTest, TheLoginToggleShowsWhatTheSystemReports) {
  show();
  auto* toggle = general().loginToggle();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return general().loginCaption()->text() == marked("en", "startup.disabled"); }, kWait));
  EXPECT_FALSE(toggle->isChecked());

  toggle->setFocus();
  // Unlike the network toggle, this one moves at once. Switching it on writes an autostart entry
  // named after the product identifier plus ".LoginHelper".
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(general().loginCaption()->text(), marked("en", "startup.enabled"));
  EXPECT_TRUE(std::filesystem::exists(home / "config" / "autostart" /
                                      "org.example.SettingsTest.LoginHelper.desktop"));
  // Return toggles the checkbox as Space does; here it switches login start off again.
  QTest::keyClick(toggle, Qt::Key_Return);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(general().loginCaption()->text(), marked("en", "startup.disabled"));

  // Without the helper the system cannot start it: switching on fails and the toggle stays off.
  std::filesystem::remove(helper);
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(general().loginCaption()->text(), marked("en", "startup.unavailable"));
  EXPECT_EQ(alertMessage(), marked("en", "startup.failed"));
}

TEST_F(SettingsViewTest, IssuesAreListedOneLineEachInTheirOrder) {
  show();
  // The details button exists only while there are issues, so with none it is null, not just
  // hidden.
  EXPECT_EQ(view->network()->detailsButton(), nullptr);
  auto snapshot = model->snapshot();
  // The repeated en0 entry is kept: lines are listed one per issue, in order, with no
  // de-duplication.
  snapshot.issues = {{"en0", "bind", 1}, {"wlan0", "join", 19}, {"en0", "bind", 1}};
  model->apply(snapshot);
  auto* details = view->network()->detailsButton();
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->text(), marked("en", "network.details"));
  EXPECT_FALSE(details->isChecked()) << "collapsed at first";
  const auto lines = view->network()->issueLines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_FALSE(lines[0]->isVisible());
  // Each line is interface, operation and code, joined by " · " (a middle dot between spaces).
  EXPECT_EQ(lines[0]->text(), QStringLiteral("en0 \u00b7 bind \u00b7 1"));
  EXPECT_EQ(lines[1]->text(), QStringLiteral("wlan0 \u00b7 join \u00b7 19"));
  EXPECT_EQ(lines[2]->text(), QStringLiteral("en0 \u00b7 bind \u00b7 1"));
  details->setFocus();
  // The lines start collapsed and become visible only after the details button is toggled.
  QTest::keyClick(details, Qt::Key_Space);
  EXPECT_TRUE(lines[0]->isVisible());

  // Clearing the issues removes both the details button and all issue lines.
  snapshot.issues.clear();
  model->apply(snapshot);
  EXPECT_EQ(view->network()->detailsButton(), nullptr);
  EXPECT_TRUE(view->network()->issueLines().isEmpty());
}

// "Try again" stands only where trying again may change something: never while paused or while
// the search works, whatever it found.
TEST_F(SettingsViewTest, TryAgainOnlyWhereSomethingDidNotWork) {
  show();
  // Each row is (status, enabled, peers found, retry offered). "network.searching" with one device
  // found offers no retry, but "network.partialFailure" with one found does. "network.failed"
  // offers it even with networking disabled, while "network.paused" does not.
  const std::tuple<const char*, bool, int, bool> cases[] = {
      {"network.paused", false, 0, false},       {"network.starting", true, 0, false},
      {"network.searching", true, 0, false},     {"network.searching", true, 1, false},
      {"network.partialFailure", true, 1, true}, {"network.noInterfaces", true, 0, true},
      {"network.restricted", true, 0, true},     {"network.accessUnknown", true, 0, true},
      {"network.failed", false, 0, true}};
  for (const auto& [status, enabled, found, offered] : cases) {
    auto snapshot = model->snapshot();
    snapshot.status = status;
    snapshot.enabled = enabled;
    // Every row starts from the previous snapshot, so the peers are cleared and refilled to
    // exactly `found`. Repeating the same peer name is fine because only the count matters.
    snapshot.peers.clear();
    for (int i = 0; i < found; ++i) snapshot.peers.push_back(workspace::testing::peer("p"));
    model->apply(snapshot);
    EXPECT_EQ(view->network()->retryButton()->isVisible(), offered) << status << " " << found;
  }
}

// While a changed key waits, the runtime's status names the change; the network line goes on
// saying the network's state, and trying again is offered where the network's state asks it.
TEST_F(SettingsViewTest, WhileAChangedKeyWaitsTheNetworkLineSaysTheNetworksState) {
  show();
  // Expected lines are built through the window's own environment, so they match whatever the
  // lookup produces.
  const auto& text = view->environment();
  // An EACCES issue must show as "network.restricted" and an ENODEV issue as
  // "network.partialFailure". The line is worked out from enabled, online peers and issue codes,
  // while the status stays "trust.changedKey".
  const network::DiscoveryIssue refused{"eth0", "bind", EACCES};
  const network::DiscoveryIssue failed{"wlan0", "join", ENODEV};
  struct Case {
    bool enabled;
    int online;
    std::vector<network::DiscoveryIssue> issues;
    QString line;
    bool retry;
  };
  const Case cases[] = {
      {true, 0, {}, text.text("network.searching"), false},
      {true, 2, {}, text.countText("network.devicesFound", 2), false},
      {true, 0, {failed}, text.text("network.partialFailure"), true},
      {true, 0, {refused}, text.text("network.restricted"), true},
      {false, 0, {}, text.text("network.paused"), false},
  };
  // The status line is looked up by object name, so renaming it breaks this lookup.
  auto* line = view->network()->findChild<widgets::TextLabel*>(QStringLiteral("network.status"));
  ASSERT_NE(line, nullptr);
  for (const auto& [enabled, online, issues, expected, retry] : cases) {
    auto snapshot = model->snapshot();
    snapshot.status = "trust.changedKey";
    snapshot.enabled = enabled;
    snapshot.issues = issues;
    snapshot.peers.clear();
    for (int i = 0; i < online; ++i) {
      snapshot.peers.push_back(workspace::testing::peer("p" + std::to_string(i)));
    }
    model->apply(snapshot);
    EXPECT_EQ(line->text(), expected);
    // Whatever the case, the line never shows the changed-key status itself.
    EXPECT_NE(line->text(), text.text("trust.changedKey"));
    EXPECT_EQ(view->network()->retryButton()->isVisible(), retry) << expected.toStdString();
  }
}

// The owner reads this device's own key where the other device's banner says: its whole code,
// in the groups the banner shows, in a fixed-width font; before the key is loaded, that it is
// not yet.
TEST_F(SettingsViewTest, TheDevicesOwnKeyShowsWholeAsTheBannerGroupsIt) {
  show();
  auto* code = view->general()->deviceKey();
  auto snapshot = model->snapshot();
  // An empty fingerprint counts as "not loaded yet" and shows the deviceKeyUnknown text.
  snapshot.localKeyFingerprint.clear();
  model->apply(snapshot);
  EXPECT_EQ(code->text(), view->environment().text("settings.deviceKeyUnknown"));
  // 12 + 52 = 64 hex digits. They are shown uppercased in 16 groups of four, eight groups per line
  // over two lines, as the next expectation spells out.
  snapshot.localKeyFingerprint = "a8ec12e81358" + std::string(52, 'f');
  model->apply(snapshot);
  EXPECT_EQ(code->text(), QStringLiteral("A8EC 12E8 1358 FFFF FFFF FFFF FFFF FFFF\n"
                                         "FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF"));
  // The field must equal workspace::wholeKeyCode, the same formatting the banner test compares
  // with, so both read alike.
  EXPECT_EQ(code->text(), workspace::wholeKeyCode(snapshot.localKeyFingerprint));
  EXPECT_TRUE(QFontInfo(code->font()).fixedPitch());
  EXPECT_TRUE(code->isVisible());
}

// The device's own key copies as the name beside it does, in the window the front end hosts:
// Tab reaches it whole; Ctrl+C, which the front end's Edit menu takes for the whole program, and
// that menu's Copy put it on the clipboard with its line break.
TEST_F(SettingsViewTest, TheDevicesOwnKeyCopiesWithTheKeyboardAndTheEditMenu) {
  auto snapshot = model->snapshot();
  snapshot.localKeyFingerprint = "a8ec12e81358" + std::string(52, 'f');
  model->apply(snapshot);
  const QString whole = workspace::wholeKeyCode(snapshot.localKeyFingerprint);
  // The window is hosted by a real front end through settingsHosted(), so its Edit menu and
  // shortcuts are in play.
  shell::DesktopFrontEnd frontEnd(*model, workspace::testing::markedLookup(), settingsHosted());
  frontEnd.showSettings();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frontEnd.settingsWindow()));
  auto* hosted = frontEnd.settingsWindow()->findChild<SettingsView*>();
  ASSERT_NE(hosted, nullptr);
  auto* key = hosted->general()->deviceKey();
  // In the tab order, the key field comes right after the automatic-name button, so one Tab from
  // there lands on it.
  hosted->general()->automaticButton()->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), key);
  // Reaching the field by Tab selects all of it, line break included.
  EXPECT_EQ(key->selectedText().size(), whole.size());

  // The clipboard is set to "before" first, so a copy that did nothing cannot pass.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  QTest::keyClick(key, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), whole);

  QApplication::clipboard()->setText(QStringLiteral("before"));
  // With only "A8EC" selected, the menu's Copy puts just that on the clipboard, which shows it
  // copies the focused field's selection.
  key->setSelection(0, 4);
  auto* copy = frontEnd.mainWindow()->findChild<QAction*>(QStringLiteral("menu.standard.copy"));
  ASSERT_NE(copy, nullptr);
  copy->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("A8EC"));
}

// The window is hidden when closed: opened again, it starts at the top with the keyboard on
// its first control, wherever it was left.
TEST_F(SettingsViewTest, ReopenedTheWindowStartsAtTheTop) {
  shell::DesktopFrontEnd frontEnd(*model, workspace::testing::markedLookup(), settingsHosted());
  frontEnd.showSettings();
  auto* window = frontEnd.settingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  // 540 by 600 is small enough that the sections overflow, which the next assertion requires.
  window->resize(540, 600);
  QCoreApplication::processEvents();
  auto* hosted = window->findChild<SettingsView*>();
  ASSERT_NE(hosted, nullptr);
  auto* bar = hosted->scrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  auto* last = hosted->notifications()->notificationsToggle();
  ASSERT_NE(last, nullptr);
  last->setFocus();
  // Scrolling to a control far down moves the bar off zero, so the reopen has a position to undo.
  hosted->scrollArea()->ensureWidgetVisible(last);
  ASSERT_GT(bar->value(), 0);
  // Escape only hides the window. The same window and view pointers are used again after
  // showSettings().
  QTest::keyClick(last, Qt::Key_Escape);
  ASSERT_FALSE(window->isVisible());

  // On reopening, the scroll is back at 0 and focus is on the name field, whatever was scrolled or
  // focused before.
  frontEnd.showSettings();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(QApplication::focusWidget(), hosted->general()->nameField());
}

// Escape closes the settings window, as it closes the about sheet; with the sheet open, it
// closes only the sheet.
TEST_F(SettingsViewTest, EscapeClosesTheWindowOrTheSheetOverIt) {
  show();
  view->setShowAbout(true);
  QCoreApplication::processEvents();
  ASSERT_NE(view->aboutSheet(), nullptr);
  // Escape sent to the open sheet closes the sheet only. The view then hands back a null sheet
  // pointer, while the settings window stays visible.
  QTest::keyClick(view->aboutSheet(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->aboutSheet(), nullptr);
  EXPECT_TRUE(view->isVisible());

  view->general()->languagePicker()->setFocus();
  // With no sheet open and a closed picker focused, Escape hides the settings window itself.
  QTest::keyClick(view->general()->languagePicker(), Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible());
}

TEST_F(SettingsViewTest, TheNetworkToggleFollowsTheRuntimeNotTheClick) {
  // The runtime is not started: nothing leaves this test for the machine's network.
  show();
  auto* toggle = view->network()->networkToggle();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(view->network()->statusLine()->text(), marked("en", "network.paused"));
  toggle->setFocus();
  // Pressing Space only asks the runtime. The toggle stays unchecked because the snapshot still
  // says disabled.
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_FALSE(toggle->isChecked()) << "the click alone does not move it";
  EXPECT_EQ(runtime->settingsCalls, (std::vector<std::string>{"setNetworkEnabled true"}));
  EXPECT_FALSE(view->network()->retriedLine()->isVisible());
  // Nothing to try again while paused; once the network cannot be reached, there is.
  EXPECT_FALSE(view->network()->retryButton()->isVisible());
  // A status of "network.noInterfaces" offers a retry even while the snapshot is disabled.
  auto unreachable = model->snapshot();
  unreachable.status = "network.noInterfaces";
  model->apply(unreachable);
  // Retry sends the same "setNetworkEnabled true" call a second time.
  click(view->network()->retryButton());
  EXPECT_EQ(runtime->settingsCalls,
            (std::vector<std::string>{"setNetworkEnabled true", "setNetworkEnabled true"}));
  // The runtime's answer says when networking started again, also where nothing else changes.
  EXPECT_FALSE(view->network()->retriedLine()->isVisible());
  // The retried line appears with the first snapshot after the retry, even one identical to the
  // last.
  model->apply(model->snapshot());
  EXPECT_TRUE(view->network()->retriedLine()->isVisible());
  const QString retried = marked("en", "network.retried");
  // Only the text before the "%1" placeholder is compared, because what gets filled into it
  // differs from run to run.
  EXPECT_TRUE(view->network()->retriedLine()->text().startsWith(
      retried.left(retried.indexOf(QStringLiteral("%1")))))
      << view->network()->retriedLine()->text().toStdString();

  // A snapshot moves it.
  auto snapshot = model->snapshot();
  snapshot.enabled = true;
  snapshot.status = "network.searching";
  model->apply(snapshot);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(view->network()->statusLine()->text(), marked("en", "network.searching"));
  // A search that found a device says so.
  snapshot.peers = {workspace::testing::peer("a", true), workspace::testing::peer("b", false)};
  model->apply(snapshot);
  EXPECT_EQ(view->network()->statusLine()->text(),
            environment->countText("network.devicesFound", 1));
  // The access line stands only under a network that cannot be reached.
  EXPECT_FALSE(view->network()->permissionHelp()->isVisible());
  // The permission help appears with "network.restricted" and goes away again once the status
  // returns to searching.
  snapshot.status = "network.restricted";
  model->apply(snapshot);
  EXPECT_TRUE(view->network()->permissionHelp()->isVisible());
  snapshot.status = "network.searching";
  model->apply(snapshot);
  EXPECT_FALSE(view->network()->permissionHelp()->isVisible());
  // Switching off behaves the same way: the toggle keeps its checked state until a snapshot says
  // otherwise, and the last call asks for false.
  QTest::keyClick(toggle, Qt::Key_Return);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(runtime->settingsCalls.back(), "setNetworkEnabled false");
}

// Asked from the sidebar's rename offer, the window opens with the name selected for typing over,
// whether it was shown already or not.
TEST_F(SettingsViewTest, ARenameRequestOpensTheNameForEditing) {
  startRuntime();
  // A request made before the window is shown is served by show(): the name field gets focus, its
  // whole text is selected, and the model's flag is cleared.
  model->setDeviceNameEditRequested(true);
  show();
  // Makes the view the active window, so focusWidget() reports the field instead of null.
  QApplication::setActiveWindow(view.get());
  auto* field = general().nameField();
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(field->selectedText(), field->text());
  EXPECT_FALSE(field->text().isEmpty());
  EXPECT_FALSE(model->deviceNameEditRequested());

  field->deselect();
  view->general()->languagePicker()->setFocus();
  // A request while the window is shown moves focus back from the language picker and selects the
  // name again.
  model->setDeviceNameEditRequested(true);
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(field->selectedText(), field->text());
  EXPECT_FALSE(model->deviceNameEditRequested());

  // A request while hidden waits for the window.
  view->hide();
  // While the window is hidden, the flag stays set; the request is served only when the window
  // shows.
  model->setDeviceNameEditRequested(true);
  EXPECT_TRUE(model->deviceNameEditRequested());
  view->show();
  EXPECT_FALSE(model->deviceNameEditRequested());
}

TEST_F(SettingsViewTest, TheDeviceResetIsConfirmedOrCancelled) {
  startRuntime();
  show();
  // The reset button opens a confirmation that explains the reset. Nothing reaches the runtime
  // until it is accepted.
  click(view->network()->resetButton());
  auto* confirmation = view->resetConfirmation();
  ASSERT_NE(confirmation, nullptr);
  EXPECT_TRUE(confirmation->isVisible());
  EXPECT_EQ(confirmation->informativeText(), marked("en", "devices.resetDescription"));
  // Cancelling closes the confirmation and clears confirmDeviceReset without any runtime call.
  click(buttonOf(confirmation, QMessageBox::RejectRole));
  QCoreApplication::processEvents();
  EXPECT_FALSE(view->confirmDeviceReset());
  EXPECT_TRUE(runtime->settingsCalls.empty()) << "cancelling calls nothing";

  click(view->network()->resetButton());
  ASSERT_NE(view->resetConfirmation(), nullptr);
  // Accepting sends exactly one "resetDevices" call. With the store open it raises no alert.
  click(buttonOf(view->resetConfirmation(), QMessageBox::AcceptRole));
  settle();
  EXPECT_EQ(runtime->settingsCalls, (std::vector<std::string>{"resetDevices"}));
  EXPECT_FALSE(alertMessage());
  EXPECT_FALSE(view->confirmDeviceReset());
}

// What the reset's caption and its confirmation say, as the user reads them: in each language
// and appearance, all of it, laid out.
struct ResetLook {
  // The language and appearance of one screenshot run; `dark` picks the dark appearance.
  const char* language;
  bool dark;
};

class SettingsLooks : public SettingsFixture, public ::testing::WithParamInterface<ResetLook> {
 protected:
  void TearDown() override {
    SettingsFixture::TearDown();
    // QApplication's palette is shared by the whole process, so it is put back to light after each
    // run. Otherwise a dark run would carry into the tests after it.
    QApplication::setPalette(workspace::lightPalette());
  }
};

// The general section with this device's key, and the reset with its confirmation, which name
// the action alike.
TEST_P(SettingsLooks, TheDevicesKeyTheResetAndItsConfirmation) {
  const auto [language, dark] = GetParam();
  // The environment is replaced before show() with one on the table lookup. The screenshots then
  // show the table's texts for `language`.
  environment =
      std::make_unique<workspace::ViewEnvironment>(*model, workspace::testing::tableLookup());
  // A fresh snapshot with only these fields set, so nothing left by other tests shows in the
  // images.
  runtime::RuntimeSnapshot snapshot;
  snapshot.status = "network.paused";
  snapshot.preferences.language = language;
  snapshot.preferences.appearance = dark ? "dark" : "light";
  // A fixed 64-digit fingerprint keeps the key text in the reference images stable.
  snapshot.localKeyFingerprint = "a8ec12e813585f07c2d94be1706a3f9d28c5e4b1907d6a3e5f12c8b4d0e9a761";
  model->apply(snapshot);
  show();
  const std::string look = std::string(language) + (dark ? "-dark" : "-light");
  // References are named by look, for example "settings-general-ru-dark" and
  // "settings-reset-ru-dark-confirmation".
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(*view->general()),
                                             "settings-general-" + look);
  const std::string name = "settings-reset-" + look;
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(*view->network()),
                                             name);
  click(view->network()->resetButton());
  auto* confirmation = view->resetConfirmation();
  ASSERT_NE(confirmation, nullptr);
  // The dialog is waited for until it is exposed, so the screenshot captures it drawn.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(confirmation));
  workspace::testing::expectMatchesReference(workspace::testing::screenshot(*confirmation),
                                             name + "-confirmation");
  // Cancelling closes the dialog without sending a reset.
  click(buttonOf(confirmation, QMessageBox::RejectRole));
}

// Three looks: English light, Russian dark and Japanese light.
INSTANTIATE_TEST_SUITE_P(Table, SettingsLooks,
                         ::testing::Values(ResetLook{"en", false}, ResetLook{"ru", true},
                                           ResetLook{"ja", false}),
                         [](const auto& parameter) {
                           // Suffixes become "enLight", "ruDark" and "jaLight", using only the
                           // letters gtest allows in parameter names.
                           return std::string(parameter.param.language) +
                                  (parameter.param.dark ? "Dark" : "Light");
                         });

TEST_F(SettingsViewTest, AResetBeforeTheStoreOpensShowsTheFailureUntilAcknowledged) {
  show();
  click(view->network()->resetButton());
  // Without startRuntime() the store is not open, so the accepted reset fails asynchronously and
  // the alert is waited for.
  click(buttonOf(view->resetConfirmation(), QMessageBox::AcceptRole));
  ASSERT_TRUE(QTest::qWaitFor([&] { return alertMessage().has_value(); }, kWait));
  // The title holds the generic error title and the informative text holds the reset-specific
  // message.
  EXPECT_EQ(view->errorAlert()->text(), marked("en", "error.title"));
  EXPECT_EQ(alertMessage(), marked("en", "devices.resetFailed"));
  EXPECT_EQ(buttonOf(view->errorAlert(), QMessageBox::RejectRole)->text(),
            marked("en", "action.ok"));
  acknowledgeAlert();
  EXPECT_FALSE(model->settingsErrorKey());
  EXPECT_FALSE(alertMessage());

  // The next error presents the alert again.
  model->setSettingsErrorKey("notifications.failed");
  EXPECT_EQ(alertMessage(), marked("en", "notifications.failed"));
}

TEST_F(SettingsViewTest, SwitchingNotificationsOffClosesWhatWasPostedAndClearsTheBadge) {
  startRuntime();
  // Notifications are switched on through the runtime before the window opens, so the toggle
  // starts checked.
  model->runtime().updatePreferences(
      [](store::AppPreferences& p) { p.notificationsEnabled = true; });
  settle();
  show();
  auto* toggle = view->notifications()->notificationsToggle();
  EXPECT_TRUE(toggle->isChecked());
  // Two notifications are posted and their server ids are kept to match against the close requests
  // later.
  lifecycle->notifications().post({"peer-a", "A", "hello", "im.received", "Open"});
  lifecycle->notifications().post({"peer-b", "B", "files", "transfer", "Open"});
  const auto posted = notificationServer->awaitEvents("notify", 2);
  ASSERT_EQ(posted.size(), 2U);
  // The lifecycle has to remember both posts before the switch, so it can close them afterwards.
  ASSERT_TRUE(QTest::qWaitFor([&] { return lifecycle->notifications().remembered() == 2; }, kWait));
  model->setUnread({{"peer-a", 3}});
  ASSERT_TRUE(badgeShown(true, 0));
  // Updates before this point are ignored, so only a badge hide that comes after the switch
  // counts.
  const auto updates = launcher->mark();
  const auto pushCallsBefore = static_cast<std::ptrdiff_t>(push->calls.size());

  toggle->setFocus();
  // The toggle stays checked until the next snapshot, but closing the posts, clearing the badge
  // and withdrawing the push registration all happen without waiting for it.
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_TRUE(toggle->isChecked()) << "the toggle follows the next snapshot";
  const auto closed = notificationServer->awaitEvents("closeRequest", 2);
  ASSERT_EQ(closed.size(), 2U);
  // Ids are compared as sets because the order of the two close requests is not fixed.
  std::set<unsigned> ids{closed[0]["id"].get<unsigned>(), closed[1]["id"].get<unsigned>()};
  EXPECT_EQ(ids,
            (std::set<unsigned>{posted[0]["id"].get<unsigned>(), posted[1]["id"].get<unsigned>()}));
  EXPECT_TRUE(badgeShown(false, updates));
  // The switch withdraws the push registration at once; the status refresh that the saved
  // preference brings, whenever it answers, can only confirm it.
  EXPECT_THAT(std::vector(push->calls.begin() + pushCallsBefore, push->calls.end()),
              ::testing::Contains("disable"));
  settle();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(model->snapshot().preferences.notificationsEnabled);
  // The last push call may come from the switch itself or from the later status refresh. Either
  // way it leaves push off.
  EXPECT_THAT(push->calls.back(), ::testing::AnyOf("disable", "desired false"));
}

TEST_F(SettingsViewTest, WithTheModelGoneSwitchingOffStillWithdrawsAndSavesNothing) {
  // The runtime is never started here. The preference is set by applying a snapshot directly.
  auto snapshot = model->snapshot();
  snapshot.preferences.notificationsEnabled = true;
  model->apply(snapshot);
  model->setUnread({{"peer-a", 2}});
  ASSERT_TRUE(badgeShown(true, 0));
  lifecycle->notifications().post({"peer-a", "A", "hello", "im.received", "Open"});
  const auto posted = notificationServer->awaitEvents("notify", 1);
  ASSERT_EQ(posted.size(), 1U);
  ASSERT_TRUE(QTest::qWaitFor([&] { return lifecycle->notifications().remembered() == 1; }, kWait));
  const auto updates = launcher->mark();
  // With the model gone, setNotificationsEnabled receives a null model and works on the lifecycle
  // alone.
  model.reset();

  setNotificationsEnabled(false, nullptr, *lifecycle);
  const auto closed = notificationServer->awaitEvents("closeRequest", 1);
  ASSERT_EQ(closed.size(), 1U);
  EXPECT_EQ(closed[0]["id"], posted[0]["id"]);
  EXPECT_TRUE(badgeShown(false, updates));
  // Nothing reaches the runtime because there is no model to save through.
  EXPECT_TRUE(runtime->settingsCalls.empty());

  // Switching on without a model still asks the server.
  const auto asked = notificationServer->mark();
  // Switching on asks the server for its capabilities; the mark keeps earlier capability requests
  // from counting.
  setNotificationsEnabled(true, nullptr, *lifecycle);
  EXPECT_FALSE(notificationServer->awaitEvents("capabilities", 1, asked).empty());
  EXPECT_TRUE(runtime->settingsCalls.empty());
}

TEST_F(SettingsViewTest, SwitchingNotificationsOnAsksTheServerAndShowsItsAnswer) {
  startRuntime();
  show();
  // Beside the unticked box, a server that answers means only that notifications could show.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return view->notifications()->statusLine()->text() ==
               marked("en", "notifications.available");
      },
      kWait))
      << view->notifications()->statusLine()->text().toStdString();
  // Only capability requests after this mark count as caused by the switch.
  const auto asked = notificationServer->mark();
  auto* toggle = view->notifications()->notificationsToggle();
  toggle->setFocus();
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_FALSE(notificationServer->awaitEvents("capabilities", 1, asked).empty());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return view->notifications()->statusLine()->text() == marked("en", "notifications.enabled");
      },
      kWait));
  settle();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_FALSE(alertMessage());
  // Push stays off in this setup, and the push line says so.
  EXPECT_EQ(view->notifications()->pushLine()->text(), marked("en", "notifications.push.off"));
}

// A desktop without a notification server from the start: the window says at once that nothing
// can be shown, without the switch being turned off and on first.
TEST_F(SettingsViewTest, StartedWithoutANotificationServerTheStatusSaysNoneAnswers) {
  startRuntime();
  model->runtime().updatePreferences(
      [](store::AppPreferences& p) { p.notificationsEnabled = true; });
  settle();
  // The old lifecycle is dropped, the server killed, and a new lifecycle attached. The new one
  // therefore starts on a desktop with no notification server at all.
  lifecycle.reset();
  notificationServer->kill();
  lifecycle = std::make_unique<shell::DesktopLifecycle>(lifecycleEnvironment());
  lifecycle->attach(*model);
  show();
  const auto* status = view->notifications()->statusLine();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return status->text() == marked("en", "notifications.unavailable"); }, kWait))
      << status->text().toStdString();
  // The lifecycle reports notifications as unavailable, matching the status line.
  EXPECT_EQ(lifecycle->notificationStatus(), shell::kNotificationsUnavailable);
  // The saved choice stays the user's; nothing was asked of them and no failure is raised.
  EXPECT_TRUE(view->notifications()->notificationsToggle()->isChecked());
  EXPECT_FALSE(alertMessage());
  // Push registration ends up not desired while nothing can show notifications.
  EXPECT_EQ(push->calls.back(), "desired false");
}

TEST_F(SettingsViewTest, TheImportEntryExistsOnlyWhereTheBuildOffersIt) {
  // With import unsupported, neither the button nor any progress bar is created.
  show(/*importSupported=*/false);
  EXPECT_EQ(view->about()->importButton(), nullptr);
  EXPECT_EQ(view->about()->importProgress(), nullptr);
  EXPECT_TRUE(view->findChildren<QProgressBar*>().isEmpty());
  // The version line is the translated label followed by " · " and the version and build numbers
  // in parentheses.
  EXPECT_EQ(view->about()->versionLine()->text(),
            marked("en", "settings.version") + QStringLiteral(" \u00b7 1.2 (7)"));
}

TEST_F(SettingsViewTest, TheImportRunsOnePickerAtATimeAndReportsThroughTheShell) {
  show();
  auto* button = view->about()->importButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), marked("en", "migration.title"));

  // A message waiting to be sent keeps the import closed until it is gone.
  auto busy = model->snapshot();
  runtime::RuntimeMessage queued;
  queued.id = "m1";
  queued.contact = runtime::DeviceContact::ownOf(runtime::DeviceID("p"));
  queued.outgoing = true;
  queued.delivery = runtime::MessageDelivery::queued;
  busy.messages = {queued};
  model->apply(busy);
  EXPECT_FALSE(button->isEnabled());
  busy.messages.clear();
  model->apply(busy);
  ASSERT_TRUE(button->isEnabled());

  // Each way a picker run can end. `staged` false means the picker was closed, true means a folder
  // was staged, none means a failure. `presented` is what the shell must be asked to present.
  struct Ending {
    const char* label;
    std::optional<bool> staged;  // none: a failure
    std::vector<std::string> presented;
  };
  const Ending endings[] = {
      {"the picker closed", false, {}},
      {"a folder staged", true, {"ready system"}},
      {"a failure", std::nullopt, {"failure system"}},
  };
  // The rounds run on one button, so each one must leave it enabled and idle for the next.
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.label);
    import.presented.clear();
    button->setFocus();
    // Return opens the picker: a completion is pending, the view reports importing, the button is
    // disabled and the progress shows.
    QTest::keyClick(button, Qt::Key_Return);
    ASSERT_TRUE(import.pending);
    EXPECT_TRUE(view->about()->importingLegacy());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(view->about()->importProgress()->isVisible());
    // A second key press while importing opens no second picker. The language count must equal the
    // round number, 1, 2 and 3, taken from the row's index plus one.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(import.languages.size(), static_cast<std::size_t>(&ending - endings + 1))
        << "no second picker";
    // The completion is moved out and the slot nulled before it is called, so the next round
    // starts with an empty slot.
    auto done = std::move(import.pending);
    import.pending = nullptr;
    if (ending.staged) {
      done(*ending.staged);
    } else {
      done(std::unexpected(std::make_exception_ptr(std::runtime_error("unreadable"))));
    }
    EXPECT_FALSE(view->about()->importingLegacy());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(view->about()->importProgress()->isVisible());
    // A closed picker presents nothing. Staging and failure each present one entry through the
    // shell, and none of them opens the window's own alert.
    EXPECT_EQ(import.presented, ending.presented);
    EXPECT_FALSE(alertMessage());
  }
}

TEST_F(SettingsViewTest, TheDetailsButtonOpensTheAboutSheetOnPrivacy) {
  show();
  auto* details = view->about()->detailsButton();
  details->setFocus();
  // The details button opens the about sheet on its privacy tab, modal to the settings window.
  QTest::keyClick(details, Qt::Key_Return);
  auto* sheet = view->aboutSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->tab(), "privacy");
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  // Escape closes the sheet, clears showAbout and drops the sheet pointer.
  QTest::keyClick(sheet, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(view->showAbout());
  EXPECT_EQ(view->aboutSheet(), nullptr);
}

TEST_F(SettingsViewTest, TabReachesEveryControl) {
  // The runtime is not started: the issues applied here stay.
  show();
  auto snapshot = model->snapshot();
  // A partial failure with one issue makes both the retry and the details buttons appear, so they
  // join the tab order.
  snapshot.status = "network.partialFailure";
  snapshot.issues = {{"en0", "bind", 1}};
  model->apply(snapshot);
  // The save button is reachable while it can save.
  general().nameField()->setText(QStringLiteral("Another"));
  general().nameField()->setFocus();
  std::vector<std::string> reached;
  // Up to 40 presses, stopping once focus returns to the first control reached. If Tab never
  // cycles back, the list grows past the expected 14 names and the comparison fails.
  for (int i = 0; i < 40; ++i) {
    auto* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    const auto name = focus->objectName().toStdString();
    if (!reached.empty() && name == reached.front()) break;
    reached.push_back(name);
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  // The expected tab order of all 14 controls, by object name.
  EXPECT_EQ(reached,
            (std::vector<std::string>{"deviceName.field", "deviceName.save", "deviceName.automatic",
                                      "settings.deviceKey", "settings.language",
                                      "settings.appearance", "startup.toggle", "network.toggle",
                                      "network.retry", "settings.resetDevices", "network.details",
                                      "notifications.toggle", "about.details", "migration.title"}));
}

TEST_F(SettingsViewTest, TheWindowLaysOutFourSectionsThatScroll) {
  startRuntime();
  show();
  // Only the group boxes directly inside the scroll area's widget are taken, sorted top to bottom
  // by their y position.
  auto boxes =
      view->scrollArea()->widget()->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly);
  std::sort(boxes.begin(), boxes.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
  std::vector<std::string> order;
  for (auto* box : boxes) order.push_back(box->objectName().toStdString());
  EXPECT_EQ(order, (std::vector<std::string>{"settings.general", "network.settings",
                                             "notifications.title", "settings.about"}));
  // 540 by 600 is the smallest size the view accepts.
  EXPECT_GE(view->minimumWidth(), 540);
  EXPECT_GE(view->minimumHeight(), 600);
  // These screenshots are saved to a temporary folder for inspection and are not compared with
  // anything.
  const auto image = workspace::testing::screenshot(*view);
  const auto folder = std::filesystem::temp_directory_path() / "velmorine-screenshots";
  std::filesystem::create_directories(folder);
  image.save(QString::fromStdString((folder / "settings-window.png").string()));
  auto* bar = view->scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  workspace::testing::screenshot(*view).save(
      QString::fromStdString((folder / "settings-window-end.png").string()));
  bar->setValue(0);
  // Shorter than its sections: the sections scroll, never squeezed.
  view->resize(540, 600);
  QCoreApplication::processEvents();
  EXPECT_TRUE(view->scrollArea()->verticalScrollBar()->maximum() > 0);
  EXPECT_FALSE(view->scrollArea()->horizontalScrollBar()->isVisible());
}

TEST_F(SettingsViewTest, TheFrontEndHostsTheWindowAndItsAboutOpensTheSheetOnPrivacy) {
  auto frontParts = settingsHosted();
  // The about sheet factory is added, so the standard About action can build the sheet.
  frontParts.view.makeAboutSheet = aboutSheetFactory(parts().about);
  shell::DesktopFrontEnd frontEnd(*model, workspace::testing::markedLookup(),
                                  std::move(frontParts));
  frontEnd.showSettings();
  auto* window = frontEnd.settingsWindow();
  ASSERT_NE(window, nullptr);
  auto* hosted = window->findChild<SettingsView*>();
  ASSERT_NE(hosted, nullptr);
  EXPECT_TRUE(hosted->isVisible());
  // The hosting window takes its title from the translated "settings.title".
  EXPECT_EQ(window->windowTitle(), marked("en", "settings.title"));

  auto* about = frontEnd.mainWindow()->findChild<QAction*>(QStringLiteral("menu.standard.about"));
  ASSERT_NE(about, nullptr);
  // The About action in the main window's menu opens the sheet as a child of the main window, on
  // its privacy tab.
  about->trigger();
  auto* sheet = frontEnd.mainWindow()->findChild<AboutView*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->tab(), "privacy");
  EXPECT_EQ(sheet->tabBar()->tabText(0), marked("en", "about.privacy"));
  // Rejecting closes the sheet before the front end is destroyed.
  sheet->reject();
}

// A settings window saved on a screen taller than this one (1,400 pixels against the test
// screen's 800, lower than a 1,000-pixel one) opens inside the screen, title bar and all, and its
// sections scroll there.
TEST_F(SettingsViewTest, AWindowSavedOnATallerScreenFitsThisOne) {
  const auto frames = home / "frames.ini";
  {
    QWidget tall;
    tall.resize(620, 1400);
    QSettings saved(QString::fromStdString(frames.string()), QSettings::IniFormat);
    saved.setValue(QStringLiteral("settings/geometry"), tall.saveGeometry());
  }
  shell::FrontEndParts frontParts;
  // Pointing the front end at this file makes it restore the saved geometry for the settings
  // window.
  frontParts.framesFile = frames;
  frontParts.makeSettingsContent = [this](workspace::ViewEnvironment& environment,
                                          QWidget* parent) -> QWidget* {
    return new SettingsView(environment, *lifecycle, parts(), parent);
  };
  shell::DesktopFrontEnd frontEnd(*model, workspace::testing::markedLookup(),
                                  std::move(frontParts));
  frontEnd.showSettings();
  QCoreApplication::processEvents();
  auto* window = frontEnd.settingsWindow();
  ASSERT_NE(window, nullptr);
  const QRect available = window->screen()->availableGeometry();
  // The test only holds when the screen really is shorter than the saved window.
  ASSERT_LT(available.height(), 1400);
  // The whole frame, title bar included, must fit inside the available area.
  EXPECT_TRUE(available.contains(window->frameGeometry()))
      << window->frameGeometry().height() << " in " << available.height();
  auto* hosted = window->findChild<SettingsView*>();
  ASSERT_NE(hosted, nullptr);
  // Fitting the screen makes the content scroll vertically, still without a horizontal bar.
  EXPECT_GT(hosted->scrollArea()->verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(hosted->scrollArea()->horizontalScrollBar()->isVisible());
}

}  // namespace
}  // namespace velmorine::settings::testing
