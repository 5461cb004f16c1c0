/*
 * Checks how a sidebar row describes a peer: the line that tells apart names that read alike, the
 * platform and key code in that line, the row's symbol, badge and accessible text, and the
 * verified mark as painted. It also checks how the list model reports changes to Qt views. Each
 * test builds RuntimePeer values with named(), groups them in a SharedNames, and passes them with
 * the fixture's environment to the free functions or to PeerListModel. Fixtures built on
 * markedLookup() expect every translated text to carry a language prefix such as "[en] ", so a
 * test can see which strings went through translation.
 */
#include "Velmorine/workspace/peer_row.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>

#include "Velmorine/workspace/peer_list_model.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

// A row of the device's own contact: its contact identifier is the wire identifier.
runtime::RuntimePeer named(std::string name, std::string wireID, std::string platform = "linux",
                           std::string keyFingerprint = "") {
  auto row = peer(wireID);
  row.name = std::move(name);
  // The contact pairs the device ID built from the wire identifier with the row's own id(), so
  // tests that need a separate contact replace it afterwards, as the kept-contact test does.
  row.contact = runtime::DeviceContact(runtime::DeviceID(std::move(wireID)), row.id());
  row.platform = std::move(platform);
  // An empty argument falls back to 64 'c' characters, so a row always carries some key; a test
  // that needs a row without a key clears it after the call.
  row.keyFingerprint = keyFingerprint.empty() ? std::string(64, 'c') : std::move(keyFingerprint);
  return row;
}

constexpr const char* kFirstUUID = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kSecondUUID = "a1b2c3d4-0000-4000-8000-000000000001";
// Both keys are 64 characters with a distinct six-digit prefix. The line shows that prefix
// uppercased, so kFirstKey reads "9D41C7" and kSecondKey reads "05E8AB".
const std::string kFirstKey = "9d41c7" + std::string(58, '0');
const std::string kSecondKey = "05e8ab" + std::string(58, '1');

// The line under names that read alike, in the program's own English texts.
class Disambiguation : public ViewFixture {
 protected:
  // Shortens each call by supplying the fixture's environment.
  std::optional<QString> lineOf(const runtime::RuntimePeer& row, const SharedNames& shared) {
    return disambiguationLine(row, shared, *environment);
  }
};

// "Office" and "OFFICE" share a name once case is ignored, so both get a line. "Kitchen" shares
// the first UUID with "Office" but no name, so it gets none: sharing goes by name, not by
// identifier.
TEST_F(Disambiguation, NamesSharedCaseInsensitivelyShowPlatformAndKey) {
  const std::vector peers = {named("Office", kFirstUUID, "linux", kFirstKey),
                             named("OFFICE", kSecondUUID, "ios", kSecondKey),
                             named("Kitchen", kFirstUUID)};
  const SharedNames shared(peers);
  EXPECT_EQ(lineOf(peers[0], shared), QStringLiteral("Linux \u00b7 key 9D41C7"));
  EXPECT_EQ(lineOf(peers[1], shared), QStringLiteral("iOS \u00b7 key 05E8AB"));
  EXPECT_EQ(lineOf(peers[2], shared), std::nullopt);
}

TEST_F(Disambiguation, TheCodeComesFromTheKeyNotFromTheIdentifierAPeerPicks) {
  // A device that takes a contact's identifier and name still shows its own key's code.
  const std::vector peers = {named("Office", kFirstUUID, "linux", kFirstKey),
                             named("Office", kFirstUUID, "linux", kSecondKey)};
  // Same identifier, name and platform, so the two lines can differ only through the key part.
  const SharedNames shared(peers);
  EXPECT_NE(lineOf(peers[0], shared), lineOf(peers[1], shared));
}

// A device no handshake proved carries no key, whatever fingerprint it announced: it cannot
// show the code of the contact whose announcement it copied, and says why it shows none.
TEST_F(Disambiguation, ADeviceNeverProvenSaysItHasNotConnectedYet) {
  auto contact = named("Anna's laptop", kFirstUUID, "linux", kFirstKey);
  contact.verified = true;
  auto copier = named("Anna's laptop", kSecondUUID, "linux");
  copier.keyFingerprint.clear();
  // The copier's fingerprint is cleared after named(), because passing an empty string there would
  // give it the 'c' filler key.
  const SharedNames shared(std::vector{contact, copier});
  EXPECT_EQ(lineOf(contact, shared), QStringLiteral("Linux \u00b7 key 9D41C7"));
  EXPECT_EQ(lineOf(copier, shared), QStringLiteral("Linux \u00b7 not connected yet"));
  EXPECT_EQ(keyCode(copier), std::nullopt);
}

// A device in session whose name is not confirmed (its announcements agreed on none since the
// handshake, and none was kept for it) says so where its name stands, never showing a name
// anyone could have announced; two such rows read alike and tell themselves apart by their keys.
TEST_F(Disambiguation, ADeviceWhoseNameIsUnconfirmedSaysSo) {
  auto unconfirmed = named("", kFirstUUID, "linux", kFirstKey);
  unconfirmed.nameUnconfirmed = true;
  auto other = named("", kSecondUUID, "ios", kSecondKey);
  other.nameUnconfirmed = true;
  const auto office = named("Office", "8c1e5f7a-2b3d-8e4f-9a0b-1c2d3e4f5a6b");
  // Both unconfirmed rows have an empty name and so share it, which gives each a line; "Office"
  // matches neither and gets none.
  const SharedNames shared(std::vector{unconfirmed, other, office});
  EXPECT_EQ(peerName(unconfirmed, *environment), QStringLiteral("Name not confirmed"));
  EXPECT_EQ(peerName(office, *environment), QStringLiteral("Office"));
  const auto content = peerRowContent(unconfirmed, 0, shared, *environment);
  EXPECT_EQ(content.name, QStringLiteral("Name not confirmed"));
  EXPECT_TRUE(content.accessibleText.startsWith(QStringLiteral("Name not confirmed, ")));
  EXPECT_EQ(lineOf(unconfirmed, shared), QStringLiteral("Linux \u00b7 key 9D41C7"));
  EXPECT_EQ(lineOf(other, shared), QStringLiteral("iOS \u00b7 key 05E8AB"));
  EXPECT_EQ(lineOf(office, shared), std::nullopt);
  // The shown name is translated text, not the stored name, so switching language changes it.
  switchLanguage("ru");
  EXPECT_EQ(peerName(unconfirmed, *environment), QStringLiteral("Имя не подтверждено"));
}

TEST_F(Disambiguation, ADeviceKeptAsASeparateContactReadsApartFromItsEarlierContact) {
  auto earlier = named("Office", kFirstUUID, "linux", kFirstKey);
  earlier.historical = true;
  // The separate contact holds the device's new key.
  auto separate = named("Office", kFirstUUID, "linux", kSecondKey);
  // Gives the separate row its own contact identifier while keeping the same device, so only the
  // historical flag and the key set the two rows apart.
  separate.contact =
      runtime::DeviceContact(separate.contact.device(), "8c1e5f7a-2b3d-8e4f-9a0b-1c2d3e4f5a6b");
  const std::vector peers = {separate, earlier};
  const SharedNames shared(peers);
  EXPECT_EQ(lineOf(separate, shared), QStringLiteral("Linux \u00b7 key 05E8AB"));
  EXPECT_EQ(lineOf(earlier, shared), QStringLiteral("Linux \u00b7 key 9D41C7"));
}

// A key waits on the contact under the device's identifier: its row goes on showing its own
// contact's key, not the key on offer, so that it reads apart from a contact kept apart. A lost
// record has none of its own: its row shows the key to confirm.
TEST_F(Disambiguation, WhileAKeyWaitsEachRowShowsItsOwnContactsKey) {
  auto changed = named("Office", kFirstUUID, "linux", kSecondKey);
  changed.keyChanged = true;
  // The offered key, kSecondKey, sits in keyFingerprint, while the contact's own key stays in
  // ownKeyFingerprint. The line shows the own key's "9D41C7".
  changed.ownKeyFingerprint = kFirstKey;
  auto lost = named("Office", kSecondUUID, "ios", kSecondKey);
  lost.keyChanged = true;
  // With the record lost there is no own key, so the line falls back to the offered key's
  // "05E8AB".
  lost.recordLost = true;
  const SharedNames shared(std::vector{changed, lost});
  EXPECT_EQ(lineOf(changed, shared), QStringLiteral("Linux \u00b7 key 9D41C7"));
  EXPECT_EQ(lineOf(lost, shared), QStringLiteral("iOS \u00b7 key 05E8AB"));
}

// The platform as the user's language names it, with the wire's words for any other.
struct PlatformCase {
  const char* language;
  const char* platform;
  const char* line;
};

// Gives googletest a readable value for failure messages instead of a raw byte dump.
void PrintTo(const PlatformCase& row, std::ostream* out) {
  *out << row.language << " " << row.platform;
}

class PlatformLine : public ViewFixture, public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(PlatformLine, NamesThePlatformInTheUsersLanguage) {
  switchLanguage(GetParam().language);
  // The second row is also named "Office", so the first row always gets a line whose platform part
  // can be checked.
  const std::vector peers = {named("Office", kFirstUUID, GetParam().platform, kFirstKey),
                             named("Office", kSecondUUID, "linux", kSecondKey)};
  EXPECT_EQ(disambiguationLine(peers[0], SharedNames(peers), *environment),
            QString::fromUtf8(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, PlatformLine,
    ::testing::Values(PlatformCase{"en", "linux", "Linux \u00b7 key 9D41C7"},
                      PlatformCase{"en", "macos", "macOS \u00b7 key 9D41C7"},
                      PlatformCase{"en", "unknown", "Unknown system \u00b7 key 9D41C7"},
                      PlatformCase{"en", "beos", "Unknown system \u00b7 key 9D41C7"},
                      PlatformCase{"ru", "windows", "Windows \u00b7 ключ 9D41C7"},
                      PlatformCase{"ru", "unknown", "Неизвестная система \u00b7 ключ 9D41C7"}),
    [](const auto& param) {
      // Builds test names such as "en_linux". Every language and platform here uses only letters,
      // which googletest requires together with underscores.
      return std::string(param.param.language) + "_" + param.param.platform;
    });

class MarkedDisambiguation : public ViewFixture {
 protected:
  MarkedDisambiguation() : ViewFixture(markedLookup()) {}
};

TEST_F(MarkedDisambiguation, FoldsCaseBeyondASCII) {
  const std::vector peers = {named("Straße", kFirstUUID), named("STRASSE", kSecondUUID),
                             named("Ärzte", kFirstUUID), named("äRZTE", kSecondUUID)};
  const SharedNames shared(peers);
  // Only the umlaut pair is asserted here: "Ärzte" and "äRZTE" must match under case folding that
  // goes beyond ASCII.
  EXPECT_TRUE(disambiguationLine(peers[2], shared, *environment).has_value());
  EXPECT_TRUE(disambiguationLine(peers[3], shared, *environment).has_value());
}

TEST_F(MarkedDisambiguation, ACapitalIReadsAsASmallL) {
  const std::vector peers = {named("Paypal", kFirstUUID), named("PayPaI", kSecondUUID)};
  const SharedNames shared(peers);
  EXPECT_TRUE(disambiguationLine(peers[0], shared, *environment).has_value());
  EXPECT_TRUE(disambiguationLine(peers[1], shared, *environment).has_value());
}

// Names that read like "Anna Berg" once shown: each is told apart from the contact as an equal
// name is.
struct Lookalike {
  const char* kind;
  const char* name;  // as the runtime shows it
};

void PrintTo(const Lookalike& row, std::ostream* out) { *out << row.kind; }

class Lookalikes : public ViewFixture, public ::testing::WithParamInterface<Lookalike> {};

TEST_P(Lookalikes, AreToldApartFromTheContactTheyImitate) {
  const std::vector peers = {named("Anna Berg", kFirstUUID, "linux", kFirstKey),
                             named(GetParam().name, kSecondUUID, "linux", kSecondKey),
                             named("Anna Bergen", kSecondUUID, "linux", kSecondKey)};
  const SharedNames shared(peers);
  EXPECT_EQ(disambiguationLine(peers[0], shared, *environment),
            QStringLiteral("Linux \u00b7 key 9D41C7"));
  EXPECT_EQ(disambiguationLine(peers[1], shared, *environment),
            QStringLiteral("Linux \u00b7 key 05E8AB"));
  EXPECT_EQ(disambiguationLine(peers[2], shared, *environment), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Lookalikes,
                         ::testing::Values(Lookalike{"SameName", "Anna Berg"},
                                           Lookalike{"OtherCase", "anna BERG"},
                                           Lookalike{"CyrillicLetters", "\u0410nn\u0430 B\u0435rg"},
                                           Lookalike{"NoBreakSpace", "Anna\u00a0Berg"},
                                           Lookalike{"TwoSpaces", "Anna  Berg"},
                                           Lookalike{"BrailleBlank", "Anna\u2800Berg"},
                                           Lookalike{"GreekLetter", "\u0391nna Berg"}),
                         [](const auto& param) { return std::string(param.param.kind); });

class PeerRowContentTest : public ViewFixture {
 protected:
  PeerRowContentTest() : ViewFixture(markedLookup()) {}
};

TEST_F(PeerRowContentTest, BlockedPeersShowARaisedHandWhateverTheirPlatform) {
  auto blocked = named("Office", kFirstUUID, "macos");
  blocked.blocked = true;
  // An empty SharedNames means no row has a line. The symbol depends only on blocked: unblocked
  // macOS shows "desktopcomputer".
  EXPECT_EQ(peerRowContent(blocked, 0, SharedNames(), *environment).symbol, "hand.raised");
  blocked.blocked = false;
  EXPECT_EQ(peerRowContent(blocked, 0, SharedNames(), *environment).symbol, "desktopcomputer");
}

TEST_F(PeerRowContentTest, BadgeAndAccessibleTextMergeTheRow) {
  const auto row = named("Office", kFirstUUID);
  const auto none = peerRowContent(row, 0, SharedNames(), *environment);
  EXPECT_EQ(none.unreadLabel, std::nullopt);
  // With no unread messages there is no badge, and the accessible text is just the name and the
  // status, joined by ", ".
  EXPECT_EQ(none.accessibleText, QStringLiteral("Office, [en] Online"));

  auto verified = named("Office", kFirstUUID, "linux", kFirstKey);
  verified.verified = true;
  const std::vector peers = {verified, named("office", kSecondUUID)};
  // The lowercase "office" makes the name shared, so the text gains the line. The order is name,
  // Verified, line, status, unread count, and the line carries a double prefix because it wraps
  // texts that were already translated.
  const auto many = peerRowContent(verified, 1000, SharedNames(peers), *environment);
  EXPECT_TRUE(many.verified);
  EXPECT_EQ(many.unreadLabel, QStringLiteral("[en] Unread messages: 1000"));
  EXPECT_EQ(many.accessibleText,
            QStringLiteral("Office, [en] Verified, [en] [en] Linux \u00b7 key 9D41C7, [en] Online, "
                           "[en] Unread messages: 1000"));
}

// The rows of two peers that differ only in being verified, painted as the sidebar paints them.
class PeerRowPainting : public ViewFixture {
 protected:
  PeerRowPainting() : ViewFixture(markedLookup()) {}

  // Sets the snapshot to this single peer and paints row 0 of a new model into a 260 by 60 white
  // image, so two calls differ only in the peer given.
  QImage paintedRow(const runtime::RuntimePeer& row) {
    applyPeers({row});
    PeerListModel list(*environment);
    PeerRowDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 260, 60);
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    option.font = QApplication::font();
    option.palette = QApplication::palette();
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, list.index(0));
    return image;
  }
};

TEST_F(PeerRowPainting, AVerifiedContactsRowShowsTheMarkAfterItsName) {
  auto contact = named("Anna", kFirstUUID, "linux", kFirstKey);
  const QImage plain = paintedRow(contact);
  contact.verified = true;
  const QImage verified = paintedRow(contact);
  QRect changed;
  // Grows a bounding box over every pixel that differs between the two paintings.
  for (int y = 0; y < plain.height(); ++y) {
    for (int x = 0; x < plain.width(); ++x) {
      if (plain.pixel(x, y) != verified.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    }
  }
  ASSERT_FALSE(changed.isEmpty());
  // Only a mark of about a caption line's height right after the name, on the name's line.
  const QFontMetrics body(QApplication::font());
  // 44 pixels. With a name advance of, say, 30, the mark must start at x 74 or later.
  const int textLeft = 8 + 26 + 10;  // the row's padding, icon column and spacing
  EXPECT_GE(changed.left(), textLeft + body.horizontalAdvance(QStringLiteral("Anna")));
  // The mark is no wider than one body line is high and ends in the top half plus two pixels, that
  // is on the name's line, not the line below it.
  EXPECT_LE(changed.width(), body.height());
  EXPECT_LT(changed.bottom(), plain.height() / 2 + 2);
}

class PeerListModelTest : public ViewFixture {
 protected:
  PeerListModelTest() : ViewFixture(markedLookup()) {}
};

TEST_F(PeerListModelTest, WithoutPeersOneRowThatCannotBeSelectedSaysWhy) {
  PeerListModel list(*environment);
  // With no peers, the list still holds one placeholder row whose text gives the reason.
  ASSERT_EQ(list.rowCount(), 1);
  EXPECT_EQ(list.index(0).data().toString(), QStringLiteral("[en] Networking is paused"));
  EXPECT_FALSE(list.flags(list.index(0)) & Qt::ItemIsSelectable);
  runtime::RuntimeSnapshot searching;
  searching.enabled = true;
  // An enabled snapshot with no peers changes the reason; refresh() is needed before the list
  // shows it.
  model->apply(searching);
  list.refresh();
  EXPECT_EQ(list.index(0).data().toString(),
            QStringLiteral("[en] Looking for devices on your network"));
}

TEST_F(PeerListModelTest, APeerComingOnlineChangesOnlyItsRow) {
  std::vector<runtime::RuntimePeer> peers;
  // Twenty offline peers, so a change to one row can be told apart from a reset of the whole list.
  for (int i = 0; i < 20; ++i) peers.push_back(peer("p" + std::to_string(i), false));
  applyPeers(peers);
  PeerListModel list(*environment);
  ASSERT_EQ(list.rowCount(), 20);
  QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
  QSignalSpy layout(&list, &QAbstractItemModel::layoutChanged);
  peers[7].online = true;
  applyPeers(peers);
  list.refresh();
  // Exactly one dataChanged, for row 7, and neither a reset nor a layout change: the list updates
  // in place.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 7);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(layout.count(), 0);
  EXPECT_EQ(list.index(7).data(kPeerContentRole).value<PeerRowContent>().status,
            QStringLiteral("[en] Online"));

  // An unread count is a change of its row too.
  model->setUnread({{"p3", 2}});
  list.refresh();
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(changed[1][0].value<QModelIndex>().row(), 3);
}

TEST_F(PeerListModelTest, ANameBecomingSharedRelaysTheListOutAndALanguageRetitlesEveryRow) {
  std::vector peers = {named("Office", kFirstUUID, "linux", kFirstKey),
                       named("Kitchen", kSecondUUID, "linux", kSecondKey)};
  applyPeers(peers);
  PeerListModel list(*environment);
  QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
  QSignalSpy layout(&list, &QAbstractItemModel::layoutChanged);
  // Renaming "Kitchen" to "OFFICE" gives both rows a line. That makes two dataChanged and one
  // layoutChanged, since the row heights can change.
  peers[1].name = "OFFICE";
  applyPeers(peers);
  list.refresh();
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(layout.count(), 1);
  EXPECT_TRUE(list.index(0).data(kPeerContentRole).value<PeerRowContent>().disambiguation);

  switchLanguage("ja");
  list.refresh();
  // The language switch changes both rows again, bringing dataChanged from 2 to 4.
  EXPECT_EQ(changed.count(), 4);
  EXPECT_EQ(list.index(0).data(kPeerContentRole).value<PeerRowContent>().status,
            QStringLiteral("[ja] Online"));
  EXPECT_EQ(list.index(0).data(Qt::AccessibleTextRole).toString(),
            QStringLiteral("Office, [ja] [ja] Linux \u00b7 key 9D41C7, [ja] Online"));
}

}  // namespace
}  // namespace velmorine::workspace::testing
