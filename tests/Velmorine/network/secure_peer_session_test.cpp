/*
 * Tests SecurePeerSession's HELLO authentication, its holding of early frames, liveness PINGs,
 * deadlines and reminder-route exchange over a SecureConnection. SessionTest opens a session on
 * one end of a FakeStream pair. The other end is either a raw SecureConnection whose decoded
 * frames collect in remoteFrames, so a test can send any frame it likes, or a second session with
 * its own handlers. The handlers answer announcement lookups from a map, record trust checks
 * (throwing a TrustFailure when trustRefusal is set), and log readiness, delivered headers,
 * failure outcomes and reminder availability. Time moves through a manual clock, and settle pumps
 * both streams four rounds after each step.
 */
#include "Velmorine/network/secure_peer_session.h"

#include <gtest/gtest.h>

#include <map>

#include "native/secure/ve_protocol_key_codes.h"
#include "platform/dispatch/uptime_clock.h"
#include "tests/Velmorine/network/fake_stream.h"
#include "tests/Velmorine/network/session_fixtures.h"

namespace velmorine::network {

// The session's offer, made again on a session that offered its grant already.
class SecurePeerSessionTestPeer {
 public:
  // Reaches the session's offerReminderRoute from outside, after checking that the call runs on
  // the connection's queue, so a test can make the offer a second time.
  static void offerReminderRoute(SecurePeerSession& session) {
    session.connection_->queue().assert_current();
    session.offerReminderRoute();
  }
};

namespace {

using namespace testing;

// Fixed device identifiers for our device, the remote one and a third; the remote's announcement
// is filed under kRemoteID.
constexpr const char* kLocalID = "11111111-1111-4111-8111-111111111111";
constexpr const char* kRemoteID = "22222222-2222-4222-8222-222222222222";
constexpr const char* kStrangerID = "33333333-3333-4333-8333-333333333333";
// 64-character nonces. The remote's HELLO must carry the nonce its announcement holds.
const std::string kLocalNonce(64, 'a');
const std::string kRemoteNonce(64, 'b');

// A session under test on one end of a test-driven stream. On the other end is either a raw
// secure connection through which the test writes whatever frames it likes, or a second
// session.
class SessionTest : public ::testing::Test {
 public:
  // Tears down on the queue: our session first, then the remote session, then the raw remote
  // connection.
  ~SessionTest() override {
    run([&] {
      session.reset();
      remoteSession.reset();
      remote.reset();
    });
  }

  // purpose 2 makes the remote's HELLO say data, and any other value says control. dialled makes
  // our end the initiator naming the device it expects. reminders and remoteReminders give each
  // side a FakeReminderClient. durableReceipts goes into our configuration only, and
  // remoteIsSession puts a second session on the far end.
  struct Options {
    uint32_t purpose = 1;
    bool dialled = true;
    bool reminders = false;
    bool durableReceipts = false;
    bool remoteIsSession = false;
    bool remoteReminders = false;
  };

  void open(Options options) {
    options_ = options;
    if (options.reminders) localReminders = std::make_shared<FakeReminderClient>();
    if (options.remoteReminders) remoteReminders = std::make_shared<FakeReminderClient>();
    // Unless a test turns announceRemote off first, the remote's announcement (its key's
    // fingerprint and nonce) is registered here. This overwrites anything a test put under
    // kRemoteID before open.
    if (announceRemote) {
      announcements.insert_or_assign(
          kRemoteID,
          announcementOf(kRemoteID, *VEProtocol::fingerprint(remoteIdentity->publicKey()),
                         kRemoteNonce));
    }
    run([&] {
      // Dialling makes our channel the initiator carrying the purpose; the far channel takes the
      // other role and purpose 0. The roles swap when we are not dialling.
      auto ourChannel = VESecureChannel::withIdentity(localIdentity, options.dialled,
                                                      options.dialled ? options.purpose : 0);
      auto theirChannel = VESecureChannel::withIdentity(remoteIdentity, !options.dialled,
                                                        options.dialled ? 0 : options.purpose);
      auto connection = SecureConnection::over(std::make_unique<FakeStream>(ours),
                                               std::move(*ourChannel), queue, budget);
      remote = SecureConnection::over(std::make_unique<FakeStream>(theirs),
                                      std::move(*theirChannel), queue, budget);
      // A dialled session is told which device it expects and its purpose; an accepted one expects
      // no device and takes purpose 0 here.
      SecurePeerSession::Configuration configuration{
          kLocalID,
          kLocalNonce,
          localIdentity,
          options.dialled ? std::optional(DeviceID(kRemoteID)) : std::nullopt,
          options.dialled ? options.purpose : 0,
          localReminders,
          options.durableReceipts};
      session = SecurePeerSession::create(std::move(connection), configuration);
      SecurePeerSession::Handlers handlers;
      // Answers a HELLO's lookup from the announcements map. An absent entry leaves the HELLO
      // waiting, and a later retry finds the entry once a test adds it.
      handlers.lookup =
          [&](const SecurePeerSession::HelloClaim& hello) -> std::optional<VEAnnouncement> {
        const auto found = announcements.find(hello.deviceID);
        if (found == announcements.end()) return std::nullopt;
        return found->second;
      };
      // Records every trust check with the key it saw. When trustRefusal is set it throws;
      // otherwise the contact id is "contact-" plus the device id.
      handlers.authenticate = [&](const DeviceID& id, std::span<const uint8_t> key) {
        authenticated.emplace_back(id.text(), std::vector<uint8_t>(key.begin(), key.end()));
        if (trustRefusal) throw TrustFailure(*trustRefusal);
        return DeviceContact(id, "contact-" + id.text());
      };
      handlers.onReady = [&](const AuthenticatedPeer& peer) { ready.push_back(peer); };
      handlers.onFrame = [&](const VEFrame& frame, const AuthenticatedPeer&) {
        delivered.push_back(frame.frame().header_utf8);
      };
      // outcomeOf turns the failure into a short name such as timeout or trust.blocked, which the
      // tests compare.
      handlers.onFailure = [&](std::exception_ptr error) { outcomes.push_back(outcomeOf(error)); };
      handlers.onReminderAvailability = [&](const AuthenticatedPeer& peer,
                                            std::optional<ReminderGrant> grant) {
        availability.emplace_back(peer.contact.device().text(), grant);
      };

      // The second session names our device only when it is the one dialling. Its lookup knows
      // only kLocalID, and it trusts through DeviceContact::ownOf.
      if (options.remoteIsSession) {
        remoteSession = SecurePeerSession::create(
            remote, {kRemoteID, kRemoteNonce, remoteIdentity,
                     options.dialled ? std::nullopt : std::optional(DeviceID(kLocalID)),
                     options.dialled ? 0 : options.purpose, remoteReminders, false});
        SecurePeerSession::Handlers remoteHandlers;
        remoteHandlers.lookup =
            [&](const SecurePeerSession::HelloClaim& hello) -> std::optional<VEAnnouncement> {
          if (hello.deviceID != kLocalID) return std::nullopt;
          return announcementOf(kLocalID, *VEProtocol::fingerprint(localIdentity->publicKey()),
                                kLocalNonce);
        };
        remoteHandlers.authenticate = [](const DeviceID& id, std::span<const uint8_t>) {
          return DeviceContact::ownOf(id);
        };
        remoteHandlers.onReady = [&](const AuthenticatedPeer& peer) {
          remoteReady.push_back(peer);
        };
        remoteHandlers.onFrame = [&](const VEFrame& frame, const AuthenticatedPeer&) {
          remoteDelivered.push_back(frame.frame().header_utf8);
        };
        remoteHandlers.onReminderAvailability = [&](const AuthenticatedPeer& peer,
                                                    std::optional<ReminderGrant> grant) {
          remoteAvailability.emplace_back(peer.contact.device().text(), grant);
        };
        remoteSession->start(std::move(remoteHandlers));
      } else {
        SecureConnection::Handlers remoteConnection;
        // Every plaintext the raw end gets goes through the decoder. A decoding failure stops the
        // test, and whole frames collect in remoteFrames.
        remoteConnection.onPlaintext = [&](std::vector<uint8_t> bytes) {
          auto frames = remoteDecoder.feed(bytes);
          ASSERT_TRUE(frames.has_value());
          for (auto& frame : *frames) remoteFrames.push_back(std::move(frame));
        };
        remote->start(std::move(remoteConnection));
      }
      // Ours starts last, once the far end has its handlers.
      session->start(std::move(handlers));
    });
    settle();
  }

  void run(const std::function<void()>& work) { queue.sync(work); }
  // Lets the streams and every queued step run until nothing more happens.
  void settle() {
    // Each of the four rounds pumps both streams on the queue.
    for (int i = 0; i < 4; ++i) run([&] { pump(*ours, theirs.get()); });
  }
  void advance(double seconds) {
    clock->advance(seconds);
    settle();
  }
  // Sets an absolute uptime rather than a step, then settles; the liveness tests walk through time
  // with it.
  void at(double uptime) {
    clock->set(uptime);
    settle();
  }

  // The peer's end sends a segment beneath the stream now (an acknowledgement of ours).
  void peerEndSends() {
    // Gives our stream state the clock, counts one more segment from the peer's end and stamps it
    // with the current time. The liveness checks read this as a sign of the peer.
    ours->clock = clock;
    ++*ours->segmentsReceived;
    ours->lastSegmentAt = clock->now();
  }

  // Sends an encoded frame through the raw far end, then settles so the session has handled it.
  void remoteSends(const VEFrame& frame) {
    run([&] { ASSERT_TRUE(remote->send(*frame.encoded())); });
    settle();
  }
  void remoteSendsBytes(const std::vector<uint8_t>& bytes) {
    run([&] { ASSERT_TRUE(remote->send(bytes)); });
    settle();
  }
  // Sends the remote's HELLO with its announced nonce. The channel word follows options_.purpose,
  // and extra is spliced into the header, as the notify flag is.
  void remoteHello(const std::string& extra = "") {
    remoteSends(frameOf(
        protocol::FrameKind::hello,
        helloHeader(kRemoteID, kRemoteNonce, options_.purpose == 2 ? "data" : "control", extra)));
  }
  // Counts received frames by kind name, such as PING or OTHER.
  size_t remoteFramesOfKind(const std::string& kind) const {
    size_t count = 0;
    for (const auto& frame : remoteFrames) count += frame.kind() == kind;
    return count;
  }
  // Counts frames whose header contains NOTIFY_ROUTE anywhere in its text.
  size_t notifyRoutesSent() const {
    size_t count = 0;
    for (const auto& frame : remoteFrames) {
      count += frame.frame().header_utf8.find("NOTIFY_ROUTE") != std::string::npos;
    }
    return count;
  }

  Options options_;
  // Turned off by kNoAnnouncement before open, so no announcement for the remote is registered.
  bool announceRemote = true;
  std::shared_ptr<platform::ManualUptimeClock> clock =
      std::make_shared<platform::ManualUptimeClock>();
  platform::SerialQueue queue{"test.session", clock};
  // Shared by our connection and the far one; tests that close or time out expect it back at zero.
  std::shared_ptr<NetworkOutputBudget> budget = std::make_shared<NetworkOutputBudget>();
  std::shared_ptr<const VEIdentity> localIdentity = *VEIdentity::generate();
  std::shared_ptr<const VEIdentity> remoteIdentity = *VEIdentity::generate();
  std::shared_ptr<FakeStreamState> ours = std::make_shared<FakeStreamState>();
  std::shared_ptr<FakeStreamState> theirs = std::make_shared<FakeStreamState>();
  // Set only when the options ask for reminders; null otherwise.
  std::shared_ptr<FakeReminderClient> localReminders;
  std::shared_ptr<FakeReminderClient> remoteReminders;
  std::map<std::string, VEAnnouncement> announcements;
  // When set, authenticate throws a TrustFailure of this case.
  std::optional<TrustFailure::Case> trustRefusal;

  std::shared_ptr<SecurePeerSession> session;
  std::shared_ptr<SecureConnection> remote;
  std::shared_ptr<SecurePeerSession> remoteSession;
  VEFrameDecoder remoteDecoder;
  std::vector<VEFrame> remoteFrames;

  std::vector<std::pair<std::string, std::vector<uint8_t>>> authenticated;
  std::vector<AuthenticatedPeer> ready;
  std::vector<std::string> delivered;
  std::vector<std::string> outcomes;
  std::vector<std::pair<std::string, std::optional<ReminderGrant>>> availability;
  std::vector<AuthenticatedPeer> remoteReady;
  std::vector<std::string> remoteDelivered;
  std::vector<std::pair<std::string, std::optional<ReminderGrant>>> remoteAvailability;
};

TEST_F(SessionTest, TwoSessionsAuthenticateEachOtherAndAnswerPing) {
  // We dial and ask for durable receipts, and the far end is a full session.
  open({.dialled = true, .durableReceipts = true, .remoteIsSession = true});
  ASSERT_EQ(ready.size(), 1u);
  ASSERT_EQ(remoteReady.size(), 1u);
  EXPECT_TRUE(outcomes.empty());
  const auto& peer = ready[0];
  EXPECT_EQ(peer.contact.device().text(), kRemoteID);
  EXPECT_EQ(peer.contact.id(), std::string("contact-") + kRemoteID);
  EXPECT_EQ(peer.nonce, kRemoteNonce);
  EXPECT_EQ(peer.publicKey, remoteIdentity->publicKey());
  // Both ends compute the same 59-character safety code.
  EXPECT_EQ(peer.safetyCode.size(), 59u);
  EXPECT_EQ(peer.safetyCode, remoteReady[0].safetyCode);
  EXPECT_EQ(remoteReady[0].contact.device().text(), kLocalID);
  ASSERT_EQ(authenticated.size(), 1u);
  EXPECT_EQ(authenticated[0].second, remoteIdentity->publicKey());
  // Only the dialling side asked for durable receipts.
  EXPECT_TRUE(remoteSession->supportsDurableAcknowledgments());
  // The far session reports support because our dialled configuration asked for it. Ours reports
  // none, since the far configuration passed false.
  EXPECT_FALSE(session->supportsDurableAcknowledgments());

  // The far session PINGs with id 42. Our session answers with a PONG carrying the same id and
  // passes nothing to its owner.
  run([&] { ASSERT_TRUE(remoteSession->send(*VEProtocol::livenessFrameWithKind("PING", 42))); });
  settle();
  EXPECT_TRUE(delivered.empty());  // the PING is answered, not passed on
  ASSERT_EQ(remoteDelivered.size(), 1u);
  EXPECT_EQ(remoteDelivered[0], R"({"major":2,"type":"PONG","ping_id":42})");

  // An ordinary frame reaches the owner's onFrame with its header unchanged.
  run([&] { ASSERT_TRUE(remoteSession->send(noteFrame(1))); });
  settle();
  EXPECT_EQ(delivered, std::vector<std::string>{noteFrame(1).frame().header_utf8});
}

TEST_F(SessionTest, SendingBeforeAuthenticationIsRefused) {
  // With no announcement, the session never authenticates, so a send is refused.
  announcements.clear();
  open({.dialled = true});
  run([&] { EXPECT_FALSE(session->send(noteFrame(1))); });
}

TEST_F(SessionTest, HelloWaitsForTheAnnouncementAndHeldFramesFollowInOrder) {
  open({});
  // Cleared after open, so the HELLO finds no announcement and waits.
  announcements.clear();
  remoteHello();
  // Frames that follow a waiting HELLO are held, neither delivered nor refused.
  for (int n = 1; n <= 3; ++n) remoteSends(noteFrame(n));
  advance(0.1);
  EXPECT_TRUE(session->helloPending());
  EXPECT_EQ(session->pendingFrames(), 3u);
  EXPECT_TRUE(ready.empty());
  EXPECT_TRUE(authenticated.empty());

  // Once the announcement appears, a retry picks it up, and the held frames then reach the owner
  // in the order sent.
  announcements.insert_or_assign(
      kRemoteID, announcementOf(kRemoteID, *VEProtocol::fingerprint(remoteIdentity->publicKey()),
                                kRemoteNonce));
  advance(0.1);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(delivered, (std::vector<std::string>{noteFrame(1).frame().header_utf8,
                                                 noteFrame(2).frame().header_utf8,
                                                 noteFrame(3).frame().header_utf8}));
  // Authenticated: the HELLO deadline no longer applies.
  advance(30);
  // Authentication disarmed the HELLO deadline, so thirty seconds pass with no outcome.
  EXPECT_TRUE(outcomes.empty());
}

// An unauthenticated session costs the queue one timer, armed for the HELLO deadline and fired
// once, exactly then; a HELLO waiting for its announcement adds a retry tick only meanwhile.
TEST_F(SessionTest, HelloDeadlineIsOneTimerFiredOnceAtTwelveSeconds) {
  // Taken before open, since the deadline counts from when the session starts.
  const double start = clock->now();
  open({});
  run([&] {
    // Before any HELLO the queue holds one timer, due kHelloDeadline after start.
    EXPECT_EQ(queue.armed_timers(), 1u);
    EXPECT_EQ(queue.next_deadline(), start + SecurePeerSession::kHelloDeadline);
  });
  clock->set(start + SecurePeerSession::kHelloDeadline - 0.01);
  settle();
  EXPECT_TRUE(outcomes.empty());
  // At 0.01 s short, the deadline is still armed for the same moment, not moved.
  run([&] { EXPECT_EQ(queue.next_deadline(), start + SecurePeerSession::kHelloDeadline); });
  clock->set(start + SecurePeerSession::kHelloDeadline);
  settle();
  EXPECT_EQ(outcomes, std::vector<std::string>{"timeout"});
  // Once fired, the deadline leaves no timer behind.
  run([&] { EXPECT_EQ(queue.armed_timers(), 0u); });
}

TEST_F(SessionTest, RetryTickRunsOnlyWhileTheHelloWaits) {
  open({});
  announcements.clear();
  remoteHello();
  // A waiting HELLO adds a retry timer beside the deadline.
  run([&] { EXPECT_EQ(queue.armed_timers(), 2u); });
  announcements.insert_or_assign(
      kRemoteID, announcementOf(kRemoteID, *VEProtocol::fingerprint(remoteIdentity->publicKey()),
                                kRemoteNonce));
  // One retry interval later the lookup succeeds and the session becomes ready.
  advance(SecurePeerSession::kHelloRetry);
  ASSERT_EQ(ready.size(), 1u);
  // What stays is the control session's one check on its peer's life.
  run([&] {
    EXPECT_EQ(queue.armed_timers(), 1u);
    // The one timer left is due kQuiet after readiness.
    EXPECT_NEAR(*queue.next_deadline(), clock->now() + SessionLiveness::kQuiet, 1e-9);
  });
}

// A peer whose link went without a word answers nothing: asked once 15 s after its last sign, it
// is gone 30 s after it, wherever in the session the link went. Its end's last segment counts
// from when it came, not from the check that next read the count. What we send meanwhile is no
// sign of it.
class SessionLinkCut : public SessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(SessionLinkCut, ASilentPeerIsAskedOnceAndItsSessionEndsWithATimeout) {
  open({});
  remoteHello();
  ASSERT_EQ(ready.size(), 1u);
  const double start = clock->now();
  constexpr double kStep = 0.25;
  // cutStep counts quarter-second steps from start, and the peer's end stops sending after that
  // step.
  const int cutStep = GetParam();  // in steps after the session began
  const double cut = start + kStep * cutStep;
  std::optional<double> pingAt;
  std::optional<double> endedAt;
  // The loop gives up three times kGone past the cut if nothing has ended the session by then.
  for (int step = 1; !endedAt && step <= cutStep + 3 * SessionLiveness::kGone / kStep; ++step) {
    const double now = start + kStep * step;
    at(now);
    // Its end acknowledges and sends until the link goes.
    if (step <= cutStep) peerEndSends();
    // A frame we send one step after the cut must not count as a sign of the peer.
    if (step == cutStep + 1) run([&] { ASSERT_TRUE(session->send(noteFrame(1))); });
    // The PING and the outcome are timed to the step in which they are first seen, which is why
    // each check allows one step of slack.
    if (!pingAt && remoteFramesOfKind("PING") > 0) pingAt = now;
    if (!outcomes.empty()) endedAt = now;
  }
  ASSERT_TRUE(pingAt);
  // The PING comes kQuiet after the last segment and the end kGone after it, each within one step.
  EXPECT_GE(*pingAt, cut + SessionLiveness::kQuiet - 1e-6);
  EXPECT_LE(*pingAt, cut + SessionLiveness::kQuiet + kStep + 1e-6);
  ASSERT_TRUE(endedAt);
  EXPECT_GE(*endedAt, cut + SessionLiveness::kGone - 1e-6);
  EXPECT_LE(*endedAt, cut + SessionLiveness::kGone + kStep + 1e-6);
  EXPECT_EQ(outcomes, std::vector<std::string>{"timeout"});
  // Only one PING is sent before the session gives up.
  EXPECT_EQ(remoteFramesOfKind("PING"), 1u);
  // Nothing stays charged to the budget once the session has ended.
  EXPECT_EQ(budget->used(), 0u);
}

// Steps of a quarter second: the link goes at the start, 5 s in and 13 s in (just before the
// first check).
INSTANTIATE_TEST_SUITE_P(Cuts, SessionLinkCut, ::testing::Values(0, 20, 52),
                         [](const ::testing::TestParamInfo<int>& cut) {
                           // Names the run in whole seconds: 52 quarter-second steps gives
                           // CutAfter13s, and 20 gives CutAfter5s.
                           return "CutAfter" + std::to_string(cut.param / 4) + "s";
                         });

// Two devices with nothing to say keep their session for as long as each answers the other's
// PING, and every PING is a new one.
TEST_F(SessionTest, QuietSessionsStayUpWhileTheirPingsAreAnswered) {
  open({.remoteIsSession = true});
  ASSERT_EQ(ready.size(), 1u);
  const double start = clock->now();
  constexpr int kMinutes = 10;
  // Ten minutes in five-second steps, 120 in all, with both sessions answering each other's PINGs.
  for (int step = 1; step <= kMinutes * 12; ++step) at(start + 5.0 * step);
  EXPECT_TRUE(outcomes.empty());
  EXPECT_FALSE(session->closed());
  EXPECT_FALSE(remoteSession->closed());
  // The PONGs each side got, in order: one for each of its own PINGs, none asked twice.
  for (const auto* pongs : {&delivered, &remoteDelivered}) {
    ASSERT_FALSE(pongs->empty());
    // At most one PONG per kQuiet seconds of the ten minutes.
    EXPECT_LE(pongs->size(), static_cast<size_t>(kMinutes * 60 / SessionLiveness::kQuiet));
    for (size_t i = 0; i < pongs->size(); ++i) {
      // PONG ids run 1, 2, 3 and on, so each PING used a new id and none was answered twice.
      EXPECT_EQ((*pongs)[i],
                R"({"major":2,"type":"PONG","ping_id":)" + std::to_string(i + 1) + "}");
    }
  }
}

// A peer busy with megabytes we sent before says nothing for minutes, and our PING waits
// behind them; but its end keeps taking our bytes, and the segments that acknowledge them are
// signs of it. The session stays while they come, and ends once they stop too.
TEST_F(SessionTest, APeerWhoseEndKeepsTakingOurBytesStaysUntilItStops) {
  open({});
  remoteHello();
  ASSERT_EQ(ready.size(), 1u);
  const double start = clock->now();
  // Writes are held, so the twelve notes queue up; the loop then lets one out every ten seconds.
  ours->holdWrites = true;
  constexpr int kNotes = 12;
  run([&] {
    // Each note carries a 1000-byte payload.
    for (int n = 1; n <= kNotes; ++n) ASSERT_TRUE(session->send(noteFrame(n, 1000)));
  });
  double lastTaken = start;
  for (int taken = 1; taken <= kNotes; ++taken) {
    lastTaken = start + 10.0 * taken;
    at(lastTaken);
    ASSERT_TRUE(outcomes.empty()) << "ended " << lastTaken - start << " s in, its end busy";
    // Moves the oldest written record into the peer's inbox, marks a segment from its end, then
    // completes the write.
    run([&] {
      ASSERT_FALSE(ours->sends.empty());
      auto written = std::move(ours->sends.front());
      ours->sends.pop_front();
      theirs->inbox.insert(theirs->inbox.end(), written.bytes.begin(), written.bytes.end());
      peerEndSends();
      written.completion({});
    });
    settle();
  }
  EXPECT_EQ(remoteFramesOfKind("OTHER"), static_cast<size_t>(kNotes));
  // Every note arrived, and no PING reached the peer while its end was taking our bytes.
  EXPECT_EQ(remoteFramesOfKind("PING"), 0u);
  // The count is read when a check comes, but the last sign counts from when it came.
  double ended = lastTaken;
  while (outcomes.empty() && ended < lastTaken + 3 * SessionLiveness::kGone) at(ended += 1);
  EXPECT_EQ(outcomes, std::vector<std::string>{"timeout"});
  // Stepping a second at a time, the session ends between kGone and kGone plus one second after
  // the last segment.
  EXPECT_GE(ended, lastTaken + SessionLiveness::kGone);
  EXPECT_LE(ended, lastTaken + SessionLiveness::kGone + 1);
}

// The peer refuses PING on a data session: none is sent there, and only the transfer's own
// deadlines end it.
TEST_F(SessionTest, DataSessionsNeverPing) {
  open({.purpose = 2});
  remoteHello();
  ASSERT_EQ(ready.size(), 1u);
  // A data session arms no timer once ready, so no liveness check runs.
  run([&] { EXPECT_EQ(queue.armed_timers(), 0u); });
  // Ten times kGone pass with no PING and no outcome.
  at(clock->now() + 10 * SessionLiveness::kGone);
  EXPECT_EQ(remoteFramesOfKind("PING"), 0u);
  EXPECT_TRUE(outcomes.empty());
}

struct SessionDeadlineCase {
  const char* name;
  bool sendsHello;
};

class SessionDeadline : public SessionTest,
                        public ::testing::WithParamInterface<SessionDeadlineCase> {};

TEST_P(SessionDeadline, NoAcceptedHelloTwelveSecondsAfterStartIsATimeout) {
  open({});
  announcements.clear();
  // The deadline covers both cases: no HELLO at all, or a HELLO whose announcement never comes.
  if (GetParam().sendsHello) remoteHello();
  // At 11.9 s nothing has happened; by 12.1 s the session has timed out and closed its connection.
  advance(11.9);
  EXPECT_TRUE(outcomes.empty());
  advance(0.2);
  EXPECT_EQ(outcomes, std::vector<std::string>{"timeout"});
  EXPECT_TRUE(ready.empty());
  EXPECT_TRUE(session->connection()->closed());
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionDeadline,
                         ::testing::Values(SessionDeadlineCase{"PeerSendsNoHello", false},
                                           SessionDeadlineCase{"AnnouncementNeverHeard", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// One hostile or unusual peer behaviour and the session's answer: "open" when it stays up,
// else the way it closed.
struct PeerCase {
  const char* name;
  SessionTest::Options options;
  std::function<void(SessionTest&)> before;  // adjusts the fixture before the session opens
  std::function<void(SessionTest&)> peer;    // what the peer does once the channel is up
  std::string expected;
  bool authenticates;  // whether the trust service is asked
};

class SessionPeerBehaviour : public SessionTest, public ::testing::WithParamInterface<PeerCase> {};

// Shorthands so the case lambdas read as the peer's actions.
void hello(SessionTest& peerSide, const std::string& extra = "") { peerSide.remoteHello(extra); }
void send(SessionTest& peerSide, const VEFrame& frame) { peerSide.remoteSends(frame); }
void sendBytes(SessionTest& peerSide, const std::vector<uint8_t>& bytes) {
  peerSide.remoteSendsBytes(bytes);
}

TEST_P(SessionPeerBehaviour, EndsAsExpectedAndNothingElseBreaks) {
  const auto& c = GetParam();
  // before runs ahead of open, so it can set announcements or a trust refusal before the session
  // starts.
  if (c.before) c.before(*this);
  open(c.options);
  c.peer(*this);
  if (c.expected == "open") {
    // A case expected to stay open must end with no outcome at all.
    EXPECT_TRUE(outcomes.empty()) << outcomes.front();
    EXPECT_FALSE(session->closed());
  } else {
    EXPECT_EQ(outcomes, std::vector<std::string>{c.expected});
    EXPECT_TRUE(session->closed());
    EXPECT_TRUE(session->connection()->closed());
    // A closed session drops any frames it was holding.
    EXPECT_EQ(session->pendingFrames(), 0u);
    // Once closed the session hears nothing more and asks nothing more.
    const size_t readyBefore = ready.size();
    // Twenty more seconds pass, beyond the HELLO deadline, with no late readiness and no second
    // outcome.
    advance(20);
    EXPECT_EQ(ready.size(), readyBefore);
    EXPECT_EQ(outcomes.size(), 1u);
  }
  // Whether the trust service was asked shows how far the HELLO got before the outcome.
  EXPECT_EQ(!authenticated.empty(), c.authenticates);
  EXPECT_EQ(budget->used(), 0u);
}

const auto kHello = [](SessionTest& peerSide) { hello(peerSide); };
// Turns off the remote's announcement before open, leaving its HELLO waiting.
const auto kNoAnnouncement = [](SessionTest& peerSide) { peerSide.announceRemote = false; };

// A HELLO with any header and an optional payload, for building malformed HELLOs.
VEFrame helloFrame(const std::string& header, std::vector<uint8_t> payload = {}) {
  return frameOf(protocol::FrameKind::hello, header, std::move(payload));
}

// The grant used for routes. Its expiry appears in headers as 1900000000.0.
const ReminderGrant kGrant{"route-1", "bearer-1", 1.9e9};

INSTANTIATE_TEST_SUITE_P(
    Hello, SessionPeerBehaviour,
    ::testing::Values(
        PeerCase{"FirstFrameNotHello",
                 {},
                 nullptr,
                 [](SessionTest& peerSide) { send(peerSide, noteFrame(1)); },
                 "invalidHello",
                 false},
        PeerCase{"HelloWithPayload",
                 {},
                 nullptr,
                 [](SessionTest& peerSide) {
                   // A HELLO carrying even one payload byte is invalid.
                   send(peerSide, helloFrame(helloHeader(kRemoteID, kRemoteNonce), {1}));
                 },
                 "invalidHello",
                 false},
        PeerCase{"HelloHeaderOf16384Bytes",
                 {},
                 nullptr,
                 [](SessionTest& peerSide) {
                   // A header of exactly 16384 bytes is accepted and goes on to trust.
                   send(peerSide, helloFrame(paddedHelloHeader(kRemoteID, kRemoteNonce, 16384)));
                 },
                 "open",
                 true},
        PeerCase{"HelloHeaderOf16385Bytes",
                 {},
                 nullptr,
                 [](SessionTest& peerSide) {
                   // 16385 bytes, one past the accepted size.
                   send(peerSide, helloFrame(paddedHelloHeader(kRemoteID, kRemoteNonce, 16385)));
                 },
                 "invalidHello",
                 false},
        PeerCase{"AnotherDeviceThanTheOneDialled",
                 {},
                 [](SessionTest& peerSide) {
                   // The stranger is announced with the remote's own key and nonce, so only the
                   // device id differs from the one dialled.
                   peerSide.announcements.insert_or_assign(
                       kStrangerID, announcementOf(kStrangerID,
                                                   *VEProtocol::fingerprint(
                                                       peerSide.remoteIdentity->publicKey()),
                                                   kRemoteNonce));
                 },
                 [](SessionTest& peerSide) {
                   send(peerSide, helloFrame(helloHeader(kStrangerID, kRemoteNonce)));
                 },
                 "identityMismatch",
                 false},
        PeerCase{"AnnouncedFingerprintOfAnotherKey",
                 {},
                 [](SessionTest&) {},
                 [](SessionTest& peerSide) {
                   // Replaced after open has registered the real announcement, so the announced
                   // fingerprint is of our own key rather than the remote's.
                   peerSide.announcements.insert_or_assign(
                       kRemoteID,
                       announcementOf(kRemoteID,
                                      *VEProtocol::fingerprint(peerSide.localIdentity->publicKey()),
                                      kRemoteNonce));
                   hello(peerSide);
                 },
                 "identityMismatch",
                 false},
        PeerCase{"NonceOtherThanAnnounced",
                 {},
                 nullptr,
                 [](SessionTest& peerSide) {
                   // A nonce other than the one announced.
                   send(peerSide, helloFrame(helloHeader(kRemoteID, std::string(64, 'c'))));
                 },
                 "identityMismatch",
                 false},
        PeerCase{"DataHelloOnControlChannel",
                 {},
                 nullptr,
                 [](SessionTest& peerSide) {
                   // Claims a data channel on a control session.
                   send(peerSide, helloFrame(helloHeader(kRemoteID, kRemoteNonce, "data")));
                 },
                 "identityMismatch",
                 false},
        PeerCase{"DeviceIdentifierNotText",
                 {},
                 nullptr,
                 [](SessionTest& peerSide) {
                   // device_id is given as a number rather than text.
                   send(peerSide, helloFrame(R"({"type":"HELLO","device_id":7})"));
                 },
                 "identityMismatch",
                 false},
        PeerCase{"UpperCaseDeviceIdentifier",
                 {.dialled = false},
                 nullptr,
                 [](SessionTest& peerSide) {
                   // Differs from kRemoteID only in the case of its last character. On an accepted
                   // session, and with an announcement filed under it, the id is still refused
                   // before trust is asked.
                   const std::string upper = "22222222-2222-4222-8222-22222222222A";
                   peerSide.announcements.insert_or_assign(upper,
                                                           peerSide.announcements.at(kRemoteID));
                   send(peerSide, helloFrame(helloHeader(upper, kRemoteNonce)));
                 },
                 "identityMismatch",
                 false},
        PeerCase{
            "TrustServiceRefusesTheKey",
            {},
            [](SessionTest& peerSide) { peerSide.trustRefusal = TrustFailure::Case::changedKey; },
            kHello,
            "trust.changedKey",
            true},
        PeerCase{"TrustServiceBlocksTheContact",
                 {},
                 [](SessionTest& peerSide) { peerSide.trustRefusal = TrustFailure::Case::blocked; },
                 kHello,
                 "trust.blocked",
                 true},
        PeerCase{"SecondHelloAfterAuthentication",
                 {},
                 nullptr,
                 [](SessionTest& peerSide) {
                   // A second HELLO after authentication is an unexpected frame.
                   hello(peerSide);
                   hello(peerSide);
                 },
                 "unexpectedFrame",
                 true},
        PeerCase{"HelloWhileAHelloIsPending",
                 {},
                 kNoAnnouncement,
                 [](SessionTest& peerSide) {
                   // The first HELLO is still waiting for its announcement when the second comes,
                   // and trust is never asked.
                   hello(peerSide);
                   hello(peerSide);
                 },
                 "unexpectedFrame",
                 false},
        PeerCase{"NotAFrameAtAll",
                 {},
                 nullptr,
                 [](SessionTest& peerSide) {
                   // Eight zero bytes reach the session as plaintext but do not decode as a frame.
                   sendBytes(peerSide, {0, 0, 0, 0, 0, 0, 0, 0});
                 },
                 "decoder",
                 false}),
    [](const auto& test) { return std::string(test.param.name); });

// Frames of exactly `total` header-plus-payload bytes, in pieces of at most 65536.
void sendNotesTotalling(SessionTest& peerSide, size_t total) {
  int n = 0;
  while (total > 0) {
    // The header of noteFrame(n) is measured first so the payload can fill the rest of the piece.
    // 131072 goes as two frames of 65536 each.
    const size_t header = noteFrame(n).frame().header_utf8.size();
    const size_t piece = std::min<size_t>(total, 65536);
    send(peerSide, noteFrame(n, piece - header));
    total -= piece;
    ++n;
  }
}

INSTANTIATE_TEST_SUITE_P(EarlyFrames, SessionPeerBehaviour,
                         ::testing::Values(PeerCase{"SixtyFourHeldFrames",
                                                    {},
                                                    kNoAnnouncement,
                                                    [](SessionTest& peerSide) {
                                                      hello(peerSide);
                                                      // 64 frames held behind a waiting HELLO is the most
                                                      // allowed.
                                                      for (int n = 0; n < 64; ++n)
                                                        send(peerSide, noteFrame(n));
                                                    },
                                                    "open",
                                                    false},
                                           PeerCase{"SixtyFifthHeldFrame",
                                                    {},
                                                    kNoAnnouncement,
                                                    [](SessionTest& peerSide) {
                                                      hello(peerSide);
                                                      // The 65th held frame ends the session.
                                                      for (int n = 0; n < 65; ++n)
                                                        send(peerSide, noteFrame(n));
                                                    },
                                                    "unexpectedFrame",
                                                    false},
                                           PeerCase{"HeldBytesOf131072",
                                                    {},
                                                    kNoAnnouncement,
                                                    [](SessionTest& peerSide) {
                                                      hello(peerSide);
                                                      // Held header-plus-payload bytes of exactly 131072
                                                      // are still allowed.
                                                      sendNotesTotalling(peerSide, 131072);
                                                    },
                                                    "open",
                                                    false},
                                           PeerCase{"HeldBytesPast131072",
                                                    {},
                                                    kNoAnnouncement,
                                                    [](SessionTest& peerSide) {
                                                      hello(peerSide);
                                                      sendNotesTotalling(peerSide, 131072);
                                                      // Any frame beyond 131072 held bytes ends the
                                                      // session.
                                                      send(peerSide,
                                                           frameOf(protocol::FrameKind::other,
                                                                   R"({"type":"X"})"));
                                                    },
                                                    "unexpectedFrame",
                                                    false}),
                         [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Liveness, SessionPeerBehaviour,
    ::testing::Values(PeerCase{"PingOnDataSession",
                               {.purpose = 2},
                               nullptr,
                               [](SessionTest& peerSide) {
                                 hello(peerSide);
                                 // PING is refused on a data session.
                                 send(peerSide, *VEProtocol::livenessFrameWithKind("PING", 1));
                               },
                               "unexpectedFrame",
                               true},
                      PeerCase{"PingWithoutIdentifier",
                               {},
                               nullptr,
                               [](SessionTest& peerSide) {
                                 hello(peerSide);
                                 // A PING must carry a ping_id.
                                 send(peerSide, frameOf(protocol::FrameKind::ping,
                                                        R"({"major":2,"type":"PING"})"));
                               },
                               "unexpectedFrame",
                               true},
                      PeerCase{"PongWithTextIdentifier",
                               {},
                               nullptr,
                               [](SessionTest& peerSide) {
                                 hello(peerSide);
                                 // A PONG whose ping_id is text is refused.
                                 send(peerSide,
                                      frameOf(protocol::FrameKind::pong,
                                              R"({"major":2,"type":"PONG","ping_id":"7"})"));
                               },
                               "unexpectedFrame",
                               true},
                      PeerCase{"OtherTypesGoToTheOwner",
                               {},
                               nullptr,
                               [](SessionTest& peerSide) {
                                 hello(peerSide);
                                 // A type that only starts with NOTIFY_ROUTE is an ordinary frame
                                 // for the owner, and so is ERROR, even with a payload.
                                 send(peerSide, frameOf(protocol::FrameKind::other,
                                                        R"({"type":"NOTIFY_ROUTEX"})"));
                                 send(peerSide, frameOf(protocol::FrameKind::other,
                                                        R"({"type":"ERROR","code":"x"})", {1, 2}));
                               },
                               "open",
                               true}),
    [](const auto& test) { return std::string(test.param.name); });

// A HELLO announcing reminder-route support with the notify_v1 flag.
const auto kNotifyHello = [](SessionTest& peerSide) { hello(peerSide, R"(,"notify_v1":1)"); };

// Sends count NOTIFY_ROUTE frames carrying kGrant, settling after each.
void sendRoutes(SessionTest& peerSide, int count) {
  for (int i = 0; i < count; ++i) send(peerSide, notifyRouteFrame(kGrant));
}

INSTANTIATE_TEST_SUITE_P(
    ReminderRoutes, SessionPeerBehaviour,
    ::testing::Values(PeerCase{"NotNegotiatedLocally",
                               {.reminders = false},
                               nullptr,
                               [](SessionTest& peerSide) {
                                 // The peer offers a route, but we opened without reminders, so
                                 // the route frame is unexpected.
                                 kNotifyHello(peerSide);
                                 sendRoutes(peerSide, 1);
                               },
                               "unexpectedFrame",
                               true},
                      PeerCase{"NotAnnouncedByThePeer",
                               {.reminders = true},
                               nullptr,
                               [](SessionTest& peerSide) {
                                 // We support reminders, but the peer's HELLO lacks notify_v1.
                                 hello(peerSide);
                                 sendRoutes(peerSide, 1);
                               },
                               "unexpectedFrame",
                               true},
                      PeerCase{"RouteWithPayload",
                               {.reminders = true},
                               nullptr,
                               [](SessionTest& peerSide) {
                                 kNotifyHello(peerSide);
                                 // A route frame with a payload is refused.
                                 send(peerSide,
                                      frameOf(protocol::FrameKind::other,
                                              notifyRouteFrame(kGrant).frame().header_utf8, {1}));
                               },
                               "unexpectedFrame",
                               true},
                      PeerCase{"RouteThatDoesNotParse",
                               {.reminders = true},
                               nullptr,
                               [](SessionTest& peerSide) {
                                 kNotifyHello(peerSide);
                                 // This route header, with major 3, fails to parse, and the
                                 // session ends with the route outcome.
                                 send(peerSide,
                                      frameOf(protocol::FrameKind::other,
                                              R"({"grant":null,"major":3,"type":"NOTIFY_ROUTE"})"));
                               },
                               "route",
                               true},
                      PeerCase{"EightRoutesInOneWindow",
                               {.reminders = true},
                               nullptr,
                               [](SessionTest& peerSide) {
                                 kNotifyHello(peerSide);
                                 // Eight routes within one minute are allowed.
                                 sendRoutes(peerSide, 8);
                               },
                               "open",
                               true},
                      PeerCase{"NinthRouteInOneWindow",
                               {.reminders = true},
                               nullptr,
                               [](SessionTest& peerSide) {
                                 kNotifyHello(peerSide);
                                 sendRoutes(peerSide, 8);
                                 // A ninth route at 59.9 s still falls inside the first window.
                                 peerSide.clock->advance(59.9);
                                 sendRoutes(peerSide, 1);
                               },
                               "unexpectedFrame",
                               true},
                      PeerCase{"NewWindowAfterSixtySeconds",
                               {.reminders = true},
                               nullptr,
                               [](SessionTest& peerSide) {
                                 kNotifyHello(peerSide);
                                 sendRoutes(peerSide, 8);
                                 // At exactly 60 s a new window starts, with room for eight more.
                                 peerSide.clock->advance(60.0);
                                 sendRoutes(peerSide, 8);
                               },
                               "open",
                               true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SessionTest, NotifyFlagOnADataHelloIsRefused) {
  open({.purpose = 2, .reminders = true});
  // A data HELLO may not carry notify_v1; it is refused as an identity mismatch.
  remoteHello(R"(,"notify_v1":1)");
  EXPECT_EQ(outcomes, std::vector<std::string>{"identityMismatch"});
}

TEST_F(SessionTest, ReminderGrantsAreExchangedBothWays) {
  open({.reminders = true, .remoteIsSession = true, .remoteReminders = true});
  // Nothing issued by either client before the test sets a grant: both offer a null grant.
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_TRUE(session->reminderNegotiated());
  // Our client was configured with our own public key and asked once to issue a grant for the
  // remote device.
  EXPECT_EQ(localReminders->configuredKeys.front(), localIdentity->publicKey());
  ASSERT_EQ(localReminders->issuedFor.size(), 1u);
  EXPECT_EQ(localReminders->issuedFor[0].contact.device().text(), kRemoteID);
  // The far client accepted our null grant and sees us under our device id as contact id, since
  // the far side trusts through ownOf.
  ASSERT_EQ(remoteReminders->accepted.size(), 1u);
  EXPECT_EQ(remoteReminders->accepted[0].grant, std::nullopt);
  EXPECT_EQ(remoteReminders->accepted[0].peer.contact.device().text(), kLocalID);
  EXPECT_EQ(remoteReminders->accepted[0].peer.contact.id(), kLocalID);
  EXPECT_EQ(remoteReminders->accepted[0].peer.publicKey, localIdentity->publicKey());
  // Each side reports availability once.
  EXPECT_EQ(remoteAvailability.size(), 1u);
  EXPECT_EQ(availability.size(), 1u);
  EXPECT_TRUE(outcomes.empty());
}

class ReminderExchangeTest : public SessionTest {};

TEST_F(ReminderExchangeTest, GrantIsOfferedOnceEvenWhenOfferedAgain) {
  open({.reminders = true});
  // The grant our client will issue, set before the peer's HELLO negotiates reminders.
  localReminders->grantToIssue = kGrant;
  kNotifyHello(*this);
  ASSERT_EQ(notifyRoutesSent(), 1u);
  // The header lists the grant's fields, then major and type, in alphabetical key order, with the
  // expiry written as 1900000000.0.
  const auto& header = remoteFrames.back().frame().header_utf8;
  EXPECT_EQ(header, R"({"grant":{"bearer":"bearer-1","expires":1900000000.0,"route":"route-1"},)"
                    R"("major":2,"type":"NOTIFY_ROUTE"})");
  // Offering again on the same session sends nothing more.
  run([&] { SecurePeerSessionTestPeer::offerReminderRoute(*session); });
  settle();
  EXPECT_EQ(notifyRoutesSent(), 1u);
}

TEST_F(ReminderExchangeTest, NoGrantFromTheServiceIsOfferedAsNull) {
  open({.reminders = true});
  kNotifyHello(*this);
  // With no grant from the client the offer still goes out, with a null grant.
  ASSERT_EQ(notifyRoutesSent(), 1u);
  EXPECT_EQ(remoteFrames.back().frame().header_utf8,
            R"({"grant":null,"major":2,"type":"NOTIFY_ROUTE"})");
}

TEST_F(ReminderExchangeTest, FailuresOfTheClientEndTheOfferQuietly) {
  open({.reminders = true});
  // Issuing fails: no route is offered, and the session stays up with no outcome.
  localReminders->failIssue = true;
  kNotifyHello(*this);
  EXPECT_EQ(notifyRoutesSent(), 0u);
  EXPECT_TRUE(outcomes.empty());
}

TEST_F(ReminderExchangeTest, WithoutRemindersNoRouteIsOffered) {
  open({.reminders = false});
  kNotifyHello(*this);
  // The peer's notify flag alone does not negotiate reminders. The session is ready but offers no
  // route.
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_FALSE(session->reminderNegotiated());
  EXPECT_EQ(notifyRoutesSent(), 0u);
}

struct AcceptCase {
  const char* name;
  std::optional<ReminderGrant> grant;
  // Whether the local client takes the grant it is handed.
  bool taken;
  // What availability must report: the grant only when it is taken, null otherwise.
  std::optional<ReminderGrant> reported;
};

class ReminderAcceptance : public ReminderExchangeTest,
                           public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(ReminderAcceptance, OutcomeIsReportedWithTheGrantOnlyWhenTaken) {
  const auto& c = GetParam();
  open({.reminders = true});
  localReminders->takeGrants = c.taken;
  kNotifyHello(*this);
  // The peer offers the case's grant, and our client is asked to accept it along with the
  // authenticated peer's contact and key.
  send(*this, notifyRouteFrame(c.grant));
  ASSERT_EQ(localReminders->accepted.size(), 1u);
  EXPECT_EQ(localReminders->accepted[0].grant, c.grant);
  EXPECT_EQ(localReminders->accepted[0].peer.contact.device().text(), kRemoteID);
  EXPECT_EQ(localReminders->accepted[0].peer.contact.id(), std::string("contact-") + kRemoteID);
  EXPECT_EQ(localReminders->accepted[0].peer.publicKey, remoteIdentity->publicKey());
  ASSERT_EQ(availability.size(), 1u);
  EXPECT_EQ(availability[0].first, kRemoteID);
  EXPECT_EQ(availability[0].second, c.reported);
}

// A taken grant is reported. A refused one reports null, and a null grant reports null even though
// it is taken.
INSTANTIATE_TEST_SUITE_P(Cases, ReminderAcceptance,
                         ::testing::Values(AcceptCase{"Taken", kGrant, true, kGrant},
                                           AcceptCase{"NotTaken", kGrant, false, std::nullopt},
                                           AcceptCase{"Null", std::nullopt, true, std::nullopt}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ReminderExchangeTest, SessionClosedBeforeTheClientAnswersSendsAndReportsNothing) {
  open({.reminders = true});
  // The client holds both its issue and accept answers until the test calls them.
  localReminders->hold = true;
  localReminders->grantToIssue = kGrant;
  kNotifyHello(*this);
  send(*this, notifyRouteFrame(kGrant));
  ASSERT_EQ(localReminders->heldIssues.size(), 1u);
  ASSERT_EQ(localReminders->heldAccepts.size(), 1u);
  // Closes before either answer comes.
  run([&] { session->close(std::make_exception_ptr(SecureConnectionFailure::closed())); });
  // The client answers from its own thread after the close.
  localReminders->heldIssues.front()(kGrant, nullptr);
  localReminders->heldAccepts.front()(true, nullptr);
  // Neither the late grant nor the late acceptance reaches the closed session's peer or owner.
  settle();
  EXPECT_EQ(notifyRoutesSent(), 0u);
  EXPECT_TRUE(availability.empty());
}

}  // namespace
}  // namespace velmorine::network
