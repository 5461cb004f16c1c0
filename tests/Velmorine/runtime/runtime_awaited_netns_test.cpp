// What waits for a device, between runtime-node hosts on a LAN of network namespaces: B goes
// while A writes to it (A's one dial goes to B's old port and is refused) and comes back at the
// same address, a new process at another port. Never met or A's contact, what waited goes soon
// after A hears B again: the text arrives, the file is offered. Prints the seconds from A hearing
// B again to that (figures, not checked against a target: bench/ holds those). Sources and data
// homes live on a tmpfs of the test's own. Needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) and
// iproute2; skips without them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>

#include "tests/Velmorine/runtime/runtime_hosts.h"
#include "tests/Velmorine/runtime/transfer_hosts.h"
#include "tests/Velmorine/transfer/content_files.h"

namespace velmorine::runtime {
namespace {

namespace fs = std::filesystem;
using testing::Json;
using testing::Lan;
using testing::PrivateTmpfs;
using testing::transferRow;
using Host = testing::TransferHost;

constexpr const char* kText = "while you were away";

struct AwaitedNetnsCase {
  const char* name;
  bool met;   // A and B were in session before B went
  bool file;  // a file waits, else a text
};

class AwaitedNetns : public ::testing::TestWithParam<AwaitedNetnsCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (CAP_NET_ADMIN) for network namespaces";
    if (!files.usable()) GTEST_SKIP() << "needs root (CAP_SYS_ADMIN) for a tmpfs of its own";
    lan = std::make_unique<Lan>("vaw" + std::to_string(::getpid()));
    if (!lan->create()) GTEST_SKIP() << "cannot make network namespaces and a bridge with iproute2";
    for (auto* host : {&a, &b}) {
      host->ns = lan->ns(host->name);
      ASSERT_TRUE(lan->plug(host->name, host->number)) << "cannot plug in " << host->name;
    }
    fs::create_directories(source);
    velmorine::testing::writeFile(source / "a.bin", velmorine::testing::patternBytes(50000, 5));
  }
  void TearDown() override {
    for (auto* host : {&a, &b}) {
      if (host->node) {
        EXPECT_TRUE(host->node->stopsCleanly()) << host->name << " ended badly";
      }
      host->node.reset();
    }
    lan.reset();
  }

  // A hands B what waits: the text, or the folder to the outbox.
  void leaveWaiting() {
    const size_t mark = a.node->mark();
    if (GetParam().file) {
      a.node->send({{"op", "send"}, {"peer", b.localID}, {"paths", Json::array({source})}});
    } else {
      a.node->send({{"op", "sendText"}, {"peer", b.localID}, {"text", kText}});
    }
    const auto done = a.completionLine(GetParam().file ? "send" : "sendText", mark);
    ASSERT_TRUE(done && (*done)["result"].is_null()) << (done ? done->dump() : "no answer");
  }
  // B's snapshot shows what waited: the text received, or A's folder offered.
  bool arrived(const Json& snapshot) const {
    if (GetParam().file) {
      return transferRow(snapshot, [&](const Json& row) {
               return row["peerID"] == a.localID && row["outgoing"] == false &&
                      row["state"] == "pending" && row["name"] == "Waiting";
             }) != nullptr;
    }
    for (const auto& message : snapshot["messages"]) {
      if (message["outgoing"] == false && message["text"] == kText) return true;
    }
    return false;
  }

  PrivateTmpfs files;
  fs::path source = files / "Waiting";
  std::unique_ptr<Lan> lan;
  Host a{"a", 1, files / ""}, b{"b", 2, files / ""};
};

TEST_P(AwaitedNetns, WhatWaitsGoesSoonAfterTheDeviceIsBackAtItsAddress_NeedsRootAndNamespaces) {
  ASSERT_NO_FATAL_FAILURE(a.run());
  ASSERT_NO_FATAL_FAILURE(b.run());
  ASSERT_TRUE(a.hears(b));
  if (GetParam().met) {
    ASSERT_TRUE(testing::dialled(a, b)) << "A never reached B";
  }

  // B goes; its route stays fresh at A for a few seconds more.
  b.node->stop();
  b.node.reset();
  const size_t gone = a.node->mark();
  ASSERT_NO_FATAL_FAILURE(leaveWaiting());
  ASSERT_TRUE(a.node->waitDiagnostic("control.closed", gone)) << "A's dial to B never ended";

  // B comes back on its data, at its address.
  const double back = a.advanceClock(0);
  const size_t before = a.node->mark();
  ASSERT_NO_FATAL_FAILURE(b.run());
  ASSERT_TRUE(a.hearsSince(b, back, before)) << "A never heard B again";
  const auto heard = std::chrono::steady_clock::now();
  ASSERT_TRUE(b.until([&](const Json& snapshot) { return arrived(snapshot); }))
      << "what waited for B never went: " << a.recent();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - heard).count();
  std::cout << GetParam().name << ": from A hearing B again to the "
            << (GetParam().file ? "file's offer" : "text's arrival") << ": " << seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Waiting, AwaitedNetns,
                         ::testing::Values(AwaitedNetnsCase{"NeverMetText", false, false},
                                           AwaitedNetnsCase{"ContactText", true, false},
                                           AwaitedNetnsCase{"ContactFile", true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::runtime
