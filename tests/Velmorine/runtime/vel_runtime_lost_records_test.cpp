// A device whose pin was lost with a damaged journal, or gave way at the records' bound: the
// journal set aside reaches the snapshot, and a device that what is kept says the user knew asks
// for its key to be confirmed, as a changed key does, rather than being pinned by whoever shakes
// hands first in its name; the user's decision trusts the key whose code was shown, never one
// that presented itself since.

#include <gtest/gtest.h>

#include "native/secure/ve_protocol_key_codes.h"
#include "tests/Velmorine/runtime/lost_pin.h"
#include "tests/Velmorine/runtime/scripted_runtime.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::runtime {
namespace {

namespace fs = std::filesystem;

// What is kept of the device besides its pin.
enum class Kept { conversationTheUserWrote, auditEntry, textsItSent, nothing };

struct LostCase {
  const char* name;
  Kept kept;
  bool confirmAsked;
  // Whether the device's pin was written and then lost with the journal, rather than never
  // written: the user may write to a device before its first handshake.
  bool pinLost = true;
};

void PrintTo(const LostCase& row, std::ostream* out) { *out << row.name; }

class LostRecords : public ::testing::TestWithParam<LostCase> {
 protected:
  void SetUp() override {
    const std::string contact = device.to_string();
    switch (GetParam().kept) {
      case Kept::conversationTheUserWrote:
      case Kept::textsItSent: {
        auto message = testing::outgoingMessage(
            contact, GetParam().pinLost ? MessageDelivery::acknowledged : MessageDelivery::queued);
        message.outgoing = GetParam().kept == Kept::conversationTheUserWrote;
        if (!message.outgoing) message.delivery = MessageDelivery::received;
        auto history = testing::openSeedHistory(folder.path());
        testing::saveSeedRecords(*history, {testing::recordOf(message)});
        break;
      }
      case Kept::auditEntry:
        testing::seedStore(folder.path(), [&](store::StoreDocument& document) {
          document.audit.push_back({core::Uuid::random(), store::Date{2}, device, "block"});
          document.audit.push_back({core::Uuid::random(), store::Date{3}, device, "unblock"});
        });
        break;
      case Kept::nothing:
        break;
    }
    // Last: a store opened after it would set the journal aside already.
    if (GetParam().pinLost) testing::pinThenDamage(folder.path(), device);
  }

  size_t firstTrusts(TestRuntime& runtime) {
    return runtime.onQueue([&] {
      return static_cast<size_t>(std::ranges::count_if(
          inside(runtime).store->document().audit, [&](const store::SecurityAudit& entry) {
            return entry.contactID == device && entry.action == store::kFirstTrustAction;
          }));
    });
  }

  RuntimeWorld world;
  velmorine::testing::TemporaryFolder folder;
  const core::Uuid device = core::Uuid::random();
};

TEST_P(LostRecords, AKnownDeviceAsksForItsKeyToBeConfirmed) {
  TestRuntime runtime(world, RuntimeOptions().withFolder(folder.path()));
  ASSERT_TRUE(runtime.startNetworking());
  if (GetParam().pinLost) {
    EXPECT_EQ(runtime.latest().setAsideJournals,
              (std::vector<store::SetAsideJournal>{
                  {std::string(store::LocalStore::kJournalSetAsidePrefix) + "1", 1}}));
  }

  // Whoever shakes hands in the device's name, with whatever key.
  ScriptedPeer claimant(world, runtime, {}, device.to_string());
  EXPECT_EQ(claimant.connect(), !GetParam().confirmAsked);
  runtime.settle();
  const RuntimePeer* row = runtime.peer(device.to_string());
  ASSERT_NE(row, nullptr);
  if (!GetParam().confirmAsked) {
    // Met for the first time, as any device that nothing kept says the user knew.
    EXPECT_FALSE(row->keyChanged);
    EXPECT_EQ(firstTrusts(runtime), 1u);
    return;
  }
  EXPECT_TRUE(row->keyChanged);
  EXPECT_TRUE(row->recordLost);
  EXPECT_EQ(row->keyFingerprint, *VEProtocol::fingerprint(claimant.publicKey()));
  EXPECT_EQ(runtime.latest().status, "trust.changedKey");
  EXPECT_EQ(firstTrusts(runtime), 0u);
  EXPECT_FALSE(runtime.onQueue([&] { return inside(runtime).trustDesk->hasRecord(row->id()); }));

  // Another key presents itself in the device's name before the user's click: the decision
  // names the key that was shown, which is trusted, and never the later one. The device is back,
  // under its own conversation.
  const KeyFingerprint shown = runtime.shownKey(device.to_string());
  ScriptedPeer later(world, runtime, {}, device.to_string());
  EXPECT_FALSE(later.connect());
  ASSERT_TRUE(runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* asked = TestRuntime::peerIn(s, device.to_string());
    return asked && asked->keyChanged &&
           asked->keyFingerprint == *VEProtocol::fingerprint(later.publicKey());
  }));
  runtime->resolveChangedKey(DeviceID(device.to_string()), shown, false);
  ASSERT_TRUE(runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* settled = TestRuntime::peerIn(s, device.to_string());
    return settled && !settled->keyChanged;
  }));
  EXPECT_TRUE(runtime.onQueue([&] {
    return inside(runtime).trustDesk->trustsKey(device.to_string(), claimant.publicKey());
  }));
  EXPECT_TRUE(claimant.connect());

  // The later key, presented again while the device is in session, is a claim the user is told
  // of: nothing is trusted for it.
  EXPECT_FALSE(later.connect());
  ASSERT_TRUE(runtime.waitForSnapshot([&](const RuntimeSnapshot& s) {
    const auto* asked = TestRuntime::peerIn(s, device.to_string());
    return asked && asked->claim &&
           asked->claim->fingerprint == *VEProtocol::fingerprint(later.publicKey());
  }));
  EXPECT_FALSE(runtime.onQueue(
      [&] { return inside(runtime).trustDesk->trustsKey(device.to_string(), later.publicKey()); }));
}

INSTANTIATE_TEST_SUITE_P(
    Kept, LostRecords,
    ::testing::Values(LostCase{"AConversationTheUserWrote", Kept::conversationTheUserWrote, true},
                      LostCase{"AuditEntries", Kept::auditEntry, true},
                      LostCase{"OnlyTextsItSent", Kept::textsItSent, true},
                      LostCase{"Nothing", Kept::nothing, false},
                      LostCase{"TextsTheUserWroteBeforeAnyHandshake",
                               Kept::conversationTheUserWrote, false, false},
                      // With the journal whole, texts left without their receipts (as another
                      // writer leaves them) say nothing of a record this device held.
                      LostCase{"TextsItSentWithTheJournalWhole", Kept::textsItSent, false, false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
