// The runtime's parts that snapshots share: a copy holds the same value until one side edits,
// and the edit never shows through the other side.

#include "Velmorine/runtime/shared_part.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmorine::runtime {
namespace {

using Items = SharedPart<std::vector<std::string>>;

TEST(SharedPart, ACopySharesUntilEitherSideEdits) {
  // Which side edits after the copy.
  for (const bool editOriginal : {true, false}) {
    SCOPED_TRACE(editOriginal ? "original edits" : "copy edits");
    Items original(std::vector<std::string>{"a", "b"});
    const Items copy = original;
    EXPECT_TRUE(copy.sameAs(original));
    Items editable = copy;
    Items& edited = editOriginal ? original : editable;
    const Items& other = editOriginal ? copy : original;
    edited.push_back("c");
    EXPECT_FALSE(edited.sameAs(other));
    EXPECT_EQ(edited.size(), 3u);
    EXPECT_EQ(*other, (std::vector<std::string>{"a", "b"}));
  }
}

TEST(SharedPart, EveryEditAdvancesTheVersionAndReadingDoesNot) {
  SharedPart<std::map<std::string, int64_t>> order;
  const uint64_t start = order.version();
  EXPECT_FALSE(order.contains("k"));
  EXPECT_EQ(order.find("k"), order->end());
  EXPECT_EQ(order.version(), start);
  order.edit()["k"] = 1;
  const uint64_t afterEdit = order.version();
  EXPECT_GT(afterEdit, start);
  EXPECT_EQ(order.at("k"), 1);
  // A snapshot's copy does not change the runtime's version; the next edit does.
  const auto snapshot = order;
  EXPECT_EQ(order.version(), afterEdit);
  order.edit().erase("k");
  EXPECT_GT(order.version(), afterEdit);
  EXPECT_TRUE(snapshot.contains("k"));
}

TEST(SharedPart, AssigningOrMovingIntoAPartAdvancesItsVersion) {
  Items target(std::vector<std::string>{"x"});
  const uint64_t before = target.version();
  Items source(std::vector<std::string>{"y"});
  target = source;
  EXPECT_GT(target.version(), before);
  const uint64_t afterCopy = target.version();
  target = Items(std::vector<std::string>{"z"});
  EXPECT_GT(target.version(), afterCopy);
  EXPECT_EQ(target[0], "z");
  const uint64_t sourceBefore = source.version();
  Items taken = std::move(source);
  EXPECT_EQ(taken[0], "y");
  EXPECT_GT(source.version(), sourceBefore);  // NOLINT(bugprone-use-after-move)
}

TEST(SharedPart, AnEditAfterAHandOutCopiesEvenOnceTheOtherSideLetGo) {
  Items part(std::vector<std::string>{"a"});
  const std::vector<std::string>* handedValue = &*part;
  // Another thread read its copy and let it go; only the count says so, which does not order
  // that read before this edit, so the edit must not write into what it read.
  {
    const Items out = part.handOut();
    EXPECT_EQ(out.size(), 1u);
  }
  part.push_back("b");
  EXPECT_NE(&*part, handedValue);
  // Until the next hand-out, edits stay in place.
  const std::vector<std::string>* own = &*part;
  part.push_back("c");
  EXPECT_EQ(&*part, own);
  EXPECT_EQ(*part, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace velmorine::runtime
