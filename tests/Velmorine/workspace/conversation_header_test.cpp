// The conversation header and the key-change banner.

#include "Velmorine/workspace/conversation_header.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_dates.h"
#include "Velmorine/workspace/fitting_button_layout.h"
#include "Velmorine/workspace/key_change_banner.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

class HeaderTest : public ViewFixture {
 protected:
  HeaderTest() : ViewFixture(markedLookup()) {}
};

TEST_F(HeaderTest, NamesThePeerWithItsStatusAndTheFullNameAsTooltip) {
  auto office = peer("office");
  office.name = "<i>Office</i> & Co";
  office.blocked = true;
  office.keyChanged = true;
  ConversationHeader header(*environment);
  header.setPeer(office, false);
  EXPECT_EQ(header.nameLabel()->text(), QStringLiteral("<i>Office</i> & Co"));
  EXPECT_EQ(header.nameLabel()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(header.nameLabel()->elided());
  EXPECT_EQ(header.nameLabel()->toolTip(),
            QStringLiteral("<qt>&lt;i&gt;Office&lt;/i&gt; &amp; Co</qt>"));
  EXPECT_EQ(header.statusLabel()->text(), QStringLiteral("[en] Blocked"));
  EXPECT_EQ(header.inspectorButton()->accessibleName(), QStringLiteral("[en] Security details"));
  EXPECT_EQ(header.actionsButton()->accessibleName(), QStringLiteral("[en] Conversation actions"));
}

// Beside a device of the same name the header carries the line its row carries; alone, none.
TEST_F(HeaderTest, ASharedNameCarriesTheLineThatTellsItApart) {
  const auto laptop = namesake("laptop", "linux", "e32671");
  auto other = namesake("other", "windows");
  other.name = "Nadia Laptop";  // alike enough
  applyPeers({laptop, other});
  ConversationHeader header(*environment);
  header.setPeer(laptop, false);
  EXPECT_FALSE(header.disambiguationLabel()->isHidden());
  EXPECT_EQ(header.disambiguationLabel()->text(), QStringLiteral("[en] [en] Linux · key E32671"));

  applyPeers({laptop});
  header.setPeer(laptop, false);
  EXPECT_TRUE(header.disambiguationLabel()->isHidden());
}

TEST_F(HeaderTest, InspectorButtonTogglesTheColumnOrInACompactWindowOpensTheSheet) {
  applyPeers({peer("a")});
  ConversationHeader header(*environment);
  header.setPeer(peer("a"), false);
  header.inspectorButton()->click();
  EXPECT_FALSE(model->inspectorVisible());
  header.inspectorButton()->click();
  EXPECT_TRUE(model->inspectorVisible());
  EXPECT_FALSE(model->securityDetailsVisible());

  header.setPeer(peer("a"), true);
  header.inspectorButton()->click();
  header.inspectorButton()->click();
  EXPECT_TRUE(model->inspectorVisible());
  EXPECT_TRUE(model->securityDetailsVisible());
}

TEST_F(HeaderTest, TheActionsMenuOnlyAsksToClear) {
  ConversationHeader header(*environment);
  header.setPeer(peer("a"), false);
  ASSERT_EQ(header.actionsMenu()->actions().size(), 1);
  auto* clear = header.actionsMenu()->actions().front();
  EXPECT_EQ(clear->text(), QStringLiteral("[en] Clear conversation"));
  clear->trigger();
  EXPECT_TRUE(model->clearConfirmation());
  EXPECT_TRUE(clears.empty());
  EXPECT_TRUE(runtime->calls.empty());
}

class BannerTest : public ViewFixture {
 protected:
  BannerTest() : ViewFixture(markedLookup()) {
    changed.keyChanged = true;
    changed.keyFingerprint = kShownKey;
    applyPeers({changed});
    model->setSelectedPeerID("a");
    runtime->calls.clear();
    banner.setPeer(changed);
  }

  widgets::TextLabel* label(const char* name) {
    return banner.findChild<widgets::TextLabel*>(QString::fromLatin1(name));
  }
  // The fingerprint of a key whose code begins `start`; "e326", the key shown first.
  static std::string fingerprint(const std::string& start) {
    return start == "e326" ? kShownKey : start + "aa" + std::string(58, '2');
  }
  // The keys that wait, by the starts of their codes, newest first; the newest is the row's.
  void waiting(const std::vector<std::string>& starts) {
    changed.waitingKeys.clear();
    for (const auto& start : starts) changed.waitingKeys.push_back(fingerprint(start));
    changed.keyFingerprint = changed.waitingKeys.front();
    banner.setPeer(changed);
  }
  // The choices listed, by their code's first two groups, "*" after the one checked.
  std::vector<QString> codes() const {
    std::vector<QString> shown;
    for (auto* choice : banner.keyChoices()) {
      if (!choice->isHidden())
        shown.push_back(choice->text().left(9) + (choice->isChecked() ? "*" : ""));
    }
    return shown;
  }

  static inline const std::string kShownKey = "e32671" + std::string(58, '0');
  runtime::RuntimePeer changed = peer("a");
  KeyChangeBanner banner{*environment};
};

// One key waits: its whole fingerprint is on screen, with what proves it, and a decision names
// it at once.
TEST_F(BannerTest, BothDecisionsPassTheWireIdentifierAndTheKeyShownAndDifferOnlyInTheFlag) {
  EXPECT_EQ(label("trust.key")->text(), QStringLiteral("[en] Code of the key it presents now:"));
  EXPECT_EQ(label("trust.code")->text(), QStringLiteral("E326 7100 0000 0000 0000 0000 0000 0000\n"
                                                        "0000 0000 0000 0000 0000 0000 0000 0000"));
  EXPECT_FALSE(label("trust.codeProves")->isHidden());
  EXPECT_TRUE(codes().empty());
  banner.replaceButton()->click();
  banner.separateButton()->click();
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{"resolveChangedKey wire-a " + kShownKey + " replace",
                                      "resolveChangedKey wire-a " + kShownKey + " separate"}));
  EXPECT_EQ(model->selectedPeerID(), "a");
}

// Another key presented itself alone before the click: the banner shows its code, and a
// decision names that one, never the key shown before.
TEST_F(BannerTest, AnotherKeyShownSinceIsTheOneADecisionNames) {
  const std::string next = "0a9b8c" + std::string(58, '1');
  changed.keyFingerprint = next;
  banner.setPeer(changed);
  EXPECT_TRUE(label("trust.code")->text().startsWith(QStringLiteral("0A9B 8C11 1111")));
  banner.replaceButton()->click();
  EXPECT_EQ(runtime->calls,
            std::vector<std::string>{"resolveChangedKey wire-a " + next + " replace"});
}

// Others present keys in the device's name: every key that waits is listed by its whole code,
// none checked and the decisions waiting until the user chooses, however many keys present
// themselves; each key keeps its place, a newer one taking a place freed. The key chosen is held
// for the decision, which names it.
TEST_F(BannerTest, AmongSeveralKeysNoneIsChosenForTheUserAndTheChoiceIsHeldAndNamed) {
  waiting({"aaaa", "e326", "bbbb"});
  EXPECT_EQ(label("trust.key")->text(),
            QStringLiteral("[en] Several keys present themselves as this device. Choose the one "
                           "whose code its owner gives you:"));
  EXPECT_EQ(codes(), (std::vector<QString>{"AAAA AA22", "E326 7100", "BBBB AA22"}));
  EXPECT_TRUE(label("trust.code")->isHidden());
  EXPECT_FALSE(label("trust.codeProves")->isHidden());
  EXPECT_FALSE(banner.replaceButton()->isEnabled());
  EXPECT_FALSE(banner.separateButton()->isEnabled());
  banner.replaceButton()->click();

  // A newer key: still none chosen, and none moved.
  waiting({"cccc", "aaaa", "e326", "bbbb"});
  EXPECT_EQ(codes(), (std::vector<QString>{"AAAA AA22", "E326 7100", "BBBB AA22", "CCCC AA22"}));
  EXPECT_FALSE(banner.replaceButton()->isEnabled());

  banner.keyChoices()[1]->click();
  EXPECT_TRUE(banner.replaceButton()->isEnabled());
  waiting({"eeee", "dddd", "cccc", "bbbb", "e326"});
  EXPECT_EQ(codes(), (std::vector<QString>{"EEEE AA22", "E326 7100*", "BBBB AA22", "CCCC AA22",
                                           "DDDD AA22"}));
  banner.replaceButton()->click();
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{"holdChosenKey wire-a " + kShownKey,
                                      "resolveChangedKey wire-a " + kShownKey + " replace"}));
}

// The key chosen waits no more: the banner says so, checks none, and the decisions wait for a
// new choice, also once a single key is left; they name the key chosen next.
TEST_F(BannerTest, TheKeyChosenWaitingNoMoreIsSaidAndTheDecisionsWaitForANewChoice) {
  waiting({"aaaa", "e326"});
  banner.keyChoices()[1]->click();
  runtime->calls.clear();
  const QString gone = QStringLiteral(
      "[en] The key you chose is no longer waiting for your decision. Choose again the one whose "
      "code its owner gives you:");

  waiting({"dddd", "aaaa"});
  EXPECT_EQ(label("trust.key")->text(), gone);
  EXPECT_EQ(codes(), (std::vector<QString>{"AAAA AA22", "DDDD AA22"}));
  EXPECT_FALSE(banner.replaceButton()->isEnabled());
  waiting({"dddd"});
  EXPECT_EQ(label("trust.key")->text(), gone);
  EXPECT_EQ(codes(), std::vector<QString>{"DDDD AA22"});
  EXPECT_FALSE(banner.separateButton()->isEnabled());
  banner.separateButton()->click();
  EXPECT_TRUE(runtime->calls.empty());

  banner.keyChoices()[0]->click();
  EXPECT_EQ(codes(), std::vector<QString>{"DDDD AA22*"});
  EXPECT_NE(label("trust.key")->text(), gone);
  banner.separateButton()->click();
  EXPECT_EQ(runtime->calls, (std::vector<std::string>{
                                "holdChosenKey wire-a " + fingerprint("dddd"),
                                "resolveChangedKey wire-a " + fingerprint("dddd") + " separate"}));

  // The change decided, the next one starts afresh: one key, named at once.
  changed.keyChanged = false;
  changed.waitingKeys.clear();
  banner.setPeer(changed);
  changed.keyChanged = true;
  waiting({"ffff"});
  EXPECT_TRUE(codes().empty());
  EXPECT_TRUE(banner.replaceButton()->isEnabled());
}

// Each key keeps its place for as long as it waits, whatever the banner shows meanwhile: another
// device, a moment with one key, the window closed and shown again. Once nothing waits, a later
// change starts afresh.
TEST_F(BannerTest, EachKeyKeepsItsPlaceWhileItWaitsWhateverIsShownMeanwhile) {
  waiting({"aaaa", "e326"});
  waiting({"bbbb", "aaaa", "e326"});
  const std::vector<QString> placed{"AAAA AA22", "E326 7100", "BBBB AA22"};
  ASSERT_EQ(codes(), placed);
  auto other = peer("b");
  const auto back = [&] {
    waiting({"bbbb", "aaaa", "e326"});
    return codes();
  };
  banner.setPeer(other);
  EXPECT_TRUE(codes().empty());
  EXPECT_EQ(back(), placed);
  banner.hide();
  banner.show();
  EXPECT_EQ(back(), placed);
  // The runtime reorders the keys as they present themselves again: the places stay.
  waiting({"e326", "bbbb", "aaaa"});
  EXPECT_EQ(codes(), placed);

  changed.keyChanged = false;
  changed.waitingKeys.clear();
  banner.setPeer(changed);
  changed.keyChanged = true;
  waiting({"bbbb", "aaaa"});
  EXPECT_EQ(codes(), (std::vector<QString>{"BBBB AA22", "AAAA AA22"}));
}

// The key chosen stays chosen for as long as it waits, whatever the banner shows meanwhile, as
// the runtime holds it: back on the device, it is checked and the decision names it, with no new
// choice asked. Should it stop waiting meanwhile, the banner says so when the device is back.
TEST_F(BannerTest, TheKeyChosenStaysChosenWhileAnotherDeviceIsShown) {
  auto other = peer("b");
  other.keyChanged = true;
  other.waitingKeys = {fingerprint("cccc"), fingerprint("dddd")};
  other.keyFingerprint = other.waitingKeys.front();
  applyPeers({changed, other});
  waiting({"aaaa", "e326", "bbbb"});
  banner.keyChoices()[1]->click();
  runtime->calls.clear();
  const std::vector<QString> chosen{"AAAA AA22", "E326 7100*", "BBBB AA22"};

  banner.setPeer(other);
  EXPECT_EQ(codes(), (std::vector<QString>{"CCCC AA22", "DDDD AA22"}));
  EXPECT_FALSE(banner.replaceButton()->isEnabled());
  // A contact kept apart of the same device, with nothing to decide, shown meanwhile.
  auto apart = peer("a-apart");
  apart.contact = runtime::DeviceContact(changed.contact.device(), apart.id());
  applyPeers({changed, other, apart});
  banner.setPeer(apart);
  waiting({"bbbb", "aaaa", "e326"});
  EXPECT_EQ(codes(), chosen);
  EXPECT_EQ(label("trust.key")->text(), environment->text("trust.keysShown"));
  ASSERT_TRUE(banner.replaceButton()->isEnabled());
  banner.replaceButton()->click();
  EXPECT_EQ(runtime->calls,
            std::vector<std::string>{"resolveChangedKey wire-a " + kShownKey + " replace"});

  // The key chosen went while the other device was shown.
  runtime->calls.clear();
  banner.setPeer(other);
  waiting({"bbbb", "aaaa"});
  EXPECT_EQ(label("trust.key")->text(), environment->text("trust.chosenKeyGone"));
  EXPECT_EQ(codes(), (std::vector<QString>{"AAAA AA22", "BBBB AA22"}));
  EXPECT_FALSE(banner.replaceButton()->isEnabled());
  banner.replaceButton()->click();
  EXPECT_TRUE(runtime->calls.empty());
}

// The key on offer is one the user trusted for the device until another decision put a key in
// its place: the banner says so, with until when, and the decision trusts it again. Among several
// keys the banner names that one by the start of its code, and only it is trusted "again".
TEST_F(BannerTest, AKeyTrustedBeforeIsToldWithUntilWhenAndTrustedAgain) {
  const store::Date until{818888640};
  const QString when = widgets::dateTimeText(until, environment->language());
  const auto title = [&] {
    return banner.findChild<widgets::SymbolLabel*>(QStringLiteral("trust.title"))->label()->text();
  };
  changed.trustedBefore = {{kShownKey, until}};
  banner.setPeer(changed);
  EXPECT_EQ(title(), environment->text("trust.trustedBeforeTitle"));
  EXPECT_EQ(label("trust.help")->text(), environment->text("trust.trustedBeforeHelp").arg(when));
  EXPECT_EQ(banner.replaceButton()->text(), environment->text("trust.trustAgain"));
  EXPECT_FALSE(label("trust.code")->isHidden());
  banner.replaceButton()->click();
  EXPECT_EQ(runtime->calls,
            std::vector<std::string>{"resolveChangedKey wire-a " + kShownKey + " replace"});

  runtime->calls.clear();
  changed.trustedBefore = {{fingerprint("bbbb"), until}};
  waiting({"aaaa", "bbbb"});
  EXPECT_EQ(title(), environment->text("trust.trustedBeforeTitle"));
  EXPECT_EQ(
      label("trust.help")->text(),
      environment->text("trust.trustedBeforeAmongHelp").arg(when, QStringLiteral("BBBB AA22")));
  EXPECT_EQ(banner.replaceButton()->text(), environment->text("trust.replace"));
  banner.keyChoices()[1]->click();
  EXPECT_EQ(banner.replaceButton()->text(), environment->text("trust.trustAgain"));
  banner.keyChoices()[0]->click();
  EXPECT_EQ(banner.replaceButton()->text(), environment->text("trust.replace"));

  // A key no decision replaced reads as a change, as before.
  changed.trustedBefore.clear();
  waiting({"cccc"});
  EXPECT_EQ(title(), environment->text("trust.changedKey"));
  EXPECT_EQ(label("trust.help")->text(), environment->text("trust.changeHelp"));
  EXPECT_EQ(banner.replaceButton()->text(), environment->text("trust.replace"));
}

// The compare line says where the other device's owner reads their code: this device shows its
// own in the settings, under the same name.
TEST_F(BannerTest, TheCompareLineSaysWhereTheOwnerFindsTheirCode) {
  const QString line = label("trust.codeProves")->text();
  EXPECT_TRUE(line.contains(environment->text("settings.title"))) << line.toStdString();
  EXPECT_TRUE(line.contains(environment->text("settings.deviceKey"))) << line.toStdString();
  EXPECT_FALSE(line.contains(QLatin1Char('%')));
}

// The keyboard alone chooses, in a window with stops before and after the banner: Tab reaches
// the keys, none checked yet, right before the decisions; the space bar checks one, the arrows
// move the check, and the next Tab goes on to the decisions.
TEST_F(BannerTest, TheKeyboardAloneChoosesAKeyAndDecides) {
  QWidget window;
  auto* before = new QLineEdit(&window);
  banner.setParent(&window);
  new QLineEdit(&window);
  // The banner is the fixture's: the window must not delete it.
  const struct Release {
    KeyChangeBanner& banner;
    ~Release() { banner.setParent(nullptr); }
  } release{banner};
  auto* column = new QVBoxLayout(&window);
  for (auto* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    column->addWidget(child);
  }
  waiting({"aaaa", "e326", "bbbb"});
  window.show();
  QApplication::setActiveWindow(&window);
  before->setFocus();
  const auto tab = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); };
  tab();
  ASSERT_EQ(QApplication::focusWidget(), banner.keyChoices()[0]);
  QTest::keyClick(banner.keyChoices()[0], Qt::Key_Space);
  EXPECT_EQ(codes(), (std::vector<QString>{"AAAA AA22*", "E326 7100", "BBBB AA22"}));
  QTest::keyClick(banner.keyChoices()[0], Qt::Key_Down);
  EXPECT_EQ(codes(), (std::vector<QString>{"AAAA AA22", "E326 7100*", "BBBB AA22"}));
  tab();
  EXPECT_EQ(QApplication::focusWidget(), banner.cancelButton());
  tab();
  ASSERT_EQ(QApplication::focusWidget(), banner.replaceButton());
  QTest::keyClick(banner.replaceButton(), Qt::Key_Space);
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{"holdChosenKey wire-a " + fingerprint("aaaa"),
                                      "holdChosenKey wire-a " + kShownKey,
                                      "resolveChangedKey wire-a " + kShownKey + " replace"}));
}

TEST_F(BannerTest, CancelLeavesTrustAndTheSelection) {
  const auto selected = model->selectedPeerID();
  banner.cancelButton()->click();
  EXPECT_EQ(model->selectedPeerID(), selected);
  EXPECT_TRUE(model->keyChangeCancelled());
  EXPECT_TRUE(runtime->calls.empty());
  EXPECT_EQ(banner.cancelButton()->text(), QStringLiteral("[en] Cancel"));
}

TEST_F(BannerTest, ButtonsStandSideBySideWhereTheyFitElseOneUnderTheOther) {
  auto* layout = banner.buttonLayout();
  const int sideBySide = layout->sizeHint().width();
  EXPECT_TRUE(layout->fitsSideBySide(sideBySide));
  EXPECT_FALSE(layout->fitsSideBySide(sideBySide - 1));
  const int rowHeight = layout->heightForWidth(sideBySide);
  const int stackedHeight = layout->heightForWidth(sideBySide - 1);
  EXPECT_GT(stackedHeight, 2 * rowHeight);

  banner.resize(1000, banner.heightForWidth(1000));
  banner.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(banner.replaceButton()->y(), banner.cancelButton()->y());
  banner.resize(200, banner.heightForWidth(200));
  QCoreApplication::processEvents();
  EXPECT_GT(banner.replaceButton()->y(), banner.cancelButton()->y());
  EXPECT_EQ(banner.replaceButton()->x(), banner.cancelButton()->x());
}

}  // namespace
}  // namespace velmorine::workspace::testing
