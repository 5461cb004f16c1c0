/*
 * Tests the outbox's contract. It keeps one item per device ID, and each item holds a contact, a
 * key, a deadline and a send or reject closure. Resolving with an authenticated peer sends only
 * when contact and key match and the deadline is still ahead; any other resolve under that ID
 * rejects. The fixture's closures log what ran into `events`, so each test compares that sequence.
 * The later tests fix the reentrancy rules: an item leaves the outbox before its closure runs, and
 * items that closures file during `expire` or `rejectAll` stay for the next call.
 */
#include "Velmorine/reminders/reminder_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorine::reminders {
namespace {

using network::AuthenticatedPeer;
using network::DeviceContact;
using network::DeviceID;

// The device ID is the key the outbox files and looks items up under; the contact string is what
// resolve and reject compare against.
DeviceContact contactOf(const std::string& device, const std::string& contact) {
  return DeviceContact(DeviceID(device), contact);
}

// Builds the expected `waitingPeers()` list; vectors compare element by element, so order matters.
std::vector<DeviceID> devices(std::initializer_list<const char*> ids) {
  std::vector<DeviceID> result;
  for (const char* id : ids) result.emplace_back(id);
  return result;
}

// The two keys differ only in their fill byte, so the OtherKey case fails on the key alone.
const std::vector<uint8_t> kOutboxKey(32, 7);
const std::vector<uint8_t> kOtherKey(32, 8);

// An outbox whose closures write what ran into `events` ("send:A", "reject:A").
class OutboxFixture : public ::testing::Test {
 protected:
  // The closures capture `this`, so they append to this fixture's `events` and must not run after
  // the fixture is gone.
  ReminderOutbox::Item item(const std::string& id, double deadline,
                            const std::string& contact = "contact-a") {
    return ReminderOutbox::Item{
        .contact = contactOf(id, contact),
        .key = kOutboxKey,
        .deadline = deadline,
        .send = [this, id] { events.push_back("send:" + id); },
        .reject = [this, id] { events.push_back("reject:" + id); },
    };
  }
  // Only the wire ID, contact and key vary between tests; the nonce and code strings are fixed.
  static AuthenticatedPeer peer(const std::string& wireID, const std::string& contact,
                                const std::vector<uint8_t>& key) {
    return AuthenticatedPeer{contactOf(wireID, contact), "nonce", key, "code"};
  }

  ReminderOutbox outbox;
  std::vector<std::string> events;
};

// `events` is the log expected after the first resolve, and `stillWaiting` says whether A's item
// should survive it.
struct ResolveCase {
  std::string name;
  std::string wireID;
  std::string contact;
  std::vector<uint8_t> key;
  double now;
  std::vector<std::string> events;
  bool stillWaiting;
};

class ReminderOutboxResolve : public OutboxFixture,
                              public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ReminderOutboxResolve, EndsTheItemOnceAsTheTableSays) {
  const ResolveCase& c = GetParam();
  outbox.file(item("A", 100));
  outbox.resolve(peer(c.wireID, c.contact, c.key), c.now);
  EXPECT_EQ(events, c.events);
  EXPECT_EQ(outbox.item(DeviceID("A")) != nullptr, c.stillWaiting);
  // A second resolve finds nothing left to end.
  outbox.resolve(peer("A", "contact-a", kOutboxKey), 50);
  // The second resolve matches A at time 50, before the deadline of 100, so it would send if the
  // item were still there; the log is rechecked only when the first resolve already ended it.
  if (!c.stillWaiting) {
    EXPECT_EQ(events, c.events);
  }
}

// The deadline is exclusive for sending: at 99.999 the item sends, at exactly 100 it rejects. A
// key or contact mismatch under the same wire ID rejects, while wire ID B finds nothing under A
// and runs no closure.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReminderOutboxResolve,
    ::testing::Values(
        ResolveCase{"InTimeAndMatching", "A", "contact-a", kOutboxKey, 99.999, {"send:A"}, false},
        ResolveCase{"AtTheDeadline", "A", "contact-a", kOutboxKey, 100, {"reject:A"}, false},
        ResolveCase{"AfterTheDeadline", "A", "contact-a", kOutboxKey, 250, {"reject:A"}, false},
        ResolveCase{"OtherKey", "A", "contact-a", kOtherKey, 10, {"reject:A"}, false},
        ResolveCase{"OtherContact", "A", "contact-b", kOutboxKey, 10, {"reject:A"}, false},
        ResolveCase{"OtherPeer", "B", "contact-a", kOutboxKey, 10, {}, true}),
    [](const ::testing::TestParamInfo<ResolveCase>& param) { return param.param.name; });

// A missing `contact` means rejecting by device ID alone; with one, the stored contact must also
// match.
struct RejectCase {
  std::string name;
  std::string peerID;
  std::optional<std::string> contact;
  bool rejected;
};

class ReminderOutboxReject : public OutboxFixture,
                             public ::testing::WithParamInterface<RejectCase> {};

TEST_P(ReminderOutboxReject, RemovesOnlyAMatchingItem) {
  const RejectCase& c = GetParam();
  outbox.file(item("A", 100));
  if (c.contact) {
    outbox.reject(contactOf(c.peerID, *c.contact));
  } else {
    outbox.reject(DeviceID(c.peerID));
  }
  EXPECT_EQ(events, c.rejected ? std::vector<std::string>{"reject:A"} : std::vector<std::string>{});
  EXPECT_EQ(outbox.item(DeviceID("A")) == nullptr, c.rejected);
}

// With device A and contact "contact-b", the stored "contact-a" does not match, so A stays filed
// and nothing runs.
INSTANTIATE_TEST_SUITE_P(Cases, ReminderOutboxReject,
                         ::testing::Values(RejectCase{"NoContactFilter", "A", std::nullopt, true},
                                           RejectCase{"SameContact", "A", "contact-a", true},
                                           RejectCase{"OtherContact", "A", "contact-b", false},
                                           RejectCase{"OtherPeer", "B", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<RejectCase>& param) {
                           return param.param.name;
                         });

struct ExpireCase {
  std::string name;
  double deadline;
  double now;
  bool rejected;
};

class ReminderOutboxExpire : public OutboxFixture,
                             public ::testing::WithParamInterface<ExpireCase> {};

// Due means deadline at or before now: deadline 100 expires at 100 and at 100.5, but not at
// 99.999.
TEST_P(ReminderOutboxExpire, RejectsItemsDueAtOrBeforeNow) {
  const ExpireCase& c = GetParam();
  outbox.file(item("A", c.deadline));
  outbox.expire(c.now);
  EXPECT_EQ(events, c.rejected ? std::vector<std::string>{"reject:A"} : std::vector<std::string>{});
  EXPECT_EQ(outbox.empty(), c.rejected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReminderOutboxExpire,
                         ::testing::Values(ExpireCase{"Past", 100, 100.5, true},
                                           ExpireCase{"ExactlyNow", 100, 100, true},
                                           ExpireCase{"JustAhead", 100, 99.999, false}),
                         [](const ::testing::TestParamInfo<ExpireCase>& param) {
                           return param.param.name;
                         });

// A (due at 10) and C (due at 20) are rejected at 100, while B (due at 500) stays. C's closure
// refiles A with deadline 5, which is already due, yet the first expire leaves it, so expire ends
// only the items it found due when it started. The second expire then rejects the refiled A.
TEST_F(OutboxFixture, ExpireLeavesItemsFiledByItsClosuresForTheNextTick) {
  outbox.file(item("A", 10));
  outbox.file(item("B", 500));
  auto refile = item("A", 5);
  outbox.file(ReminderOutbox::Item{
      .contact = contactOf("C", "contact-a"),
      .key = kOutboxKey,
      .deadline = 20,
      .send = [] {},
      .reject =
          [this, refile] {
            events.push_back("reject:C");
            outbox.file(refile);  // already due, but filed during the walk
          },
  });
  outbox.expire(100);
  EXPECT_EQ(events, (std::vector<std::string>{"reject:A", "reject:C"}));
  EXPECT_EQ(outbox.waitingPeers(), devices({"A", "B"}));
  outbox.expire(100);
  EXPECT_EQ(events, (std::vector<std::string>{"reject:A", "reject:C", "reject:A"}));
  EXPECT_EQ(outbox.waitingPeers(), devices({"B"}));
}

// rejectAll takes every item out before any closure runs, so B's closure sees A already gone. N,
// filed from inside that closure, is the only peer left afterwards.
TEST_F(OutboxFixture, RejectAllEmptiesFirstAndKeepsItemsFiledByItsClosures) {
  outbox.file(item("A", 10));
  outbox.file(ReminderOutbox::Item{
      .contact = contactOf("B", "contact-a"),
      .key = kOutboxKey,
      .deadline = 10,
      .send = [] {},
      .reject =
          [this] {
            events.push_back("reject:B");
            // The outbox is already empty when the closures run.
            EXPECT_EQ(outbox.item(DeviceID("A")), nullptr);
            outbox.file(item("N", 99));
          },
  });
  outbox.rejectAll();
  EXPECT_EQ(events, (std::vector<std::string>{"reject:A", "reject:B"}));
  EXPECT_EQ(outbox.waitingPeers(), devices({"N"}));
}

// Resolve removes A before calling send, so the nested resolve and reject find nothing and the
// reject closure never runs.
TEST_F(OutboxFixture, ItemIsGoneBeforeItsClosureRuns) {
  outbox.file(ReminderOutbox::Item{
      .contact = contactOf("A", "contact-a"),
      .key = kOutboxKey,
      .deadline = 10,
      .send =
          [this] {
            events.push_back("send:A");
            // Reentry finds nothing to end twice.
            outbox.resolve(peer("A", "contact-a", kOutboxKey), 1);
            outbox.reject(DeviceID("A"));
          },
      .reject = [this] { events.push_back("reject:A"); },
  });
  outbox.resolve(peer("A", "contact-a", kOutboxKey), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"send:A"}));
  EXPECT_TRUE(outbox.empty());
}

// Filing under a device ID that is already waiting rejects the old item and keeps the new one with
// its new contact. Resolving at 15, before the new deadline of 20, then sends.
TEST_F(OutboxFixture, FilingUnderAWaitingPeerRejectsTheEarlierItemOnce) {
  outbox.file(item("A", 10, "contact-old"));
  outbox.file(item("A", 20, "contact-new"));
  EXPECT_EQ(events, (std::vector<std::string>{"reject:A"}));
  ASSERT_NE(outbox.item(DeviceID("A")), nullptr);
  EXPECT_EQ(outbox.item(DeviceID("A"))->contact.id(), "contact-new");
  outbox.resolve(peer("A", "contact-new", kOutboxKey), 15);
  EXPECT_EQ(events, (std::vector<std::string>{"reject:A", "send:A"}));
}

// Both closures are empty, so resolve (at 0, before deadline 1) and expire (at 5) must end the
// items without calling them; the outbox still ends up empty.
TEST_F(OutboxFixture, ItemsWithoutClosuresEndQuietly) {
  outbox.file(ReminderOutbox::Item{
      .contact = contactOf("A", "c"), .key = kOutboxKey, .deadline = 1, .send = {}, .reject = {}});
  outbox.file(ReminderOutbox::Item{
      .contact = contactOf("B", "c"), .key = kOutboxKey, .deadline = 1, .send = {}, .reject = {}});
  outbox.resolve(peer("A", "c", kOutboxKey), 0);
  outbox.expire(5);
  EXPECT_TRUE(outbox.empty());
}

}  // namespace
}  // namespace velmorine::reminders
