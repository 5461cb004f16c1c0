/*
 * Turns a `SecureConnection` into an authenticated frame session, with every step running on the
 * connection's queue. `start` installs connection callbacks that hold the session only weakly and
 * arms the HELLO deadline. `handshakeComplete` then stores the remote key and transcript and sends
 * this side's HELLO. `plaintext` decodes frames and routes each one by state: the first frame goes
 * to `validateHello`, later frames are buffered while that HELLO waits for its announcement, and
 * after authentication they go to `frameAfterAuthentication`. `close` is the one terminal step: it
 * marks `closed_`, drops timers and buffers, and reports once through `onFailure`.
 */
#include "Velmorine/network/secure_peer_session.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "Velmorine/network/bridge_error.h"
#include "Velmorine/network/reminder_route_exchange.h"
#include "Velmorine/network/step_failure.h"
#include "native/protocol/frame_codec.h"
#include "native/protocol/liveness_frames.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::network {

namespace {

using Case = PeerSessionFailure::Case;

// Throws a JSON exception on a malformed header. `frameAfterAuthentication` catches it, but
// anywhere else it leaves the step and closes the session.
nlohmann::json parseHeader(const VEFrame& frame) {
  const std::string& header = frame.frame().header_utf8;
  return nlohmann::json::parse(header.begin(), header.end());
}

// Only a numeric member equal to 1 counts, so 1.0 passes, while `true`, `"1"`, a missing key or a
// non-object header read as false.
bool flagIsOne(const nlohmann::json& header, const char* key) {
  const auto member = header.find(key);
  return member != header.end() && member->is_number() && *member == 1;
}

// Counts header and payload only, not the encoded prefix; `pendingBytes_` sums this against
// `kPendingByteLimit`.
size_t frameSize(const VEFrame& frame) {
  return frame.frame().header_utf8.size() + frame.frame().payload.size();
}

// What a reminder route's step carries away from the session: never the session itself, only a
// weak link and a handle of the queue to come back on. The client may answer after the
// session's owner and its queue are gone; the answer then finds nothing to do.
struct Return {
  std::weak_ptr<SecurePeerSession> session;
  platform::SerialQueue::Handle queue;

  // The lock and the `closed()` check both run on the queue, so `work` never sees a destroyed or
  // already closed session.
  void run(std::function<void(SecurePeerSession&)> work) const {
    queue.async([session = session, work = std::move(work)] {
      auto self = session.lock();
      if (self && !self->closed()) work(*self);
    });
  }
};

void sendOffer(SecurePeerSession& session, const std::vector<uint8_t>& peerKey,
               const std::vector<uint8_t>& json, std::optional<std::vector<uint8_t>>& last) {
  session.assertOnQueue();
  // The offer was made for one peer key; if the session has no peer or a different one, the answer
  // is dropped.
  if (!session.peer() || session.peer()->publicKey != peerKey) return;
  const auto frame = VEProtocol::reminderRouteWithJSON(json);
  if (!frame) return;
  // The same route is not sent twice on one session.
  if (last && *last == json) return;
  // Recorded before the send; a refused send closes the session, and later answers then stop at
  // the `closed()` check in `Return::run`.
  last = json;
  if (!session.send(*frame))
    session.close(std::make_exception_ptr(SecureConnectionFailure::capacity()));
}

}  // namespace

SecurePeerSession::SecurePeerSession(std::shared_ptr<SecureConnection> connection,
                                     Configuration configuration)
    : connection_(std::move(connection)), configuration_(std::move(configuration)) {}

// The constructor is private, hence `new` rather than `make_shared`. A `shared_ptr` owner is
// required because `start` and the timers use `weak_from_this`.
std::shared_ptr<SecurePeerSession> SecurePeerSession::create(
    std::shared_ptr<SecureConnection> connection, Configuration configuration) {
  return std::shared_ptr<SecurePeerSession>(
      new SecurePeerSession(std::move(connection), std::move(configuration)));
}

SecurePeerSession::~SecurePeerSession() { stopTimers(); }

void SecurePeerSession::start(Handlers handlers) {
  connection_->queue().assert_current();
  auto& queue = connection_->queue();
  // A repeated start, or a start after close, does nothing and keeps the first handlers.
  if (started_ || closed_) return;
  started_ = true;
  handlers_ = std::move(handlers);
  // Every callback below holds only this weak pointer, so neither the connection nor a timer keeps
  // the session alive; each returns quietly once it is gone.
  std::weak_ptr<SecurePeerSession> weak = weak_from_this();
  SecureConnection::Handlers connection;
  connection.onEstablished = [weak](std::vector<uint8_t> remoteKey,
                                    std::vector<uint8_t> transcript) {
    auto self = weak.lock();
    if (!self) return;
    self->connection_->queue().assert_current();
    self->handshakeComplete(std::move(remoteKey), std::move(transcript));
  };
  connection.onPlaintext = [weak](std::vector<uint8_t> bytes) {
    auto self = weak.lock();
    if (!self) return;
    self->connection_->queue().assert_current();
    self->plaintext(bytes);
  };
  connection.onFailure = [weak](const SecureConnectionFailure& failure) {
    if (auto self = weak.lock()) {
      self->connection_->queue().assert_current();
      self->close(std::make_exception_ptr(failure));
    }
  };
  connection.onWritable = [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->connection_->queue().assert_current();
    if (!self->handlers_.onWritable) return;
    // Copied so the function object outlives its own call even if `handlers_` is reassigned while
    // it runs.
    auto writable = self->handlers_.onWritable;
    writable();
  };
  connection.seeksResponder = handlers_.seeksResponder;
  // Fires once after `kHelloDeadline` (12 s) unless `validateHello` authenticates first, since
  // `stopHelloTimers` destroys this timer.
  helloDeadline_ = std::make_unique<platform::Timer>(queue, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->connection_->queue().assert_current();
    if (!self->closed_) self->closeWith(PeerSessionFailure(Case::timeout));
  });
  helloDeadline_->schedule(kHelloDeadline);
  connection_->start(std::move(connection));
}

void SecurePeerSession::handshakeComplete(std::vector<uint8_t> remoteKey,
                                          std::vector<uint8_t> transcript) {
  connection_->queue().assert_current();
  if (closed_) return;
  remoteKey_ = std::move(remoteKey);
  transcript_ = std::move(transcript);
  const uint32_t purpose = channelPurpose();
  // An accepted connection (purpose 0) takes whatever the channel agreed. A dialled one configured
  // for, say, purpose 1 closes as `invalidHello` if the channel reports 2.
  if (configuration_.purpose != 0 && configuration_.purpose != purpose) {
    closeWith(PeerSessionFailure(Case::invalidHello));
    return;
  }
  const bool reminders = configuration_.reminders != nullptr;
  std::optional<VEFrame> hello;
  // A durable HELLO wins over a reminder HELLO and carries the reminder flag itself; with neither
  // option set, the plain HELLO is sent.
  if (configuration_.durableReceipts) {
    hello = VEProtocol::durableHelloWithID(configuration_.localID, configuration_.localNonce,
                                           purpose, reminders);
  } else if (reminders) {
    hello =
        VEProtocol::reminderHelloWithID(configuration_.localID, configuration_.localNonce, purpose);
  } else {
    hello = VEProtocol::helloWithID(configuration_.localID, configuration_.localNonce, purpose);
  }
  // The port the peer dials a data session to comes from us, inside the channel.
  if (hello && purpose == 1 && configuration_.listeningPort != 0) {
    hello = VEProtocol::helloNamingPort(*hello, configuration_.listeningPort);
  }
  std::optional<std::vector<uint8_t>> encoded;
  if (hello) encoded = hello->encoded();
  // Either failure, a HELLO that cannot be built or encoded or a send the connection refuses, ends
  // the session as `invalidHello`.
  if (!encoded || !connection_->send(*encoded)) closeWith(PeerSessionFailure(Case::invalidHello));
}

void SecurePeerSession::plaintext(std::span<const uint8_t> bytes) {
  connection_->queue().assert_current();
  if (closed_) return;
  // Any decrypted bytes count as life from the peer, even when they complete no frame yet.
  if (liveness_) liveness_->heard(connection_->queue().now(), segmentsFromPeer());
  // The decoder keeps a partial frame's bytes across calls; a framing error ends the session as a
  // `BridgeError`.
  auto frames = decoder_.feed(bytes);
  if (!frames) {
    closeWith(BridgeError(frames.error()));
    return;
  }
  for (auto& frame : *frames) {
    // A handler run for an earlier frame in this batch may have closed the session.
    if (closed_) return;
    auto failure = failureOfStep("peer session frame", [&]() VEL_REQUIRES(connection_->queue()) {
      if (peer_) {
        if (frame.frame().type == protocol::FrameKind::hello)
          throw PeerSessionFailure(Case::unexpectedFrame);
        frameAfterAuthentication(frame);
      } else if (!pendingHello_) {
        // False means the peer's announcement is not heard yet; the HELLO is kept and polled, and
        // anything else `validateHello` rejects throws.
        if (!validateHello(frame)) {
          pendingHello_.emplace(std::move(frame));
          waitForAnnouncement();
        }
      } else {
        // Held back until the HELLO is decided, within limits a peer cannot stretch.
        const size_t size = frameSize(frame);
        // A second HELLO is refused outright. As an example of the limits, with 130000 bytes held,
        // a 2000-byte frame exceeds 131072, and so does a 65th frame of any size.
        if (frame.frame().type == protocol::FrameKind::hello ||
            pendingFrames_.size() >= kPendingFrameLimit ||
            pendingBytes_ + size > kPendingByteLimit) {
          throw PeerSessionFailure(Case::unexpectedFrame);
        }
        pendingBytes_ += size;
        pendingFrames_.push_back(std::move(frame));
      }
    });
    // The step's failure closes the session, and the remaining frames of this batch are dropped.
    if (failure) {
      close(failure);
      return;
    }
  }
}

// Returns true once authenticated, false when no announcement is heard yet, and throws for every
// refusal. The structural checks come first, then the claimed identity, then the announcement, and
// only then the trust service.
bool SecurePeerSession::validateHello(const VEFrame& frame) {
  connection_->queue().assert_current();
  if (frame.frame().type != protocol::FrameKind::hello ||
      frame.frame().header_utf8.size() > kHelloHeaderLimit || !frame.frame().payload.empty() ||
      !remoteKey_ || !transcript_) {
    throw PeerSessionFailure(Case::invalidHello);
  }
  const nlohmann::json header = parseHeader(frame);
  const auto mismatch = [] { return PeerSessionFailure(Case::identityMismatch); };
  if (!header.is_object() || header.empty()) throw mismatch();
  const auto deviceMember = header.find("device_id");
  if (deviceMember == header.end() || !deviceMember->is_string()) throw mismatch();
  const std::string deviceID = deviceMember->get<std::string>();
  if (!core::Uuid::parse(deviceID)) throw mismatch();
  // For a dialled connection, the claimed device must be the one dialled.
  if (configuration_.expectedID && configuration_.expectedID->text() != deviceID) throw mismatch();

  const auto fingerprint = VEProtocol::fingerprint(*remoteKey_);
  if (!fingerprint) throw mismatch();
  const auto nonceMember = header.find("process_nonce");
  // A missing or non-string `process_nonce` goes into the claim as an empty string.
  HelloClaim claim{deviceID,
                   nonceMember != header.end() && nonceMember->is_string()
                       ? nonceMember->get<std::string>()
                       : std::string(),
                   *fingerprint};

  // The peer's announcement ties its device identifier to the key it announced; until it is
  // heard the HELLO waits.
  const auto announcement = handlers_.lookup ? handlers_.lookup(claim) : std::nullopt;
  if (!announcement) return false;
  // The key proven in the handshake must be the very key the announcement carries.
  if (*fingerprint != announcement->fingerprint()) throw mismatch();
  const uint32_t purpose = channelPurpose();
  // Checked against the announcement's nonce, not the one the HELLO claims.
  if (!VEProtocol::validateHello(frame, deviceID, announcement->nonce(), purpose)) {
    throw mismatch();
  }
  auto safetyCode = VEProtocol::safetyCodeWithLocalID(configuration_.localID,
                                                      configuration_.identity->publicKey(),
                                                      deviceID, *remoteKey_, *transcript_);
  if (!safetyCode) throw mismatch();
  if (!handlers_.authenticate) throw mismatch();
  // `authenticate` may throw the trust service's refusal, which leaves the step and closes the
  // session. Only a control session (purpose 1) reads a port from the HELLO.
  peer_ = AuthenticatedPeer{handlers_.authenticate(DeviceID(deviceID), *remoteKey_),
                            announcement->nonce(),
                            *remoteKey_,
                            std::move(*safetyCode),
                            static_cast<uint16_t>(announcement->port()),
                            purpose == 1 ? VEProtocol::helloPort(frame) : std::nullopt};
  // From here on, neither the deadline nor the retry timer can fire.
  stopHelloTimers();
  if (purpose == 1) startLiveness();
  // Reminders need all three conditions: a control session, a configured client, and the peer's
  // `notify_v1` set to 1.
  reminderNegotiated_ =
      purpose == 1 && configuration_.reminders != nullptr && flagIsOne(header, "notify_v1");
  supportsDurableAcknowledgments_ = purpose == 1 && flagIsOne(header, "durable_ack_v1");
  if (handlers_.onReady) {
    // Copied so the callback survives a reassignment of `handlers_` during its call.
    auto ready = handlers_.onReady;
    ready(*peer_);
  }
  // Runs after `onReady`, and does nothing if that handler closed the session.
  offerReminderRoute();
  return true;
}

void SecurePeerSession::waitForAnnouncement() {
  connection_->queue().assert_current();
  std::weak_ptr<SecurePeerSession> weak = weak_from_this();
  helloRetry_ = std::make_unique<platform::Timer>(connection_->queue(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->connection_->queue().assert_current();
    self->retryHello();
  });
  // Polls every `kHelloRetry` (0.1 s), so about 120 attempts fit before the 12 s deadline ends the
  // session.
  helloRetry_->schedule(kHelloRetry, kHelloRetry);
}

void SecurePeerSession::stopHelloTimers() {
  helloDeadline_.reset();
  helloRetry_.reset();
}

void SecurePeerSession::stopTimers() {
  stopHelloTimers();
  livenessCheck_.reset();
}

void SecurePeerSession::offerReminderRoute() {
  if (!reminderNegotiated_ || closed_ || !peer_ || !configuration_.reminders) return;
  const Return back{weak_from_this(), connection_->queue().handle()};
  // The exchange may answer later; `Return` brings the answer back onto the queue and drops it if
  // the session is gone or closed.
  ReminderRouteExchange::offer(
      configuration_.reminders, configuration_.identity->publicKey(), *peer_,
      [back, peerKey = peer_->publicKey](std::vector<uint8_t> json) {
        back.run([peerKey, json = std::move(json)](SecurePeerSession& self) {
          self.connection_->queue().assert_current();
          sendOffer(self, peerKey, json, self.lastReminderFrame_);
        });
      });
}

void SecurePeerSession::acceptReminderRoute(std::optional<ReminderGrant> grant) {
  if (!peer_ || !configuration_.reminders) return;
  const Return back{weak_from_this(), connection_->queue().handle()};
  // `grant` may be empty when the NOTIFY_ROUTE did not parse; the owner hears the grant only if
  // the client took it, and nothing otherwise.
  ReminderRouteExchange::accept(configuration_.reminders, configuration_.identity->publicKey(),
                                *peer_, grant, [back, peer = *peer_, grant](bool taken) {
                                  back.run([peer, grant, taken](SecurePeerSession& self) {
                                    self.connection_->queue().assert_current();
                                    if (!self.handlers_.onReminderAvailability) return;
                                    auto report = self.handlers_.onReminderAvailability;
                                    report(peer, taken ? grant : std::nullopt);
                                  });
                                });
}

void SecurePeerSession::startLiveness() {
  connection_->queue().assert_current();
  auto& queue = connection_->queue();
  // The baseline is the current time and the current segment count; the first check is scheduled
  // as a delay from now.
  liveness_.emplace(queue.now(), segmentsFromPeer());
  std::weak_ptr<SecurePeerSession> weak = weak_from_this();
  livenessCheck_ = std::make_unique<platform::Timer>(queue, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->connection_->queue().assert_current();
    self->checkLiveness();
  });
  livenessCheck_->schedule(liveness_->nextCheck(queue.now()) - queue.now());
}

std::optional<SessionLiveness::Segments> SecurePeerSession::segmentsFromPeer() {
  connection_->queue().assert_current();
  const auto segments = connection_->segmentsReceived();
  if (!segments) return std::nullopt;
  // `sinceLast` becomes seconds as a double, which the queue's clock turns into a time point. No
  // count from the connection gives `nullopt`.
  const std::chrono::duration<double> since = segments->sinceLast;
  return SessionLiveness::Segments{segments->count,
                                   connection_->queue().clock()->before_system(since.count())};
}

void SecurePeerSession::checkLiveness() {
  connection_->queue().assert_current();
  if (closed_ || !liveness_) return;
  const double now = connection_->queue().now();
  // The segment count is refreshed before deciding, so kernel-level traffic can keep the peer
  // alive even without frames.
  liveness_->counted(now, segmentsFromPeer());
  switch (liveness_->check(now)) {
    case SessionLiveness::Step::gone:
      closeWith(PeerSessionFailure(Case::timeout));
      return;
    case SessionLiveness::Step::ping: {
      // One the connection refuses (its output is full) is offered again on the next check.
      auto ping = protocol::build_liveness_frame(protocol::FrameKind::ping, lastPingID_ + 1);
      // The ping ID advances only when the send succeeds, so a refused ping is retried with the
      // same ID on the next check.
      if (ping && send(VEFrame(std::move(*ping)))) {
        ++lastPingID_;
        liveness_->pingQueued();
      }
      // Checked after the send, so a session closed during it does not rearm its check.
      if (closed_) return;
      break;
    }
    case SessionLiveness::Step::wait:
      break;
  }
  // Rescheduled as a delay relative to the `now` used for this check.
  livenessCheck_->schedule(liveness_->nextCheck(now) - now);
}

void SecurePeerSession::retryHello() {
  connection_->queue().assert_current();
  if (closed_ || !pendingHello_) return;
  auto failure =
      failureOfStep("peer session HELLO retry", [this]() VEL_REQUIRES(connection_->queue()) {
        // On success the held HELLO is released, and the buffered frames go out in the order they
        // arrived.
        if (!validateHello(*pendingHello_)) return;
        pendingHello_.reset();
        deliverPending();
      });
  if (failure) close(failure);
}

void SecurePeerSession::deliverPending() {
  connection_->queue().assert_current();
  // Moved out first so the buffer is already empty while handlers run. `clear` then gives the
  // moved-from vector a defined state.
  std::vector<VEFrame> frames = std::move(pendingFrames_);
  pendingFrames_.clear();
  pendingBytes_ = 0;
  for (auto& frame : frames) {
    // Delivery stops if a handler closed the session; the remaining buffered frames are dropped.
    if (closed_ || !peer_) return;
    if (frame.frame().type == protocol::FrameKind::hello)
      throw PeerSessionFailure(Case::unexpectedFrame);
    frameAfterAuthentication(frame);
  }
}

void SecurePeerSession::frameAfterAuthentication(VEFrame& frame) {
  connection_->queue().assert_current();
  const int32_t kind = frame.frame().type;
  if (kind == protocol::FrameKind::other) {
    nlohmann::json header;
    try {
      header = parseHeader(frame);
    } catch (const nlohmann::json::exception&) {
      // Not JSON after all: the owner decides what an unknown frame means.
    }
    // A header that is not a JSON object, or has no string `type`, falls through to the owner.
    const auto type = header.is_object() ? header.find("type") : header.end();
    if (header.is_object() && type != header.end() && type->is_string() &&
        *type == kNotifyRouteType) {
      // NOTIFY_ROUTE is only legal once reminders are negotiated, and only with an empty payload.
      if (!reminderNegotiated_ || !frame.frame().payload.empty() || !configuration_.reminders) {
        throw PeerSessionFailure(Case::unexpectedFrame);
      }
      const double now = connection_->queue().now();
      // A fixed window of `kReminderWindow` seconds. For a window started at t=100, a ninth frame
      // before t=160 ends the session; the first frame at or after t=160 starts a new count.
      if (now - reminderWindow_ >= kReminderWindow) {
        reminderWindow_ = now;
        reminderFrameCount_ = 0;
      }
      if (++reminderFrameCount_ > kRemindersPerWindow) {
        throw PeerSessionFailure(Case::unexpectedFrame);
      }
      const auto& text = frame.frame().header_utf8;
      // The header text itself is the route; the client returns nothing if it cannot parse it.
      auto grant = configuration_.reminders->parseNotifyRoute(
          std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      acceptReminderRoute(std::move(grant));
      return;
    }
  } else if (kind == protocol::FrameKind::ping || kind == protocol::FrameKind::pong) {
    const auto pingID = VEProtocol::livenessID(frame);
    // Liveness frames are legal only on a control channel, and only when they carry an ID.
    if (channelPurpose() != 1 || !pingID) throw PeerSessionFailure(Case::unexpectedFrame);
    if (kind == protocol::FrameKind::ping) {
      auto pong = protocol::build_liveness_frame(protocol::FrameKind::pong, *pingID);
      // A ping that cannot be answered ends the session with `capacity`.
      if (!pong || !send(VEFrame(std::move(*pong)))) throw SecureConnectionFailure::capacity();
      return;
    }
  }
  // Everything not consumed above reaches the owner, including PONG frames and unrecognised
  // frames.
  if (handlers_.onFrame) {
    auto deliver = handlers_.onFrame;
    deliver(frame, *peer_);
  }
}

bool SecurePeerSession::send(const VEFrame& frame) {
  connection_->queue().assert_current();
  if (closed_ || !peer_) return false;
  // Prefix, header and payload go to the channel where they lie: a large payload is copied
  // once, into its records, instead of first into an encoded frame.
  const auto prefix = frame.encodedPrefix();
  if (!prefix) return false;
  const auto& header = frame.frame().header_utf8;
  // The spans point into `frame`, which outlives the synchronous `connection_->send` call.
  const std::span<const uint8_t> pieces[] = {
      *prefix,
      {reinterpret_cast<const uint8_t*>(header.data()), header.size()},
      frame.frame().payload,
  };
  return connection_->send(pieces);
}

void SecurePeerSession::close(std::exception_ptr error) {
  connection_->queue().assert_current();
  if (closed_) return;
  // Set first so that any re-entrant `close` from the steps below returns at once.
  closed_ = true;
  stopTimers();
  pendingHello_.reset();
  pendingFrames_.clear();
  pendingBytes_ = 0;
  // The connection is always told `closed`, whatever error the owner is given.
  connection_->close(SecureConnectionFailure::closed());
  // Moved out and cleared before the call, so `onFailure` runs at most once. After close,
  // `onReady` and `onFrame` never run, while `lookup`, `onWritable` and `onReminderAvailability`
  // stay set.
  auto failed = std::move(handlers_.onFailure);
  handlers_.onFailure = nullptr;
  handlers_.onReady = nullptr;
  handlers_.onFrame = nullptr;
  if (failed) failed(error);
}

}  // namespace velmorine::network
