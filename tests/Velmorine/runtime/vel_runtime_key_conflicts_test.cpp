// What changed keys of many identities leave waiting: identities cost a stranger nothing, so a
// conflict goes with the trust record it concerns, strangers' conflicts together stay within a
// fixed bound, and a contact's conflict waits for the user whatever strangers present.

#include <gtest/gtest.h>

#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime {
namespace {

using testing::RuntimeWorld;
using testing::TestRuntime;

std::vector<uint8_t> conflictKey(int n) {
  return std::vector<uint8_t>(32, static_cast<uint8_t>(n));
}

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
    auto& table = inside(a).sessionTable;
    const auto& trust = inside(a).store->document().trust;
    EXPECT_LE(trust.size(), kRecords);
    size_t conflicts = 0;
    for (const auto& identity : identities) {
      EXPECT_EQ(table.hasConflict(identity), trust.contains(identity)) << identity;
      if (table.hasConflict(identity)) ++conflicts;
    }
    EXPECT_LE(conflicts, kRecords - 1);
    EXPECT_GT(conflicts, 0u) << "the newest identities' records and conflicts stay";
    EXPECT_EQ(table.waitingKeys(contact), std::vector<std::vector<uint8_t>>{changed.publicKey()});
  });
  const auto* row = a.peer(contact);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->keyChanged);
}

// The table's bound in all: strangers' conflicts and claims are dropped, the least lately
// recorded first, until they hold at most kStrangersWaitingKeys keys; a contact's never, nor the
// one just recorded.
TEST(RuntimeKeyConflicts, StrangersHoldAFixedTotalAndContactsKeepTheirs) {
  constexpr size_t kBound = SessionTable::kStrangersWaitingKeys;
  constexpr size_t kPerDevice = SessionTable::kWaitingKeys;
  const auto isContact = [](const std::string& device) { return device.starts_with("contact"); };
  SessionTable table;
  const auto present = [&](const std::string& device, int keys, double when) {
    for (int n = 0; n < keys; ++n) {
      table.recordConflict(device, conflictKey(n), "192.0.2.1", store::Date{when});
      table.boundStrangersConflicts(device, isContact);
    }
  };
  present("contact-0", static_cast<int>(kPerDevice), 0);
  table.recordClaim("contact-1", conflictKey(1), store::Date{0});
  // Strangers presenting more keys each than a list holds, more than the bound holds in all,
  // then one claim in session.
  constexpr size_t kEach = kPerDevice;
  const size_t strangers = kBound / kPerDevice + 4;
  for (size_t n = 0; n < strangers; ++n) {
    present("stranger-" + std::to_string(n), static_cast<int>(kEach + 1),
            static_cast<double>(n + 1));
  }
  const auto strangersHold = [&] {
    size_t held = table.claimOf("stranger-claim") != nullptr;
    for (size_t n = 0; n < strangers; ++n) {
      held += table.waitingKeys("stranger-" + std::to_string(n)).size();
    }
    return held;
  };
  EXPECT_LE(strangersHold(), kBound);
  table.recordClaim("stranger-claim", conflictKey(9), store::Date{1000});
  table.boundStrangersConflicts("stranger-claim", isContact);

  const size_t held = strangersHold();
  EXPECT_LE(held, kBound);
  EXPECT_GE(held, kBound - kEach) << "no more went than the bound asked";
  EXPECT_NE(table.claimOf("stranger-claim"), nullptr) << "the one just recorded stays";
  EXPECT_FALSE(table.hasConflict("stranger-0")) << "the least lately recorded goes first";
  EXPECT_EQ(table.waitingKeys("stranger-" + std::to_string(strangers - 1)).size(), kEach);
  EXPECT_EQ(table.waitingKeys("contact-0").size(), kPerDevice);
  EXPECT_NE(table.claimOf("contact-1"), nullptr);
}

}  // namespace
}  // namespace velmorine::runtime
