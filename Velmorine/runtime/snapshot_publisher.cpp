#include "Velmorine/runtime/snapshot_publisher.h"

#include <stdexcept>
#include <utility>

namespace velmorine::runtime {

SnapshotPublisher::SnapshotPublisher(platform::SerialQueue& queue, MainQueue mainQueue,
                                     Delegate delegate)
    : queue_(queue), mainQueue_(std::move(mainQueue)), delegate_(std::move(delegate)) {}

void SnapshotPublisher::deliverTo(Receiver receiver) {
  queue_.assert_current();
  if (receiverGiven_) throw std::logic_error("the snapshots' receiver is given once");
  receiverGiven_ = true;
  delivery_->receiver = std::move(receiver);
}

void SnapshotPublisher::publish() {
  queue_.assert_current();
  lastPublished_ = queue_.now();
  figuresChanged_ = false;
  deliver(next(false));
}

void SnapshotPublisher::publishFigures() {
  queue_.assert_current();
  figuresChanged_ = true;
  if (turnScheduled_ || figuresDue_) return;
  figuresDue_ = true;
  delegate_.later(lastPublished_ + kFigurePublishInterval - queue_.now(), [this] {
    queue_.assert_current();
    figuresDue_ = false;
    // A snapshot of another cause since then carried the figures already, or will.
    if (!figuresChanged_ || turnScheduled_) return;
    lastPublished_ = queue_.now();
    figuresChanged_ = false;
    deliver(next(true));
  });
}

void SnapshotPublisher::publishOnNextTurn() {
  queue_.assert_current();
  if (turnScheduled_) return;
  turnScheduled_ = true;
  delegate_.later(0, [this] {
    queue_.assert_current();
    turnScheduled_ = false;
    publish();
  });
}

void SnapshotPublisher::publishHeard(bool shows) {
  queue_.assert_current();
  if (shows && takeImmediateDiscoveryTurn()) {
    publish();
  } else {
    publishFigures();
  }
}

bool SnapshotPublisher::takeImmediateDiscoveryTurn() {
  queue_.assert_current();
  const double now = queue_.now();
  if (now - discoverySecond_ >= 1.0) {
    discoverySecond_ = now;
    discoverySnapshots_ = 0;
  }
  if (discoverySnapshots_ >= kImmediateDiscoverySnapshotsPerSecond) return false;
  ++discoverySnapshots_;
  return true;
}

RuntimeSnapshot SnapshotPublisher::next(bool figuresOnly) {
  queue_.assert_current();
  // The pending message rows are read once for everything this snapshot needs of them; a
  // snapshot of figures finds them as they were.
  if (!figuresOnly) pendingMessages_ = delegate_.pendingMessages();
  auto snapshot = delegate_.gather(figuresOnly, reads());
  snapshot.transferStamps = transferStamps_.stamp(snapshot.transfers);
  snapshot.messagesStamp = messagesStamp_.stamp(snapshot.messages, snapshot.historyOrder);
  return snapshot;
}

SnapshotReads SnapshotPublisher::reads() {
  queue_.assert_current();
  return SnapshotReads{pendingMessages_, windowContacts_};
}

void SnapshotPublisher::deliver(RuntimeSnapshot built) {
  queue_.assert_current();
  // One taking on its way to the main queue serves every snapshot left before it runs.
  if (!delivery_->mailbox.put(std::move(built)) || !mainQueue_) return;
  mainQueue_([weak = std::weak_ptr<Delivery>(delivery_)] {
    // Held for one snapshot at a time: once the publisher is gone, the rest stay untaken.
    while (auto delivery = weak.lock()) {
      auto snapshot = delivery->mailbox.take();
      if (!snapshot) return;
      if (delivery->receiver) delivery->receiver(std::move(*snapshot));
    }
  });
}

}  // namespace velmorine::runtime
