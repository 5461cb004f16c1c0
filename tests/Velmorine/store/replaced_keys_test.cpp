// The keys a contact was trusted with before another took their place, kept with its trust
// record: read back over a restart, and only keys, the newest few, when the document was written
// by hand.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Velmorine/store/local_store.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::store {
namespace {

ReplacedKey replacedKey(uint8_t seed, double until, size_t length = 32) {
  return ReplacedKey{Bytes(length, seed), Date{until}};
}

TEST(ReplacedKeys, AreReadBackOverARestart) {
  velmorine::testing::TemporaryFolder folder;
  const std::string contact = core::Uuid::random().to_string();
  TrustRecord record{core::Uuid::random(), Bytes(32, 9), false, false};
  record.replacedKeys = std::vector{replacedKey(1, 100), replacedKey(2, 200)};
  {
    LocalStore store(folder.path());
    store.update([&](StoreDocument& document) { document.trust[contact] = record; });
  }
  const LocalStore reopened(folder.path());
  EXPECT_EQ(reopened.document().trust.at(contact), record);
}

TEST(ReplacedKeys, ReadingDropsWhatIsNoKeyAndKeepsTheNewest) {
  TrustRecord record{core::Uuid::random(), Bytes(32, 9), false, false};
  record.replacedKeys = std::vector{
      replacedKey(1, 100),    replacedKey(2, 200, 31), replacedKey(3, 300), replacedKey(4, 400),
      replacedKey(5, 500, 0), replacedKey(6, 600),     replacedKey(7, 700)};
  const auto read =
      decodeTrustRecord(FieldReader(Json::parse(encodeTrustRecord(record).dump()), ""));
  EXPECT_EQ(read.replacedKeys, (std::vector{replacedKey(3, 300), replacedKey(4, 400),
                                            replacedKey(6, 600), replacedKey(7, 700)}));
  record.replacedKeys = std::vector{replacedKey(1, 100, 33)};
  const auto none =
      decodeTrustRecord(FieldReader(Json::parse(encodeTrustRecord(record).dump()), ""));
  EXPECT_EQ(none.replacedKeys, std::nullopt);
}

}  // namespace
}  // namespace velmorine::store
