// Which strangers' conversations give way: those written least lately, until the others and the
// one being written fit the number and the bytes of the bound; never the writer's, nor one spared.

#include "Velmorine/runtime/stranger_conversations.h"

#include <gtest/gtest.h>

#include <map>

namespace velmorine::runtime {
namespace {

struct GivingWayCase {
  const char* name;
  // Written in this order, each keeping `kKeptEach` bytes.
  std::vector<std::string> written;
  std::optional<std::string> writer;
  int64_t asked;
  StrangerKeepBound bound;
  std::set<std::string> spared;
  std::vector<std::string> goes;
};

constexpr int64_t kKeptEach = 10;

class StrangerConversationsGivingWay : public ::testing::TestWithParam<GivingWayCase> {};

TEST_P(StrangerConversationsGivingWay, LeastLatelyWrittenFirst) {
  const auto& c = GetParam();
  StrangerConversations conversations;
  for (const auto& peer : c.written) conversations.wrote(peer);
  const StrangerConversations::Room room{
      .together = kKeptEach * static_cast<int64_t>(c.written.size()),
      .keptOf = [](const std::string&) { return kKeptEach; }};
  EXPECT_EQ(conversations.givingWay(c.writer, c.asked, c.bound, room, c.spared), c.goes);
}

StrangerKeepBound keepBound(size_t conversations, int64_t together = 1000) {
  return StrangerKeepBound{
      .perDevice = together, .together = together, .conversations = conversations};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrangerConversationsGivingWay,
    ::testing::Values(
        GivingWayCase{"Within", {"a", "b"}, "c", 5, keepBound(3), {}, {}},
        GivingWayCase{
            "ANewWriterTakesTheOldestPlace", {"a", "b", "c"}, "d", 5, keepBound(3), {}, {"a"}},
        GivingWayCase{"AWriterHeldTakesNoNewPlace", {"a", "b", "c"}, "a", 5, keepBound(3), {}, {}},
        GivingWayCase{
            "WrittenAgainIsTheLatest", {"a", "b", "c", "a"}, "d", 5, keepBound(3), {}, {"b"}},
        GivingWayCase{"ThoseOverTheNumberGoAtOnce",
                      {"a", "b", "c", "d", "e"},
                      "f",
                      5,
                      keepBound(2),
                      {},
                      {"a", "b", "c", "d"}},
        GivingWayCase{"BytesToo", {"a", "b", "c"}, "d", 15, keepBound(10, 30), {}, {"a", "b"}},
        GivingWayCase{
            "PastTheBoundAnEighthMoreGoes",
            {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"},
            "q",
            5,
            keepBound(16),
            {},
            {"a", "b", "c"}},
        GivingWayCase{"NeverTheWriter", {"a", "b"}, "a", 15, keepBound(10, 20), {}, {"b"}},
        GivingWayCase{"NorOneSpared", {"a", "b", "c"}, "d", 5, keepBound(3), {"a"}, {"b"}},
        GivingWayCase{
            "FewerWhenTheSparedAloneAreOver", {"a", "b"}, "c", 5, keepBound(1), {"a"}, {"b"}},
        GivingWayCase{"WithoutAWriterOnlyTheBound",
                      {"a", "b", "c"},
                      std::nullopt,
                      0,
                      keepBound(1),
                      {},
                      {"a", "b"}}),
    [](const auto& row) { return std::string(row.param.name); });

// What the history held when it opened comes before what was written since, in the order of
// each one's newest record.
TEST(StrangerConversations, LearntBeforeWhatWasWrittenSince) {
  StrangerConversations conversations;
  EXPECT_FALSE(conversations.known());
  conversations.wrote("new");
  conversations.learn({{"late", 30}, {"early", 10}, {"new", 5}});
  EXPECT_TRUE(conversations.known());
  const StrangerConversations::Room room{.together = 0,
                                         .keptOf = [](const std::string&) { return 0; }};
  EXPECT_EQ(conversations.givingWay(std::nullopt, 0, keepBound(1), room, {}),
            (std::vector<std::string>{"early", "late"}));

  // One that became the user's contact, and one cleared, are no longer counted.
  conversations.keepOnly([](const std::string& peer) { return peer != "early"; });
  conversations.forget("late");
  EXPECT_EQ(conversations.size(), 1u);
  EXPECT_TRUE(conversations.holds("new"));
}

}  // namespace
}  // namespace velmorine::runtime
