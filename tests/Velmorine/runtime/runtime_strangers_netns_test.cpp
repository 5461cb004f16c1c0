// Made-up devices from eight addresses against a runtime-node receiver, B: each identity
// handshakes, so that B pins its key, writes one text and leaves, while A, B's contact (B wrote
// to it), writes too. B keeps what they write within its bound of strangers' conversations
// (lowered here, so that a few hundred identities pass it) and acknowledges every text, lists no
// more rows than it keeps and hears, and keeps A's conversation whole. Prints B's processor time
// a second and its resident size while the identities came (figures, not checked: bench/ holds
// the targets). Needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) and iproute2; skips without them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Velmorine/network/peer_directory.h"
#include "tests/Velmorine/runtime/hostile_host.h"
#include "tests/Velmorine/runtime/runtime_hosts.h"
#include "tests/harness/history_database.h"
#include "tests/harness/process_figures.h"

namespace velmorine::runtime {
namespace {

using testing::HostileHost;
using testing::Json;

constexpr size_t kConversations = 16;
constexpr int kAddresses = 8;
constexpr int kIdentitiesEach = 24;

class StrangersNetns : public testing::HostsOnALanTest<> {
 protected:
  StrangersNetns() : HostsOnALanTest("vst") {}
  void SetUp() override {
    HostsOnALanTest::SetUp();
    b.environment.push_back("VELMORINE_NODE_STRANGER_CONVERSATIONS=" +
                            std::to_string(kConversations));
  }
  void TearDown() override {
    crowd.clear();
    HostsOnALanTest::TearDown();
  }

  std::vector<std::unique_ptr<HostileHost>> crowd;
};

TEST_F(StrangersNetns, MadeUpDevicesThatWriteKeepWithinTheBound_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(bringUp(b));
  ASSERT_NO_FATAL_FAILURE(bringUp(a));
  ASSERT_NO_FATAL_FAILURE(dial(a, b));
  ASSERT_TRUE(b.chatTo(a, "you are my contact"));
  ASSERT_TRUE(a.chatTo(b, "so I am"));
  size_t contactTexts = 2;

  for (int address = 0; address < kAddresses; ++address) {
    const std::string name = "h" + std::to_string(address);
    ASSERT_TRUE(lan->plug(name, 20 + address));
    crowd.push_back(std::make_unique<HostileHost>(lan->ns(name)));
    ASSERT_TRUE(crowd.back()->usable());
  }
  std::atomic<int> written = 0, refused = 0;
  const double processorBefore = velmorine::testing::processorSeconds(b.node->pid());
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> writers;
    for (auto& hostile : crowd) {
      writers.emplace_back([&, &hostile = *hostile, id = b.localID] {
        for (int identity = 0; identity < kIdentitiesEach; ++identity) {
          hostile.becomeAnother();
          if (!hostile.connect(id) || !hostile.write("made up " + std::to_string(identity))) {
            ++refused;
          } else {
            ++written;
          }
        }
      });
    }
    // The contact goes on writing meanwhile.
    for (int text = 0; text < 4; ++text) {
      EXPECT_TRUE(a.chatTo(b, "through the crowd " + std::to_string(text)));
      ++contactTexts;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double processor = velmorine::testing::processorSeconds(b.node->pid()) - processorBefore;
  std::cout << written << " identities wrote in " << seconds
            << " s; B's processor: " << processor / seconds << " s a second, "
            << processor / std::max(1, written.load()) * 1e3 << " ms an identity; resident "
            << velmorine::testing::residentBytes(b.node->pid()) / (1 << 20) << " MiB\n";
  EXPECT_EQ(refused, 0) << "texts of made-up devices were refused, or their devices kept out";

  // What B shows once the crowd is done: A, the conversations kept, and the devices heard.
  const size_t mark = b.node->mark();
  ASSERT_TRUE(b.chatTo(a, "still here"));
  ++contactTexts;
  const auto snapshot = b.node->waitSnapshot([](const Json&) { return true; }, mark);
  ASSERT_TRUE(snapshot);
  size_t historical = 0;
  for (const auto& row : (*snapshot)["peers"]) historical += row["historical"] == true ? 1 : 0;
  EXPECT_LE(historical, kConversations);
  EXPECT_LE((*snapshot)["peers"].size(),
            kAddresses * network::kMaximumPeersPerAddress + kConversations + 1);
  EXPECT_TRUE(testing::peerRow(*snapshot, a.localID));

  const auto stored = velmorine::testing::storedMessages(b.home.path());
  ASSERT_TRUE(stored);
  std::set<std::string> strangers;
  size_t ofContact = 0;
  for (const auto& message : *stored) {
    if (message.peer == a.localID) {
      ++ofContact;
    } else {
      strangers.insert(message.peer);
    }
  }
  EXPECT_LE(strangers.size(), kConversations);
  EXPECT_EQ(ofContact, contactTexts) << "the contact's conversation gave way";
}

}  // namespace
}  // namespace velmorine::runtime
