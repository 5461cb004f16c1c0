#pragma once

// The file-transfer engine: moves prepared batches between two peers, the offer and manifest on
// the peers' control session, the bytes on a data session of their own that the receiver admits
// with a one-time permit. It knows nothing of sessions, storage or the history but what the
// runtime hands it through its hooks. Its state lives on the runtime's queue; file work runs on
// its own serial io queue and comes back to the runtime's queue with its result.
//
// One type, its body spread by concern: transfer_engine.cpp (the table, finishing, pruning,
// releasing receives), _sender.cpp (offer, manifest stream, the data loop), _receiver.cpp (the
// control frames of an offer, accept and decline), _data.cpp (data sessions and their frames),
// _deadlines.cpp (the tick, cancelling, stopping, recovery).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/network/authenticated_peer.h"
#include "Velmorine/network/secure_peer_session.h"
#include "Velmorine/store/store_date.h"
#include "Velmorine/store/store_document.h"
#include "Velmorine/transfer/atomic_receive.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_url.h"
#include "Velmorine/transfer/dropped_offers.h"
#include "Velmorine/transfer/prepared_batch.h"
#include "Velmorine/transfer/runtime_transfer.h"
#include "Velmorine/transfer/transfer_frame_header.h"
#include "Velmorine/transfer/transfer_work.h"
#include "native/protocol/uuid.h"
#include "native/protocol/ve_frame.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/thread_safety.h"
#include "platform/dispatch/uptime_clock.h"
#include "platform/volume/volume.h"

namespace velmorine::transfer {

// What settling the interrupted receives found: per transfer identifier text, the bookmark of
// the committed folder, or none for a stage that was removed.
using RecoveredReceives = std::map<std::string, std::optional<std::vector<uint8_t>>>;

// What the engine asks of its owner, handed over when the engine is made; each is called on the
// owner's queue. One left empty gives nothing.
// One hook not given gives nothing. The bookkeeping hooks marked "throws" fail as
// bookkeeping_failure.h lists (the history's, the store's or a ContentFailure); anything else
// they throw is reported as a bug.
struct TransferEngineDelegate {
  using Session = std::shared_ptr<network::SecurePeerSession>;

  std::function<std::optional<std::string>()> localID;
  // The contact's live control session, or none; never throws.
  std::function<Session(const network::DeviceContact& contact)> control;
  // A data session that reaches the key the contact's control session proved. Throws
  // ContentFailure (access: no route or control session), or the dial's
  // network::SecureConnectionFailure or network::BridgeError.
  std::function<Session(const network::DeviceContact& contact)> openData;
  std::function<void()> changed;
  // Only a transfer's byte count moved; without it such changes go to `changed`. Its owner may
  // gather these, as nothing else of any transfer differs.
  std::function<void()> progressed;
  std::function<bool(const RuntimeTransfer&)> durableOutgoing;
  // Whether the contact is the user's: its waiting offers never give way to strangers'.
  std::function<bool(const network::DeviceContact& contact)> usersContact;
  // Whether the history has room for the record of one more offer of the contact (what a device
  // that is not the user's contact makes us keep is bounded); an offer without room goes
  // unanswered, as for a busy receiver.
  std::function<bool(const network::DeviceContact& contact)> roomForOffer;
  std::function<void(const RuntimeTransfer&)> persistSnapshot;  // throws
  std::function<void(const store::ReceiveJournal&, const ContentUrl& destination)>
      recordJournal;  // throws
  std::function<void(const core::Uuid& transferID, const ContentUrl& folder)>
      recordCommit;                                                 // throws
  std::function<void(const store::ReceiveJournal&)> retireJournal;  // throws
  // A committed receive's bookkeeping failed: its journal stays for the next start to index.
  std::function<void()> storageFailed;
};

// The delegate is a private base: the steps call its hooks by their own names, and nothing
// outside the engine reaches them once it is made.
class TransferEngine : public std::enable_shared_from_this<TransferEngine>,
                       private TransferEngineDelegate {
 public:
  using Delegate = TransferEngineDelegate;
  using Session = std::shared_ptr<network::SecurePeerSession>;
  using AcknowledgeCommit = std::function<bool(const Session&, const VEFrame&)>;
  using RecoveryDone = std::function<void(RecoveredReceives result, bool decisionNeeded)>;
  using Work = std::shared_ptr<TransferWork>;

  // Limits.
  // Running, both directions: neither queued nor ended, nor an offer that waits for our user.
  static constexpr std::size_t kMaximumActive = 4;
  // Offers of one contact that wait for our user (their manifest streaming, or complete); more
  // are dropped unanswered, and a control session whose offers keep being dropped is closed.
  // Each contact of a device has its own session, cap and run (dropped_offers.h).
  static constexpr std::size_t kWaitingOffersPerContact = 4;
  static constexpr std::size_t kDroppedOffersInARow = 64;
  // Manifest header text that the waiting offers of every contact together may hold: it is what
  // their entries take in memory. Many identities each within the per-contact cap could otherwise
  // make a receiver hold hundreds of megabytes. Eight offers of the largest manifest fit. An
  // offer is charged for the entries it has sent, not for those it announced (announcing costs
  // nothing, so announcements alone could hold the bound for ever); when its entries no longer
  // fit, the contact or address holding the most gives way (see waiting_offer_room.h).
  static constexpr std::uint64_t kWaitingManifestBytes = 64ull << 20;
  static constexpr std::size_t kMaximumHeld = 128;  // a new transfer needs fewer held
  static constexpr std::size_t kPrunedHeld = 127;
  static constexpr std::int64_t kMaximumPendingIO = 1024;
  static constexpr std::size_t kTokenBytes = 32;
  // A transfer stops adding to its connection's output here, so that four of them leave the
  // output budget shared by every connection room for chat and for the other transfers.
  static constexpr std::size_t kConnectionPause = 4 << 20;
  // The sender reads this many data frames ahead of its connection, so that the disk and the
  // network work at once; the receiver lets its writes fall this far behind the network before
  // it stops reading. Both bound what one transfer holds in memory.
  static constexpr std::size_t kReadAheadFrames = 4;
  static constexpr std::int64_t kWriteBehindFrames = 64;
  static constexpr std::uint64_t kWriteBehindBytes = 4 << 20;

  // Deadlines, in seconds of uptime.
  static constexpr double kOfferingTime = 30;
  static constexpr double kDecisionTime = 300;  // offered (sender), pending (receiver)
  static constexpr double kFrameTime = 30;      // between data frames
  static constexpr double kAcceptedTime = 60;   // receiver, until DATA_HELLO
  static constexpr double kTokenTime = 60;
  static constexpr double kCommitTime = 300;  // sender awaiting the receiver's commit
  static constexpr double kCommittedLinger = 3;
  static constexpr double kDataHelloTime = 12;

  // What the engine takes from its surroundings besides its queue.
  struct Services {
    std::shared_ptr<platform::UptimeClock> uptime = platform::system_uptime_clock();
    std::function<store::Date()> wallClock = [] {
      return store::Date::fromSystemTime(std::chrono::system_clock::now());
    };
    // Fills the buffer from the system random source; false when it fails.
    std::function<bool(std::span<std::uint8_t>)> random;
    ReceiveServices receive;
    // Makes the queue that file work runs on; empty gives one with a thread of its own.
    std::function<std::unique_ptr<platform::SerialQueue>()> ioQueue;
    // What the waiting offers' manifests may hold together.
    std::uint64_t waitingManifestBound = kWaitingManifestBytes;
  };

  // `queue` is the runtime's queue: every operation runs on it, every hook is called on it.
  static std::shared_ptr<TransferEngine> create(platform::SerialQueue& queue,
                                                AcknowledgeCommit acknowledgeCommit,
                                                Services services, Delegate delegate);
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // --- Entry operations ---

  // Every entry operation requires the engine's queue. For an owner that holds it under a
  // name of its own (the runtime's role): the queue is current (aborts otherwise), and the
  // analysis takes it as held.
  void assertOnQueue() const VEL_ASSERT_CAPABILITY(queue) { queue.assert_current(); }

  // The record of every work, oldest first.
  std::vector<RuntimeTransfer> transfers() const VEL_REQUIRES(queue);

  // Sender (transfer_engine_sender.cpp). Queues the batch for `contact` and returns the
  // record's identifier (the batch's). Throws ContentFailure: access (no live control session
  // or local identifier), entryLimit (128 held), conflict (the batch is still being sent),
  // sizeLimit (it would not fit on a data session), invalidManifest, io (its record could not be
  // saved).
  std::string offer(std::shared_ptr<PreparedBatch> batch, const network::DeviceContact& contact)
      VEL_REQUIRES(queue);
  // Continues the manifest of every transfer of the contact once its control session drains.
  void streamManifest(const network::DeviceContact& contact) VEL_REQUIRES(queue);

  // Receiver (transfer_engine_receiver.cpp).
  void accept(const std::string& transferID, const ContentUrl& destination) VEL_REQUIRES(queue);
  void decline(const std::string& transferID) VEL_REQUIRES(queue);
  // A transfer frame of a control session; throws ContentFailure when it is refused, leaving
  // the engine as it was.
  void handleControlFrame(const VEFrame& frame, const network::AuthenticatedPeer& peer,
                          const Session& session) VEL_REQUIRES(queue);

  // Data sessions (transfer_engine_data.cpp). Throws ContentFailure when the frame is refused.
  void handleDataFrame(VEFrame frame, const Session& session) VEL_REQUIRES(queue);
  void dataSessionReady(const Session& session) VEL_REQUIRES(queue);
  // The data session wrote what it held: its transfer sends on, or acknowledges a held commit.
  void dataWritable(const core::Uuid& sessionID) VEL_REQUIRES(queue);
  void dataSessionClosed(const core::Uuid& sessionID) VEL_REQUIRES(queue);

  // Deadlines, cancelling and stopping (transfer_engine_deadlines.cpp).
  void tick() VEL_REQUIRES(queue);
  // The contact was reset (blocked, its conversation cleared): its transfers end (a batch of the
  // outbox as disconnected, to be sent again), never another contact's of its device.
  void endTransfersOf(const network::DeviceContact& contact) VEL_REQUIRES(queue);
  // The contact's conversation was cleared: its transfers end cancelled and are dropped.
  void dropTransfersOf(const network::DeviceContact& contact) VEL_REQUIRES(queue);
  // The contact's control session ended or its process changed: its unfinished transfers end as
  // disconnected (unconfirmed for a sender that sent everything), whichever side this is.
  void peerLost(const network::DeviceContact& contact) VEL_REQUIRES(queue);
  void cancel(const std::string& transferID) VEL_REQUIRES(queue);
  void stopAll() VEL_REQUIRES(queue);
  // Settles stored pending receives on the io queue (never resumes one); `done` runs on the
  // engine queue. With a destination, it stands in for every receive's stored one.
  void recoverReceives(const std::map<std::string, store::PendingReceive>& pending,
                       std::optional<ContentUrl> destination, RecoveryDone done)
      VEL_REQUIRES(queue);
  // Runs `done` on the engine queue once the file work queued so far has finished.
  void flush(std::function<void()> done) VEL_REQUIRES(queue);
  // Drops the works recorded as `transferID` (in any case) once each is ended with nothing in
  // flight; false, dropping none, while one is not.
  bool forgetEndedWork(const std::string& transferID) VEL_REQUIRES(queue);
  // The manifest bytes the offers waiting for our user are charged together (at most the
  // bound, kWaitingManifestBytes unless the services say otherwise, but for one entry's header).
  std::uint64_t waitingManifestBytes() const VEL_REQUIRES(queue);
  // What incoming transfers hold of their manifests, counted in manifest header bytes: a
  // waiting offer its manifest once, a receive our user accepted three times over (the record's
  // items, the files to expect and the stage's own list). It falls when a large receive ends as
  // when large offers are let go.
  std::uint64_t heldManifestBytes() const VEL_REQUIRES(queue);

 private:
  // The tests' window on single steps and state (tests/Velmorine/transfer).
  friend class TransferEngineTestPeer;

  // --- Steps, one file per concern ---

  double now() const { return services_.uptime->now(); }
  std::size_t activeCount() const VEL_REQUIRES(queue);
  // Whether the work takes one of the running slots: an incoming offer does only once our user
  // accepted it and a slot was free.
  static bool holdsSlot(const TransferWork& work);
  void prune() VEL_REQUIRES(queue);
  void pump() VEL_REQUIRES(queue);
  void streamManifest(const Work& work) VEL_REQUIRES(queue);
  void sendNext(const Work& work, const Session& session) VEL_REQUIRES(queue);
  void finish(const Work& work, TransferState state, std::optional<ContentFailure::Case> failure)
      VEL_REQUIRES(queue);
  void releaseReceiver(const Work& work) VEL_REQUIRES(queue);
  // Ends the works from outside (a reset or a cleared conversation); with `forget` they are
  // dropped too.
  void endFromOutside(const std::vector<Work>& works, bool forget) VEL_REQUIRES(queue);
  // An outgoing transfer of the durable outbox, which keeps its batch to be sent again.
  bool keptForRetry(const TransferWork& work) const VEL_REQUIRES(queue);
  // The control session the work may still talk on: its contact's, the one it started on.
  Session controlSession(const TransferWork& work) const VEL_REQUIRES(queue);
  bool ownsDataSession(const TransferWork& work, const Session& session) const VEL_REQUIRES(queue);
  // The work whose frames carry `wireID`, or none.
  Work workOnWire(const std::string& wireID) const VEL_REQUIRES(queue);
  // Ended and with nothing in flight: neither file work nor a registered data session.
  bool idle(const TransferWork& work) const VEL_REQUIRES(queue);
  void insertWork(const Work& work) VEL_REQUIRES(queue);
  void eraseWork(const std::string& transferID) VEL_REQUIRES(queue);
  void notifyChanged() const VEL_REQUIRES(queue);
  void notifyProgressed() const VEL_REQUIRES(queue);

  // --- State, confined to `queue` ---

  platform::SerialQueue& queue;
  AcknowledgeCommit acknowledgeCommit;
  std::unique_ptr<platform::SerialQueue> io;
  // By the record's identifier.
  std::map<std::string, Work> work VEL_GUARDED_BY(queue);
  // Open data sessions, and the transfer each carries.
  std::map<core::Uuid, Session> data VEL_GUARDED_BY(queue);
  std::map<core::Uuid, std::string> dataTransfers VEL_GUARDED_BY(queue);
  std::map<core::Uuid, double> pendingDataDeadlines VEL_GUARDED_BY(queue);
  bool stopping VEL_GUARDED_BY(queue) = false;
  // Wire identifier to record identifier.
  std::map<std::string, std::string> wireTransfers VEL_GUARDED_BY(queue);
  DroppedOffers droppedOffers VEL_GUARDED_BY(queue);

  TransferEngine(platform::SerialQueue& queue, AcknowledgeCommit acknowledgeCommit,
                 Services services, Delegate delegate);

  // Sender.
  void handleResponse(const Work& work, const protocol::TransferResponseHeader& response)
      VEL_REQUIRES(queue);
  void acceptNextFrame(const Work& work, const Session& session, std::optional<VEFrame> frame,
                       TransferPhase phase, std::int64_t nextFile,
                       std::optional<ContentFailure::Case> failure) VEL_REQUIRES(queue);
  // Receiver.
  void handleOffer(const protocol::TransferOfferHeader& offer,
                   const network::AuthenticatedPeer& peer, const std::string& sessionID,
                   std::optional<std::string> address) VEL_REQUIRES(queue);
  // A MANIFEST_ENTRY or MANIFEST_END, `header` read from `frame`.
  void handleManifest(const Work& work, const VEFrame& frame, const TransferHeader& header)
      VEL_REQUIRES(queue);
  // An incoming offer that waits for our user: streaming its manifest, or pending.
  static bool waitsForUser(const TransferWork& work);
  // The contact's offers that wait for our user.
  std::size_t waitingOffers(const network::DeviceContact& contact) const VEL_REQUIRES(queue);
  // Ends the waiting offers that give way to the grown manifest of `claimant`, or the claimant
  // itself; false when it was the claimant.
  bool makeRoomFor(const Work& claimant) VEL_REQUIRES(queue);
  // With the table full, ends and lets go of a waiting offer of the contact or address that has
  // the most waiting, when that is not the claimant's own; whether a place is free now.
  bool makeTableRoom(const network::AuthenticatedPeer& peer,
                     const std::optional<std::string>& address) VEL_REQUIRES(queue);
  // Ends the waiting offers whose deadline passed, as the tick would: until it comes round they
  // would still count against the contact's cap and the global bound.
  void endOverdueOffers() VEL_REQUIRES(queue);
  struct Prepared;
  // Lays out the staged receive of an accepted offer on the io queue; then completeAccept.
  void prepareReceive(const Work& work) VEL_REQUIRES(queue);
  void completeAccept(const Work& work, const Prepared& prepared) VEL_REQUIRES(queue);
  void failAccept(const Work& work, ContentFailure::Case failure) VEL_REQUIRES(queue);
  // Data.
  // A frame the receiver took, written into file `index` (a chunk at `offset`) on the io queue.
  void applyDataFrame(const Work& work, const Session& session, VEFrame&& frame, std::int64_t index,
                      std::uint64_t offset) VEL_REQUIRES(queue);
  struct Applied;
  void finishDataFrame(const Work& work, const Session& session, const Applied& applied,
                       std::uint64_t size) VEL_REQUIRES(queue);
  void acknowledgeHeldCommit(const Work& work) VEL_REQUIRES(queue);

  // Posts `body` to the engine queue, where it runs only while the engine lives.
  void onEngine(std::function<void(TransferEngine&)> body) const;

  Services services_;
  platform::SerialQueue::Handle home_;
  bool pumping_ VEL_GUARDED_BY(queue) = false;
  bool pumpAgain_ VEL_GUARDED_BY(queue) = false;
};

// "transfer.error." + the failure's raw value.
std::string transferError(ContentFailure::Case failure);

}  // namespace velmorine::transfer
