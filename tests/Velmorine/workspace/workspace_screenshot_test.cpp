// What a person sees: the main window in the states its views list, taken offscreen and compared
// with the committed references (tests/Velmorine/workspace/screenshots/).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "Velmorine/workspace/key_change_banner.h"
#include "Velmorine/workspace/security_inspector.h"
#include "Velmorine/workspace/sidebar_view.h"
#include "Velmorine/workspace/workspace_view.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

constexpr const char* kOfficeUUID = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kPhoneUUID = "a1b2c3d4-0000-4000-8000-000000000001";
// The contact that the device of kOfficeUUID was kept as after its key changed.
constexpr const char* kSeparateUUID = "8c1e5f7a-2b3d-8e4f-9a0b-1c2d3e4f5a6b";

class WorkspaceScreenshots : public ViewFixture {
 protected:
  WorkspaceScreenshots() {
    parts.launchGate = [](WorkspaceModel&) {};
    view = std::make_unique<WorkspaceView>(*environment, parts);
  }

  runtime::RuntimeSnapshot peopleSnapshot() {
    runtime::RuntimeSnapshot snapshot;
    snapshot.status = "network.searching";
    snapshot.enabled = true;
    snapshot.preferences.displayName = "Ada's Workstation";
    auto office = peer(kOfficeUUID);
    office.name = "Office";
    office.contact = runtime::DeviceContact(runtime::DeviceID(kOfficeUUID), office.id());
    office.platform = "linux";
    office.keyFingerprint = "9d41c7" + std::string(58, '0');
    office.safetyCode = "3141-5926-5358-9793-2384-6264-3383-2795-0288-4197-1693-9937";
    auto phone = peer(kPhoneUUID, false);
    phone.name = "office";
    phone.contact = runtime::DeviceContact(runtime::DeviceID(kPhoneUUID), phone.id());
    phone.platform = "android";
    phone.keyFingerprint = "05e8ab" + std::string(58, '1');
    phone.safetyCode.reset();
    auto laptop = peer("laptop");
    laptop.name = "Grace's Laptop";
    laptop.platform = "macos";
    laptop.safetyCode.reset();
    auto blocked = peer("blocked", false);
    blocked.name = "Unknown Device";
    blocked.blocked = true;
    snapshot.peers = {laptop, office, phone, blocked};
    return snapshot;
  }

  // The device proved another key, which waits for the user; the contact keeps its own.
  static void changedKey(runtime::RuntimePeer& row) {
    row.keyChanged = true;
    row.ownKeyFingerprint = row.keyFingerprint;
    row.keyFingerprint = "e32671" + std::string(58, '3');
    row.safetyCode.reset();
  }

  void showAt(QSize size) {
    view->resize(size);
    view->show();
    QCoreApplication::processEvents();
  }

  WorkspaceViewParts parts;
  std::unique_ptr<WorkspaceView> view;
};

TEST_F(WorkspaceScreenshots, Welcome) {
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view), "welcome");
}

// The verified contact "Office" and a device whose name only looks like it (a Cyrillic O).
TEST_F(WorkspaceScreenshots, SidebarWithASharedName) {
  auto snapshot = peopleSnapshot();
  snapshot.peers[1].verified = true;
  snapshot.peers[2].name = "\u041effice";
  model->apply(snapshot);
  model->setUnread({{"laptop", 3}});
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view->sidebar()), "sidebar-shared-name");
}

// The network was lost while networking is on: the footer says so, as the welcome card does.
TEST_F(WorkspaceScreenshots, SidebarWithoutANetwork) {
  auto snapshot = peopleSnapshot();
  snapshot.status = "network.noInterfaces";
  for (auto& listed : snapshot.peers) listed.online = false;
  model->apply(snapshot);
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view->sidebar()), "sidebar-no-network");
}

TEST_F(WorkspaceScreenshots, InspectorColumn) {
  model->apply(peopleSnapshot());
  model->setSelectedPeerID(kOfficeUUID);
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view), "inspector-column");
}

// The dark appearance: header buttons, secondary text, the selection and the red Block.
TEST_F(WorkspaceScreenshots, InspectorColumnDark) {
  auto snapshot = peopleSnapshot();
  snapshot.preferences.appearance = "dark";
  model->apply(snapshot);
  model->setSelectedPeerID(kOfficeUUID);
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view), "inspector-column-dark");
  snapshot.preferences.appearance = "light";
  model->apply(snapshot);
}

TEST_F(WorkspaceScreenshots, KeyChangeBannerWide) {
  auto snapshot = peopleSnapshot();
  changedKey(snapshot.peers[1]);
  model->apply(snapshot);
  model->setSelectedPeerID(kOfficeUUID);
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view), "key-change-wide");
}

TEST_F(WorkspaceScreenshots, KeyChangeBannerNarrow) {
  auto snapshot = peopleSnapshot();
  changedKey(snapshot.peers[1]);
  model->apply(snapshot);
  model->setSelectedPeerID(kOfficeUUID);
  showAt({900, 600});
  expectMatchesReference(screenshot(*view), "key-change-narrow");
}

// Too narrow for the three decisions side by side: one under the other.
TEST_F(WorkspaceScreenshots, KeyChangeBannerStacked) {
  auto office = peopleSnapshot().peers[1];
  office.keyChanged = true;
  KeyChangeBanner banner(*environment);
  banner.setPeer(office);
  banner.resize(360, banner.heightForWidth(360));
  banner.show();
  QCoreApplication::processEvents();
  expectMatchesReference(screenshot(banner), "key-change-stacked");
}

// Others present keys in the device's name: every key that waits, by its whole code, to choose
// from; none chosen for the user, and the decisions wait for a choice.
TEST_F(WorkspaceScreenshots, KeyChangeBannerAmongSeveralKeys) {
  auto office = peopleSnapshot().peers[1];
  office.keyChanged = true;
  office.waitingKeys = {"3f9a01" + std::string(58, '0'), "e32671" + std::string(58, '0'),
                        "0b77c4" + std::string(58, '0'), "a41d2e" + std::string(58, '0')};
  office.keyFingerprint = office.waitingKeys.front();
  KeyChangeBanner banner(*environment);
  banner.setPeer(office);
  banner.resize(560, banner.heightForWidth(560));
  banner.show();
  QCoreApplication::processEvents();
  expectMatchesReference(screenshot(banner), "key-change-several-keys");
}

// In the window, in both appearances: a stranger presents keys faster than the user reads and
// the list scrolls; the key chosen stays in its place, or, once it went, the banner says so.
struct KeyFloodLook {
  const char* name;
  bool dark;
  bool chosenGone;
};

class KeyFloodScreenshots : public WorkspaceScreenshots,
                            public ::testing::WithParamInterface<KeyFloodLook> {
 protected:
  void TearDown() override { QApplication::setPalette(lightPalette()); }
};

TEST_P(KeyFloodScreenshots, TheKeyChosenStaysListedOrTheBannerSaysItWent) {
  const auto& look = GetParam();
  auto snapshot = peopleSnapshot();
  snapshot.preferences.appearance = look.dark ? "dark" : "light";
  auto& office = snapshot.peers[1];
  changedKey(office);
  const std::string chosen = office.keyFingerprint;
  // Keys `first` to `last` of a stranger's, newest first, and the key chosen, held, last.
  const auto keys = [&](int first, int last, bool withChosen) {
    office.waitingKeys.clear();
    for (int n = last; n >= first; --n) {
      office.waitingKeys.push_back(
          QStringLiteral("%1").arg(0x5a17c3 + 977 * n, 6, 16).toStdString() +
          std::string(58, static_cast<char>('a' + n % 6)));
    }
    if (withChosen) office.waitingKeys.push_back(chosen);
    office.keyFingerprint = office.waitingKeys.front();
  };
  keys(0, 0, true);
  model->apply(snapshot);
  model->setSelectedPeerID(kOfficeUUID);
  showAt({1120, 760});
  auto* banner = view->findChild<KeyChangeBanner*>();
  ASSERT_NE(banner, nullptr);
  banner->keyChoices()[1]->click();
  keys(1, 16, !look.chosenGone);
  model->apply(snapshot);
  // The list's new height reaches the banner, then the page.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  expectMatchesReference(screenshot(*view), std::string("key-change-") + look.name);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyFloodScreenshots,
                         ::testing::Values(KeyFloodLook{"flood-chosen-dark", true, false},
                                           KeyFloodLook{"flood-chosen-gone-light", false, true}),
                         [](const auto& parameter) {
                           return std::string(parameter.param.dark ? "Dark" : "Light") +
                                  (parameter.param.chosenGone ? "ChosenGone" : "Chosen");
                         });

// A device the user knew whose record was lost with a damaged journal: its key is to be
// confirmed, and the notice above says what could not be read.
TEST_F(WorkspaceScreenshots, KeyToConfirmUnderTheNoticeOfRecordsSetAside) {
  auto snapshot = peopleSnapshot();
  snapshot.peers[1].keyChanged = true;
  snapshot.peers[1].recordLost = true;
  snapshot.peers[1].verified = false;
  snapshot.peers[1].safetyCode.reset();
  snapshot.setAsideJournals = {{"state-v1.journal.unreadable-1", 2}};
  model->apply(snapshot);
  model->setSelectedPeerID(kOfficeUUID);
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view), "key-confirm-records-set-aside");
}

// The device kept as a separate contact, after its earlier key was verified: the earlier
// contact keeps its key, its history, its verified mark and its composer, and the two rows read
// apart.
runtime::RuntimeSnapshot keptSeparately(runtime::RuntimeSnapshot snapshot) {
  auto separate = snapshot.peers[1];
  separate.contact = runtime::DeviceContact(separate.contact.device(), kSeparateUUID);
  separate.keyFingerprint = "b7c3e1" + std::string(58, '2');
  auto earlier = snapshot.peers[1];
  earlier.historical = true;
  earlier.verified = true;
  earlier.online = false;
  earlier.platform = "unknown";
  earlier.safetyCode.reset();
  snapshot.peers = {snapshot.peers[0], separate, snapshot.peers[2], snapshot.peers[3], earlier};
  snapshot.enabled = true;
  snapshot.outboxPeers = {kOfficeUUID, kSeparateUUID};
  return snapshot;
}

TEST_F(WorkspaceScreenshots, KeptSeparatelyTheEarlierContactKeepsItsComposer) {
  model->apply(keptSeparately(peopleSnapshot()));
  model->setSelectedPeerID(kOfficeUUID);
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view), "kept-separately-earlier-contact");
}

// Yet another key presents itself in the device's name: it waits on the contact under the
// device's identifier, whose key it would replace, and each row, the header and the inspector
// show their own contact's key, so that the two rows still read apart; in both appearances, and
// in Russian.
struct KeptApartKeyLook {
  const char* language;
  bool dark;
};

class KeptApartKeyScreenshots : public WorkspaceScreenshots,
                                public ::testing::WithParamInterface<KeptApartKeyLook> {
 protected:
  void TearDown() override { QApplication::setPalette(lightPalette()); }
};

TEST_P(KeptApartKeyScreenshots, EachRowShowsItsOwnKeyWhileAnotherWaits) {
  const auto [language, dark] = GetParam();
  auto snapshot = keptSeparately(peopleSnapshot());
  snapshot.preferences.language = language;
  auto& earlier = snapshot.peers[4];
  ASSERT_EQ(earlier.id(), kOfficeUUID);
  earlier.keyChanged = true;
  earlier.ownKeyFingerprint = earlier.keyFingerprint;
  earlier.keyFingerprint = "e32671" + std::string(58, '3');
  earlier.waitingKeys = {earlier.keyFingerprint};
  earlier.verified = false;
  snapshot.preferences.appearance = dark ? "dark" : "light";
  model->apply(snapshot);
  model->setSelectedPeerID(kOfficeUUID);
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view), std::string("kept-apart-key-waits-") + language +
                                                (dark ? "-dark" : "-light"));
}

INSTANTIATE_TEST_SUITE_P(Table, KeptApartKeyScreenshots,
                         ::testing::Values(KeptApartKeyLook{"en", false},
                                           KeptApartKeyLook{"ru", true}),
                         [](const auto& parameter) {
                           return std::string(parameter.param.language) +
                                  (parameter.param.dark ? "Dark" : "Light");
                         });

// Two devices read "Office": the header and the block confirmation carry the line of the row.
TEST_F(WorkspaceScreenshots, TheBlockConfirmationOfASharedName) {
  model->apply(peopleSnapshot());
  model->setSelectedPeerID(kOfficeUUID);
  showAt({1120, 760});
  view->inspector()->blockButton()->click();
  QMessageBox* alert = view->inspector()->blockAlert();
  ASSERT_NE(alert, nullptr);
  QCoreApplication::processEvents();
  expectMatchesReference(screenshot(*alert), "block-alert-shared-name");
  alert->reject();
}

// A history that a later version wrote: the window says so and offers no networking.
TEST_F(WorkspaceScreenshots, NewerHistory) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.status = "storage.newerHistory";
  model->apply(snapshot);
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view), "newer-history");
}

// Typed while the key waited for the decision, and the decision was to keep the new key apart:
// the text stays with the contact it was typed for, selected, which keeps its composer.
TEST_F(WorkspaceScreenshots, KeptSeparatelyTheDraftStays) {
  auto unsettled = peopleSnapshot();
  unsettled.peers[1].keyChanged = true;
  unsettled.peers[1].safetyCode.reset();
  model->apply(unsettled);
  model->setSelectedPeerID(kOfficeUUID);
  showAt({1120, 760});
  model->setDraft("Did you reinstall? Call me when you see this.", kOfficeUUID);
  model->apply(keptSeparately(peopleSnapshot()));
  QCoreApplication::processEvents();
  ASSERT_EQ(model->selectedPeerID(), kOfficeUUID);
  expectMatchesReference(screenshot(*view), "kept-separately-draft");
}

// Another device said it was "Office" while Office was away; Office has proven its key since.
TEST_F(WorkspaceScreenshots, KeyClaimNote) {
  auto snapshot = peopleSnapshot();
  // 2026-12-13 21:04 UTC.
  snapshot.peers[1].claim =
      runtime::RuntimePeer::KeyClaim{store::Date{818888640}, "e32671" + std::string(58, '3')};
  model->apply(snapshot);
  model->setSelectedPeerID(kOfficeUUID);
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view), "key-claim-note");
}

// The user trusted a stranger's key in Office's place, and Office came back on the key trusted
// until then: the banner says that key is Office's earlier one, until when, and that its texts
// wait; in both appearances, and in Russian; alone and among a stranger's keys.
struct TrustedBeforeLook {
  const char* language;
  bool dark;
  bool amongOthers;
};

class TrustedBeforeScreenshots : public WorkspaceScreenshots,
                                 public ::testing::WithParamInterface<TrustedBeforeLook> {
 protected:
  void TearDown() override { QApplication::setPalette(lightPalette()); }
};

TEST_P(TrustedBeforeScreenshots, TheKeyTrustedBeforeIsToldAsTheDevicesOwn) {
  const auto [language, dark, amongOthers] = GetParam();
  auto snapshot = peopleSnapshot();
  snapshot.preferences.language = language;
  snapshot.preferences.appearance = dark ? "dark" : "light";
  auto& office = snapshot.peers[1];
  changedKey(office);
  office.ownKeyFingerprint = "b7c3e1" + std::string(58, '2');
  office.waitingKeys = {office.keyFingerprint};
  if (amongOthers)
    office.waitingKeys.insert(office.waitingKeys.begin(), "3f9a01" + std::string(58, '0'));
  // 2026-12-13 21:04 UTC.
  office.trustedBefore = {{"e32671" + std::string(58, '3'), store::Date{818888640}}};
  office.keyFingerprint = office.waitingKeys.front();
  model->apply(snapshot);
  model->setSelectedPeerID(kOfficeUUID);
  showAt({1120, 760});
  expectMatchesReference(screenshot(*view), std::string("key-trusted-before-") + language +
                                                (amongOthers ? "-among" : "") +
                                                (dark ? "-dark" : "-light"));
}

INSTANTIATE_TEST_SUITE_P(Table, TrustedBeforeScreenshots,
                         ::testing::Values(TrustedBeforeLook{"en", false, false},
                                           TrustedBeforeLook{"en", true, true},
                                           TrustedBeforeLook{"ru", true, false}),
                         [](const auto& parameter) {
                           return std::string(parameter.param.language) +
                                  (parameter.param.amongOthers ? "Among" : "") +
                                  (parameter.param.dark ? "Dark" : "Light");
                         });

TEST_F(WorkspaceScreenshots, SecurityDetailsSheet) {
  model->apply(peopleSnapshot());
  model->setSelectedPeerID(kOfficeUUID);
  showAt({900, 600});
  model->setSecurityDetailsVisible(true);
  QCoreApplication::processEvents();
  ASSERT_NE(view->sheets()->securityDetailsSheet(), nullptr);
  expectMatchesReference(screenshot(*view->sheets()->securityDetailsSheet()), "security-sheet");
}

}  // namespace
}  // namespace velmorine::workspace::testing
