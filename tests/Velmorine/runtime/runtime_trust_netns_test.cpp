// A device on the LAN that makes identities without end against a runtime-node receiver: each
// handshakes and says HELLO, so the receiver pins its key, and leaves. The receiver keeps a
// bounded number of trust records (lowered here, so that a few hundred identities fill it): the
// strangers' records give way to a device never seen, before and after a restart, and a contact
// of the user's keeps its record. Needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) and iproute2; skips
// without them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/Velmorine/runtime/hostile_host.h"
#include "tests/Velmorine/runtime/runtime_hosts.h"

namespace velmorine::runtime {
namespace {

using testing::Host;
using testing::HostileHost;
using testing::Json;
using testing::Lan;

// The trust records B keeps, and the identities the hostile device makes: three times as many.
constexpr int kRecords = 128;
constexpr int kIdentities = 3 * kRecords;

class TrustNetns : public testing::HostsOnALanTest<> {
 protected:
  TrustNetns() : HostsOnALanTest("vtr") {}
  void SetUp() override {
    HostsOnALanTest::SetUp();
    b.environment.push_back("VELMORINE_NODE_TRUST_RECORDS=" + std::to_string(kRecords));
  }
  void TearDown() override {
    hostile.reset();
    HostsOnALanTest::TearDown();
  }

  // `from` sends `text` to `to`; true once `to` shows it received.
  static bool chat(Host& from, Host& to, const std::string& text) { return from.chatTo(to, text); }
  // The contacts B's store holds trust records for, once it holds `contact`'s.
  std::optional<std::vector<std::string>> trustedWith(const std::string& contact) {
    std::vector<std::string> trusted;
    const bool held = HostileHost::waitFor([&] {
      const size_t mark = b.node->mark();
      b.node->send({{"op", "store"}});
      const auto line =
          b.node->waitLine([](const Json& l) { return l.value("event", "") == "store"; }, mark);
      if (!line) return false;
      trusted = (*line)["trusted"].get<std::vector<std::string>>();
      return std::ranges::find(trusted, contact) != trusted.end();
    });
    if (!held) return std::nullopt;
    return trusted;
  }
  // What B diagnosed, for a failure's message.
  std::string diagnostics() {
    std::string said;
    for (const auto& line : b.node->lines()) {
      if (line.value("event", "") == "diagnostic") said += line.value("code", "") + " ";
    }
    return said;
  }
  // The hostile device makes `count` identities that B pins, one after another.
  void pinIdentities(int count) {
    for (int i = 0; i < count; ++i) {
      hostile->becomeAnother();
      ASSERT_TRUE(hostile->connect(b.localID))
          << "identity " << i << " never reached B; B said: " << diagnostics();
    }
    const auto trusted = trustedWith(hostile->id());
    ASSERT_TRUE(trusted) << "B never pinned the last identity";
    EXPECT_EQ(trusted->size(), static_cast<size_t>(kRecords));
  }

  std::unique_ptr<HostileHost> hostile;
};

TEST_F(TrustNetns, PinnedStrangersGiveWayToANewDevice_AlsoAfterARestart_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(bringUp(b));
  ASSERT_NO_FATAL_FAILURE(bringUp(a));
  ASSERT_NO_FATAL_FAILURE(dial(a, b));
  // B's user writes to A: A is B's contact.
  ASSERT_TRUE(chat(b, a, "hello contact"));

  ASSERT_TRUE(lan->plug("h", 9));
  hostile = std::make_unique<HostileHost>(lan->ns("h"));
  ASSERT_TRUE(hostile->usable());
  ASSERT_NO_FATAL_FAILURE(pinIdentities(kIdentities));

  // A device never seen gets a record in place of a stranger's, and talks.
  ASSERT_NO_FATAL_FAILURE(bringUp(c));
  ASSERT_NO_FATAL_FAILURE(dial(c, b)) << "a device never seen was kept out";
  EXPECT_TRUE(chat(c, b, "first words"));
  EXPECT_TRUE(chat(b, c, "hello stranger"));
  const auto withC = trustedWith(c.localID);
  ASSERT_TRUE(withC);
  EXPECT_EQ(withC->size(), static_cast<size_t>(kRecords));
  EXPECT_NE(std::ranges::find(*withC, a.localID), withC->end()) << "the user's contact gave way";

  // B restarts on its full store: more strangers, then another device never seen.
  ASSERT_NO_FATAL_FAILURE(restart(b));
  hostile->forgetHeard();
  ASSERT_NO_FATAL_FAILURE(pinIdentities(kRecords));
  hostile->becomeAnother();
  ASSERT_TRUE(hostile->connect(b.localID)) << "a device never seen was kept out after a restart";
  const auto afterRestart = trustedWith(hostile->id());
  ASSERT_TRUE(afterRestart) << "B never pinned the device never seen after its restart";
  EXPECT_FALSE(hostile->closed());
  EXPECT_EQ(afterRestart->size(), static_cast<size_t>(kRecords));
  EXPECT_NE(std::ranges::find(*afterRestart, a.localID), afterRestart->end())
      << "the user's contact gave way";

  // The contact comes back to B, and its key is still the one B trusts.
  ASSERT_TRUE(a.hears(b, a.node->mark()));
  ASSERT_TRUE(testing::dialled(a, b)) << "the user's contact was kept out";
  EXPECT_TRUE(chat(b, a, "still you"));
}

}  // namespace
}  // namespace velmorine::runtime
