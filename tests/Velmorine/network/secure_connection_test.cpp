/*
 * Drives SecureConnection against FakeStream states on one serial queue with a manual clock. It
 * covers the handshake, send estimates, the output queue limit, the shared output budget, how
 * streams end, deadlines, read pausing, dialling and interface checks. The fixture builds an
 * initiator charged to the shared budget and a responder without one, each over a VESecureChannel
 * with a freshly generated identity. Every handler callback is recorded in vectors that the tests
 * inspect. Work runs synchronously on the queue through run(), and tests move bytes between the
 * two stream states with pump. Writes stay pending while holdWrites is set, until completeOneWrite
 * finishes them.
 */
#include "Velmorine/network/secure_connection.h"

#include <gtest/gtest.h>

#include <numeric>

#include "Velmorine/network/bridge_error.h"
#include "platform/dispatch/uptime_clock.h"
#include "tests/Velmorine/network/fake_stream.h"

namespace velmorine::network {
namespace {

using testing::FakeStream;
using testing::FakeStreamState;
using testing::pump;
using Failure = SecureConnectionFailure::Case;

// These are the connection's own cap on queued bytes and the shared budget's total. The
// queue-limit and budget cases are written against them.
constexpr size_t kLimit = SecureConnection::kOutputLimit;
constexpr size_t kCapacity = NetworkOutputBudget::kCapacity;

// A plaintext length whose send estimate is exactly `estimate`, when one exists.
std::optional<size_t> plaintextFor(size_t estimate) {
  // Tries one record, then more. Each record count leaves a candidate plaintext of the estimate
  // minus that many overheads, and the first candidate whose own estimate matches wins. One byte
  // estimates 19 (see the estimate test), so plaintextFor(19) tries one record and returns 1. The
  // loop stops before the overheads alone reach the estimate, because the plaintext must stay
  // above zero.
  for (size_t records = 1; records * SecureConnection::kRecordOverhead < estimate; ++records) {
    const size_t n = estimate - records * SecureConnection::kRecordOverhead;
    if (SecureConnection::sendEstimate(n) == estimate) return n;
  }
  // Some estimates have no plaintext. For example, 61460 lies between 61458 (from 61440 bytes) and
  // 61477 (from 61441 bytes).
  return std::nullopt;
}

// Each test gets a fresh pair of connections over fresh stream states, identities and budget.
class SecureConnectionTest : public ::testing::Test {
 protected:
  // Builds both ends on the queue. Ours dials as initiator with purpose 1 and charges the shared
  // budget; the peer answers as responder with purpose 0 and no budget. The handlers are only
  // filled in here, and neither end starts until a test calls start or establish.
  SecureConnectionTest() {
    run([&] {
      connection = make(ours, true, 1, budget);
      peer = make(theirs, false, 0, nullptr);
      connectionHandlers.onEstablished = [&](std::vector<uint8_t> key, std::vector<uint8_t> hash) {
        remoteKeys.push_back(std::move(key));
        transcripts.push_back(std::move(hash));
      };
      connectionHandlers.onFailure = [&](const SecureConnectionFailure& failure) {
        failures.push_back(failure.kind());
        lastFailure = failure;
      };
      connectionHandlers.onWritable = [&] { ++writable; };
      peerHandlers.onPlaintext = [&](std::vector<uint8_t> bytes) {
        received.push_back(std::move(bytes));
      };
      peerHandlers.onEstablished = [&](std::vector<uint8_t>, std::vector<uint8_t> hash) {
        peerTranscript = std::move(hash);
      };
    });
  }
  // Releases both connections on the queue before the members, the queue among them, are
  // destroyed. Their teardown therefore runs there, and releasing a connection is what gives its
  // queued bytes back to the budget.
  ~SecureConnectionTest() override {
    run([&] {
      connection.reset();
      peer.reset();
    });
  }

  // The initiator flag picks both the handshake role and the identity: true speaks as
  // localIdentity, false as remoteIdentity.
  std::shared_ptr<SecureConnection> make(const std::shared_ptr<FakeStreamState>& state,
                                         bool initiator, uint32_t purpose,
                                         std::shared_ptr<NetworkOutputBudget> outputBudget) {
    auto channel = VESecureChannel::withIdentity(initiator ? localIdentity : remoteIdentity,
                                                 initiator, purpose);
    return SecureConnection::over(std::make_unique<FakeStream>(state), std::move(*channel), queue,
                                  std::move(outputBudget));
  }

  // Runs the work on the serial queue and waits for it, so a test's checks see everything it did.
  void run(const std::function<void()>& work) { queue.sync(work); }
  // An empty block gives the queue a turn. The deadline tests advance the clock and then flush, so
  // that timers now due have fired before they check.
  void flush() {
    run([] {});
  }

  // Starts both ends and pumps the two streams until the handshake has run its course. The
  // assertion stops the test if the connection never establishes.
  void establish() {
    run([&] {
      connection->start(connectionHandlers);
      peer->start(peerHandlers);
      pump(*ours, theirs.get());
    });
    ASSERT_TRUE(connection->established());
  }

  // Returns whether the connection took the send. The fill byte is arbitrary, since only the
  // length matters to the estimate, the queue limit and the budget.
  bool send(size_t length) {
    bool accepted = false;
    run([&] { accepted = connection->send(std::vector<uint8_t>(length, 0x5a)); });
    return accepted;
  }

  // Queues exactly `bytes` of records on the connection, none of them written.
  void fillQueue(size_t bytes) {
    // Holding writes keeps every record in the connection's queue, so queuedBytes counts all of
    // them.
    ours->holdWrites = true;
    size_t left = bytes;
    while (left > 0) {
      // Each piece is at most the estimate of the largest send. The smallest send, one byte,
      // estimates 19, so a remainder of 1 to 18 could never be made. That is why the piece shrinks
      // by 19 when such a remainder would be left.
      size_t piece =
          std::min(left, SecureConnection::sendEstimate(SecureConnection::kPlaintextLimit));
      // Leave a remainder that one send can still make exactly.
      if (left - piece > 0 && left - piece < 19) piece -= 19;
      const auto n = plaintextFor(piece);
      ASSERT_TRUE(n) << piece;
      ASSERT_TRUE(send(*n));
      left -= piece;
    }
    // The pieces sum to the request, so the queue now holds exactly `bytes` of estimates.
    ASSERT_EQ(connection->queuedBytes(), bytes);
  }

  // Completes the oldest pending write with no error, as the stream would once its bytes left. The
  // connection then drops that record from its queue and returns its estimate to the budget.
  void completeOneWrite() {
    run([&] {
      ASSERT_FALSE(ours->sends.empty());
      auto sent = std::move(ours->sends.front());
      ours->sends.pop_front();
      sent.completion({});
    });
  }

  std::shared_ptr<platform::ManualUptimeClock> clock =
      std::make_shared<platform::ManualUptimeClock>();
  // The queue takes its time from the manual clock, so deadlines fire only when a test moves it.
  platform::SerialQueue queue{"test.connection", clock};
  // Counts each time the budget reports room again. The give-back and close tests check that this
  // rises exactly once.
  std::shared_ptr<NetworkOutputBudget> budget =
      std::make_shared<NetworkOutputBudget>([this] { ++available; });
  // A new identity pair per test lets the handshake test compare the key learned with
  // remoteIdentity's public key.
  std::shared_ptr<const VEIdentity> localIdentity = *VEIdentity::generate();
  std::shared_ptr<const VEIdentity> remoteIdentity = *VEIdentity::generate();
  // Our end's stream state and the peer's. pump carries what one writes into the other's input.
  std::shared_ptr<FakeStreamState> ours = std::make_shared<FakeStreamState>();
  std::shared_ptr<FakeStreamState> theirs = std::make_shared<FakeStreamState>();
  std::shared_ptr<SecureConnection> connection;
  std::shared_ptr<SecureConnection> peer;
  // What each tells the test once started.
  SecureConnection::Handlers connectionHandlers;
  SecureConnection::Handlers peerHandlers;

  std::vector<std::vector<uint8_t>> remoteKeys;
  std::vector<std::vector<uint8_t>> transcripts;
  std::vector<uint8_t> peerTranscript;
  std::vector<Failure> failures;
  std::optional<SecureConnectionFailure> lastFailure;
  std::vector<std::vector<uint8_t>> received;
  // Counts onWritable calls, which the close test expects after a completed write on an open
  // connection but not after close.
  int writable = 0;
  int available = 0;
};

TEST_F(SecureConnectionTest, HandshakeEstablishesOnceAndRecordsReachThePeer) {
  establish();
  ASSERT_EQ(remoteKeys.size(), 1u);
  EXPECT_EQ(remoteKeys[0], remoteIdentity->publicKey());
  // Both ends derive the same 32-byte transcript hash, and the dialler learns exactly the
  // responder's public key.
  EXPECT_EQ(transcripts[0], peerTranscript);
  EXPECT_EQ(transcripts[0].size(), 32u);

  const std::vector<uint8_t> message{'h', 'i'};
  run([&] {
    EXPECT_TRUE(connection->send(message));
    pump(*ours, theirs.get());
  });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], message);
  // Once the record has been written and pumped, its estimate is back in the budget and the queue
  // is empty.
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(connection->queuedBytes(), 0u);

  // The handshake deadline is gone once established.
  clock->advance(30);
  // Thirty seconds is well past the ten-second handshake deadline, yet no timeout arrives because
  // establishing cancelled it.
  flush();
  EXPECT_TRUE(failures.empty());
}

TEST_F(SecureConnectionTest, HandshakeBytesAreWrittenBeforeEstablishmentButSendsAreRefused) {
  run([&] {
    connection->start(connectionHandlers);
    pump(*ours);  // no peer: what it writes is kept aside
  });
  EXPECT_FALSE(ours->written.empty());
  EXPECT_FALSE(connection->established());
  // Before establishment a send is refused outright: it is neither queued nor reported as a
  // failure.
  EXPECT_FALSE(send(10));
  EXPECT_TRUE(failures.empty());
}

// A connection that never gets past the handshake holds only a small receive buffer; once
// established it reads in full-sized chunks.
TEST_F(SecureConnectionTest, ReadsInHandshakeSizedPiecesUntilEstablished) {
  run([&] {
    connection->start(connectionHandlers);
    peer->start(peerHandlers);
    // Takes one step only, so the handshake is still running when the read size is checked.
    testing::stepStream(*ours, theirs.get());
  });
  ASSERT_TRUE(ours->receive.has_value());
  // While handshaking, the connection asks for at most kHandshakeReceiveLimit bytes, which the
  // test also bounds at 4096.
  EXPECT_EQ(ours->receive->first, SecureConnection::kHandshakeReceiveLimit);
  EXPECT_LE(SecureConnection::kHandshakeReceiveLimit, 4096u);

  run([&] { pump(*ours, theirs.get()); });
  ASSERT_TRUE(connection->established());
  ASSERT_TRUE(ours->receive.has_value());
  // After establishment, both ends' next read asks for the full kReceiveLimit.
  EXPECT_EQ(ours->receive->first, SecureConnection::kReceiveLimit);
  ASSERT_TRUE(theirs->receive.has_value());
  EXPECT_EQ(theirs->receive->first, SecureConnection::kReceiveLimit);
}

// The dialler knows the responder's key once the responder's handshake message is in, before
// its own last message goes. A key it does not seek ends the dial there, as a route where another
// device answered: the responder never gets the last message and completes nothing, so it never
// takes the dial for a session. A key it seeks goes on as any dial.
class SecureConnectionResponder : public SecureConnectionTest,
                                  public ::testing::WithParamInterface<bool> {};

// The parameter is the answer seeksResponder gives about the responder's key.
TEST_P(SecureConnectionResponder, IsWeighedBeforeTheLastHandshakeMessageGoes) {
  const bool sought = GetParam();
  std::vector<std::vector<uint8_t>> weighed;
  // Records each key the connection asks about and returns the parameter's answer. The check below
  // expects exactly one call, carrying the responder's public key.
  connectionHandlers.seeksResponder = [&](std::span<const uint8_t> key) {
    weighed.emplace_back(key.begin(), key.end());
    return sought;
  };
  run([&] {
    connection->start(connectionHandlers);
    peer->start(peerHandlers);
    pump(*ours, theirs.get());
  });
  EXPECT_EQ(weighed, std::vector<std::vector<uint8_t>>{remoteIdentity->publicKey()});
  // Refusing the key stops the dial before its last handshake message, so neither end establishes
  // and the peer's transcript stays empty.
  EXPECT_EQ(connection->established(), sought);
  EXPECT_EQ(remoteKeys.size(), sought ? 1u : 0u);
  run([&] { EXPECT_EQ(peer->established(), sought); });
  EXPECT_EQ(peerTranscript.empty(), !sought);
  if (sought) {
    EXPECT_TRUE(failures.empty());
    return;
  }
  // Only our end fails, as otherResponder and closed, and shouldTryNextRoute holds for that
  // failure.
  EXPECT_EQ(failures, std::vector{Failure::otherResponder});
  EXPECT_TRUE(connection->closed());
  ASSERT_TRUE(lastFailure);
  EXPECT_TRUE(SecureConnectionFailure::shouldTryNextRoute(*lastFailure));
  // The responder goes on waiting for the message that never comes, until its deadline.
  run([&] { EXPECT_FALSE(peer->closed()); });
}

INSTANTIATE_TEST_SUITE_P(Keys, SecureConnectionResponder, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Sought" : "Another"; });

// Each started record adds the same overhead. One byte estimates 19, and 61440 bytes still fit one
// record (61458). One more byte starts a second record (61477, two overheads), and 122880 fill
// exactly two. 1114120 bytes take 19 records, 342 bytes of overhead in all, for 1114462.
TEST(SecureConnectionEstimate, AddsOneRecordOverheadPerStartedRecord) {
  const std::pair<size_t, size_t> cases[] = {
      {1, 19}, {61440, 61458}, {61441, 61477}, {122880, 122916}, {1114120, 1114462},
  };
  for (const auto& [plaintext, estimate] : cases) {
    EXPECT_EQ(SecureConnection::sendEstimate(plaintext), estimate) << plaintext;
  }
}

// One send tried on a queue already holding queuedBefore bytes of estimates, and whether it must
// be accepted.
struct QueueLimitCase {
  const char* name;
  size_t queuedBefore;
  size_t plaintext;
  bool accepted;
};

class SecureConnectionQueueLimit : public SecureConnectionTest,
                                   public ::testing::WithParamInterface<QueueLimitCase> {};

TEST_P(SecureConnectionQueueLimit, RefusalChangesNothingAndLeavesTheConnectionOpen) {
  const auto& c = GetParam();
  establish();
  // Fills the queue with held records to the exact level, then tries the send. A refusal must
  // leave the queue, the budget and the connection as they were.
  fillQueue(c.queuedBefore);
  const size_t usedBefore = budget->used();
  EXPECT_EQ(send(c.plaintext), c.accepted);
  const size_t added = c.accepted ? SecureConnection::sendEstimate(c.plaintext) : 0;
  EXPECT_EQ(connection->queuedBytes(), c.queuedBefore + added);
  EXPECT_EQ(budget->used(), usedBefore + added);
  EXPECT_FALSE(connection->closed());
  EXPECT_TRUE(failures.empty());
}

// LastRecordFits queues kLimit minus 61458, then sends 61440 bytes whose estimate is 61458,
// landing exactly on kLimit; one more byte queued first tips it over. 1114120 bytes is the largest
// send taken, while 1114121 is refused even on an empty queue, and so is an empty send. A one-byte
// send (estimate 19) fits on kLimit - 19 but not on kLimit - 18.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureConnectionQueueLimit,
    ::testing::Values(QueueLimitCase{"LastRecordFits", kLimit - 61458, 61440, true},
                      QueueLimitCase{"OneByteTooMany", kLimit - 61458 + 1, 61440, false},
                      QueueLimitCase{"LargestFrameOnEmptyQueue", 0, 1114120, true},
                      QueueLimitCase{"LongerThanOneFrame", 0, 1114121, false},
                      QueueLimitCase{"Empty", 0, 0, false},
                      QueueLimitCase{"FullQueue", kLimit - 19, 1, true},
                      QueueLimitCase{"FullQueuePlusOne", kLimit - 18, 1, false}),
    [](const auto& test) { return std::string(test.param.name); });

// The room left in the shared budget before one send, and whether that send must be accepted.
struct BudgetCase {
  const char* name;
  size_t room;  // what other connections leave of the shared budget
  size_t plaintext;
  bool accepted;
};

class SecureConnectionBudget : public SecureConnectionTest,
                               public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(SecureConnectionBudget, SendNeedsRoomForItsEstimate) {
  const auto& c = GetParam();
  establish();
  ours->holdWrites = true;
  // Reserves everything but `room` directly on the budget, so the send sees only that much left.
  // Held writes keep an accepted send's estimate charged for the check below.
  ASSERT_TRUE(budget->reserve(kCapacity - c.room));
  EXPECT_EQ(send(c.plaintext), c.accepted);
  EXPECT_FALSE(connection->closed());
  EXPECT_EQ(budget->used(),
            kCapacity - c.room + (c.accepted ? SecureConnection::sendEstimate(c.plaintext) : 0));
}

// 61440 bytes estimate 61458, so 61458 of room is exactly enough and 61457 is one byte short. With
// no room, even a one-byte send is refused.
INSTANTIATE_TEST_SUITE_P(Cases, SecureConnectionBudget,
                         ::testing::Values(BudgetCase{"ExactRoom", 61458, 61440, true},
                                           BudgetCase{"OneByteShort", 61457, 61440, false},
                                           BudgetCase{"NoRoom", 0, 1, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SecureConnectionTest, SendSucceedsOnceAnotherConnectionGivesBytesBack) {
  establish();
  // The whole capacity is taken, so this send is refused.
  ASSERT_TRUE(budget->reserve(kCapacity));
  EXPECT_FALSE(send(100));
  const int before = available;
  // Giving back exactly the refused send's estimate fires the availability callback once and makes
  // that same send fit.
  budget->giveBack(SecureConnection::sendEstimate(100));
  EXPECT_EQ(available, before + 1);
  EXPECT_TRUE(send(100));
}

TEST_F(SecureConnectionTest, HandshakeOutputThatDoesNotFitTheBudgetEndsTheConnection) {
  // With the budget full before start, the handshake's own output cannot be charged.
  ASSERT_TRUE(budget->reserve(kCapacity));
  run([&] {
    connection->start(connectionHandlers);
    pump(*ours);
  });
  ASSERT_EQ(failures, std::vector<Failure>{Failure::crypto});
  // The failure surfaces as crypto, and the exception it carries is a capacity failure.
  try {
    std::rethrow_exception(lastFailure->cryptoError());
  } catch (const SecureConnectionFailure& inner) {
    EXPECT_EQ(inner.kind(), Failure::capacity);
  }
}

TEST_F(SecureConnectionTest, BudgetFollowsTheQueueAndCloseGivesEverythingBackOnce) {
  establish();
  ASSERT_TRUE(budget->reserve(1000));  // another connection's share
  ours->holdWrites = true;
  const int writableBefore = writable;
  ASSERT_TRUE(send(5000));
  ASSERT_TRUE(send(7000));
  // The connection charges each queued record's estimate to the budget, so used is the other share
  // plus the whole queue.
  EXPECT_EQ(budget->used(), 1000 + connection->queuedBytes());
  completeOneWrite();
  // Completing the 5000-byte record's write returned its estimate, leaving the 7000-byte record's.
  // onWritable fired once for it.
  EXPECT_EQ(connection->queuedBytes(), SecureConnection::sendEstimate(7000));
  EXPECT_EQ(budget->used(), 1000 + connection->queuedBytes());
  EXPECT_EQ(writable, writableBefore + 1);

  // The write in flight completes only after the close.
  StreamConnection::SendCompletion late;
  // Keeps the in-flight write's completion so it can be called after the close.
  run([&] { late = ours->sends.front().completion; });
  const int before = available;
  // Only the first close is reported; the second, with another reason, is ignored.
  run([&] {
    connection->close(SecureConnectionFailure::closed());
    connection->close(SecureConnectionFailure::timeout());
  });
  EXPECT_EQ(failures, std::vector<Failure>{Failure::closed});
  // Close gives back everything still queued, including the record whose write is in flight, and
  // reports room once.
  EXPECT_EQ(budget->used(), 1000u);
  EXPECT_EQ(available, before + 1);
  // The late completion finds nothing left to give back and fires no onWritable.
  run([&] { late({}); });
  EXPECT_EQ(budget->used(), 1000u);
  EXPECT_EQ(writable, writableBefore + 1);
  EXPECT_FALSE(send(10));
  // After close, sends are refused and the underlying stream has been cancelled.
  EXPECT_TRUE(ours->cancelled);
}

TEST_F(SecureConnectionTest, ReleaseGivesQueuedBytesBack) {
  establish();
  ours->holdWrites = true;
  ASSERT_TRUE(send(3000));
  ASSERT_GT(budget->used(), 0u);
  // Dropping the last reference while a write is held returns the queued estimate to the shared
  // budget.
  run([&] { connection.reset(); });
  EXPECT_EQ(budget->used(), 0u);
}

TEST_F(SecureConnectionTest, SpentChunksAreDroppedAfter128Writes) {
  establish();
  ours->holdWrites = true;
  for (int i = 0; i < 130; ++i) ASSERT_TRUE(send(10));
  // After 130 sends and 127 completions, the spent chunks still sit at the front, with the head
  // index past them.
  for (int i = 0; i < 127; ++i) completeOneWrite();
  EXPECT_EQ(connection->outputHead(), 127u);
  EXPECT_EQ(connection->outputChunks(), 130u);
  // The 128th completion compacts the list. The 128 spent chunks go, the head returns to 0, and
  // the 2 unsent records remain.
  completeOneWrite();
  EXPECT_EQ(connection->outputHead(), 0u);
  EXPECT_EQ(connection->outputChunks(), 2u);
  EXPECT_EQ(connection->queuedBytes(), 2 * SecureConnection::sendEstimate(10));
  completeOneWrite();
  completeOneWrite();
  EXPECT_EQ(connection->outputChunks(), 0u);
  EXPECT_EQ(budget->used(), 0u);
}

// How a test ends our stream: cleanly after a whole record, in the middle of one, before the
// handshake finishes, or with a receive error.
enum class Ending { cleanAfterRecord, insideRecord, beforeEstablishment, receiveError };

struct EndingCase {
  const char* name;
  Ending ending;
  Failure expected;
};

class SecureConnectionEnding : public SecureConnectionTest,
                               public ::testing::WithParamInterface<EndingCase> {};

TEST_P(SecureConnectionEnding, ReportsHowTheStreamEnded) {
  const auto& c = GetParam();
  // Our end starts and writes its first handshake bytes with no peer, then sees the stream end.
  if (c.ending == Ending::beforeEstablishment) {
    run([&] {
      connection->start(connectionHandlers);
      pump(*ours);
      ours->endPending = true;
      pump(*ours);
    });
  } else {
    establish();
    // Holding the peer's writes lets the test take its encrypted record and feed it to our end by
    // hand.
    theirs->holdWrites = true;
    run([&] {
      ASSERT_TRUE(peer->send(std::vector<uint8_t>(100, 1)));
      auto record = theirs->sends.front().bytes;
      // Half a record leaves an incomplete record behind when the end arrives.
      if (c.ending == Ending::insideRecord) record.resize(record.size() / 2);
      ours->inbox = record;
      // For a receive error, the record is dropped and connection_reset is delivered instead of
      // data.
      if (c.ending == Ending::receiveError) {
        ours->inbox.clear();
        ours->errorPending = std::make_error_code(std::errc::connection_reset);
      } else {
        ours->endPending = true;
      }
      pump(*ours);
    });
  }
  EXPECT_EQ(failures, std::vector<Failure>{c.expected});
  if (c.expected == Failure::network) {
    EXPECT_EQ(lastFailure->networkError(), std::make_error_code(std::errc::connection_reset));
  }
}

// A clean end between records is an ordinary close. An end inside a record or during the handshake
// is truncation, and a receive error is a network failure that keeps its error code.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureConnectionEnding,
    ::testing::Values(EndingCase{"CleanBetweenRecords", Ending::cleanAfterRecord, Failure::closed},
                      EndingCase{"InsideARecord", Ending::insideRecord, Failure::truncated},
                      EndingCase{"BeforeEstablishment", Ending::beforeEstablishment,
                                 Failure::truncated},
                      EndingCase{"ReceiveError", Ending::receiveError, Failure::network}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SecureConnectionTest, PlatformStatesEndTheConnection) {
  run([&] {
    connection->start(connectionHandlers);
    // The platform reports the stream failed with connection_refused, which becomes a network
    // failure keeping that code.
    ours->stateHandler(platform::ConnectionState::failed,
                       std::make_error_code(std::errc::connection_refused));
  });
  EXPECT_EQ(failures, std::vector<Failure>{Failure::network});
  EXPECT_EQ(lastFailure->networkError(), std::make_error_code(std::errc::connection_refused));

  run([&] {
    // The peer had no onFailure handler until now; it gets one so its failure lands in the same
    // list.
    peerHandlers.onFailure = [&](const SecureConnectionFailure& failure) {
      failures.push_back(failure.kind());
    };
    peer->start(peerHandlers);
    // A cancelled stream with no error is reported as closed.
    theirs->stateHandler(platform::ConnectionState::cancelled, {});
  });
  EXPECT_EQ(failures, (std::vector<Failure>{Failure::network, Failure::closed}));
}

TEST_F(SecureConnectionTest, GarbageFromThePeerIsACryptoFailure) {
  establish();
  run([&] {
    // These bytes do not authenticate as a record from the peer. Only the first two are set
    // explicitly; the rest is filler.
    ours->inbox.assign(200, 0xee);
    ours->inbox[0] = 0;
    ours->inbox[1] = 150;
    pump(*ours);
  });
  // The undecodable record is a crypto failure whose inner error is a BridgeError.
  ASSERT_EQ(failures, std::vector<Failure>{Failure::crypto});
  EXPECT_THROW(std::rethrow_exception(lastFailure->cryptoError()), BridgeError);
}

struct DeadlineCase {
  const char* name;
  bool becomesReady;
};

class SecureConnectionDeadline : public SecureConnectionTest,
                                 public ::testing::WithParamInterface<DeadlineCase> {};

// The deadline counts from start in both cases: either the handshake never gets going, or our
// first message goes out and the peer stays silent.
TEST_P(SecureConnectionDeadline, HandshakeNotDoneTenSecondsAfterStartIsATimeout) {
  run([&] {
    connection->start(connectionHandlers);
    if (GetParam().becomesReady) pump(*ours);  // ready, the peer never answers
  });
  // Just short of ten seconds nothing happens. The last millisecond brings the timeout and cancels
  // the stream.
  clock->advance(9.999);
  flush();
  EXPECT_TRUE(failures.empty());
  clock->advance(0.001);
  flush();
  EXPECT_EQ(failures, std::vector<Failure>{Failure::timeout});
  EXPECT_TRUE(ours->cancelled);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecureConnectionDeadline,
                         ::testing::Values(DeadlineCase{"StaysWaiting", false},
                                           DeadlineCase{"PeerSilent", true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SecureConnectionTest, PausedReadingAsksForNothingUntilResumed) {
  run([&] { connection->resumeReading(); });  // before start: nothing
  EXPECT_EQ(ours->receiveRequests, 0u);
  establish();
  run([&] {
    // While paused, our end asks for no data, even though the peer's record is pumped its way.
    connection->pauseReading();
    ASSERT_TRUE(peer->send(std::vector<uint8_t>(10, 2)));
    pump(*ours, theirs.get());
  });
  EXPECT_FALSE(ours->receive.has_value());
  const size_t requests = ours->receiveRequests;
  // Resuming issues exactly one receive request.
  run([&] { connection->resumeReading(); });
  EXPECT_TRUE(ours->receive.has_value());
  EXPECT_EQ(ours->receiveRequests, requests + 1);
  run([&] { connection->resumeReading(); });  // one request outstanding at most
  EXPECT_EQ(ours->receiveRequests, requests + 1);
}

TEST_F(SecureConnectionTest, DialRefusesPortZeroAndUnusablePins) {
  // Runs dial on the queue and returns the failure it throws, or nothing if it returns normally.
  const auto failureOf = [&](uint16_t port, const SecureConnection* pinTo) {
    std::optional<SecureConnectionFailure> caught;
    run([&] {
      try {
        SecureConnection::dial("127.0.0.1", port, localIdentity, 2, queue, budget, pinTo);
      } catch (const SecureConnectionFailure& failure) {
        caught = failure;
      }
    });
    return caught;
  };
  // Port 0 is refused up front as a closed failure.
  EXPECT_EQ(failureOf(0, nullptr)->kind(), Failure::closed);

  // No local route on the connection to pin to.
  auto unpinned = failureOf(4000, connection.get());
  ASSERT_TRUE(unpinned);
  EXPECT_EQ(unpinned->kind(), Failure::network);
  EXPECT_EQ(unpinned->networkError(), std::make_error_code(std::errc::network_unreachable));

  // Once the connection reports a pinned local route, dialling with it as pinTo throws nothing.
  ours->pin = platform::PinnedRoute{0x0100007f, "lo", 1};
  EXPECT_FALSE(failureOf(4000, connection.get()));

  // After close, the connection offers no route to pin to, and the dial fails with
  // network_unreachable again.
  run([&] { connection->close(SecureConnectionFailure::closed()); });
  auto closed = failureOf(4000, connection.get());
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->networkError(), std::make_error_code(std::errc::network_unreachable));
}

TEST_F(SecureConnectionTest, IsOnInterfacesComparesTheLocalIPv4Address) {
  const auto at = [](const char* host) {
    return platform::Endpoint{asio::ip::make_address(host), 5000};
  };
  const std::vector<DiscoveryInterface> interfaces{
      {"veth0", 4, *platform::parse_ipv4("10.213.1.1"), std::nullopt},
      {"veth1", 5, *platform::parse_ipv4("10.213.2.1"), std::nullopt},
  };
  // A case matches only when the connection's local address equals one interface's IPv4 address.
  // An address on neither interface, the IPv6 loopback, or no local address at all does not match.
  const std::pair<std::optional<platform::Endpoint>, bool> cases[] = {
      {at("10.213.2.1"), true}, {at("10.213.1.1"), true}, {at("10.213.3.1"), false},
      {at("::1"), false},       {std::nullopt, false},
  };
  for (const auto& [local, expected] : cases) {
    ours->local = local;
    run([&] {
      EXPECT_EQ(connection->isOnInterfaces(interfaces), expected)
          << (local ? local->host_text() : "none");
    });
  }
  // A closed connection matches nothing, even when its local address would.
  ours->local = at("10.213.1.1");
  run([&] {
    connection->close(SecureConnectionFailure::closed());
    EXPECT_FALSE(connection->isOnInterfaces(interfaces));
  });
}

}  // namespace
}  // namespace velmorine::network
