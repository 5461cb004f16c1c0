// The conversation header and the key-change banner.

#include "Velmorine/workspace/conversation_header.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "Velmorine/widgets/text_label.h"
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

  static inline const std::string kShownKey = "e32671" + std::string(58, '0');
  runtime::RuntimePeer changed = peer("a");
  KeyChangeBanner banner{*environment};
};

TEST_F(BannerTest, BothDecisionsPassTheWireIdentifierAndTheKeyShownAndDifferOnlyInTheFlag) {
  EXPECT_EQ(banner.findChild<widgets::TextLabel*>(QStringLiteral("trust.key"))->text(),
            QStringLiteral("[en] Code of the key it presents now: E32671"));
  banner.replaceButton()->click();
  banner.separateButton()->click();
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{"resolveChangedKey wire-a " + kShownKey + " replace",
                                      "resolveChangedKey wire-a " + kShownKey + " separate"}));
  EXPECT_EQ(model->selectedPeerID(), "a");
}

// Another key presented itself before the click: the banner shows its code, and a decision
// names that one, never the key shown before.
TEST_F(BannerTest, AnotherKeyShownSinceIsTheOneADecisionNames) {
  const std::string next = "0a9b8c" + std::string(58, '1');
  changed.keyFingerprint = next;
  banner.setPeer(changed);
  EXPECT_EQ(banner.findChild<widgets::TextLabel*>(QStringLiteral("trust.key"))->text(),
            QStringLiteral("[en] Code of the key it presents now: 0A9B8C"));
  banner.replaceButton()->click();
  EXPECT_EQ(runtime->calls,
            std::vector<std::string>{"resolveChangedKey wire-a " + next + " replace"});
}

// Others present keys in the device's name: every key that waits is listed by its code, the
// newest checked; the user's choice is the one a decision names while it waits, whatever key
// presents itself since.
TEST_F(BannerTest, AmongSeveralKeysTheOneChosenIsTheOneADecisionNames) {
  const auto fingerprint = [](const char* code) { return code + std::string(58, '2'); };
  const auto codes = [&] {
    std::vector<QString> shown;
    for (auto* choice : banner.keyChoices()) {
      if (!choice->isHidden()) shown.push_back(choice->text() + (choice->isChecked() ? "*" : ""));
    }
    return shown;
  };
  changed.keyFingerprint = fingerprint("aaaaaa");
  changed.waitingKeys = {fingerprint("aaaaaa"), kShownKey, fingerprint("bbbbbb")};
  banner.setPeer(changed);
  EXPECT_EQ(banner.findChild<widgets::TextLabel*>(QStringLiteral("trust.key"))->text(),
            QStringLiteral("[en] Several keys present themselves as this device. Choose the one "
                           "whose code its owner gives you:"));
  EXPECT_EQ(codes(), (std::vector<QString>{"AAAAAA*", "E32671", "BBBBBB"}));

  banner.keyChoices()[1]->click();
  changed.keyFingerprint = fingerprint("cccccc");
  changed.waitingKeys = {fingerprint("cccccc"), fingerprint("aaaaaa"), kShownKey};
  banner.setPeer(changed);
  EXPECT_EQ(codes(), (std::vector<QString>{"CCCCCC", "AAAAAA", "E32671*"}));
  banner.replaceButton()->click();

  // The key chosen waits no more: the newest is checked, and named.
  changed.keyFingerprint = fingerprint("dddddd");
  changed.waitingKeys = {fingerprint("dddddd"), fingerprint("cccccc")};
  banner.setPeer(changed);
  EXPECT_EQ(codes(), (std::vector<QString>{"DDDDDD*", "CCCCCC"}));
  banner.separateButton()->click();

  // One key again: as without others, its code alone.
  changed.waitingKeys = {fingerprint("dddddd")};
  banner.setPeer(changed);
  EXPECT_TRUE(codes().empty());
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{
                "resolveChangedKey wire-a " + kShownKey + " replace",
                "resolveChangedKey wire-a " + fingerprint("dddddd") + " separate"}));
}

TEST_F(BannerTest, CancelLeavesTrustAndClearsTheSelection) {
  banner.cancelButton()->click();
  EXPECT_EQ(model->selectedPeerID(), std::nullopt);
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
