#pragma once

// A secure connection turned into an authenticated stream of frames. Once the handshake is
// done the session sends its HELLO, cuts the decrypted bytes into frames, and accepts the
// peer's HELLO only when the peer's handshake key matches the fingerprint the peer announced
// on the network and the trust service admits it; frames that arrive before that decision are
// held within limits. It answers PING on control sessions, and asks with one when its peer has
// gone quiet, ending the session once the peer is gone (session_liveness.h); it limits
// NOTIFY_ROUTE frames, hands reminder routes to the reminder client, and gives every other frame
// to its owner. Reports go up only through the handlers its one owner gives at `start`;
// everything runs on the connection's queue.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Velmorine/network/authenticated_peer.h"
#include "Velmorine/network/hello_claim.h"
#include "Velmorine/network/peer_session_failure.h"
#include "Velmorine/network/reminder_route_client.h"
#include "Velmorine/network/secure_connection.h"
#include "Velmorine/network/session_liveness.h"
#include "native/protocol/ve_announcement.h"
#include "native/protocol/ve_frame.h"
#include "native/secure/ve_identity.h"
#include "platform/dispatch/thread_safety.h"
#include "platform/dispatch/timer.h"

namespace velmorine::network {

class SecurePeerSession : public std::enable_shared_from_this<SecurePeerSession> {
 public:
  static constexpr double kHelloDeadline = 12.0;
  // How often a HELLO waiting for its announcement is examined again.
  static constexpr double kHelloRetry = 0.1;
  static constexpr size_t kHelloHeaderLimit = 16384;
  static constexpr size_t kPendingFrameLimit = 64;
  static constexpr size_t kPendingByteLimit = 131072;
  static constexpr double kReminderWindow = 60.0;
  static constexpr int kRemindersPerWindow = 8;

  struct Configuration {
    std::string localID;     // this device's identifier, as HELLO carries it
    std::string localNonce;  // this process's nonce
    std::shared_ptr<const VEIdentity> identity;
    std::optional<DeviceID> expectedID;  // the device a dialled connection must reach
    uint32_t purpose = 0;  // 0 for an accepted connection, which learns it in the handshake
    std::shared_ptr<ReminderRouteClient> reminders;  // absent when reminders are off
    bool durableReceipts = false;
    // Where this process takes connections, which a control HELLO names; 0 names none.
    uint16_t listeningPort = 0;
  };

  using HelloClaim = network::HelloClaim;
  // The device's announcement the HELLO is checked against (the one of the process and key it
  // claims), or nothing while none is heard (the HELLO waits, and is asked again until its
  // deadline); throws to refuse the HELLO at once when no announcement of it will be kept.
  using Lookup = std::function<std::optional<VEAnnouncement>(const HelloClaim& hello)>;
  // The contact of `device` whose key `publicKey` is: the one the session goes on as. Throws the
  // trust service's refusal.
  using Authenticate =
      std::function<DeviceContact(const DeviceID& device, std::span<const uint8_t> publicKey)>;

  // What the session asks of its one owner and tells it; each captures the owner weakly.
  struct Handlers {
    Lookup lookup;
    Authenticate authenticate;
    std::function<void(const AuthenticatedPeer& peer, std::optional<ReminderGrant> grant)>
        onReminderAvailability;
    std::function<void(const AuthenticatedPeer& peer)> onReady;
    // The frame is the handler's to keep: it may move the payload out instead of copying it.
    std::function<void(VEFrame& frame, const AuthenticatedPeer& peer)> onFrame;
    // The one final failure; none of the others runs after it.
    std::function<void(std::exception_ptr error)> onFailure;
    // A write of the connection finished: there is room for more output.
    std::function<void()> onWritable;
    // A dialled session's only, optional: whether the responder's key is one the dial seeks,
    // asked before the handshake's last message goes (SecureConnection::Handlers).
    std::function<bool(std::span<const uint8_t> responderKey)> seeksResponder;
  };

  static std::shared_ptr<SecurePeerSession> create(std::shared_ptr<SecureConnection> connection,
                                                   Configuration configuration);
  ~SecurePeerSession();
  SecurePeerSession(const SecurePeerSession&) = delete;
  SecurePeerSession& operator=(const SecurePeerSession&) = delete;

  // Starts the connection and the HELLO deadline with the owner's handlers, which stay for the
  // session's life. Only the first call starts, and only it gives handlers.
  void start(Handlers handlers) VEL_REQUIRES(connection_->queue());
  // Only an authenticated session sends; false when closed, not yet authenticated, or when the
  // frame cannot be encoded or the connection refuses it.
  bool send(const VEFrame& frame) VEL_REQUIRES(connection_->queue());
  void close(std::exception_ptr error) VEL_REQUIRES(connection_->queue());

  // For an owner that holds the connection's queue under a name of its own (the runtime's
  // role): the queue is current (aborts otherwise), and the analysis takes it as held, by the
  // session's name for it and by the owner's way to it through `connection()`.
  void assertOnQueue() const VEL_ASSERT_CAPABILITY(connection_->queue())
      VEL_ASSERT_CAPABILITY(connection()->queue()) {
    connection_->queue().assert_current();
  }

  const std::shared_ptr<SecureConnection>& connection() const { return connection_; }
  // Read by the owner on its own queue, which is the connection's; the owner's capability has
  // another spelling than the connection's queue, so these rest on the owner's run-time check.
  const std::optional<AuthenticatedPeer>& peer() const VEL_NO_THREAD_SAFETY_ANALYSIS {
    return peer_;
  }
  bool closed() const VEL_NO_THREAD_SAFETY_ANALYSIS { return closed_; }
  bool reminderNegotiated() const VEL_NO_THREAD_SAFETY_ANALYSIS { return reminderNegotiated_; }
  bool supportsDurableAcknowledgments() const VEL_NO_THREAD_SAFETY_ANALYSIS {
    return supportsDurableAcknowledgments_;
  }
  size_t pendingFrames() const VEL_NO_THREAD_SAFETY_ANALYSIS { return pendingFrames_.size(); }
  bool helloPending() const VEL_NO_THREAD_SAFETY_ANALYSIS { return pendingHello_.has_value(); }

 private:
  // The tests' window on single steps (tests/Velmorine/network).
  friend class SecurePeerSessionTestPeer;

  SecurePeerSession(std::shared_ptr<SecureConnection> connection, Configuration configuration);

  void handshakeComplete(std::vector<uint8_t> remoteKey, std::vector<uint8_t> transcript)
      VEL_REQUIRES(connection_->queue());
  void plaintext(std::span<const uint8_t> bytes) VEL_REQUIRES(connection_->queue());
  bool validateHello(const VEFrame& frame) VEL_REQUIRES(connection_->queue());
  void waitForAnnouncement() VEL_REQUIRES(connection_->queue());
  void retryHello() VEL_REQUIRES(connection_->queue());
  // Also from the destructor, on whatever thread lets the session go (the analysis does not
  // look into destructors): its timers may go off their queue.
  void stopHelloTimers() VEL_REQUIRES(connection_->queue());
  void stopTimers() VEL_REQUIRES(connection_->queue());
  // The reminder route (reminder_route_exchange.h): this device's grant offered once the
  // session is ready, and the peer's filed when its NOTIFY_ROUTE arrives.
  void offerReminderRoute() VEL_REQUIRES(connection_->queue());
  void acceptReminderRoute(std::optional<ReminderGrant> grant) VEL_REQUIRES(connection_->queue());
  // An authenticated control session starts watching for signs of its peer's life.
  void startLiveness() VEL_REQUIRES(connection_->queue());
  void checkLiveness() VEL_REQUIRES(connection_->queue());
  // The kernel's count of segments from the peer's end, dated on the queue's clock.
  std::optional<SessionLiveness::Segments> segmentsFromPeer() VEL_REQUIRES(connection_->queue());
  void frameAfterAuthentication(VEFrame& frame) VEL_REQUIRES(connection_->queue());
  void deliverPending() VEL_REQUIRES(connection_->queue());
  template <typename Failure>
  void closeWith(const Failure& failure) VEL_REQUIRES(connection_->queue()) {
    close(std::make_exception_ptr(failure));
  }
  uint32_t channelPurpose() const { return connection_->channel().purpose(); }

  std::shared_ptr<SecureConnection> connection_;
  Configuration configuration_;
  Handlers handlers_ VEL_GUARDED_BY(connection_->queue());
  bool started_ VEL_GUARDED_BY(connection_->queue()) = false;
  bool reminderNegotiated_ VEL_GUARDED_BY(connection_->queue()) = false;
  bool supportsDurableAcknowledgments_ VEL_GUARDED_BY(connection_->queue()) = false;
  std::optional<std::vector<uint8_t>> lastReminderFrame_ VEL_GUARDED_BY(connection_->queue());
  double reminderWindow_ VEL_GUARDED_BY(connection_->queue()) = 0;
  int reminderFrameCount_ VEL_GUARDED_BY(connection_->queue()) = 0;
  VEFrameDecoder decoder_ VEL_GUARDED_BY(connection_->queue());
  std::optional<std::vector<uint8_t>> remoteKey_ VEL_GUARDED_BY(connection_->queue());
  std::optional<std::vector<uint8_t>> transcript_ VEL_GUARDED_BY(connection_->queue());
  // One firing at the HELLO deadline; a session that sends nothing costs no wake-ups before.
  std::unique_ptr<platform::Timer> helloDeadline_ VEL_GUARDED_BY(connection_->queue());
  // Repeats only while a HELLO waits for its announcement.
  std::unique_ptr<platform::Timer> helloRetry_ VEL_GUARDED_BY(connection_->queue());
  std::optional<VEFrame> pendingHello_ VEL_GUARDED_BY(connection_->queue());
  std::vector<VEFrame> pendingFrames_ VEL_GUARDED_BY(connection_->queue());
  size_t pendingBytes_ VEL_GUARDED_BY(connection_->queue()) = 0;
  std::optional<AuthenticatedPeer> peer_ VEL_GUARDED_BY(connection_->queue());
  // Control sessions only, from authentication on: a data session's peer refuses PING, and its
  // transfer's own deadlines end it.
  std::optional<SessionLiveness> liveness_ VEL_GUARDED_BY(connection_->queue());
  std::unique_ptr<platform::Timer> livenessCheck_ VEL_GUARDED_BY(connection_->queue());
  uint64_t lastPingID_ VEL_GUARDED_BY(connection_->queue()) = 0;
  bool closed_ VEL_GUARDED_BY(connection_->queue()) = false;
};

}  // namespace velmorine::network
