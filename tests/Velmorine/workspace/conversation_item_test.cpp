/*
 * Checks how one contact's messages and transfers become a single ordered conversation. Each is
 * wrapped in a ConversationItem whose identity is its kind plus its id. conversationOrderKey
 * builds a sort key from the runtime's lower-case history positions, and precedes compares two
 * keys: items with a position come first in position order, then the rest by time, then by
 * identity. orderedConversation sorts with that key. It also applies the paging rule that
 * conversationShows checks for a single card: while earlier history is still unloaded, a card
 * placed before the contact's loaded start is held back.
 */
#include "Velmorine/workspace/conversation_item.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <set>

#include "tests/Velmorine/workspace/workspace_fixture.h"

namespace velmorine::workspace::testing {
namespace {

using transfer::TransferState;

// Reduces items to their identities so a whole ordering can be compared as one vector; items
// sharing an identity cannot be told apart here.
std::vector<std::string> ids(const std::vector<ConversationItem>& items) {
  std::vector<std::string> result;
  for (const auto& item : items) result.push_back(item.id());
  return result;
}

// The identity is the kind prefix plus the item's own id, with the id's case kept. The time is the
// item's own. Only the accessor for the wrapped kind is non-null, and the transfer accessor
// returns the address of `offer` itself, so the item points at the object it was built from.
TEST(ConversationItem, IdentityNamesKindAndItem) {
  const auto sent = message("M1", "a");
  const auto offer = transferOf("t1", "a", TransferState::pending, false, 7);
  EXPECT_EQ(ConversationItem(sent).id(), "message:M1");
  EXPECT_EQ(ConversationItem(offer).id(), "transfer:t1");
  EXPECT_EQ(ConversationItem(offer).time(), store::Date{7});
  EXPECT_EQ(ConversationItem(sent).transfer(), nullptr);
  EXPECT_EQ(ConversationItem(offer).transfer(), &offer);
  EXPECT_EQ(ConversationItem(offer).message(), nullptr);
}

// Traced: m2, T1 and M1 have history positions 1, 2 and 3, found under lower-cased keys, so they
// lead in that order. m4 and t2 have no position and share time 5, so their identities decide:
// "message:m4" sorts before "transfer:t2". m3 belongs to "contact-a", not "Contact-A", so it is
// left out.
TEST(ConversationOrder, OneContactsItemsFollowTheHistoryWithUpperCaseIdentifiers) {
  runtime::RuntimeSnapshot snapshot;
  // The runtime keys its history in lower case: contact and item identifier alike.
  snapshot.historyOrder = {
      {"message:contact-a:m2", 1}, {"transfer:contact-a:t1", 2}, {"message:contact-a:m1", 3}};
  snapshot.messages = {message("M1", "Contact-A", false, 10), message("m2", "Contact-A", true, 30),
                       message("m3", "contact-a", false, 0), message("m4", "Contact-A", false, 5)};
  snapshot.transfers = {transferOf("T1", "Contact-A", TransferState::committed, true, 20),
                        transferOf("t2", "Contact-A", TransferState::pending, false, 5)};
  // Only the exact contact; items without a position follow by time, then identity.
  EXPECT_EQ(ids(orderedConversation(snapshot, "Contact-A")),
            (std::vector<std::string>{"message:m2", "transfer:T1", "message:M1", "message:m4",
                                      "transfer:t2"}));
  // The contact is matched exactly even though the history lookup is lower-cased: "contact-a" gets
  // only m3, and with no positions for it, m3 is ordered by time alone.
  EXPECT_EQ(ids(orderedConversation(snapshot, "contact-a")),
            (std::vector<std::string>{"message:m3"}));
  // With no contact selected there is nothing to show.
  EXPECT_TRUE(orderedConversation(snapshot, std::nullopt).empty());
}

// Which cards the conversation shows while earlier history remains: none placed before the
// pages loaded, whatever their time.
struct WaitingCase {
  // Used as the instantiated test's suffix.
  const char* name;
  // Contact to the history position where the loaded pages begin; an empty map means the whole
  // history is loaded.
  std::map<std::string, std::int64_t> loadedHistoryStart;
  std::vector<std::string> expected;
};

class WaitingCards : public ::testing::TestWithParam<WaitingCase> {};

// The positions are early 1, edge 2, m2 3, m3 4, late 5, and "unwritten" has none, so it sorts
// last by the no-position rule and is never held back. With a start of 2, "early" (1 < 2) waits
// and "edge" (2) shows, so the start itself counts as loaded.
TEST_P(WaitingCards, ShowOnlyOnceTheirPageIsLoaded) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.historyOrder = {{"transfer:a:early", 1},
                           {"transfer:a:edge", 2},
                           {"message:a:m2", 3},
                           {"message:a:m3", 4},
                           {"transfer:a:late", 5}};
  snapshot.messages = {message("m2", "A", false, 20), message("m3", "A", false, 30)};
  // The history's place decides, not the time: "edge" has the earliest.
  snapshot.transfers = {transferOf("edge", "A", TransferState::committed, false, 1),
                        transferOf("late", "A", TransferState::committed, false, 40),
                        transferOf("early", "A", TransferState::committed, false, 10),
                        transferOf("unwritten", "A", TransferState::queued, true, 0)};
  snapshot.loadedHistoryStart = GetParam().loadedHistoryStart;
  // The full ordering must be the expected rows, with held-back cards dropped and the others in
  // history order.
  EXPECT_EQ(ids(orderedConversation(snapshot, "A")), GetParam().expected);
  // The check of one card at a time agrees.
  std::set<std::string> shown, expected;
  // conversationShows must agree with the filter that orderedConversation applies, card by card.
  for (const auto& transfer : snapshot.transfers) {
    if (conversationShows(snapshot, "A", transfer)) shown.insert("transfer:" + transfer.id);
  }
  // Only cards can be held back, so only the expected transfer identities take part in the
  // comparison.
  for (const auto& id : GetParam().expected) {
    if (id.starts_with("transfer:")) expected.insert(id);
  }
  EXPECT_EQ(shown, expected);
}

// The start for "A" is 2, 3 or 4 in turn: one card waits, then a card and the card placed at the
// start, then the same cards again while the message at position 3 still shows.
INSTANTIATE_TEST_SUITE_P(
    Paging, WaitingCards,
    ::testing::Values(
        WaitingCase{"AllHistoryLoaded",
                    {},
                    {"transfer:early", "transfer:edge", "message:m2", "message:m3", "transfer:late",
                     "transfer:unwritten"}},
        WaitingCase{
            "PagesFromACard",
            {{"A", 2}},
            {"transfer:edge", "message:m2", "message:m3", "transfer:late", "transfer:unwritten"}},
        WaitingCase{"PagesFromAMessage",
                    {{"A", 3}},
                    {"message:m2", "message:m3", "transfer:late", "transfer:unwritten"}},
        // A message from before the pages (one still queued) shows: only cards wait.
        WaitingCase{"OnlyCardsWait",
                    {{"A", 4}},
                    {"message:m2", "message:m3", "transfer:late", "transfer:unwritten"}},
        // The start is the contact's own: another's, or one differing in case, is not.
        WaitingCase{"AnotherContactsPages",
                    {{"B", 4}, {"a", 4}},
                    {"transfer:early", "transfer:edge", "message:m2", "message:m3", "transfer:late",
                     "transfer:unwritten"}}),
    [](const ::testing::TestParamInfo<WaitingCase>& row) { return std::string(row.param.name); });

// Builds a key for contact "a" with a fresh scratch string on each call.
ConversationOrderKey keyOf(const ConversationItem& item,
                           const std::map<std::string, std::int64_t>& order) {
  std::string scratch;
  return conversationOrderKey(item, order, "a", scratch);
}

// a: position 1, 10 h; c: position 2, 8 h; b: no position, 9 h. Mixing the rules gives a<c by
// position, c<b by time (8 h < 9 h) and b<a by time (9 h < 10 h), which is a cycle. Putting every
// positioned item first gives a<c<b, which holds all round.
TEST(ConversationOrder, ItemsWithoutPositionComeLastSoTheOrderIsTransitive) {
  // Compared by position when both have one and by time otherwise, these three went round in
  // a circle (a before c, c before b, b before a).
  const std::map<std::string, std::int64_t> order = {{"message:a:a", 1}, {"message:a:c", 2}};
  const auto a = message("a", "a", false, 10 * 3600);
  const auto b = message("b", "a", false, 9 * 3600);
  const auto c = message("c", "a", false, 8 * 3600);
  const auto ka = keyOf(ConversationItem(a), order);
  const auto kb = keyOf(ConversationItem(b), order);
  const auto kc = keyOf(ConversationItem(c), order);
  // The ordering is transitive: a comes before c, c before b, and a before b.
  EXPECT_TRUE(precedes(ka, kc));
  EXPECT_TRUE(precedes(kc, kb));
  EXPECT_TRUE(precedes(ka, kb));
  // The order is also asymmetric: b is not before a.
  EXPECT_FALSE(precedes(kb, ka));
}

// Positions at both ends of the int64 range still sort among themselves and ahead of an item
// without a position, so a missing position is not treated as the largest value. "loose" comes
// last although it has the earliest time.
TEST(ConversationOrder, TheLargestPositionStillComesBeforeNoPosition) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.historyOrder = {{"message:a:last", std::numeric_limits<std::int64_t>::max()},
                           {"message:a:first", std::numeric_limits<std::int64_t>::min()}};
  snapshot.messages = {message("loose", "a", false, 1), message("last", "a", false, 5),
                       message("first", "a", false, 9)};
  EXPECT_EQ(ids(orderedConversation(snapshot, "a")),
            (std::vector<std::string>{"message:first", "message:last", "message:loose"}));
}

// With no positions and equal times (4), the full identity string decides, and precedes is
// irreflexive as a strict ordering requires.
TEST(ConversationOrder, EqualTimesFallBackToTheIdentity) {
  const std::map<std::string, std::int64_t> none;
  const auto m1 = message("x1", "a", false, 4);
  const auto m2 = message("x2", "a", false, 4);
  const auto t1 = transferOf("a0", "a", TransferState::queued, true, 4);
  EXPECT_TRUE(precedes(keyOf(ConversationItem(m1), none), keyOf(ConversationItem(m2), none)));
  EXPECT_FALSE(precedes(keyOf(ConversationItem(m2), none), keyOf(ConversationItem(m1), none)));
  EXPECT_FALSE(precedes(keyOf(ConversationItem(m1), none), keyOf(ConversationItem(m1), none)));
  // "message:…" sorts before "transfer:…" whatever the identifiers.
  EXPECT_TRUE(precedes(keyOf(ConversationItem(m2), none), keyOf(ConversationItem(t1), none)));
}

// The sorted result must depend only on the items, not on the order in which the snapshot lists
// them. A fixed seed makes each round repeatable.
TEST(ConversationOrder, EveryPermutationSortsAlike) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 50; ++round) {
    runtime::RuntimeSnapshot snapshot;
    // Between 2 and 41 items per round.
    const int count = 2 + static_cast<int>(random() % 40);
    std::vector<std::int64_t> positions(count);
    // Distinct positions 0 … count-1, shuffled, so no two items share a place.
    std::iota(positions.begin(), positions.end(), 0);
    std::shuffle(positions.begin(), positions.end(), random);
    for (int index = 0; index < count; ++index) {
      // Only 1000 possible ids, so the same identifier can turn up twice in one round.
      const auto id = "Item-" + std::to_string(random() % 1000);
      // Only four possible times, so many ties reach the identity step.
      const double time = static_cast<double>(random() % 4);  // many equal times
      const bool isMessage = random() % 2 == 0;
      if (isMessage) {
        snapshot.messages.push_back(message(id, "Peer-X", random() % 2 == 0, time));
      } else {
        snapshot.transfers.push_back(transferOf(id, "Peer-X", TransferState::queued, false, time));
      }
      // About two thirds of the items get a position, so positioned and unpositioned items mix.
      if (random() % 3 != 0) {
        std::string key = (isMessage ? "message:peer-x:" : "transfer:peer-x:") + id;
        // The runtime keys its history in lower case, so the contact and the id are lower-cased
        // here to match.
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        snapshot.historyOrder[key] = positions[index];
      }
    }
    // The reference order; every item belongs to "Peer-X", so none is dropped.
    const auto expected = ids(orderedConversation(snapshot, "Peer-X"));
    ASSERT_EQ(expected.size(), static_cast<size_t>(count));
    // The same order as the predicate's, one history lookup per item.
    std::vector<ConversationItem> items;
    for (const auto& m : snapshot.messages) items.emplace_back(m);
    for (const auto& t : snapshot.transfers) items.emplace_back(t);
    // The same comparison applied directly through the key, with the lower-cased contact, must
    // give the same sequence as orderedConversation.
    std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
      std::string scratch;
      return precedes(conversationOrderKey(a, snapshot.historyOrder, "peer-x", scratch),
                      conversationOrderKey(b, snapshot.historyOrder, "peer-x", scratch));
    });
    EXPECT_EQ(ids(items), expected) << round;
    for (int permutation = 0; permutation < 10; ++permutation) {
      // The messages are mutable only through edit(). Both lists are shuffled ten times and the
      // ordering must not change.
      std::shuffle(snapshot.messages.edit().begin(), snapshot.messages.edit().end(), random);
      std::shuffle(snapshot.transfers.begin(), snapshot.transfers.end(), random);
      EXPECT_EQ(ids(orderedConversation(snapshot, "Peer-X")), expected) << round;
    }
  }
}

}  // namespace
}  // namespace velmorine::workspace::testing
