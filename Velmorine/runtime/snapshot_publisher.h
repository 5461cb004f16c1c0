#pragma once

// What the window sees, and when: a step that changes what the window shows only marks the
// snapshot due, and the publisher builds it on a later turn of the queue, one for every mark made
// before it, and hands it to the main queue through a mailbox. Changes of figures alone (a
// transfer's bytes, when a route was last heard) are gathered; changes anyone may bring about
// (heard in discovery, the sessions and texts of devices the user does not wait on) make a
// snapshot due only up to a bound, since identities are free, and are gathered past it. Before a
// build the owner's parts settle what the snapshot reads (the window placed, trimmed and saved,
// what is live handed over); the build itself only reads, so no step re-enters the parts through
// it. Its state lives on the owner's queue.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmorine/network/device_contact.h"
#include "Velmorine/runtime/messages_stamp.h"
#include "Velmorine/runtime/runtime_queue.h"
#include "Velmorine/runtime/runtime_snapshot.h"
#include "Velmorine/runtime/snapshot_mailbox.h"
#include "Velmorine/runtime/stranger_keep.h"
#include "Velmorine/runtime/transfer_stamps.h"
#include "Velmorine/runtime/window_contacts.h"
#include "Velmorine/store/history/conversation_outbox.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/thread_safety.h"

namespace velmorine::runtime {

// Changes that only move a figure the interface shows as it comes (a transfer's bytes, when a
// route was last heard) wait this long after the last snapshot: at most 20 snapshots a second.
inline constexpr double kFigurePublishInterval = 0.05;
// Changes anyone may bring about that make a snapshot due at once, in any one second, all causes
// together (markHeard, markChangedBy); the others wait for the paced one. Announcements are
// anyone's to send and identities free to make, in any number: without a bound each hearing,
// and each made-up device's session and text, would cost a whole snapshot here and in the
// window.
inline constexpr int kImmediateDiscoverySnapshotsPerSecond = 20;

// What the parts hand to one snapshot alone while they settle before it is built: finding or
// giving it up changes their state, which the build must not.
struct SnapshotHandover {
  // The texts received since the last snapshot: each is live in one snapshot only.
  std::set<std::string> liveIncoming;
  // What says which of the devices listed the stranger bound refuses.
  StrangerRefusals strangerRefusals;
};

// What a build reads besides the owner's state: what the publisher keeps from one build to the
// next, and what the parts handed over for this one.
struct SnapshotReads {
  // The outbox's pending message rows, read again for every snapshot but one of figures alone.
  const std::vector<store::ConversationOutboxEntry>& pendingMessages;
  WindowContacts& windowContacts;
  const SnapshotHandover& handover;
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
    // Lets the parts bring what the snapshot reads up to date and hand over what it alone
    // carries. With `figuresOnly`, nothing but figures changed since the last snapshot. Marks
    // made meanwhile are carried by the snapshot that follows.
    std::function<SnapshotHandover(bool figuresOnly,
                                   const std::vector<store::ConversationOutboxEntry>& pending)>
        settle;
    // Returns the snapshot of the state as it is, reading only.
    std::function<RuntimeSnapshot(const SnapshotReads& reads)> gather;
    // Whether the user waits on what `contact` does (markChangedBy).
    std::function<bool(const network::DeviceContact& contact)> awaited;
  };
  using MainQueue = std::function<void(std::function<void()>)>;
  using Receiver = std::function<void(RuntimeSnapshot)>;

  // `queue` is the owner's, which also times the pacing; `mainQueue` posts to the interface's.
  SnapshotPublisher(RuntimeQueue& queue, MainQueue mainQueue, Delegate delegate);
  // Work still waiting behind a snapshot goes to the main queue without it.
  ~SnapshotPublisher();
  SnapshotPublisher(const SnapshotPublisher&) = delete;
  SnapshotPublisher& operator=(const SnapshotPublisher&) = delete;

  // Names who takes the snapshots, on the main queue: once, before the first snapshot. A
  // second call throws std::logic_error, as the main queue may be reading the first by then.
  void deliverTo(Receiver receiver) VEL_REQUIRES(runtimeQueue);

  // Something the window shows changed: a snapshot is due on a later turn of the queue, one for
  // every mark made before that turn.
  void markDue() VEL_REQUIRES(runtimeQueue);
  // Only a figure changed (see kFigurePublishInterval): its snapshot goes together with every
  // other such change of the interval, or with the next one due.
  void markFiguresChanged() VEL_REQUIRES(runtimeQueue);
  // A change heard in discovery: one that `shows` makes a snapshot due, unless
  // kImmediateDiscoverySnapshotsPerSecond did so in the last second; any other waits as figures.
  void markHeard(bool shows) VEL_REQUIRES(runtimeQueue);
  // What `contact` did changed what the window shows: its session opened or closed, its text
  // came. At once when the user waits on it (the delegate's `awaited`) or on a session this
  // device `dialled` (for the user, for its contact, or two at a time for a key's proof);
  // otherwise (none: strangers' conversations that gave way) as a change heard that shows,
  // except that past the bound it waits for a whole snapshot, gathered with the figures.
  void markChangedBy(const std::optional<network::DeviceContact>& contact, bool dialled)
      VEL_REQUIRES(runtimeQueue);
  // Posts `work` to the main queue, behind the snapshot now due if one is: a completion that
  // follows a change finds the change in the window.
  void postBehindDue(std::function<void()> work) VEL_REQUIRES(runtimeQueue);

 private:
  // The tests' window on single steps (tests/Velmorine/runtime).
  friend class SnapshotPublisherTestPeer;

  // What the main queue's takings read; shared with them, as they may outlive the publisher.
  struct Delivery {
    SnapshotMailbox mailbox;
    // Written once on the queue before the first snapshot, read on the main queue.
    Receiver receiver;
  };

  // Whether a change anyone may bring about may make a snapshot due; counts it when it may.
  bool takeImmediateDiscoveryTurn() VEL_REQUIRES(runtimeQueue);
  // Times the gathered snapshot, kFigurePublishInterval after the last one, unless one is due
  // or timed already.
  void timeGathered() VEL_REQUIRES(runtimeQueue);
  // The turn a snapshot is built on: built, delivered, and the work that waited behind it posted.
  void publish(bool figuresOnly) VEL_REQUIRES(runtimeQueue);
  // Lets the parts settle, then builds and returns the snapshot to publish next.
  RuntimeSnapshot next(bool figuresOnly) VEL_REQUIRES(runtimeQueue);
  SnapshotReads reads(const SnapshotHandover& handover) VEL_REQUIRES(runtimeQueue);
  // Hands a built snapshot to the receiver on the main queue, through the mailbox.
  void deliver(RuntimeSnapshot snapshot) VEL_REQUIRES(runtimeQueue);

  RuntimeQueue& queue_;
  const MainQueue mainQueue_;
  const Delegate delegate_;
  const std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
  bool receiverGiven_ VEL_GUARDED_BY(runtimeQueue) = false;

  // A snapshot is due on a turn already asked for; and the work to post behind it.
  bool due_ VEL_GUARDED_BY(runtimeQueue) = false;
  std::vector<std::function<void()>> behindDue_ VEL_GUARDED_BY(runtimeQueue);
  // Uptime of the last snapshot; a change of figures, and one past the bound that asks for a
  // whole snapshot, not in a snapshot yet; and whether the gathered snapshot is already timed.
  double lastPublished_ VEL_GUARDED_BY(runtimeQueue) = -std::numeric_limits<double>::infinity();
  bool figuresChanged_ VEL_GUARDED_BY(runtimeQueue) = false;
  bool wholeGathered_ VEL_GUARDED_BY(runtimeQueue) = false;
  bool figuresTimed_ VEL_GUARDED_BY(runtimeQueue) = false;
  // The second (of uptime) that discovery's immediate snapshots are counted in, and their count.
  double discoverySecond_ VEL_GUARDED_BY(runtimeQueue) = -std::numeric_limits<double>::infinity();
  int discoverySnapshots_ VEL_GUARDED_BY(runtimeQueue) = 0;

  // What the last builds made, kept so the next one redoes only what changed.
  std::vector<store::ConversationOutboxEntry> pendingMessages_ VEL_GUARDED_BY(runtimeQueue);
  WindowContacts windowContacts_ VEL_GUARDED_BY(runtimeQueue);
  TransferStamps transferStamps_ VEL_GUARDED_BY(runtimeQueue);
  MessagesStamp messagesStamp_ VEL_GUARDED_BY(runtimeQueue);
};

}  // namespace velmorine::runtime
