#include "Velmorine/runtime/snapshot_publisher.h"

#include <stdexcept>
#include <utility>

namespace velmorine::runtime {

SnapshotPublisher::SnapshotPublisher(RuntimeQueue& queue, MainQueue mainQueue, Delegate delegate)
    : queue_(queue), mainQueue_(std::move(mainQueue)), delegate_(std::move(delegate)) {}

SnapshotPublisher::~SnapshotPublisher() {
  // The due turn will not run any more: a completion is never lost for want of its snapshot.
  if (!mainQueue_) return;
  for (auto& work : behindDue_) mainQueue_(std::move(work));
}

void SnapshotPublisher::deliverTo(Receiver receiver) {
  assertOnRuntimeQueue(queue_);
  if (receiverGiven_) throw std::logic_error("the snapshots' receiver is given once");
  receiverGiven_ = true;
  delivery_->receiver = std::move(receiver);
}

void SnapshotPublisher::markDue() {
  assertOnRuntimeQueue(queue_);
  if (due_) return;
  due_ = true;
  delegate_.later(0, [this] {
    assertOnRuntimeQueue(queue_);
    publish(false);
  });
}

void SnapshotPublisher::markFiguresChanged() {
  assertOnRuntimeQueue(queue_);
  figuresChanged_ = true;
  timeGathered();
}

void SnapshotPublisher::markHeard(bool shows) {
  assertOnRuntimeQueue(queue_);
  // A change that rides on a snapshot already due costs nothing of the bound.
  if (shows && (due_ || takeImmediateDiscoveryTurn())) {
    markDue();
  } else {
    markFiguresChanged();
  }
}

void SnapshotPublisher::markChangedBy(const std::optional<network::DeviceContact>& contact,
                                      bool dialled) {
  assertOnRuntimeQueue(queue_);
  if (due_ || dialled || (contact && delegate_.awaited(*contact)) || takeImmediateDiscoveryTurn()) {
    markDue();
    return;
  }
  // It changed more than figures: the pending rows and the window are read again for it.
  wholeGathered_ = true;
  timeGathered();
}

void SnapshotPublisher::timeGathered() {
  assertOnRuntimeQueue(queue_);
  if (due_ || figuresTimed_) return;
  figuresTimed_ = true;
  delegate_.later(lastPublished_ + kFigurePublishInterval - queue_.now(), [this] {
    assertOnRuntimeQueue(queue_);
    figuresTimed_ = false;
    // A snapshot of another cause since then carried what was gathered already, or will.
    if (due_) return;
    if (wholeGathered_) {
      // Built as a due one: marks made while the parts settle ride on it.
      due_ = true;
      publish(false);
    } else if (figuresChanged_) {
      publish(true);
    }
  });
}

void SnapshotPublisher::postBehindDue(std::function<void()> work) {
  assertOnRuntimeQueue(queue_);
  if (!mainQueue_) return;
  if (due_) {
    behindDue_.push_back(std::move(work));
  } else {
    mainQueue_(std::move(work));
  }
}

bool SnapshotPublisher::takeImmediateDiscoveryTurn() {
  assertOnRuntimeQueue(queue_);
  const double now = queue_.now();
  if (now - discoverySecond_ >= 1.0) {
    discoverySecond_ = now;
    discoverySnapshots_ = 0;
  }
  if (discoverySnapshots_ >= kImmediateDiscoverySnapshotsPerSecond) return false;
  ++discoverySnapshots_;
  return true;
}

void SnapshotPublisher::publish(bool figuresOnly) {
  assertOnRuntimeQueue(queue_);
  deliver(next(figuresOnly));
  // A snapshot made due while the parts settled for one of figures: what waits, waits for it.
  if (due_) return;
  auto behind = std::move(behindDue_);
  behindDue_.clear();
  // Posted after the snapshot's taking, or after the one already on its way that takes it.
  for (auto& work : behind) mainQueue_(std::move(work));
}

RuntimeSnapshot SnapshotPublisher::next(bool figuresOnly) {
  assertOnRuntimeQueue(queue_);
  // The pending message rows are read once for everything this snapshot needs of them; a
  // snapshot of figures finds them as they were.
  if (!figuresOnly) pendingMessages_ = delegate_.pendingMessages();
  // Marks made while the parts settle are carried by this snapshot when it is a whole one.
  const SnapshotHandover handover = delegate_.settle(figuresOnly, pendingMessages_);
  if (!figuresOnly) {
    due_ = false;
    wholeGathered_ = false;
  }
  lastPublished_ = queue_.now();
  figuresChanged_ = false;
  auto snapshot = delegate_.gather(reads(handover));
  snapshot.transferStamps = transferStamps_.stamp(snapshot.transfers);
  snapshot.messagesStamp = messagesStamp_.stamp(snapshot.messages, snapshot.historyOrder);
  return snapshot;
}

SnapshotReads SnapshotPublisher::reads(const SnapshotHandover& handover) {
  assertOnRuntimeQueue(queue_);
  return SnapshotReads{pendingMessages_, windowContacts_, handover};
}

void SnapshotPublisher::deliver(RuntimeSnapshot built) {
  assertOnRuntimeQueue(queue_);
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
