// A hostile device on the LAN against a runtime-node receiver, with nobody at the receiver ever
// answering its offers: offers of 4,096 entries cancelled again and again leave the receiver's
// memory and history flat; offers left waiting, and a flood of offers, cost the hostile device's
// own session and never another peer's transfer; datagrams it forges in another device's name
// neither end that device's session and transfer nor rename it or take it offline. The hostile
// device writes its frames by hand over a real control session. Needs root (CAP_NET_ADMIN,
// CAP_SYS_ADMIN) and iproute2; skips without them.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "Velmorine/network/process_agreement.h"
#include "Velmorine/runtime/peer_sessions.h"
#include "Velmorine/transfer/transfer_engine.h"
#include "native/protocol/uuid.h"
#include "tests/Velmorine/runtime/connection_flood.h"
#include "tests/Velmorine/runtime/hostile_host.h"
#include "tests/Velmorine/runtime/runtime_hosts.h"
#include "tests/Velmorine/runtime/tcp_relay.h"
#include "tests/Velmorine/runtime/transfer_hosts.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/harness/process_figures.h"

namespace velmorine::runtime {
namespace {

namespace fs = std::filesystem;
using testing::HostileHost;
using testing::Json;
using testing::Lan;
using testing::PrivateTmpfs;
using testing::TransferHost;
using velmorine::testing::processorSeconds;
using velmorine::testing::residentBytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Host : TransferHost {
  using TransferHost::TransferHost;

  Json offer(const Host& peer, const std::vector<fs::path>& paths) {
    const size_t mark = node->mark();
    Json list = Json::array();
    for (const auto& path : paths) list.push_back(path.string());
    node->send({{"op", "offer"}, {"peer", peer.localID}, {"paths", list}});
    const auto line = completionLine("offer", mark);
    return line ? (*line)["result"] : Json{{"failure", "none"}};
  }
  fs::path historyFile() const {
    return home.path() / "Velmorine" / "conversation-history-v2.sqlite";
  }
  size_t historyFileBytes() const {
    std::error_code error;
    const auto size = fs::file_size(historyFile(), error);
    return error ? 0 : static_cast<size_t>(size);
  }
  // The bytes of the history's pages that hold something. The file also holds the pages a
  // cancelled offer freed until the next tick gives them back, so its size at any one moment
  // depends on which came first.
  size_t historyBytes() const {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(historyFile().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> database(raw, &sqlite3_close);
    if (opened != SQLITE_OK) return 0;
    sqlite3_busy_timeout(raw, 10000);
    auto pragma = [&](const char* name) -> int64_t {
      sqlite3_stmt* statement = nullptr;
      const std::string sql = std::string("PRAGMA ") + name;
      if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return 0;
      const int64_t value =
          sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
      sqlite3_finalize(statement);
      return value;
    };
    return static_cast<size_t>((pragma("page_count") - pragma("freelist_count")) *
                               pragma("page_size"));
  }
  // Transfers of `peer` in a snapshot, by state.
  static std::map<std::string, size_t> fromPeer(const Json& snapshot, const std::string& peer) {
    std::map<std::string, size_t> states;
    for (const auto& row : snapshot["transfers"]) {
      if (row["peerID"] == peer) ++states[row["state"].get<std::string>()];
    }
    return states;
  }
  // The same in the latest snapshot.
  std::map<std::string, size_t> fromPeer(const std::string& peer) {
    const auto all = node->lines();
    for (auto line = all.rbegin(); line != all.rend(); ++line) {
      if (line->value("event", "") == "snapshot") return fromPeer(*line, peer);
    }
    return {};
  }
};

class HostileNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (CAP_NET_ADMIN) for network namespaces";
    if (!files.usable()) GTEST_SKIP() << "needs root (CAP_SYS_ADMIN) for a tmpfs of its own";
    lan = std::make_unique<Lan>("vho" + std::to_string(::getpid()));
    if (!lan->create()) GTEST_SKIP() << "cannot make network namespaces and a bridge with iproute2";
    for (auto* host : {&a, &b}) host->ns = lan->ns(host->name);
    fs::create_directories(source);
    fs::create_directories(destination);
    ASSERT_TRUE(lan->plug(b.name, b.number));
    b.run();
    ASSERT_TRUE(lan->plug("h", 9));
    hostile = std::make_unique<HostileHost>(lan->ns("h"));
    ASSERT_TRUE(hostile->usable());
    ASSERT_TRUE(hostile->connect(b.localID)) << "the hostile device never reached B";
  }
  void TearDown() override {
    hostile.reset();
    for (auto* host : {&a, &b}) {
      if (host->node) {
        ::kill(host->node->pid(), SIGCONT);
        EXPECT_TRUE(host->node->stopsCleanly()) << host->name << " ended badly";
      }
      host->node.reset();
    }
    lan.reset();
  }

  // A joins the LAN and hears B.
  void aJoins() {
    ASSERT_TRUE(lan->plug(a.name, a.number));
    a.run();
    ASSERT_TRUE(a.hears(b));
  }
  // A joins the LAN and dials B.
  void bringUpA() {
    ASSERT_NO_FATAL_FAILURE(aJoins());
    ASSERT_TRUE(testing::dialled(a, b));
  }
  // A restarts: a new process, which hears B again.
  void restartA() {
    EXPECT_TRUE(a.node->stopsCleanly());
    a.node.reset();
    ASSERT_NO_FATAL_FAILURE(a.run());
    ASSERT_TRUE(a.hears(b));
  }
  // A sends B a file of `size` bytes and B accepts it; true once both sides committed and the
  // bytes arrived.
  bool aSendsToB(const std::string& name, size_t size) { return sends(a, b, name, size); }
  bool sends(Host& from, Host& to, const std::string& name, size_t size) {
    const fs::path sent = source / name;
    velmorine::testing::writeFile(sent, velmorine::testing::patternBytes(size, 3));
    const size_t mark = to.node->mark();
    const Json offered = from.offer(to, {sent});
    if (!offered.is_string()) return false;
    const std::string id = to.pendingFrom(from, name, mark);
    if (id.empty()) return false;
    to.accept(id, destination);
    return to.stateOf(id, "committed", mark, 4 * testing::kNodeWait) &&
           from.stateOf(offered, "committed", 0, 4 * testing::kNodeWait) &&
           testing::sh("cmp '" + sent.string() + "' '" +
                       (destination / ("Velmorine-" + id) / name).string() + "'");
  }
  // Sends datagrams from `make` to B from another thread, one round every `pace`, until the
  // result is destroyed; each round's datagrams with the source address given beside them
  // (none: the hostile device's own).
  using Round = std::vector<std::pair<std::vector<uint8_t>, std::optional<std::string>>>;
  class Flood {
   public:
    Flood(HostileHost& hostile, const std::string& to, std::function<Round()> make,
          std::chrono::milliseconds pace)
        : thread_([this, &hostile, to, make = std::move(make), pace] {
            while (running_) {
              for (const auto& [datagram, source] : make()) {
                if (!running_) break;
                if (hostile.sendDatagram(datagram, to, source)) ++sent_;
              }
              ++rounds_;
              std::this_thread::sleep_for(pace);  // the pace, not an order
            }
          }) {}
    ~Flood() {
      running_ = false;
      thread_.join();
    }
    size_t sent() const { return sent_; }
    // Waits until `count` more rounds went out.
    bool rounds(size_t count) {
      const size_t until = rounds_ + count;
      return testing::NamespaceDevice::waitFor([&] { return rounds_ >= until; });
    }

   private:
    std::atomic<bool> running_ = true;
    std::atomic<size_t> sent_ = 0, rounds_ = 0;
    std::thread thread_;
  };

  // Announcements of made-up processes of A (its identifier, name and key, a nonce of their
  // own each), one a round from each of four addresses: A's own and two others, forged, and the
  // hostile device's. They copy what they read, as A's own fields are written again when it
  // restarts.
  std::function<Round()> madeUpProcessesOfA(const VEAnnouncement& announced) {
    const std::vector<std::optional<std::string>> sources = {a.address(), Lan::address(60),
                                                             Lan::address(61), std::nullopt};
    return [sources, announced, id = a.localID, name = a.displayName(),
            random = std::mt19937_64(std::random_device{}())]() mutable {
      Round round;
      for (const auto& source : sources) {
        std::string nonce(64, '0');
        for (auto& digit : nonce) digit = "0123456789abcdef"[random() % 16];
        round.emplace_back(*VEProtocol::discoveryWithID(id, name, announced.fingerprint(), nonce,
                                                        announced.port(), 15, 1),
                           source);
      }
      return round;
    };
  }

  // A stranger's answer to each of A's announcements: a copy with A's identifier, port, name
  // and sequence, under a process nonce made up each time (with `ownProcess`, A's own) and, with
  // `madeUpKey`, a key made up each time too, else A's; with `otherPort`, at a port next to A's.
  // Sent from `source` (none: the hostile device's own address) once both datagrams of the
  // announcement (multicast and broadcast) are in, so that the copy is what B heard of A last.
  std::function<Round()> copiesOfA(std::optional<std::string> source, bool madeUpKey,
                                   bool otherPort = false, bool ownProcess = false) {
    return [this, source, madeUpKey, otherPort, ownProcess, id = a.localID,
            answered = std::optional<uint64_t>(), first = std::optional<uint64_t>(),
            since = std::chrono::steady_clock::time_point(),
            random = std::mt19937_64(std::random_device{}())]() mutable {
      Round round;
      const auto heard = hostile->heard(id);
      if (!heard || heard->first.sequence() == answered) return round;
      const VEAnnouncement& own = heard->first;
      if (first != own.sequence()) {
        first = own.sequence();
        since = std::chrono::steady_clock::now();
      }
      if (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(50)) return round;
      answered = own.sequence();
      const auto madeUp = [&] {
        std::string hex(64, '0');
        for (auto& digit : hex) digit = "0123456789abcdef"[random() % 16];
        return hex;
      };
      const std::string nonce = ownProcess ? own.nonce() : madeUp();
      round.emplace_back(
          *VEProtocol::discoveryWithID(own.deviceID(), own.displayName(),
                                       madeUpKey ? madeUp() : own.fingerprint(), nonce,
                                       own.port() + (otherPort ? 1 : 0), 15, own.sequence()),
          source);
      return round;
    };
  }

  // Copies of A's announcement from `count` addresses of the LAN where no host is (forged), each
  // under a key and a process made up for it once: A's identifier, name and latest port, one from
  // each address a round.
  std::function<Round()> copiesFromAddresses(int count) {
    struct Copier {
      std::string source, key, nonce;
    };
    std::mt19937_64 random(std::random_device{}());
    const auto madeUp = [&] {
      std::string hex(64, '0');
      for (auto& digit : hex) digit = "0123456789abcdef"[random() % 16];
      return hex;
    };
    std::vector<Copier> copiers;
    for (int n = 0; n < count; ++n) copiers.push_back({Lan::address(100 + n), madeUp(), madeUp()});
    return
        [this, copiers, id = a.localID, name = a.displayName(), sequence = uint64_t(1)]() mutable {
          Round round;
          const auto heard = hostile->heard(id);
          if (!heard) return round;
          ++sequence;
          for (const auto& copier : copiers) {
            round.emplace_back(*VEProtocol::discoveryWithID(id, name, copier.key, copier.nonce,
                                                            heard->first.port(), 15, sequence),
                               copier.source);
          }
          return round;
        };
  }

  // B's snapshots since line `from` whose row of A shows the name "Forged".
  size_t forgedNamesOfA(size_t from) {
    size_t forged = 0;
    const auto lines = b.node->lines();
    for (size_t index = from; index < lines.size(); ++index) {
      if (lines[index].value("event", "") != "snapshot") continue;
      const Json* row = velmorine::testing::peerRow(lines[index], a.localID);
      if (row && (*row)["name"] == "Forged") ++forged;
    }
    return forged;
  }

  PrivateTmpfs files;
  fs::path source = files / "source";
  fs::path destination = files / "destination";
  std::unique_ptr<Lan> lan;
  Host a{"a", 1}, b{"b", 2};
  std::unique_ptr<HostileHost> hostile;
};

TEST_F(HostileNetns,
       CancelledLargeOffersLeaveTheReceiversMemoryAndHistoryFlat_NeedsRootAndNamespaces) {
  constexpr size_t kEntries = 4096;
  // Few enough rounds for the sanitizers' run; the history's pruning past 32 rows of one peer
  // is the in-process tests' to show.
  constexpr int kRounds = 24, kSettled = 8;
  size_t settledMemory = 0, settledHistory = 0;
  for (int round = 1; round <= kRounds; ++round) {
    const std::string id = core::Uuid::random().to_string();
    const size_t mark = b.node->mark();
    ASSERT_TRUE(hostile->send(hostile->offerFrame(id, kEntries)));
    ASSERT_TRUE(hostile->send(hostile->manifestFrames(id, kEntries)));
    const auto pending = b.stateOf(id, "pending", mark, 4 * testing::kNodeWait);
    ASSERT_TRUE(pending) << "round " << round << " " << b.recent();
    EXPECT_EQ((*pending)["itemCount"], kEntries);
    ASSERT_TRUE(hostile->send(hostile->frame("CANCEL", id, {{"reason", "cancelled"}})));
    ASSERT_TRUE(b.stateOf(id, "cancelled", mark)) << "round " << round;
    if (round == kSettled) {
      settledMemory = b.node->heapInUse().value_or(0);
      settledHistory = b.historyBytes();
    }
  }
  const size_t memory = b.node->heapInUse().value_or(SIZE_MAX);
  const size_t history = b.historyBytes();
  // Each round used to keep its whole manifest: some 13 MB of memory and 4 MB of history. Now
  // it keeps a summary of a few kilobytes. What is kept is what the allocator has handed out:
  // the resident size also holds the free memory of each thread's arena, which grows with
  // whichever threads happened to meet the largest manifests. AddressSanitizer has an allocator
  // of its own, which the count does not see.
  if (!kAddressSanitizer) {
    EXPECT_GT(settledMemory, 0u);
    EXPECT_LT(memory, settledMemory + (8u << 20))
        << "heap in use " << settledMemory << " after " << kSettled << " rounds, " << memory
        << " after " << kRounds;
  }
  EXPECT_LT(history, settledHistory + (1u << 20))
      << "history " << settledHistory << " after " << kSettled << " rounds, " << history
      << " after " << kRounds;
  EXPECT_FALSE(hostile->closed());
}

TEST_F(HostileNetns, FourOffersLeftWaitingStopNoOtherPeersTransfer_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(bringUpA());
  std::vector<std::string> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(core::Uuid::random().to_string());
    ASSERT_TRUE(hostile->send(hostile->offerFrame(waiting.back(), 8)));
    ASSERT_TRUE(hostile->send(hostile->manifestFrames(waiting.back(), 8)));
  }
  ASSERT_TRUE(b.until([&](const Json& s) {
    return Host::fromPeer(s, hostile->id())["pending"] == 4;
  })) << b.recent();
  // The fifth was let go unanswered, with its manifest.
  EXPECT_EQ(b.fromPeer(hostile->id()).size(), 1u) << b.recent();
  ASSERT_TRUE(aSendsToB("beside.bin", 4 << 20)) << b.recent();
  EXPECT_EQ(b.fromPeer(hostile->id())["pending"], 4u);
  EXPECT_FALSE(hostile->closed());
  for (const auto& kind : hostile->received()) EXPECT_NE(kind, "TRANSFER_RESPONSE");
}

// Identities of their own, each at an address of its own and within its own cap, each leaving
// four offers of 4,096 entries (some 5 MB of manifest apiece) waiting: together they may hold
// no more than the bound of all waiting offers, in memory and in the history, and once they end
// the history file and the allocator give their pages back.
TEST_F(HostileNetns,
       ManyIdentitiesHoldNoMoreThanTheBoundAndTheHistoryShrinks_NeedsRootAndNamespaces) {
  constexpr size_t kEntries = 4096;
  constexpr int kIdentities = 8;
  constexpr size_t kBound = transfer::TransferEngine::kWaitingManifestBytes;
  std::vector<std::unique_ptr<HostileHost>> crowd;
  for (int i = 0; i < kIdentities; ++i) {
    const std::string name = "c" + std::to_string(i);
    ASSERT_TRUE(lan->plug(name, 20 + i));
    crowd.push_back(std::make_unique<HostileHost>(lan->ns(name)));
    ASSERT_TRUE(crowd.back()->usable());
    ASSERT_TRUE(crowd.back()->connect(b.localID)) << name << " never reached B";
  }
  const size_t memoryBefore = b.node->heapInUse().value_or(0);
  const size_t residentBefore = residentBytes(b.node->pid());
  const size_t historyBefore = b.historyBytes();
  std::vector<std::vector<std::string>> offers(crowd.size());
  std::set<std::string> markers;
  for (size_t host = 0; host < crowd.size(); ++host) {
    for (int i = 0; i < 4; ++i) {
      offers[host].push_back(core::Uuid::random().to_string());
      ASSERT_TRUE(crowd[host]->send(crowd[host]->offerFrame(offers[host].back(), kEntries)));
      ASSERT_TRUE(crowd[host]->send(crowd[host]->manifestFrames(offers[host].back(), kEntries)));
    }
    // B takes one session's frames in order: once this is acknowledged, every offer before it
    // was taken or dropped.
    const std::string message = core::Uuid::random().to_string();
    markers.insert(message);
    ASSERT_TRUE(crowd[host]->send(*VEProtocol::chatWithSender(
        crowd[host]->id(), message, core::Uuid::random().to_string(), "done")));
  }
  const auto answered = std::chrono::steady_clock::now() + 4 * testing::kNodeWait;
  for (const auto& host : crowd) {
    while (std::ranges::count(host->received(), std::string("CHAT_ACK")) == 0 &&
           std::chrono::steady_clock::now() < answered) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling, not ordering
    }
    ASSERT_EQ(std::ranges::count(host->received(), std::string("CHAT_ACK")), 1) << b.recent();
  }
  // The first snapshot that shows every one of those messages shows what the offers left.
  size_t waiting = 0;
  ASSERT_TRUE(b.until([&](const Json& snapshot) {
    size_t shown = 0;
    for (const auto& row : snapshot["messages"]) shown += markers.contains(row["id"]);
    if (shown < markers.size()) return false;
    waiting = 0;
    for (const auto& host : crowd) waiting += Host::fromPeer(snapshot, host->id())["pending"];
    return true;
  })) << b.recent();
  EXPECT_GT(waiting, 0u);
  // Some were taken, and the bound let the others go unanswered.
  EXPECT_LT(waiting, crowd.size() * 4) << b.recent();
  const size_t memory = b.node->heapInUse().value_or(SIZE_MAX);
  const size_t history = b.historyBytes();
  const size_t resident = residentBytes(b.node->pid());
  if (!kAddressSanitizer) {
    EXPECT_LT(memory, memoryBefore + kBound + kBound / 2)
        << "heap in use " << memoryBefore << " before, " << memory << " with " << waiting
        << " waiting";
  }
  EXPECT_LT(history, historyBefore + kBound + (8u << 20))
      << "history " << historyBefore << " before, " << history << " with " << waiting << " waiting";
  for (const auto& host : crowd) EXPECT_FALSE(host->closed());

  // They end: their rows shrink to summaries, and the file gives the pages back.
  for (size_t host = 0; host < crowd.size(); ++host) {
    for (const auto& id : offers[host]) {
      ASSERT_TRUE(crowd[host]->send(crowd[host]->frame("CANCEL", id, {{"reason", "cancelled"}})));
    }
  }
  ASSERT_TRUE(b.until([&](const Json& snapshot) {
    for (const auto& host : crowd) {
      if (Host::fromPeer(snapshot, host->id()).contains("pending")) return false;
    }
    return true;
  }));
  const auto shrunk = std::chrono::steady_clock::now() + 4 * testing::kNodeWait;
  while (b.historyFileBytes() > historyBefore + (8u << 20) &&
         std::chrono::steady_clock::now() < shrunk) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling, not ordering
  }
  EXPECT_LT(b.historyFileBytes(), historyBefore + (8u << 20))
      << "history " << history << " while they waited";
  // The resident size follows the heap down: the allocator's free pages went back too. (The
  // sanitizers' allocator keeps its own.)
  if (!kAddressSanitizer) {
    const size_t grown = resident - std::min(resident, residentBefore);
    const auto trimmed = std::chrono::steady_clock::now() + testing::kNodeWait;
    while (residentBytes(b.node->pid()) > residentBefore + grown / 2 &&
           std::chrono::steady_clock::now() < trimmed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling, not ordering
    }
    EXPECT_LE(residentBytes(b.node->pid()), residentBefore + grown / 2)
        << "resident " << residentBefore << " before, " << resident << " while they waited";
  }
}

// Two identities, at addresses of their own, keep four offers each waiting, every one a single
// frame announcing 2,048 entries and sending none, as offers renewed before their deadline would
// be: announcing a manifest holds nothing of what waiting offers may hold, so another device's
// four offers are all taken, and go through.
TEST_F(HostileNetns, CheapOffersOfTwoIdentitiesKeepNoOtherDevicesOffersOut_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(bringUpA());
  ASSERT_TRUE(lan->plug("i", 10));
  HostileHost second(lan->ns("i"));
  ASSERT_TRUE(second.usable());
  ASSERT_TRUE(second.connect(b.localID)) << "the second identity never reached B";
  for (HostileHost* identity : {hostile.get(), &second}) {
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(identity->send(identity->offerFrame(core::Uuid::random().to_string(), 2048)));
    }
  }
  ASSERT_TRUE(b.until([&](const Json& s) {
    return Host::fromPeer(s, hostile->id())["offering"] == 4 &&
           Host::fromPeer(s, second.id())["offering"] == 4;
  })) << b.recent();

  const size_t mark = b.node->mark();
  std::vector<std::pair<fs::path, Json>> offered;
  for (int i = 0; i < 4; ++i) {
    const fs::path sent = source / ("genuine-" + std::to_string(i) + ".bin");
    velmorine::testing::writeFile(sent, velmorine::testing::patternBytes(64 << 10, 5 + i));
    offered.emplace_back(sent, a.offer(b, {sent}));
    ASSERT_TRUE(offered.back().second.is_string()) << offered.back().second.dump();
  }
  std::vector<std::string> pending;
  for (const auto& [sent, id] : offered) {
    pending.push_back(b.pendingFrom(a, sent.filename().string(), mark));
    ASSERT_FALSE(pending.back().empty()) << sent.filename() << " " << b.recent();
  }
  for (const auto& id : pending) b.accept(id, destination);
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const auto& [sent, id] = offered[i];
    EXPECT_TRUE(b.stateOf(pending[i], "committed", mark, 4 * testing::kNodeWait)) << b.recent();
    EXPECT_TRUE(a.stateOf(id, "committed", 0, 4 * testing::kNodeWait));
    EXPECT_TRUE(testing::sh("cmp '" + sent.string() + "' '" +
                            (destination / ("Velmorine-" + pending[i]) / sent.filename()).string() +
                            "'"));
  }
  // Nothing of the identities' was refused either: their sessions stay.
  EXPECT_FALSE(hostile->closed());
  EXPECT_FALSE(second.closed());
}

TEST_F(HostileNetns, OfferFloodCostsOnlyTheFloodersSession_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(bringUpA());
  // Offers without end, 100 at a time, from a session dialled again each time B closes it.
  std::atomic<bool> flooding = true;
  std::atomic<size_t> sent = 0;
  std::thread flood([&] {
    while (flooding) {
      if (hostile->closed() && !hostile->connect(b.localID)) continue;
      std::vector<VEFrame> burst;
      for (int i = 0; i < 100; ++i) {
        burst.push_back(hostile->offerFrame(core::Uuid::random().to_string(), 4096));
      }
      if (hostile->send(burst)) sent += burst.size();
    }
  });
  const bool committed = aSendsToB("during.bin", 16 << 20);
  flooding = false;
  flood.join();
  EXPECT_TRUE(committed) << b.recent();
  EXPECT_GE(hostile->closings(), 1u) << sent << " offers sent";
  // What it may keep waiting is four offers of its own.
  EXPECT_LE(b.fromPeer(hostile->id())["offering"], 4u);
  // A's session with B never closed.
  const auto sessions = b.node->sessions();
  ASSERT_TRUE(sessions);
  EXPECT_TRUE(testing::soleSession(sessions->list, a)) << sessions->list.dump();
}

// The hostile device claims A's identifier with its own key and process, announces it and
// shakes hands with B while A, a contact of B's user, holds its session with B: B refuses it and
// says so, records no changed key, and texts go on both ways over A's session.
TEST_F(HostileNetns, AStrangerClaimingAContactInSessionStopsNoTexts_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(bringUpA());
  ASSERT_TRUE(b.chatTo(a, "before the stranger"));
  const auto before = b.node->sessions();
  ASSERT_TRUE(before);
  const auto session = testing::soleSession(before->list, a);
  ASSERT_TRUE(session) << before->list.dump();
  const size_t mark = b.node->mark();

  hostile->claim(a.localID);
  hostile->connect(b.localID);  // B may send its HELLO before it refuses the stranger's
  ASSERT_TRUE(HostileHost::waitFor([&] { return hostile->closed(); }));
  EXPECT_TRUE(b.node->waitDiagnostic("trust.otherKeyWhileInSession", mark)) << b.recent();
  EXPECT_TRUE(b.chatTo(a, "to A after the stranger")) << b.recent();
  EXPECT_TRUE(a.chatTo(b, "from A after the stranger")) << b.recent();

  const auto lines = b.node->lines();
  for (size_t index = mark; index < lines.size(); ++index) {
    if (lines[index].value("event", "") != "snapshot") continue;
    const Json* row = velmorine::testing::peerRow(lines[index], a.localID);
    ASSERT_NE(row, nullptr) << lines[index].dump();
    EXPECT_EQ((*row)["keyChanged"], false) << lines[index].dump();
    EXPECT_NE(lines[index]["status"], "trust.changedKey") << lines[index].dump();
  }
  const auto after = b.node->sessions();
  ASSERT_TRUE(after);
  const auto kept = testing::soleSession(after->list, a);
  ASSERT_TRUE(kept) << after->list.dump();
  EXPECT_EQ((*kept)["id"], (*session)["id"]);
}

// Datagrams in A's name from the hostile device, fifty a second, while A and B hold a session
// and A sends B a file: made-up processes of A from the hostile device's own address, or A's own
// process with a sequence far ahead and another name from A's address, forged. The session and
// the transfer go on and B shows A present throughout, under its own name; once the session
// ends, the name B keeps for A is A's own, also after B restarts.
struct ForgedDiscoveryCase {
  const char* name;
  bool forgeSource;
};

class ForgedDiscovery : public HostileNetns,
                        public ::testing::WithParamInterface<ForgedDiscoveryCase> {};

TEST_P(ForgedDiscovery, LeavesTheSessionTheTransferTheNameAndPresence_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(bringUpA());
  // The session shows A's name at once, and B keeps it once it held for its settling time: the
  // forger below comes after that, to a device whose name is known.
  ASSERT_TRUE(b.until(
      [&](const Json& snapshot) {
        const Json* row = velmorine::testing::peerRow(snapshot, a.localID);
        return row != nullptr && (*row)["name"] == a.displayName() &&
               velmorine::testing::safetyCode(snapshot, a.localID);
      },
      b.node->mark()));
  ASSERT_TRUE(b.keeps(a, a.displayName()));
  const auto before = b.node->sessions();
  ASSERT_TRUE(before);
  const auto session = testing::soleSession(before->list, a);
  ASSERT_TRUE(session) << before->list.dump();
  const auto genuine = hostile->heard(a.localID);
  ASSERT_TRUE(genuine);
  const VEAnnouncement announced = genuine->first;
  const bool forgeSource = GetParam().forgeSource;
  const size_t mark = b.node->mark();

  std::atomic<bool> flooding = true;
  std::atomic<size_t> sent = 0;
  std::thread flood([&] {
    std::mt19937_64 random(std::random_device{}());
    uint64_t sequence = announced.sequence() + 1000000;
    while (flooding) {
      std::string nonce = announced.nonce();
      if (!forgeSource) {
        for (auto& digit : nonce) digit = "0123456789abcdef"[random() % 16];
      }
      const auto datagram =
          VEProtocol::discoveryWithID(a.localID, "Forged", announced.fingerprint(), nonce,
                                      announced.port(), announced.capabilities(), ++sequence);
      if (datagram &&
          hostile->sendDatagram(*datagram, b.address(),
                                forgeSource ? std::optional(a.address()) : std::nullopt)) {
        ++sent;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the pace, not an order
    }
  });
  const bool committed = aSendsToB("during.bin", 16 << 20);
  flooding = false;
  flood.join();
  const size_t flooded = b.node->mark();
  EXPECT_TRUE(committed) << b.recent();
  ASSERT_GT(sent.load(), 0u);

  // Its next announcement gives A its name back, if the forged source took it.
  ASSERT_TRUE(b.until(
      [&](const Json& snapshot) {
        const Json* row = velmorine::testing::peerRow(snapshot, a.localID);
        return row != nullptr && (*row)["name"] == a.displayName();
      },
      flooded))
      << b.recent();
  const auto lines = b.node->lines();
  size_t snapshots = 0, renamed = 0;
  for (size_t index = mark; index < lines.size(); ++index) {
    if (lines[index].value("event", "") != "snapshot") continue;
    const Json* row = velmorine::testing::peerRow(lines[index], a.localID);
    ASSERT_NE(row, nullptr) << lines[index].dump();
    ++snapshots;
    EXPECT_EQ((*row)["online"], true) << lines[index].dump();
    if ((*row)["name"] != a.displayName()) ++renamed;
  }
  EXPECT_GT(snapshots, 0u);
  EXPECT_EQ(renamed, 0u);
  if (!forgeSource) {
    EXPECT_TRUE(b.node->waitDiagnostic("discovery.disagreesWithSession", mark));
  }
  const auto after = b.node->sessions();
  ASSERT_TRUE(after);
  const auto kept = testing::soleSession(after->list, a);
  ASSERT_TRUE(kept) << after->list.dump();
  EXPECT_EQ((*kept)["id"], (*session)["id"]);

  // The session ends (A goes away), and B restarts: the name kept for A is A's own.
  const size_t ended = b.node->mark();
  a.node->send({{"op", "setNetworkEnabled"}, {"enabled", false}});
  ASSERT_TRUE(b.until(
      [&](const Json& snapshot) {
        const Json* row = velmorine::testing::peerRow(snapshot, a.localID);
        return row != nullptr && !velmorine::testing::safetyCode(snapshot, a.localID);
      },
      ended));
  EXPECT_TRUE(b.node->stopsCleanly());
  b.node.reset();
  ASSERT_NO_FATAL_FAILURE(b.run());
  const auto restarted = b.until([&](const Json& snapshot) {
    return velmorine::testing::peerRow(snapshot, a.localID) != nullptr;
  });
  ASSERT_TRUE(restarted);
  EXPECT_EQ((*velmorine::testing::peerRow(*restarted, a.localID))["name"], a.displayName());
}

INSTANTIATE_TEST_SUITE_P(Datagrams, ForgedDiscovery,
                         ::testing::Values(ForgedDiscoveryCase{"MadeUpProcesses", false},
                                           ForgedDiscoveryCase{"ForgedSource", true}),
                         [](const ::testing::TestParamInfo<ForgedDiscoveryCase>& row) {
                           return std::string(row.param.name);
                         });

// Announcements of made-up processes of A, A's key copied, from four addresses (one of them A's
// own, forged), and from the hostile device's address each followed by hundreds of made-up
// devices: A, never connected to B, and then A restarted, each reach B and texts go both ways.
// Each HELLO of A's waits for A's own announcement of its process, which none of them pushes
// out of what B keeps for it.
TEST_F(HostileNetns, AnnouncementsInADevicesNameKeepNoHandshakeOut_NeedsRootAndNamespaces) {
  // Under a sanitizer B handles datagrams many times slower: fewer made-up devices a round
  // still churn what it keeps of each device past A's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kMadeUp = 100;
#else
  constexpr int kMadeUp = 1100;
#endif
  ASSERT_NO_FATAL_FAILURE(aJoins());
  const auto genuine = hostile->heard(a.localID);
  ASSERT_TRUE(genuine);
  const VEAnnouncement announced = genuine->first;
  Flood flood(
      *hostile, b.address(),
      [&, madeUp = madeUpProcessesOfA(announced)]() mutable {
        Round round = madeUp();
        for (int n = 0; n < kMadeUp; ++n) {
          round.emplace_back(
              *VEProtocol::discoveryWithID(core::Uuid::random().to_string(), "Made up",
                                           announced.fingerprint(), std::string(64, 'e'), 9, 15, 1),
              std::nullopt);
        }
        return round;
      },
      std::chrono::milliseconds(40));
  ASSERT_TRUE(flood.rounds(2));

  EXPECT_TRUE(testing::dialled(a, b)) << "A was kept from connecting: " << b.recent();
  EXPECT_TRUE(a.chatTo(b, "through the flood"));
  EXPECT_TRUE(b.chatTo(a, "heard you"));

  // A restarts: a new process, its HELLO checked against its new announcement.
  ASSERT_NO_FATAL_FAILURE(restartA());
  ASSERT_TRUE(flood.rounds(2));
  EXPECT_TRUE(testing::dialled(a, b)) << "A restarted was kept from connecting: " << b.recent();
  EXPECT_TRUE(a.chatTo(b, "back again"));
  EXPECT_TRUE(b.chatTo(a, "welcome back"));
  EXPECT_GT(flood.sent(), 0u);
}

// Copies of A's own announcement (its process and key) under another name and a sequence far
// ahead, forged from A's address five a second, from before A's first session with B. Once the
// session proves A, B never shows the forged name: while the copies disagree with A's own it
// says A's name is unconfirmed, and once the forger is quiet it takes A's own. That is the name
// B keeps: after the session ends, and after B restarts with the forger back, B shows it.
TEST_F(HostileNetns, AForgerFromBeforeTheFirstSessionNamesNoDevice_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(aJoins());
  const auto genuine = hostile->heard(a.localID);
  ASSERT_TRUE(genuine);
  const VEAnnouncement announced = genuine->first;
  auto forging = [&] {
    return std::make_unique<Flood>(
        *hostile, b.address(),
        [&, id = a.localID, sequence = announced.sequence() + 1000000]() mutable {
          return Round{{*VEProtocol::discoveryWithID(id, "Forged", announced.fingerprint(),
                                                     announced.nonce(), announced.port(),
                                                     announced.capabilities(), ++sequence),
                        a.address()}};
        },
        std::chrono::milliseconds(200));
  };
  auto forger = forging();
  const auto rowOf = [&](const Json& snapshot) {
    return velmorine::testing::peerRow(snapshot, a.localID);
  };
  // Before any session, announcements that dispute each other name nothing.
  ASSERT_TRUE(b.until([&](const Json& s) {
    return rowOf(s) && (*rowOf(s))["nameUnconfirmed"] == true;
  })) << "the forger was never heard";

  const size_t before = b.node->mark();
  ASSERT_TRUE(testing::dialled(a, b));
  EXPECT_TRUE(b.until(
      [&](const Json& s) {
        return rowOf(s) && velmorine::testing::safetyCode(s, a.localID) &&
               (*rowOf(s))["nameUnconfirmed"] == true && (*rowOf(s))["name"] == "";
      },
      before))
      << "B never said A's name is unconfirmed";
  EXPECT_TRUE(a.chatTo(b, "from A"));
  EXPECT_TRUE(b.chatTo(a, "to A"));
  // Longer than a name takes to settle, at any pace.
  ASSERT_TRUE(
      forger->rounds(static_cast<size_t>(2 * network::ProcessAgreement::kNameSettle / 0.2)));
  forger.reset();
  EXPECT_TRUE(b.until(
      [&](const Json& s) {
        return rowOf(s) && velmorine::testing::safetyCode(s, a.localID) &&
               (*rowOf(s))["name"] == a.displayName();
      },
      b.node->mark(), 2 * testing::kNodeWait))
      << "A's own name was never taken";
  ASSERT_TRUE(b.keeps(a, a.displayName())) << "A's own name was never kept";
  // Once the session proved A, no snapshot showed the forged name.
  const auto proven = b.node->waitIndex(
      [&](const Json& line) {
        return line.value("event", "") == "snapshot" &&
               velmorine::testing::safetyCode(line, a.localID).has_value();
      },
      before);
  ASSERT_TRUE(proven);
  EXPECT_EQ(forgedNamesOfA(*proven), 0u);

  // A goes away, and B restarts with the forger back: B shows the name it kept, A's own.
  const size_t away = b.node->mark();
  a.node->send({{"op", "setNetworkEnabled"}, {"enabled", false}});
  ASSERT_TRUE(b.until(
      [&](const Json& s) { return rowOf(s) && !velmorine::testing::safetyCode(s, a.localID); },
      away));
  EXPECT_TRUE(b.node->stopsCleanly());
  b.node.reset();
  ASSERT_NO_FATAL_FAILURE(b.run());
  forger = forging();
  ASSERT_TRUE(forger->rounds(10));
  ASSERT_TRUE(b.until([&](const Json& s) { return rowOf(s) && !(*rowOf(s))["routes"].empty(); }))
      << "B never heard the forger again";
  const auto restarted = b.until([&](const Json& s) { return rowOf(s) != nullptr; });
  ASSERT_TRUE(restarted);
  EXPECT_EQ((*rowOf(*restarted))["name"], a.displayName());
  EXPECT_EQ(forgedNamesOfA(0), 0u);
}

// A stranger announces B's process from its own address, at a port of its own, where it passes
// whatever it takes on to B byte for byte, reading nothing: A's dial reaches B through it, and
// B's session with A is on the stranger's address. From there it also announces A's process
// under another name, its sequences copied. B never shows that name for A while the session
// lasts: the session's address vouches for nothing the rest of the LAN disputes, and A's own
// announcements, from its address, are not the session's. Nor does B keep it: after B
// restarts, no name is kept for A, and in a session through the stranger again B shows its
// name no more once A's own announcement is heard.
TEST_F(HostileNetns, ARelayAnnouncingFromItsOwnAddressNamesNoDevice_NeedsRootAndNamespaces) {
  constexpr uint16_t kRelayPort = 47123;
  const auto latestOf = [&](const std::string& deviceID) {
    return hostile->heard(deviceID)->first;
  };
  ASSERT_TRUE(hostile->heard(b.localID));
  // The floods' threads read the identifiers while B restarts: copies, not the hosts' own.
  const std::string bID = b.localID;
  testing::TcpRelay relay(lan->ns("h"), kRelayPort, b.address(),
                          [&] { return static_cast<uint16_t>(latestOf(bID).port()); });
  ASSERT_TRUE(relay.listening());
  // Heard by A from the moment it joins, before B's own: the route A dials first.
  Flood bAtTheRelay(
      *hostile, a.address(),
      [&] {
        const auto b = latestOf(bID);
        return Round{{*VEProtocol::discoveryWithID(bID, b.displayName(), b.fingerprint(), b.nonce(),
                                                   kRelayPort, b.capabilities(), b.sequence()),
                      std::nullopt}};
      },
      std::chrono::milliseconds(50));
  ASSERT_TRUE(bAtTheRelay.rounds(2));
  ASSERT_NO_FATAL_FAILURE(aJoins());
  ASSERT_TRUE(hostile->heard(a.localID));
  const std::string aID = a.localID;
  Flood aForged(
      *hostile, b.address(),
      [&] {
        const auto a = latestOf(aID);
        return Round{{*VEProtocol::discoveryWithID(aID, "Forged", a.fingerprint(), a.nonce(),
                                                   a.port(), a.capabilities(), a.sequence()),
                      std::nullopt}};
      },
      std::chrono::milliseconds(200));
  ASSERT_TRUE(aForged.rounds(2));

  const auto rowOf = [&](const Json& snapshot) {
    return velmorine::testing::peerRow(snapshot, a.localID);
  };
  const size_t before = b.node->mark();
  ASSERT_TRUE(testing::dialled(a, b)) << "A: " << a.recent() << "\nB: " << b.recent();
  EXPECT_GT(relay.relayed(), 0u) << "A's dial did not go through the stranger";
  EXPECT_TRUE(a.chatTo(b, "from A"));
  EXPECT_TRUE(b.chatTo(a, "to A"));
  // Longer than a name takes to settle, at any pace.
  ASSERT_TRUE(
      aForged.rounds(static_cast<size_t>(2 * network::ProcessAgreement::kNameSettle / 0.2)));
  const auto latestRow = [&] {
    const auto lines = b.node->lines();
    const auto last = std::find_if(lines.rbegin(), lines.rend(), [&](const Json& line) {
      return line.value("event", "") == "snapshot" && rowOf(line) != nullptr;
    });
    return last == lines.rend() ? Json() : *rowOf(*last);
  };
  EXPECT_EQ(latestRow()["nameUnconfirmed"], true) << latestRow().dump();
  EXPECT_EQ(forgedNamesOfA(before), 0u);
  EXPECT_EQ(b.keptName(a), std::nullopt) << "a name was kept";

  // B restarts, the stranger still there: it kept no name for A. The stranger announces B's
  // new process at its port, heard by A no sooner than B's own: A's own way to B is closed,
  // so that its dial goes through the stranger again.
  EXPECT_TRUE(b.node->stopsCleanly());
  b.node.reset();
  ASSERT_TRUE(testing::sh("ip -n " + a.ns + " route add prohibit " + b.address() + "/32"));
  const std::string oldNonce = latestOf(bID).nonce();
  ASSERT_NO_FATAL_FAILURE(b.run());
  ASSERT_TRUE(b.until([&](const Json& s) { return rowOf(s) != nullptr; }));
  EXPECT_EQ(b.keptName(a), std::nullopt) << "a name was kept";
  ASSERT_TRUE(testing::NamespaceDevice::waitFor([&] { return latestOf(bID).nonce() != oldNonce; }));
  ASSERT_TRUE(bAtTheRelay.rounds(2));
  const size_t relayedBefore = relay.relayed();
  ASSERT_TRUE(testing::dialled(a, b)) << "A: " << a.recent() << "\nB: " << b.recent();
  EXPECT_GT(relay.relayed(), relayedBefore) << "A's dial did not go through the stranger again";
  EXPECT_TRUE(a.chatTo(b, "from A again"));
  ASSERT_TRUE(
      aForged.rounds(static_cast<size_t>(2 * network::ProcessAgreement::kNameSettle / 0.2)));
  EXPECT_EQ(latestRow()["nameUnconfirmed"], true) << latestRow().dump();
  // Just restarted, B may hear the stranger's copy before A's own and show it, as it would
  // any name nothing disputes yet; from A's own announcement on, it never shows again.
  const auto heardFromA = b.node->waitIndex([&](const Json& line) {
    const Json* row = line.value("event", "") == "snapshot" ? rowOf(line) : nullptr;
    return row && std::ranges::any_of((*row)["routes"], [&](const Json& route) {
             return route["host"] == a.address();
           });
  });
  ASSERT_TRUE(heardFromA);
  EXPECT_EQ(forgedNamesOfA(*heardFromA), 0u);
  EXPECT_EQ(b.keptName(a), std::nullopt) << "a name was kept";
}

// Announcements of made-up processes of A from four addresses (A's own among them, forged),
// and idle connections to B from sixteen addresses, more than B has places for, opened again as
// fast as B closes them: A, which B never met, connects and texts go both ways; A restarted
// connects again; and B, still full of strangers' connections, dials A to deliver a text. The
// addresses holding the most of B's places give way, never A's one connection, and B's own dial
// takes a stranger's place.
TEST_F(HostileNetns, ConnectionsFromSixteenAddressesKeepNoDeviceOut_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(aJoins());
  const auto genuine = hostile->heard(a.localID);
  const auto node = hostile->heard(b.localID);
  ASSERT_TRUE(genuine && node);
  const VEAnnouncement announced = genuine->first;
  auto forgeries = std::make_unique<Flood>(*hostile, b.address(), madeUpProcessesOfA(announced),
                                           std::chrono::milliseconds(40));
  ASSERT_TRUE(forgeries->rounds(2));
  const auto sources = testing::ConnectionFlood::addAddresses(lan->ns("h"), 100, 16);
  ASSERT_EQ(sources.size(), 16u);
  // At most 400 connections a second, and four held or opening from each address: twice the
  // places B has. B holding every place and closing some for newcomers is the flood at work.
  testing::ConnectionFlood flood(lan->ns("h"), sources, b.address(),
                                 static_cast<uint16_t>(node->first.port()), 4,
                                 std::chrono::milliseconds(40));
  ASSERT_TRUE(flood.closesMore(2 * kMaximumSessions)) << flood.opened() << " opened";

  EXPECT_TRUE(testing::dialled(a, b)) << "A was kept from connecting";
  EXPECT_TRUE(a.chatTo(b, "through the flood"));
  EXPECT_TRUE(b.chatTo(a, "heard you"));

  // A restarts: a new process, its HELLO waiting for its new announcement.
  ASSERT_NO_FATAL_FAILURE(restartA());
  ASSERT_TRUE(flood.closesMore(kMaximumSessions));
  EXPECT_TRUE(testing::dialled(a, b)) << "A restarted was kept from connecting";
  EXPECT_TRUE(a.chatTo(b, "back again"));

  // Without the forgeries, B learns A's route; A goes away and comes back, and B dials it.
  forgeries.reset();
  const size_t away = b.node->mark();
  a.node->send({{"op", "setNetworkEnabled"}, {"enabled", false}});
  ASSERT_TRUE(b.until(
      [&](const Json& snapshot) {
        return velmorine::testing::peerRow(snapshot, a.localID) != nullptr &&
               !velmorine::testing::safetyCode(snapshot, a.localID);
      },
      away));
  a.node->send({{"op", "setNetworkEnabled"}, {"enabled", true}});
  ASSERT_TRUE(b.hears(a, b.node->mark()));
  ASSERT_TRUE(flood.closesMore(kMaximumSessions));
  EXPECT_TRUE(b.chatTo(a, "B dialled you")) << "B's dial was refused";
  EXPECT_TRUE(a.chatTo(b, "and I answered"));
  EXPECT_GT(flood.opened(), 4 * kMaximumSessions);
}

// Connections to B from 50 busy addresses, 400 a second, and from 400 more, 30 a second, each of
// which connects once every 13 seconds or so and so looks quiet to B. A, which B never met,
// dials once from an address of its own and gets through, its connection neither cancelled for
// the flood's turnover nor left behind it; B writes to A, making it its contact, and once A
// proved its key again B restarts: A's one dial right after gets through too, the flood going
// on against B's new port. Prints how long each dial took and B's processor time (figures, not
// checked against a target: bench/ holds those).
TEST_F(HostileNetns, AQuietLookingFloodKeepsNoDeviceNorContactOut_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(aJoins());
  const std::string flooder = lan->ns("h"), listener = lan->ns(b.name);
  const auto busy = testing::PacedFlood::addAddressRange(flooder, listener, "10.215.1.", 1, 50);
  auto quiet = testing::PacedFlood::addAddressRange(flooder, listener, "10.215.2.", 1, 200);
  const auto more = testing::PacedFlood::addAddressRange(flooder, listener, "10.215.3.", 1, 200);
  ASSERT_EQ(busy.size() + quiet.size() + more.size(), 450u);
  quiet.insert(quiet.end(), more.begin(), more.end());
  struct Floods {
    std::unique_ptr<testing::PacedFlood> busy, quiet;
  };
  const auto flood = [&] {
    hostile->forgetHeard();
    const auto node = hostile->heard(b.localID);
    if (!node) return Floods{};
    const auto port = static_cast<uint16_t>(node->first.port());
    constexpr auto kHold = std::chrono::seconds(3);
    Floods floods{
        std::make_unique<testing::PacedFlood>(flooder, busy, b.address(), port, 400, kHold),
        std::make_unique<testing::PacedFlood>(flooder, quiet, b.address(), port, 30, kHold)};
    // Long enough for the reserve for quiet addresses to be spent, and for every busy address
    // to connect several times.
    if (!floods.quiet->opens(60)) return Floods{};
    return floods;
  };
  // `from` dials `to` once; the seconds until each showed the other's safety code, none when
  // that took longer than the nodes' wait: a dial that the flood cancelled ends without them.
  const auto reach = [](Host& from, Host& to) -> std::optional<double> {
    const auto started = std::chrono::steady_clock::now();
    if (!testing::dialled(from, to)) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };

  auto floods = flood();
  ASSERT_TRUE(floods.quiet) << "the flood never began";
  const double processorBefore = processorSeconds(b.node->pid());
  const auto wallBefore = std::chrono::steady_clock::now();
  const auto neverMet = reach(a, b);
  ASSERT_TRUE(neverMet) << "A, never met, was kept out";
  EXPECT_TRUE(a.chatTo(b, "through the flood"));
  EXPECT_TRUE(b.chatTo(a, "you are my contact"));
  const double busySeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  const double processor = processorSeconds(b.node->pid()) - processorBefore;

  // A proves its key again, now B's contact.
  ASSERT_NO_FATAL_FAILURE(restartA());
  ASSERT_TRUE(reach(a, b)) << "A restarted was kept out";

  floods = {};
  EXPECT_TRUE(b.node->stopsCleanly());
  b.node.reset();
  ASSERT_NO_FATAL_FAILURE(b.run());
  floods = flood();
  ASSERT_TRUE(floods.quiet) << "the flood never began again";
  ASSERT_TRUE(a.hears(b, a.node->mark()));
  const auto contact = reach(a, b);
  ASSERT_TRUE(contact) << "A, B's contact, was kept out after B restarted";
  EXPECT_TRUE(a.chatTo(b, "back after your restart"));
  std::cout << "never met: " << *neverMet << " s; contact after a restart: " << *contact
            << " s; B's processor: " << processor / busySeconds << " s a second; opened "
            << floods.busy->opened() + floods.quiet->opened() << " since the restart\n";
}

// Copies of A's own announcement with fifteen other ports, again and again from the hostile
// device's own address, while A and B hold a session; then A's address changes. B hears A at
// its new address (the copies hold one route of A's, not every one) and sends A a file there.
TEST_F(HostileNetns, CopiesWithOtherPortsLeaveADevicesMoveHeard_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(bringUpA());
  const auto genuine = hostile->heard(a.localID);
  ASSERT_TRUE(genuine);
  const VEAnnouncement announced = genuine->first;
  Flood flood(
      *hostile, b.address(),
      [&, id = a.localID, name = a.displayName()] {
        Round round;
        for (uint64_t other = 1; other <= 15; ++other) {
          const uint64_t port = (announced.port() + other * 997) % 64511 + 1024;
          round.emplace_back(
              *VEProtocol::discoveryWithID(id, name, announced.fingerprint(), announced.nonce(),
                                           port, 15, announced.sequence()),
              std::nullopt);
        }
        return round;
      },
      std::chrono::milliseconds(500));
  ASSERT_TRUE(flood.rounds(2));

  const std::string moved = Lan::address(a.number + 10);
  const size_t aMark = a.node->mark();
  // The new address stays when the old one, of the same network, goes.
  ASSERT_TRUE(testing::sh("ip netns exec " + a.ns +
                          " sh -c 'echo 1 > /proc/sys/net/ipv4/conf/lan0/promote_secondaries'"));
  ASSERT_TRUE(testing::sh("ip -n " + a.ns + " addr add " + moved + "/24 brd + dev lan0"));
  ASSERT_TRUE(testing::sh("ip -n " + a.ns + " addr del " + a.address() + "/24 dev lan0"));
  const auto closed = a.node->waitDiagnostic("control.closed", aMark);
  ASSERT_TRUE(closed) << "A kept the old session";

  // B hears A at its new address.
  ASSERT_TRUE(b.until([&](const Json& snapshot) {
    const Json* row = velmorine::testing::peerRow(snapshot, a.localID);
    return row != nullptr && std::ranges::any_of((*row)["routes"], [&](const Json& route) {
             return route["host"] == moved;
           });
  })) << "B never took A's new address: "
      << b.recent();
  // A, which lost its session, dials B again from there once it hears B on its changed
  // interface; B's file reaches A over a data session B dials to A's new address.
  ASSERT_TRUE(a.hears(b, *closed));
  ASSERT_TRUE(testing::dialled(a, b));
  EXPECT_TRUE(sends(b, a, "moved.bin", 1 << 20)) << b.recent();
}

// A, a contact of B's, has no session with B (B's network went off and on), and B has eight texts
// for it. Without a stranger they go at once. Then a stranger answers each of A's announcements
// at once, from its own address, with a copy under a process nonce it makes up (A's identifier,
// key fingerprint, port and sequence copied), so that the copy is the last B hears of A: B's
// texts still go, B's dial taking the route of the process a handshake proved before the
// made-up one's.
TEST_F(HostileNetns, AMadeUpProcessTakesNoContactsWay_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(bringUpA());
  ASSERT_TRUE(b.chatTo(a, "hello"));
  ASSERT_TRUE(a.chatTo(b, "hello back"));
  const auto sessionEnds = [&] {
    const size_t mark = b.node->mark();
    b.node->send({{"op", "setNetworkEnabled"}, {"enabled", false}});
    const bool ended = b.node
                           ->waitSnapshot(
                               [&](const Json& snapshot) {
                                 return snapshot["status"] == "network.paused" &&
                                        !velmorine::testing::safetyCode(snapshot, a.localID);
                               },
                               mark)
                           .has_value();
    b.node->send({{"op", "setNetworkEnabled"}, {"enabled", true}});
    return ended && b.hears(a, b.node->mark());
  };
  // B's eight texts to A, each labelled; true once A shows all eight received.
  const auto eightTexts = [&](const std::string& label) {
    const size_t mark = a.node->mark();
    for (int n = 1; n <= 8; ++n) {
      b.node->send(
          {{"op", "sendText"}, {"peer", a.localID}, {"text", label + " " + std::to_string(n)}});
    }
    return a.node
        ->waitSnapshot(
            [&](const Json& snapshot) {
              size_t arrived = 0;
              for (const auto& message : snapshot["messages"]) {
                if (message["outgoing"] == false &&
                    message["text"].get<std::string>().starts_with(label + " ")) {
                  ++arrived;
                }
              }
              return arrived == 8;
            },
            mark)
        .has_value();
  };

  ASSERT_TRUE(sessionEnds());
  EXPECT_TRUE(eightTexts("plain")) << b.recent();

  ASSERT_TRUE(sessionEnds());
  Flood stranger(*hostile, b.address(), copiesOfA(std::nullopt, /*madeUpKey=*/false),
                 std::chrono::milliseconds(5));
  // A's announcements answered twice since B came back: the copy is the last B heard of A.
  ASSERT_TRUE(HostileHost::waitFor([&] { return stranger.sent() >= 2; }));
  EXPECT_TRUE(eightTexts("past the stranger")) << b.recent();
}

// A stranger answers each of A's announcements with a copy under a process and a key it makes up
// each time, from A's own address (forged) or from its own: B's dial reaches A within seconds all
// the same, A never met, then B's contact after A's restart and after B's. Prints how long each
// dial took (a figure, not a target: the check is only that it is seconds).
struct CopiesCase {
  const char* name;
  bool fromTheDevicesAddress;
  // The copies name a port next to the device's.
  bool otherPort = false;
};

class CopiesUnderMadeUpKeys : public HostileNetns,
                              public ::testing::WithParamInterface<CopiesCase> {};

TEST_P(CopiesUnderMadeUpKeys, KeepNoDialFromTheDevice_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(aJoins());
  ASSERT_TRUE(hostile->heard(a.localID));
  const auto source = GetParam().fromTheDevicesAddress ? std::optional(a.address()) : std::nullopt;
  Flood copies(*hostile, b.address(), copiesOfA(source, /*madeUpKey=*/true, GetParam().otherPort),
               std::chrono::milliseconds(5));
  // Two more of A's announcements answered: a copy is the last B heard of A.
  const auto answered = [&] {
    const size_t sent = copies.sent();
    return HostileHost::waitFor([&] { return copies.sent() >= sent + 2; });
  };
  // B, once it shows no session with A since line `since`, dials A once: how long until both
  // show their session.
  const auto bDials = [&](size_t since) -> std::optional<double> {
    if (!b.node->waitSnapshot(
            [&](const Json& snapshot) {
              return !velmorine::testing::safetyCode(snapshot, a.localID);
            },
            since)) {
      return std::nullopt;
    }
    const auto started = std::chrono::steady_clock::now();
    if (!testing::dialled(b, a)) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };

  ASSERT_TRUE(b.hears(a));
  ASSERT_TRUE(answered());
  const auto neverMet = bDials(b.node->mark());
  ASSERT_TRUE(neverMet) << "B never reached A, never met: " << b.recent();
  ASSERT_TRUE(b.chatTo(a, "you are my contact now"));

  const size_t beforeItsRestart = b.node->mark();
  ASSERT_NO_FATAL_FAILURE(restartA());
  ASSERT_TRUE(b.hears(a, beforeItsRestart));
  ASSERT_TRUE(answered());
  const auto afterItsRestart = bDials(beforeItsRestart);
  ASSERT_TRUE(afterItsRestart) << "B never reached A after A's restart: " << b.recent();

  EXPECT_TRUE(b.node->stopsCleanly());
  b.node.reset();
  ASSERT_NO_FATAL_FAILURE(b.run());
  ASSERT_TRUE(b.hears(a));
  ASSERT_TRUE(answered());
  const auto afterOurRestart = bDials(0);
  ASSERT_TRUE(afterOurRestart) << "B never reached A after B's restart: " << b.recent();
  EXPECT_TRUE(a.chatTo(b, "still me"));

  for (const double took : {*neverMet, *afterItsRestart, *afterOurRestart}) {
    EXPECT_LT(took, 10 * velmorine::testing::waitScale());
  }
  std::cout << GetParam().name << ": B's dial through, A never met " << *neverMet
            << " s, after A's restart " << *afterItsRestart << " s, after B's restart "
            << *afterOurRestart << " s; " << copies.sent() << " copies\n";
}

INSTANTIATE_TEST_SUITE_P(
    Copies, CopiesUnderMadeUpKeys,
    ::testing::Values(CopiesCase{"FromTheDevicesAddress", true},
                      CopiesCase{"FromTheStrangersAddress", false},
                      CopiesCase{"FromTheDevicesAddressAtAnotherPort", true, true}),
    [](const ::testing::TestParamInfo<CopiesCase>& row) { return std::string(row.param.name); });

// Copies of A's announcements from twenty addresses of the LAN (A's identifier, name and port,
// a key and a process made up for each address; about 17 datagrams a second) hold more places
// than B keeps for A's routes. B's one dial reaches A all the same, within seconds: A, B's
// contact, after B restarts; A, B's contact or never met, come back at another address. So it
// does with no copies. Prints how long each dial took (a figure, not a target: the check is only
// that it is seconds).
struct TwentyAddressesCase {
  const char* name;
  bool contact;  // B wrote to A before
  bool aMoves;   // A comes back at another address; else B restarts
  int copiers = 20;
};

class CopiesFromTwentyAddresses : public HostileNetns,
                                  public ::testing::WithParamInterface<TwentyAddressesCase> {};

TEST_P(CopiesFromTwentyAddresses, KeepNoDialFromTheDevice_NeedsRootAndNamespaces) {
  const auto& param = GetParam();
  ASSERT_NO_FATAL_FAILURE(aJoins());
  ASSERT_TRUE(b.hears(a));
  if (param.contact) {
    ASSERT_TRUE(testing::dialled(b, a));
    ASSERT_TRUE(b.chatTo(a, "you are my contact now"));
  }
  Flood copies(*hostile, b.address(), copiesFromAddresses(param.copiers),
               std::chrono::milliseconds(1180));
  ASSERT_TRUE(copies.rounds(2));

  const std::string moved = Lan::address(a.number + 10);
  const size_t since = b.node->mark();
  if (param.aMoves) {
    EXPECT_TRUE(a.node->stopsCleanly());
    a.node.reset();
    // The new address stays when the old one, of the same network, goes.
    ASSERT_TRUE(testing::sh("ip netns exec " + a.ns +
                            " sh -c 'echo 1 > /proc/sys/net/ipv4/conf/lan0/promote_secondaries'"));
    ASSERT_TRUE(testing::sh("ip -n " + a.ns + " addr add " + moved + "/24 brd + dev lan0"));
    ASSERT_TRUE(testing::sh("ip -n " + a.ns + " addr del " + a.address() + "/24 dev lan0"));
    ASSERT_NO_FATAL_FAILURE(a.run());
    ASSERT_TRUE(HostileHost::waitFor([&] {
      const auto heard = hostile->heard(a.localID);
      return heard && heard->second == moved;
    })) << "nobody heard A at its new address";
  } else {
    EXPECT_TRUE(b.node->stopsCleanly());
    b.node.reset();
    ASSERT_NO_FATAL_FAILURE(b.run());
    ASSERT_TRUE(b.hears(a));
  }
  ASSERT_TRUE(copies.rounds(1));

  // B, once it shows no session with A, dials A once: how long until both show their session.
  ASSERT_TRUE(b.node->waitSnapshot(
      [&](const Json& snapshot) { return !velmorine::testing::safetyCode(snapshot, a.localID); },
      param.aMoves ? since : 0));
  const auto started = std::chrono::steady_clock::now();
  const bool reached = testing::dialled(b, a);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(reached) << param.name << ": B never reached A: " << b.recent();
  EXPECT_LT(took, 10 * velmorine::testing::waitScale());
  if (param.contact) {
    EXPECT_TRUE(a.chatTo(b, "still me"));
  }
  std::cout << param.name << ": B's dial through in " << took << " s; " << copies.sent()
            << " copies\n";
}

INSTANTIATE_TEST_SUITE_P(
    Copies, CopiesFromTwentyAddresses,
    ::testing::Values(TwentyAddressesCase{"ContactAfterOurRestart", true, false},
                      TwentyAddressesCase{"ContactAtANewAddress", true, true},
                      TwentyAddressesCase{"NeverMetAtANewAddress", false, true},
                      TwentyAddressesCase{"NoCopiesContactAfterOurRestart", true, false, 0},
                      TwentyAddressesCase{"NoCopiesContactAtANewAddress", true, true, 0},
                      TwentyAddressesCase{"NoCopiesNeverMetAtANewAddress", false, true, 0}),
    [](const ::testing::TestParamInfo<TwentyAddressesCase>& row) {
      return std::string(row.param.name);
    });

// A dials B, so that B's session with A came in. A third party then answers each of A's
// announcements with a replay of it (A's process and key) naming the port after A's, from A's
// address, where something listens that never answers. B's files to A still go to the port A's
// own process listens at, and all three commit.
TEST_F(HostileNetns, AReplayNamingTheNextPortTakesNoDataSession_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(bringUpA());
  ASSERT_TRUE(b.chatTo(a, "hello"));
  const auto genuine = hostile->heard(a.localID);
  ASSERT_TRUE(genuine);
  const auto next = static_cast<uint16_t>(genuine->first.port() + 1);
  int silent = -1;
  ASSERT_TRUE(testing::inNamespace(a.ns, [&] {
    silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(next);
    if (::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(silent, 16) != 0) {
      ::close(silent);
      silent = -1;
    }
  }));
  ASSERT_GE(silent, 0) << "nothing could listen at A's next port";
  Flood replays(*hostile, b.address(),
                copiesOfA(a.address(), /*madeUpKey=*/false, /*otherPort=*/true,
                          /*ownProcess=*/true),
                std::chrono::milliseconds(5));
  ASSERT_TRUE(HostileHost::waitFor([&] { return replays.sent() >= 2; }));
  size_t committed = 0;
  for (int n = 1; n <= 3; ++n) {
    const auto started = std::chrono::steady_clock::now();
    const bool sent = sends(b, a, "replayed-" + std::to_string(n) + ".bin", 1 << 20);
    EXPECT_TRUE(sent) << "file " << n << ": " << b.recent();
    committed += sent;
    std::cout << "file " << n << (sent ? " committed in " : " failed after ")
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
              << " s\n";
  }
  std::cout << committed << " of 3 committed; " << replays.sent() << " replays\n";
  ::close(silent);
}

}  // namespace
}  // namespace velmorine::runtime
