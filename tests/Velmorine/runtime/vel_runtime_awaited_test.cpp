// What waits for a device (texts, and files in the outbox) goes as soon as the device is heard or
// its session is ready: a device away when it was written to, met or never met, is dialled again
// on its next announcement, and a session that becomes ready takes what waits for it at once, not
// on the five-second work's next turn. The world's clock stands still from the device's return
// on, so nothing a timer runs can deliver it.

#include <gtest/gtest.h>

#include "Velmorine/transfer/content_preparation.h"
#include "native/protocol/ve_protocol.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/runtime_fixture.h"
#include "tests/Velmorine/transfer/content_files.h"
#include "tests/Velmorine/transfer/receive_folder.h"

namespace velmorine::runtime {
namespace {

namespace fs = std::filesystem;
using testing::DataFolder;
using testing::RuntimeWorld;
using testing::TestRuntime;

// How the device comes back: it announces itself, or it dials us (announcing too, as its HELLO
// is checked against its announcement).
enum class Return { announces, dials };
// What waits for it.
enum class Waiting { text, file };

struct AwaitedCase {
  const char* name;
  bool met;  // the device and we were in session before it went
  // It was away when we wrote (our dial was refused at its old port), else not heard since our
  // last dial could reach it (its routes stale, so no dial went).
  bool refusedDial;
  Waiting waiting;
  Return returns;
};

class RuntimeAwaitedDevice : public ::testing::TestWithParam<AwaitedCase> {
 protected:
  void SetUp() override {
    if (!files.usable()) GTEST_SKIP() << files.why();
    fs::create_directories(files / "Album");
    velmorine::testing::writeFile(files / "Album" / "a.bin",
                                  velmorine::testing::patternBytes(20000, 3));
  }

  // `b` was heard (and, for a device met, in session with `a`) and went away.
  void meetAndLose() {
    TestRuntime b(world, bData.options());
    ASSERT_TRUE(b.startNetworking());
    bID = b.id();
    if (GetParam().met) {
      ASSERT_TRUE(testing::connectPair(world, a, b));
    } else {
      b.announce();
      ASSERT_TRUE(
          a.waitForSnapshot([&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, bID); }));
    }
    ASSERT_TRUE(b.shutdown());
    ASSERT_TRUE(a.waitOnQueue([&] { return inside(a).sessionTable.all().empty(); }));
  }

  // What waits for b, handed to a; its text or the batch's identifier.
  std::string leaveWaiting() {
    if (GetParam().waiting == Waiting::text) {
      EXPECT_EQ(testing::sendAnswered(world, a, bID, "while you were away"), std::nullopt);
      return "while you were away";
    }
    transfer::ContentCancellation cancellation;
    const auto batch = transfer::prepareBatch({transfer::ContentUrl::file(files / "Album", true)},
                                              false, cancellation, {}, nullptr);
    std::optional<std::optional<transfer::ContentFailure::Case>> result;
    a->sendFiles(batch, network::DeviceContact::ownOf(network::DeviceID(bID)),
                 [&](auto failure) { result = failure; });
    EXPECT_TRUE(world.main.waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result.value_or(transfer::ContentFailure::Case::io), std::nullopt);
    return batch->id().to_string();
  }

  // Whether b's window shows what waited: the text received, or the batch offered.
  static bool arrived(const RuntimeSnapshot& s, Waiting waiting) {
    if (waiting == Waiting::text) {
      return std::ranges::any_of(s.messages, [](const RuntimeMessage& message) {
        return !message.outgoing && message.text == "while you were away";
      });
    }
    return std::ranges::any_of(s.transfers, [](const transfer::RuntimeTransfer& transfer) {
      return !transfer.outgoing && transfer.state == transfer::TransferState::pending;
    });
  }

  RuntimeWorld world;
  velmorine::testing::ReceiveFolder files;
  TestRuntime a{world};
  DataFolder bData;
  std::string bID;
};

TEST_P(RuntimeAwaitedDevice, WhatWaitsGoesOnceTheDeviceIsBack) {
  const auto& param = GetParam();
  ASSERT_TRUE(a.startNetworking());
  ASSERT_NO_FATAL_FAILURE(meetAndLose());
  if (!param.refusedDial) {
    // Its routes go stale: no dial goes, whatever the five-second work asks.
    world.advance(network::kRouteFreshness + kOutboxPumpInterval);
    a.settle();
  }
  const size_t closedBefore = a.diagnosticCount("control.closed");
  leaveWaiting();
  if (param.refusedDial) {
    // The dial went to b's old port, where nothing listens now.
    ASSERT_TRUE(a.waitForDiagnostic("control.closed", closedBefore + 1));
  }
  ASSERT_TRUE(
      a.waitOnQueue([&] { return !inside(a).sessionTable.isConnecting(network::DeviceID(bID)); }));
  a.settle();

  // The five-second work just ran: its next turn is further away than anything below waits.
  world.advance(a.onQueue([&] { return inside(a).reminderSchedule.nextDial(); }) -
                world.clock->now());
  a.settle();

  // b comes back on the same data (a new process, at another port).
  TestRuntime b(world, bData.options());
  ASSERT_TRUE(b.startNetworking());
  // b announces itself. A handshake is checked against what its device announced, and b heard
  // nothing of a since it started: a's dial announces a, or b, to dial a, heard a announce.
  if (param.returns == Return::dials) {
    a.announce();
    ASSERT_TRUE(b.waitForSnapshot(
        [&](const RuntimeSnapshot& s) { return TestRuntime::peerIn(s, a.id()) != nullptr; }));
  }
  b.announce();
  if (param.returns == Return::dials) b->connectPeer(network::DeviceID(a.id()));
  // Reached, and the dials that crossed settled on one session.
  ASSERT_TRUE(a.waitOnQueue([&] {
    const auto& table = inside(a).sessionTable;
    return table.isActive(network::DeviceContact::ownOf(network::DeviceID(bID))) &&
           !table.isConnecting(network::DeviceID(bID)) && table.all().size() == 1;
  })) << "b was not reached";
  a.settle();
  // Half a second for a crossing dial to replace the session, if any.
  world.advance(kRecheckDelay);
  EXPECT_TRUE(b.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return arrived(s, param.waiting);
  })) << "nothing arrived without the five-second work";
}

INSTANTIATE_TEST_SUITE_P(
    Returns, RuntimeAwaitedDevice,
    ::testing::Values(
        AwaitedCase{"NeverMetTextRefusedDialAnnounces", false, true, Waiting::text,
                    Return::announces},
        AwaitedCase{"NeverMetTextRefusedDialDials", false, true, Waiting::text, Return::dials},
        AwaitedCase{"MetTextRefusedDialAnnounces", true, true, Waiting::text, Return::announces},
        AwaitedCase{"MetTextStaleAnnounces", true, false, Waiting::text, Return::announces},
        AwaitedCase{"MetTextStaleDials", true, false, Waiting::text, Return::dials},
        AwaitedCase{"MetFileRefusedDialAnnounces", true, true, Waiting::file, Return::announces},
        AwaitedCase{"MetFileStaleAnnounces", true, false, Waiting::file, Return::announces},
        AwaitedCase{"MetFileStaleDials", true, false, Waiting::file, Return::dials}),
    [](const auto& row) { return std::string(row.param.name); });

// This device restarted and wrote to its contact before it heard it: with no entry for the
// contact, nothing was dialled. The contact's first announcement dials it at once, and the text
// goes, though the contact heard nothing of this device's new process before.
TEST(RuntimeRestartedWriter, ATextWrittenBeforeTheContactIsHeardGoesOnItsFirstAnnouncement) {
  RuntimeWorld world;
  DataFolder aData, bData;
  std::string aID, bID;
  {
    TestRuntime a(world, aData.options()), b(world, bData.options());
    ASSERT_TRUE(a.startNetworking());
    ASSERT_TRUE(b.startNetworking());
    ASSERT_TRUE(testing::connectPair(world, a, b));
    aID = a.id();
    bID = b.id();
  }
  TestRuntime a(world, aData.options());
  ASSERT_TRUE(a.startNetworking());
  ASSERT_EQ(testing::sendAnswered(world, a, bID, "first thing after the restart"), std::nullopt);
  a.settle();
  ASSERT_TRUE(a.onQueue([&] { return inside(a).sessionTable.attempts().empty(); }));

  TestRuntime b(world, bData.options());
  ASSERT_TRUE(b.startNetworking());
  b.announce();
  EXPECT_TRUE(b.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return std::ranges::any_of(s.messages, [](const RuntimeMessage& received) {
      return !received.outgoing && received.text == "first thing after the restart";
    });
  }));
}

// Of two sessions dialled from both ends, each device keeps the one the device whose identifier
// sorts first dialled, and closes the other: `first` holds the other one, a text of its own on
// its way over it, when it closes, and then its own dial reaches `second`. The text goes on that
// session as soon as it is ready: the session that closed did not fail, so nothing waits out the
// pause that follows a failed one.
TEST(RuntimeReplacedSession, ItsTextGoesOnTheSessionThatReplacesItAtOnce) {
  RuntimeWorld world;
  TestRuntime one(world), other(world);
  ASSERT_TRUE(one.startNetworking());
  ASSERT_TRUE(other.startNetworking());
  const bool oneFirst = one.id() < other.id();
  TestRuntime& first = oneFirst ? one : other;
  TestRuntime& second = oneFirst ? other : one;
  ASSERT_TRUE(testing::connectPair(world, second, first));
  const std::string secondID = second.id();
  const auto secondKey = second.onQueue([&] { return inside(second).identity->publicKey(); });

  // The CHAT on its way over the session `second` dialled, its row sending.
  const auto message =
      testing::outgoingMessage(secondID, MessageDelivery::sending, "on the losing session");
  first.onQueue([&] {
    testing::seedHandedOver(first, message, secondKey, secondID);
    inside(first).sessions.closeSessionsOf(network::DeviceID(secondID));
  });
  ASSERT_TRUE(first.waitOnQueue([&] { return inside(first).sessionTable.all().empty(); }));

  // The clock stands still: neither the five-second work nor any pause can end.
  first->connectPeer(network::DeviceID(secondID));
  EXPECT_TRUE(second.waitForSnapshot([&](const RuntimeSnapshot& s) {
    return std::ranges::any_of(s.messages, [](const RuntimeMessage& received) {
      return !received.outgoing && received.text == "on the losing session";
    });
  }));
}

// A device never met, announced at a port where nothing answers, and written to: the dial that
// went with the text missed it.
class RuntimeWrittenWhileAway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.startNetworking());
    hearDevice();
    ASSERT_EQ(testing::sendAnswered(world, a, deviceID, kQuestion), std::nullopt);
    ASSERT_TRUE(a.waitForDiagnostic("control.closed"));
    ASSERT_TRUE(dialEnded());
  }

  // `a` hears the device announce itself again.
  void hearDevice() {
    a.discovery()->hear(*VEProtocol::discoveryWithID(
        deviceID, "Away", fingerprint, std::string(64, 'd'), refusing.port(), 15, ++sequence));
    a.settle();
  }
  bool dialEnded() {
    return a.waitOnQueue(
        [&] { return !inside(a).sessionTable.isConnecting(network::DeviceID(deviceID)); });
  }
  MessageDelivery delivery() {
    a.settle();
    const auto* text = testing::messageWithText(a.latest(), kQuestion);
    return text ? text->delivery : MessageDelivery::cancelled;
  }

  static constexpr const char* kQuestion = "are you there?";
  RuntimeWorld world;
  TestRuntime a{world};
  testing::RefusingPort refusing;
  const std::string deviceID = testing::newID();
  const std::string fingerprint = (*VEIdentity::generate())->fingerprint();
  uint64_t sequence = 0;
};

// It is dialled again on its hearings, once each pause is over: at once after one miss, then
// after one, two, four and five seconds. Devices announced by the hundred, which nothing waits
// for, are dialled not at all.
TEST_F(RuntimeWrittenWhileAway, IsRedialledAtThePaceOfItsMissesAndMadeUpDevicesNever) {
  std::vector<int> dialledAt;
  for (int second = 1; second <= 20; ++second) {
    world.advance(1);
    const size_t before = a.diagnosticCount("control.closed");
    hearDevice();
    ASSERT_TRUE(dialEnded());
    a.settle();
    if (a.diagnosticCount("control.closed") > before) dialledAt.push_back(second);
  }
  EXPECT_EQ(dialledAt, (std::vector<int>{1, 2, 4, 8, 13, 18}));
  EXPECT_EQ(delivery(), MessageDelivery::queued) << "still waiting, for the next hearing";

  for (int made = 0; made < 200; ++made) {
    a.discovery()->hear(*VEProtocol::discoveryWithID(testing::newID(), "Made up",
                                                     (*VEIdentity::generate())->fingerprint(),
                                                     std::string(64, 'e'), refusing.port(), 15, 1),
                        "10.0.0." + std::to_string(1 + made % 200));
  }
  a.settle();
  EXPECT_TRUE(a.onQueue([&] {
    const auto& table = inside(a).sessionTable;
    return table.attempts().empty() && table.all().empty();
  }));
}

// Its text waits through dials that miss while discovery knows the device; once the device was
// not heard for the presence window and its entry went, the text fails, so that the user may
// send it again.
TEST_F(RuntimeWrittenWhileAway, ItsTextWaitsWhileTheDeviceIsKnownAndFailsOnceItIsForgotten) {
  EXPECT_EQ(delivery(), MessageDelivery::queued) << "the missed dial failed it";
  for (int second = 1; second < network::kPeerPresence; ++second) {
    world.advance(1);
    a.settle();
  }
  EXPECT_EQ(delivery(), MessageDelivery::queued);
  world.advance(2);
  EXPECT_EQ(delivery(), MessageDelivery::failed);
}

}  // namespace
}  // namespace velmorine::runtime
