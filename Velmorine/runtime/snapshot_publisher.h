#pragma once

// What the window sees, and how often: the runtime tells the publisher that something changed,
// the publisher decides when a snapshot is built and hands it to the main queue through a
// mailbox. Changes of figures alone (a transfer's bytes, when a route was last heard) are
// gathered; changes heard in discovery are published at once only up to a bound, since anyone
// may send announcements. Building reads the whole runtime: its owner gathers the snapshot
// through a hook, with what the publisher keeps from one build to the next. Its state lives on
// the owner's queue.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "Velmorine/runtime/messages_stamp.h"
#include "Velmorine/runtime/runtime_snapshot.h"
#include "Velmorine/runtime/snapshot_mailbox.h"
#include "Velmorine/runtime/transfer_stamps.h"
#include "Velmorine/runtime/window_contacts.h"
#include "Velmorine/store/history/conversation_outbox.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/thread_safety.h"

namespace velmorine::runtime {

// Changes that only move a figure the interface shows as it comes (a transfer's bytes, when a
// route was last heard) wait this long after the last snapshot: at most 20 snapshots a second.
inline constexpr double kFigurePublishInterval = 0.05;
// Changes heard in discovery that build a snapshot at once, in any one second; the others wait
// for the paced one. Announcements are anyone's to send, in any number and varying in every
// field: without a bound each would cost a whole snapshot here and in the window.
inline constexpr int kImmediateDiscoverySnapshotsPerSecond = 20;

// What the publisher keeps for a build to read.
struct SnapshotReads {
  // The outbox's pending message rows, read again for every snapshot but one of figures alone.
  const std::vector<store::ConversationOutboxEntry>& pendingMessages;
  WindowContacts& windowContacts;
};

class SnapshotPublisher {
 public:
  // What the publisher asks of its owner, handed over when it is made; each is called on the
  // owner's queue.
  struct Delegate {
    // Runs `work` on the queue once `seconds` of uptime have passed (at most 0: on a later
    // turn), unless the owner is gone by then: `work` holds the publisher by reference.
    std::function<void(double seconds, std::function<void()> work)> later;
    // The outbox's pending message rows as the history holds them; empty when it fails.
    std::function<std::vector<store::ConversationOutboxEntry>()> pendingMessages;
    // Brings what a snapshot reads up to date and returns the snapshot of the state. With
    // `figuresOnly`, nothing but figures changed since the last snapshot.
    std::function<RuntimeSnapshot(bool figuresOnly, const SnapshotReads& reads)> gather;
  };
  using MainQueue = std::function<void(std::function<void()>)>;
  using Receiver = std::function<void(RuntimeSnapshot)>;

  // `queue` is the owner's, which also times the pacing; `mainQueue` posts to the interface's.
  SnapshotPublisher(platform::SerialQueue& queue, MainQueue mainQueue, Delegate delegate);
  SnapshotPublisher(const SnapshotPublisher&) = delete;
  SnapshotPublisher& operator=(const SnapshotPublisher&) = delete;

  // Names who takes the snapshots, on the main queue: once, before the first snapshot. A
  // second call throws std::logic_error, as the main queue may be reading the first by then.
  void deliverTo(Receiver receiver);

  // Publishes a snapshot of the state as it is now.
  void publish();
  // Publishes a change of figures only (see kFigurePublishInterval): together with every other
  // such change of the interval, or with the next snapshot of any other cause.
  void publishFigures();
  // Publishes one snapshot on a later turn of the queue for any number of changes reported in
  // this one.
  void publishOnNextTurn();
  // Publishes a change heard in discovery: one that `shows` at once, unless
  // kImmediateDiscoverySnapshotsPerSecond did so in the last second; any other as figures.
  void publishHeard(bool shows);

 private:
  // The tests' window on single steps (tests/Velmorine/runtime).
  friend class SnapshotPublisherTestPeer;

  // What the main queue's takings read; shared with them, as they may outlive the publisher.
  struct Delivery {
    SnapshotMailbox mailbox;
    // Written once on the queue before the first snapshot, read on the main queue.
    Receiver receiver;
  };

  // Whether a change heard in discovery may be published at once; counts it when it may.
  bool takeImmediateDiscoveryTurn();
  // Builds and returns the snapshot to publish next.
  RuntimeSnapshot next(bool figuresOnly);
  SnapshotReads reads();
  // Hands a built snapshot to the receiver on the main queue, through the mailbox.
  void deliver(RuntimeSnapshot snapshot);

  platform::SerialQueue& queue_;
  const MainQueue mainQueue_;
  const Delegate delegate_;
  const std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
  bool receiverGiven_ VEL_GUARDED_BY(queue_) = false;

  // A snapshot for the reports of this turn is on its way.
  bool turnScheduled_ VEL_GUARDED_BY(queue_) = false;
  // Uptime of the last snapshot; a change of figures not in a snapshot yet, and whether a
  // snapshot for it is already due.
  double lastPublished_ VEL_GUARDED_BY(queue_) = -std::numeric_limits<double>::infinity();
  bool figuresChanged_ VEL_GUARDED_BY(queue_) = false;
  bool figuresDue_ VEL_GUARDED_BY(queue_) = false;
  // The second (of uptime) that discovery's immediate snapshots are counted in, and their count.
  double discoverySecond_ VEL_GUARDED_BY(queue_) = -std::numeric_limits<double>::infinity();
  int discoverySnapshots_ VEL_GUARDED_BY(queue_) = 0;

  // What the last builds made, kept so the next one redoes only what changed.
  std::vector<store::ConversationOutboxEntry> pendingMessages_ VEL_GUARDED_BY(queue_);
  WindowContacts windowContacts_ VEL_GUARDED_BY(queue_);
  TransferStamps transferStamps_ VEL_GUARDED_BY(queue_);
  MessagesStamp messagesStamp_ VEL_GUARDED_BY(queue_);
};

}  // namespace velmorine::runtime
