// The addresses from which a contact proved its key, kept with its trust record over a restart:
// the newest few, each written once, and only what is an address read back.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/store/local_store.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::store {
namespace {

using Addresses = std::vector<std::string>;

class ContactAddressesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store->update([&](StoreDocument& d) {
      d.trust[contact] = TrustRecord{core::Uuid::random(), Bytes(32, 1), false, false};
    });
  }
  std::optional<Addresses> kept() const { return store->document().trust.at(contact).addresses; }
  void reopen() {
    store.reset();
    store = std::make_unique<LocalStore>(folder.path());
  }

  testing::TemporaryFolder folder;
  std::unique_ptr<LocalStore> store = std::make_unique<LocalStore>(folder.path());
  const std::string contact = core::Uuid::random().to_string();
};

TEST_F(ContactAddressesTest, TheNewestAreKeptOverARestartEachWrittenOnce) {
  store->rememberAddress(contact, "10.0.0.1");
  const uint64_t revision = store->revision();
  store->rememberAddress(contact, "10.0.0.1");
  EXPECT_EQ(store->revision(), revision) << "a known address was written again";
  for (const auto* host : {"10.0.0.2", "fe80::1%lan0", "10.0.0.3", "10.0.0.4"}) {
    store->rememberAddress(contact, host);
  }
  const Addresses newest = {"10.0.0.2", "fe80::1%lan0", "10.0.0.3", "10.0.0.4"};
  ASSERT_EQ(newest.size(), TrustRecord::kAddresses);
  EXPECT_EQ(kept(), newest);
  reopen();
  EXPECT_EQ(kept(), newest);
}

TEST_F(ContactAddressesTest, WhatIsNoAddressOrNoRecordIsNotKept) {
  const uint64_t revision = store->revision();
  for (const auto* host : {"", "example.org", "10.0.0.256", "fe80::1%", "fe80::1%a b"}) {
    store->rememberAddress(contact, host);
  }
  store->rememberAddress(core::Uuid::random().to_string(), "10.0.0.1");
  EXPECT_EQ(store->revision(), revision);
  EXPECT_EQ(kept(), std::nullopt);
}

// A document written by hand: what no connection could print is dropped, and past the newest
// four the oldest go, rather than the store refusing to open.
TEST_F(ContactAddressesTest, ReadingDropsWhatIsNoAddressAndKeepsTheNewest) {
  TrustRecord record{core::Uuid::random(), Bytes(32, 1), false, false};
  record.addresses =
      Addresses{"10.0.0.1", std::string(300, '1'), "10.0.0.2", "x", "10.0.0.3", "10.0.0.4", "::1",
                "10.0.0.5"};
  const auto read =
      decodeTrustRecord(FieldReader(Json::parse(encodeTrustRecord(record).dump()), ""));
  EXPECT_EQ(read.addresses, (Addresses{"10.0.0.3", "10.0.0.4", "::1", "10.0.0.5"}));
  record.addresses = Addresses{"nothing"};
  const auto none =
      decodeTrustRecord(FieldReader(Json::parse(encodeTrustRecord(record).dump()), ""));
  EXPECT_EQ(none.addresses, std::nullopt);
}

}  // namespace
}  // namespace velmorine::store
