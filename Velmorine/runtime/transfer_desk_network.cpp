// What networking and the sessions tell the transfers, and what the coordinator reads of them
// for a snapshot, a trim or a reset.

#include <utility>

#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/transfer_desk.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

// Each method here asserts the runtime queue and then the queue of the engine or outbox it calls,
// and most forward one call unchanged.
void TransferDesk::tick() {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().tick();
}

void TransferDesk::stopAll() {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().stopAll();
}

void TransferDesk::flush(std::function<void()> done) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().flush(std::move(done));
}

void TransferDesk::receiveControlFrame(const VEFrame& frame, const network::AuthenticatedPeer& peer,
                                       const Session& session) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().handleControlFrame(frame, peer, session);
}

void TransferDesk::receiveDataFrame(VEFrame frame, const Session& session) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().handleDataFrame(std::move(frame), session);
}

void TransferDesk::dataSessionReady(const Session& session) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().dataSessionReady(session);
}

void TransferDesk::dataSessionClosed(const core::Uuid& sessionID) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().dataSessionClosed(sessionID);
}

void TransferDesk::dataWritable(const core::Uuid& sessionID) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().dataWritable(sessionID);
}

// A writable manifest channel for the contact makes the engine stream its manifest.
void TransferDesk::manifestWritable(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().streamManifest(contact);
}

void TransferDesk::peerLost(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().peerLost(contact);
}

void TransferDesk::endTransfersOf(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().endTransfersOf(contact);
}

// Only the outbox is reached here; the engine's transfers for the contact are left to
// endTransfersOf and dropTransfersOf.
void TransferDesk::forgetBatchesOf(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  outbox().assertOnQueue();
  outbox().forget(contact);
}

void TransferDesk::dropTransfersOf(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  engine().dropTransfersOf(contact);
}

// Restore runs before sweep, so the sweep sees the batches just read back.
void TransferDesk::restoreBatches() {
  assertOnRuntimeQueue(queue_);
  outbox().assertOnQueue();
  outbox().restore();
  outbox().sweep();
}

void TransferDesk::pumpBatches() {
  assertOnRuntimeQueue(queue_);
  outbox().assertOnQueue();
  outbox().pump();
}

// The outbox is checked through its pointer, so with no outbox this returns instead of calling it;
// the pump runs only when a held batch's contact equals this one exactly.
void TransferDesk::pumpBatchesOf(const network::DeviceContact& contact) {
  assertOnRuntimeQueue(queue_);
  if (!outbox_) return;
  outbox_->assertOnQueue();
  // Strangers' sessions have no batches: no pass, and no history read, for them.
  if (outbox_->holdsBatchFor([&](const network::DeviceContact& held) { return held == contact; })) {
    outbox_->pump(contact);
  }
}

// Matches on the device alone, so a batch for any contact on that device counts; false when there
// is no outbox.
bool TransferDesk::batchesWaitFor(const network::DeviceID& device) const {
  assertOnRuntimeQueue(queue_);
  if (!outbox_) return false;
  outbox_->assertOnQueue();
  return outbox_->holdsBatchFor(
      [&](const network::DeviceContact& held) { return held.device() == device; });
}

// Which batches fail is the outbox's decision, applying the predicate to each batch and row key.
void TransferDesk::failBatchesForReplacedKeys(
    const std::function<bool(const transfer::RuntimeTransfer& batch,
                             const std::vector<uint8_t>& rowKey)>& replaced) {
  assertOnRuntimeQueue(queue_);
  outbox().assertOnQueue();
  outbox().failForReplacedKeys(replaced);
}

// One key per transfer the engine holds, ended ones included, in the engine's order.
std::vector<std::string> TransferDesk::liveKeys() {
  assertOnRuntimeQueue(queue_);
  std::vector<std::string> keys;
  engine().assertOnQueue();
  for (const auto& transfer : engine().transfers()) keys.push_back(transferKey(transfer));
  return keys;
}

std::map<std::string, int64_t> TransferDesk::batchOrder() {
  assertOnRuntimeQueue(queue_);
  outbox().assertOnQueue();
  return outbox().order();
}

// A contact counts when one of its batches has not ended, or has ended with canRetryQueued set; an
// unset canRetryQueued counts as false.
std::set<network::DeviceContact> TransferDesk::contactsWithBatches() const {
  assertOnRuntimeQueue(queue_);
  std::set<network::DeviceContact> contacts;
  if (!outbox_) return contacts;
  outbox_->assertOnQueue();
  for (const auto& transfer : outbox_->values()) {
    if (!transfer::isEnded(transfer.state) || transfer.canRetryQueued.value_or(false)) {
      contacts.insert(transfer.contact);
    }
  }
  return contacts;
}

// An empty set when there is no outbox; otherwise the identifiers the outbox reports as held back.
std::set<std::string> TransferDesk::heldBatches() const {
  assertOnRuntimeQueue(queue_);
  if (!outbox_) return {};
  outbox_->assertOnQueue();
  return outbox_->heldBack();
}

// Unlike devicesInTransfers, ended transfers count here, and an absent engine gives an empty set
// rather than a call.
std::set<network::DeviceContact> TransferDesk::contactsInTransfers() const {
  assertOnRuntimeQueue(queue_);
  std::set<network::DeviceContact> contacts;
  if (!engine_) return contacts;
  engine_->assertOnQueue();
  for (const auto& transfer : engine_->transfers()) contacts.insert(transfer.contact);
  return contacts;
}

// Only transfers that have not ended contribute their device; duplicates collapse in the set.
std::set<network::DeviceID> TransferDesk::devicesInTransfers() {
  assertOnRuntimeQueue(queue_);
  std::set<network::DeviceID> devices;
  engine().assertOnQueue();
  for (const auto& transfer : engine().transfers()) {
    if (!transfer::isEnded(transfer.state)) devices.insert(transfer.contact.device());
  }
  return devices;
}

// Zero when there is no engine.
std::uint64_t TransferDesk::heldManifestBytes() const {
  assertOnRuntimeQueue(queue_);
  if (!engine_) return 0;
  engine_->assertOnQueue();
  return engine_->heldManifestBytes();
}

// Every transfer the engine holds, ended ones too, is saved through saveState with the same force
// flag.
void TransferDesk::saveLive(bool force) {
  assertOnRuntimeQueue(queue_);
  engine().assertOnQueue();
  for (const auto& transfer : engine().transfers()) saveState(transfer, force);
}

}  // namespace velmorine::runtime
