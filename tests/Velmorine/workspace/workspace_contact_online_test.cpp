// The row, the conversation header and the security inspector say the same of whether a contact
// is online, as its runtime's snapshots say it: also right after the user kept a device's new key
// as a separate device while the device itself was away, the row the user picked stays where it
// was picked and reads what the header and the inspector read.

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <memory>
#include <optional>
#include <string>

#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/conversation_header.h"
#include "Velmorine/workspace/detail_area.h"
#include "Velmorine/workspace/peer_list_model.h"
#include "Velmorine/workspace/peer_row.h"
#include "Velmorine/workspace/security_inspector.h"
#include "Velmorine/workspace/sidebar_view.h"
#include "Velmorine/workspace/workspace_view.h"
#include "native/protocol/ve_protocol.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

namespace peers = runtime::testing;

class ContactOnlineAlike : public ViewFixture {
 protected:
  ContactOnlineAlike() {
    view = std::make_unique<WorkspaceView>(*environment, parts);
    view->resize(1120, 760);
    view->show();
    QApplication::setActiveWindow(view.get());
    QCoreApplication::processEvents();
  }

  // The window applies what A's runtime published last.
  void follow(const runtime::RuntimeSnapshot& snapshot) {
    model->apply(snapshot);
    QCoreApplication::processEvents();
  }

  QListView& list() const { return *view->sidebar()->peerList(); }
  int selectedRow() const {
    const auto selected = list().selectionModel()->selectedIndexes();
    return selected.size() == 1 ? selected.front().row() : -1;
  }
  std::string rowID(int row) const {
    return list().model()->index(row, 0).data(kPeerIDRole).toString().toStdString();
  }
  QString rowStatus(int row) const {
    return list().model()->index(row, 0).data(kPeerContentRole).value<PeerRowContent>().status;
  }
  QString headerStatus() const { return view->detail()->header()->statusLabel()->text(); }
  // The inspector's connection line opens with the status the row and the header show.
  QString inspectorStatus() const {
    return view->inspector()->connectionLabel()->label()->text().section(QStringLiteral(" \u00b7 "),
                                                                         0, 0);
  }

  // The row at `row`, the header and the inspector agree, on `key`.
  void expectAlike(int row, std::string_view key, const std::string& when) {
    const QString status = environment->text(key);
    EXPECT_EQ(rowStatus(row), status) << when;
    EXPECT_EQ(headerStatus(), status) << when;
    EXPECT_EQ(inspectorStatus(), status) << when;
  }

  WorkspaceViewParts parts;
  std::unique_ptr<WorkspaceView> view;
  peers::RuntimeWorld world;
  peers::TestRuntime a{world};
};

TEST_F(ContactOnlineAlike, RightAfterANewKeyIsKeptApartWhileTheDeviceIsAway) {
  ASSERT_TRUE(a.startNetworking());
  const auto studioKeys = std::make_shared<peers::MemoryIdentityKeychain>();
  const auto met = peers::meetAndLeave(world, a, studioKeys, "from Studio");
  ASSERT_TRUE(met.has_value());
  const std::string studioID = met->id;
  // Studio is away: its last announcement is older than what counts as online.
  world.advance(11.0);

  // It comes back with a new key, which A refuses until the user decides; the user picks it.
  peers::TestRuntime rekeyed(world,
                             peers::RuntimeOptions().withKeychain(peers::rekeyed(*studioKeys)));
  ASSERT_TRUE(rekeyed.startNetworking());
  ASSERT_TRUE(peers::introduce(world, rekeyed, a));
  rekeyed->connectPeer(runtime::DeviceID(a.id()));
  ASSERT_TRUE(a.waitForSnapshot([&](const runtime::RuntimeSnapshot& s) {
    const auto* row = peers::TestRuntime::peerIn(s, studioID);
    return row && row->keyChanged;
  }));
  follow(a.latest());
  model->setConversationSelection(studioID);
  QCoreApplication::processEvents();
  const int picked = selectedRow();
  ASSERT_GE(picked, 0);
  ASSERT_EQ(rowID(picked), studioID);
  expectAlike(picked, "peers.keyChanged", "before the decision");

  // "Keep as a separate device": the new key goes on under a contact of its own, in session.
  const size_t decided = a.snapshots.size();
  a->resolveChangedKey(runtime::DeviceID(studioID), a.shownKey(studioID), true);
  const std::string separate = *VEProtocol::separateContactWithClaimedID(
      studioID, rekeyed.onQueue([&] { return runtime::inside(rekeyed).identity->publicKey(); }));
  ASSERT_TRUE(a.waitForSnapshot([&](const runtime::RuntimeSnapshot& s) {
    const auto* row = peers::TestRuntime::peerIn(s, separate);
    return row && row->safetyCode.has_value();
  }));
  a.settle();
  // Every snapshot since the click, as the window applies them one after another: Studio's own
  // key is away, and its row, header and inspector all say so where the user picked it.
  for (size_t index = decided; index < a.snapshots.size(); ++index) {
    follow(a.snapshots[index]);
    const std::string when = "snapshot " + std::to_string(index - decided) + " after the decision";
    EXPECT_EQ(selectedRow(), picked) << when;
    EXPECT_EQ(rowID(picked), studioID) << when;
    expectAlike(picked, "peers.offline", when);
  }
  // The new key's contact has a row of its own, online.
  model->setConversationSelection(separate);
  QCoreApplication::processEvents();
  ASSERT_GE(selectedRow(), 0);
  EXPECT_NE(selectedRow(), picked);
  expectAlike(selectedRow(), "peers.online", "the new key's contact");
}

}  // namespace
}  // namespace velmorine::workspace::testing
