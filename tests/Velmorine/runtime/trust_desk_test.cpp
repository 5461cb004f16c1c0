// The trust desk's rule of standing: which trust records count as the user's contacts (and so
// never give way to a new device, and hold their directory place), as the runtime's history and
// sessions tell it; and what a key presented under a device whose record gave way meets.

#include "Velmorine/runtime/trust_desk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "Velmorine/runtime/runtime_text.h"
#include "tests/Velmorine/runtime/runtime_queue_test_key.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::runtime {
namespace {

constexpr const char* kKept = "6f1c2a4e-93b5-4d7e-8a21-3c4b5d6e7f80";
constexpr const char* kKeptUpper = "6F1C2A4E-93B5-4D7E-8A21-3C4B5D6E7F80";
constexpr const char* kStranger = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
constexpr const char* kNewcomer = "00000000-0000-4000-8000-100000000001";
constexpr size_t kRecords = 2;

std::vector<uint8_t> key(uint8_t fill) { return std::vector<uint8_t>(32, fill); }

class TrustDeskTest : public ::testing::Test {
 protected:
  TrustDeskTest() {
    TrustDesk::Delegate delegate;
    delegate.wallClock = [this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(++now));
    };
    delegate.computerName = [] { return std::optional<std::string>("Desk"); };
    delegate.addressedPeers = [this]() -> const std::set<std::string>& { return addressed; };
    delegate.historyPeers = [this]() -> const std::set<std::string>& { return known; };
    delegate.sentBy = [this](const std::string& contact) {
      const auto found = sent.find(contact);
      return found == sent.end() ? store::ConversationHistory::SentByPeer{} : found->second;
    };
    delegate.inSession = [this](const network::DeviceID& device) {
      return inSession.contains(device.text());
    };
    desk.emplace(queue, store, std::move(delegate));
  }
  ~TrustDeskTest() override {
    queue.sync([&] { desk.reset(); });
  }

  // Runs `step` on the desk's queue and gives back what it returns.
  template <typename Step>
  auto on(Step step) -> decltype(step()) {
    if constexpr (std::is_void_v<decltype(step())>) {
      queue.sync(step);
    } else {
      std::optional<decltype(step())> result;
      queue.sync([&] { result.emplace(step()); });
      return std::move(*result);
    }
  }

  velmorine::testing::TemporaryFolder folder;
  std::shared_ptr<store::LocalStore> store =
      std::make_shared<store::LocalStore>(folder.path(), kRecords);
  RuntimeQueue queue{RuntimeQueueTestKey::key(), "test.trust-desk"};
  std::set<std::string> addressed;
  // What the history holds anything of, and what of it the device sent.
  std::set<std::string> known;
  std::map<std::string, store::ConversationHistory::SentByPeer> sent;
  std::set<std::string> inSession;
  int64_t now = 0;
  std::optional<TrustDesk> desk;
};

struct Standing {
  const char* name;
  // The contact the kept device is filed under: its claim as it came, in either case.
  const char* contact;
  bool addressed;  // the history holds the contact lowered, as it holds every peer
  bool verified;
  bool inSession;
  // Whether the kept device's record stays when a newcomer needs a place, and its standing.
  bool stays;
  network::PeerStanding standing;
};

class TrustDeskStanding : public TrustDeskTest, public ::testing::WithParamInterface<Standing> {};

TEST_P(TrustDeskStanding, DecidesWhichRecordGivesWayAndHowTheDirectoryKeepsTheDevice) {
  const auto& c = GetParam();
  // The kept device is pinned first, so it is the one that would give way. It is filed under its
  // identifier as the wire writes it, however the claim spelt it.
  const DeviceID kept(c.contact);
  const auto contact = on([&] { return desk->admit(kept, key(1)); });
  ASSERT_EQ(contact, DeviceContact::ownOf(kept));
  ASSERT_EQ(contact.id(), lowered(c.contact));
  ASSERT_EQ(on([&] { return desk->admit(DeviceID(kStranger), key(2)); }).id(), kStranger);
  if (c.addressed) {
    addressed.insert(lowered(c.contact));
    known.insert(lowered(c.contact));
  }
  if (c.verified) on([&] { desk->markVerified(contact, key(1)); });
  if (c.inSession) inSession.insert(kept.text());

  EXPECT_EQ(on([&] { return desk->standingOf(kept); }), c.standing);
  EXPECT_EQ(on([&] { return desk->standingOf(DeviceID(kNewcomer)); }),
            network::PeerStanding::announced);

  on([&] { return desk->admit(DeviceID(kNewcomer), key(3)); });
  const auto& trust = store->document().trust;
  EXPECT_EQ(trust.contains(contact.id()), c.stays);
  EXPECT_EQ(trust.contains(kStranger), !c.stays);
  EXPECT_TRUE(trust.contains(kNewcomer));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustDeskStanding,
    ::testing::Values(
        Standing{"OnlyPinned", kKept, false, false, false, false, network::PeerStanding::pinned},
        Standing{"Addressed", kKept, true, false, false, true, network::PeerStanding::contact},
        Standing{"AddressedUnderAnUpperCaseClaim", kKeptUpper, true, false, false, true,
                 network::PeerStanding::contact},
        Standing{"Verified", kKept, false, true, false, true, network::PeerStanding::contact},
        // A live session holds the record while it lasts, but earns the device no standing.
        Standing{"InSession", kKept, false, false, true, true, network::PeerStanding::pinned}),
    [](const ::testing::TestParamInfo<Standing>& row) { return std::string(row.param.name); });

// A device whose record gave way to a newcomer at the records' bound, every device there known
// to the history, presents a key again: what the history holds of it says whether that key is
// pinned or waits for the user.
struct GaveWay {
  const char* name;
  bool known;  // the history holds anything of the device
  store::ConversationHistory::SentByPeer sent;
  uint8_t presented;
  bool waits;
};

void PrintTo(const GaveWay& row, std::ostream* out) { *out << row.name; }

class TrustDeskRecordGaveWay : public TrustDeskTest,
                               public ::testing::WithParamInterface<GaveWay> {};

TEST_P(TrustDeskRecordGaveWay, AKeyItsHistoryDoesNotVouchForWaitsForTheUser) {
  const auto& c = GetParam();
  known = {kKept, kStranger};
  ASSERT_EQ(on([&] { return desk->admit(DeviceID(kKept), key(1)); }).id(), kKept);
  ASSERT_EQ(on([&] { return desk->admit(DeviceID(kStranger), key(2)); }).id(), kStranger);
  ASSERT_EQ(on([&] { return desk->admit(DeviceID(kNewcomer), key(3)); }).id(), kNewcomer);
  ASSERT_FALSE(store->document().trust.contains(kKept));

  if (!c.known) known.erase(kKept);
  sent[kKept] = c.sent;
  if (c.waits) {
    // Caught on the queue: the refusal is read where it was thrown.
    const auto refused = on([&]() -> std::optional<network::TrustFailure::Case> {
      try {
        desk->admit(DeviceID(kKept), key(c.presented));
        return std::nullopt;
      } catch (const network::TrustFailure& failure) {
        return failure.failure();
      }
    });
    EXPECT_EQ(refused, network::TrustFailure::Case::changedKey) << "pinned as a first meeting";
    EXPECT_FALSE(store->document().trust.contains(kKept));
  } else {
    EXPECT_EQ(on([&] { return desk->admit(DeviceID(kKept), key(c.presented)); }).id(), kKept);
    EXPECT_TRUE(on([&] { return desk->trustsKey(kKept, key(c.presented)); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustDeskRecordGaveWay,
    ::testing::Values(GaveWay{"AKeyItsTextsNeverCameWith", true, {true, key(1)}, 9, true},
                      GaveWay{"TheKeyItsNewestTextCameWith", true, {true, key(1)}, 1, false},
                      // Its offers say it was met, but not with which key.
                      GaveWay{"OnlyOffersItMade", true, {true, std::nullopt}, 1, true},
                      // The user may write to a device before meeting it.
                      GaveWay{"OnlyTextsTheUserWrote", true, {false, std::nullopt}, 9, false},
                      GaveWay{"NothingKept", false, {true, key(1)}, 9, false}),
    [](const ::testing::TestParamInfo<GaveWay>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
