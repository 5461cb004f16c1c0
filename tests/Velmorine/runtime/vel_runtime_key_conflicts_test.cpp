// What changed keys of many identities leave waiting: identities cost a stranger nothing, so a
// conflict goes with the trust record it concerns, and a contact's conflict waits for the user
// whatever strangers present (the bound on strangers' conflicts in all: key_decisions_test.cpp).

#include <gtest/gtest.h>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

// A contact with a changed key waits for the user; then made-up identities, more than the
// records hold, each pinned and then presented with another key. An identity whose record gave
// way to a newer one leaves no conflict; those still recorded keep theirs, and the contact's
// stays, its key waiting.
TEST(RuntimeKeyConflicts, GoWithTheirRecordsAndAContactsStays) {
  constexpr size_t kRecords = 4;
  constexpr int kIdentities = 24;
  RuntimeWorld world;
  testing::RuntimeOptions options;
  options.maximumTrustRecords = kRecords;
  TestRuntime a(world, options);
  ASSERT_TRUE(a.startNetworking());
  const std::string contact = testing::newID();
  a.onQueue([&] {
    inside(a).store->update([&](store::StoreDocument& document) {
      document.trust[contact] =
          store::TrustRecord{*core::Uuid::parse(contact), testing::peerKey(3), true, false};
    });
  });
  testing::ScriptedPeer changed(world, a, {}, contact);
  EXPECT_FALSE(changed.connect());
  a.settle();

  std::vector<std::string> identities;
  for (int n = 0; n < kIdentities; ++n) {
    identities.push_back(testing::newID());
    {
      testing::ScriptedPeer first(world, a, {}, identities.back());
      EXPECT_TRUE(first.connect()) << n;
    }
    a.settle();
    testing::ScriptedPeer other(world, a, {}, identities.back());
    EXPECT_FALSE(other.connect()) << n;
    world.advance(1);
    a.settle();
  }

  a.onQueue([&] {
    auto& decisions = inside(a).keyDecisions;
    const auto& trust = inside(a).store->document().trust;
    EXPECT_LE(trust.size(), kRecords);
    size_t conflicts = 0;
    for (const auto& identity : identities) {
      EXPECT_EQ(decisions.hasConflict(DeviceID(identity)), trust.contains(identity)) << identity;
      if (decisions.hasConflict(DeviceID(identity))) ++conflicts;
    }
    EXPECT_LE(conflicts, kRecords - 1);
    EXPECT_GT(conflicts, 0u) << "the newest identities' records and conflicts stay";
    EXPECT_EQ(decisions.waitingKeys(DeviceID(contact)),
              std::vector<std::vector<uint8_t>>{changed.publicKey()});
  });
  const auto* row = a.peer(contact);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->keyChanged);
}

}  // namespace
}  // namespace velmorine::runtime
