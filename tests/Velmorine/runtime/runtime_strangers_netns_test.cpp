// Made-up devices from eight addresses against a runtime-node receiver, B: each identity
// handshakes, so that B pins its key, writes one text (a short one, or one of 4,000 characters)
// and leaves, while A, B's contact (B wrote to it), writes too. B keeps what they write within
// its bound of strangers' conversations (lowered here, so that a few hundred identities pass it)
// and acknowledges every text, lists no more rows than it keeps and hears, and keeps A's
// conversation whole.
//
// Prints, while the identities came, the processor time a second and an identity of B's runtime
// (every thread but the main one) and of its main thread (which prints each snapshot and
// diagnostic as JSON, the node's own cost: the program's window applies the snapshots instead,
// bench/Velmorine/workspace/workspace_view_bench.cpp), the snapshots B sent a second and an
// identity, and its resident size (figures, not checked: bench/ holds the targets).
// VELMORINE_FLOOD_EACH sets how many identities each address makes (24 by default) and leaves
// the program's own bound of conversations in place, for the figures of a long flood. Needs root
// (CAP_NET_ADMIN, CAP_SYS_ADMIN) and iproute2; skips without them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Velmorine/network/peer_directory.h"
#include "Velmorine/runtime/stranger_keep.h"
#include "tests/Velmorine/runtime/hostile_host.h"
#include "tests/Velmorine/runtime/runtime_hosts.h"
#include "tests/harness/history_database.h"
#include "tests/harness/process_figures.h"

namespace velmorine::runtime {
namespace {

using testing::HostileHost;
using testing::Json;

constexpr int kAddresses = 8;

// Identities each address makes, and the conversations B keeps of strangers.
struct FloodSize {
  int each = 24;
  size_t conversations = 16;
};

FloodSize floodSize() {
  if (const char* each = std::getenv("VELMORINE_FLOOD_EACH"); each && *each) {
    return FloodSize{std::atoi(each), StrangerKeepBound{}.conversations};
  }
  return FloodSize{};
}

struct TextCase {
  const char* name;
  size_t characters;
};

void PrintTo(const TextCase& text, std::ostream* out) { *out << text.name; }

// The text of made-up identity `identity`: `characters` long, or a short one.
std::string madeUpText(const TextCase& text, int identity) {
  const std::string number = std::to_string(identity);
  if (text.characters == 0) return "made up " + number;
  return number + std::string(text.characters - number.size(), 'w');
}

class StrangersNetns : public testing::HostsOnALanTest<>,
                       public ::testing::WithParamInterface<TextCase> {
 protected:
  StrangersNetns() : HostsOnALanTest("vst") {}
  void SetUp() override {
    HostsOnALanTest::SetUp();
    b.environment.push_back("VELMORINE_NODE_STRANGER_CONVERSATIONS=" +
                            std::to_string(size.conversations));
  }
  void TearDown() override {
    crowd.clear();
    HostsOnALanTest::TearDown();
  }

  const FloodSize size = floodSize();
  std::vector<std::unique_ptr<HostileHost>> crowd;
};

TEST_P(StrangersNetns, MadeUpDevicesThatWriteKeepWithinTheBound_NeedsRootAndNamespaces) {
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
  const pid_t node = b.node->pid();
  const double processorBefore = velmorine::testing::processorSeconds(node);
  const double mainBefore = velmorine::testing::mainThreadSeconds(node);
  const size_t linesBefore = b.node->mark();
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> writers;
    for (auto& hostile : crowd) {
      writers.emplace_back([&, &hostile = *hostile, id = b.localID] {
        for (int identity = 0; identity < size.each; ++identity) {
          hostile.becomeAnother();
          if (!hostile.connect(id) || !hostile.write(madeUpText(GetParam(), identity))) {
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
  const double processor = velmorine::testing::processorSeconds(node) - processorBefore;
  const double printing = velmorine::testing::mainThreadSeconds(node) - mainBefore;
  const double snapshots = static_cast<double>(b.node->count(
      [](const Json& line) { return line.value("event", "") == "snapshot"; }, linesBefore));
  const double identities = std::max(1, written.load());
  std::cout << GetParam().name << ": " << written << " identities wrote in " << seconds << " s ("
            << identities / seconds
            << " a second). B's runtime: " << (processor - printing) / seconds
            << " s of processor a second, " << (processor - printing) / identities * 1e3
            << " ms an identity; its main thread "
            << "(printing): " << printing / seconds << " s a second; " << snapshots / seconds
            << " snapshots a second, " << snapshots / identities << " an identity; resident "
            << velmorine::testing::residentBytes(node) / (1 << 20) << " MiB\n";
  EXPECT_EQ(refused, 0) << "texts of made-up devices were refused, or their devices kept out";

  // What B shows once the crowd is done: A, the conversations kept, and the devices heard.
  const size_t mark = b.node->mark();
  ASSERT_TRUE(b.chatTo(a, "still here"));
  ++contactTexts;
  const auto snapshot = b.node->waitSnapshot([](const Json&) { return true; }, mark);
  ASSERT_TRUE(snapshot);
  size_t historical = 0;
  for (const auto& row : (*snapshot)["peers"]) historical += row["historical"] == true ? 1 : 0;
  EXPECT_LE(historical, size.conversations);
  EXPECT_LE((*snapshot)["peers"].size(),
            kAddresses * network::kMaximumPeersPerAddress + size.conversations + 1);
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
  EXPECT_LE(strangers.size(), size.conversations);
  EXPECT_EQ(ofContact, contactTexts) << "the contact's conversation gave way";
}

INSTANTIATE_TEST_SUITE_P(Texts, StrangersNetns,
                         ::testing::Values(TextCase{"Short", 0}, TextCase{"Long", 4000}),
                         [](const ::testing::TestParamInfo<TextCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace velmorine::runtime
