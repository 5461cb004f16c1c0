// One rule for what a peer's row, its conversation header and its security pane say of it.

#include "Velmorine/workspace/peer_status.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "Velmorine/widgets/decorative_symbol.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/conversation_header.h"
#include "Velmorine/workspace/peer_row.h"
#include "Velmorine/workspace/security_inspector.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

struct StatusCase {
  const char* name;
  bool blocked, historical, keyChanged, online;
  std::string_view key;
  bool recordLost = false;
};

class PeerStatusRule : public ::testing::TestWithParam<StatusCase> {};

TEST_P(PeerStatusRule, FirstMatchingRuleWins) {
  runtime::RuntimePeer peer;
  peer.blocked = GetParam().blocked;
  peer.historical = GetParam().historical;
  peer.keyChanged = GetParam().keyChanged;
  peer.online = GetParam().online;
  peer.recordLost = GetParam().recordLost;
  EXPECT_EQ(peerStatus(peer).key, GetParam().key);
  // Only a key to decide about asks the user for something.
  EXPECT_EQ(peerStatus(peer).warning,
            GetParam().key == "peers.keyChanged" || GetParam().key == "peers.keyUnconfirmed");
}

// A changed key comes before online: the device is there, but its handshakes end until the user
// settles the change.
INSTANTIATE_TEST_SUITE_P(
    Rules, PeerStatusRule,
    ::testing::Values(
        StatusCase{"blockedOverridesAll", true, true, true, true, "security.blocked"},
        StatusCase{"blockedOffline", true, false, false, false, "security.blocked"},
        StatusCase{"changedKeyOnline", false, false, true, true, "peers.keyChanged"},
        StatusCase{"changedKeyOffline", false, false, true, false, "peers.keyChanged"},
        StatusCase{"historyWithChangedKey", false, true, true, true, "peers.keyChanged"},
        // Its record lost, the key may be the one the user trusted before.
        StatusCase{"lostRecord", false, false, true, true, "peers.keyUnconfirmed", true},
        StatusCase{"historyOnlineKeySame", false, true, false, true, "peers.online"},
        StatusCase{"historyOfflineKeySame", false, true, false, false, "peers.offline"},
        StatusCase{"online", false, false, false, true, "peers.online"},
        StatusCase{"offline", false, false, false, false, "peers.offline"}),
    [](const auto& param) { return std::string(param.param.name); });

// A device the user knows comes back with another key: its handshakes end, and row, header and
// pane say so alike, with no verified mark, for the mark belongs to the key the user compared.
struct ChangedKeyCase {
  const char* name;
  bool verified, online, keyChanged;
};

void PrintTo(const ChangedKeyCase& row, std::ostream* out) { *out << row.name; }

class ChangedKeyViews : public ViewFixture, public ::testing::WithParamInterface<ChangedKeyCase> {
 protected:
  ChangedKeyViews() : ViewFixture(markedLookup()) {}
};

TEST_P(ChangedKeyViews, RowHeaderAndPaneSayTheSame) {
  const auto& c = GetParam();
  auto device = peer("nadia", c.online);
  device.name = "Nadia laptop";
  device.platform = "linux";
  device.verified = c.verified;
  device.keyChanged = c.keyChanged;
  // Its handshakes end at once: no session, no safety code.
  if (c.keyChanged || !c.online) device.safetyCode.reset();
  const QString status = QStringLiteral("[en] ") +
                         (c.keyChanged ? QStringLiteral("Key changed")
                                       : (c.online ? QStringLiteral("Online")
                                                   : QStringLiteral("Offline")));
  const bool marked = c.verified && !c.keyChanged;
  applyPeers({device});

  const auto row = peerRowContent(device, 0, SharedNames(), *environment);
  EXPECT_EQ(row.status, status);
  EXPECT_EQ(row.verified, marked);
  EXPECT_EQ(row.statusSymbol, c.keyChanged ? "exclamationmark.shield" : "");
  // Assistive technology hears the same: the status, and the mark only where it is drawn.
  EXPECT_TRUE(row.accessibleText.contains(status)) << row.accessibleText.toStdString();
  EXPECT_EQ(row.accessibleText.contains(QStringLiteral("[en] Verified")), marked);

  ConversationHeader header(*environment);
  header.setPeer(device, false);
  header.show();
  EXPECT_EQ(header.statusLabel()->text(), status);
  EXPECT_EQ(header.statusSymbol()->isVisible(), c.keyChanged);
  if (c.keyChanged) {
    EXPECT_EQ(header.statusSymbol()->symbol(), "exclamationmark.shield");
  }

  SecurityInspector pane(*environment);
  pane.setPeer(device);
  pane.show();
  EXPECT_TRUE(pane.connectionLabel()->label()->text().startsWith(status))
      << pane.connectionLabel()->label()->text().toStdString();
  if (c.keyChanged) {
    EXPECT_EQ(pane.connectionLabel()->label()->text(), status);
    EXPECT_EQ(pane.connectionLabel()->symbol()->symbol(), "exclamationmark.shield");
  }
  EXPECT_EQ(pane.verificationLabel()->label()->text(),
            marked ? QStringLiteral("[en] Verified") : QStringLiteral("[en] Not verified"));
  // Connecting again would only end the same way until the user decides.
  if (c.keyChanged) {
    EXPECT_FALSE(pane.connectButton()->isVisible());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ChangedKeyViews,
                         ::testing::Values(ChangedKeyCase{"VerifiedOnline", true, true, true},
                                           ChangedKeyCase{"VerifiedOffline", true, false, true},
                                           ChangedKeyCase{"UnverifiedOnline", false, true, true},
                                           ChangedKeyCase{"UnverifiedOffline", false, false, true},
                                           ChangedKeyCase{"KeptKeyVerifiedOnline", true, true,
                                                          false},
                                           ChangedKeyCase{"KeptKeyUnverifiedOffline", false,
                                                          false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace velmorine::workspace::testing
