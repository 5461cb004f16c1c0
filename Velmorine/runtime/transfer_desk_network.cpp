// What networking and the sessions tell the transfers, and what the coordinator reads of them
// for a snapshot, a trim or a reset.

#include <utility>

#include "Velmorine/runtime/history_keys.h"
#include "Velmorine/runtime/transfer_desk.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::runtime {

void TransferDesk::tick() {
  queue_.assert_current();
  engine().tick();
}

void TransferDesk::stopAll() {
  queue_.assert_current();
  engine().stopAll();
}

void TransferDesk::flush(std::function<void()> done) {
  queue_.assert_current();
  engine().flush(std::move(done));
}

void TransferDesk::receiveControlFrame(const VEFrame& frame, const network::AuthenticatedPeer& peer,
                                       const Session& session) {
  queue_.assert_current();
  engine().handleControlFrame(frame, peer, session);
}

void TransferDesk::receiveDataFrame(VEFrame frame, const Session& session) {
  queue_.assert_current();
  engine().handleDataFrame(std::move(frame), session);
}

void TransferDesk::dataSessionReady(const Session& session) {
  queue_.assert_current();
  engine().dataSessionReady(session);
}

void TransferDesk::dataSessionClosed(const core::Uuid& sessionID) {
  queue_.assert_current();
  engine().dataSessionClosed(sessionID);
}

void TransferDesk::dataWritable(const core::Uuid& sessionID) {
  queue_.assert_current();
  engine().dataWritable(sessionID);
}

void TransferDesk::manifestWritable(const std::string& peerID) {
  queue_.assert_current();
  engine().streamManifest(peerID);
}

void TransferDesk::peerLost(const std::string& peerID) {
  queue_.assert_current();
  engine().peerLost(peerID);
}

void TransferDesk::endTransfersOf(const std::string& peerID) {
  queue_.assert_current();
  engine().cancelPeer(peerID);
}

void TransferDesk::forgetBatchesOf(const std::string& contact) {
  queue_.assert_current();
  outbox().forget(contact);
}

void TransferDesk::dropTransfersOf(const std::string& peerID, const std::string& contact) {
  queue_.assert_current();
  engine().cancelPeer(peerID, true, contact);
}

void TransferDesk::restoreBatches() {
  queue_.assert_current();
  outbox().restore();
  outbox().sweep();
}

void TransferDesk::pumpBatches() {
  queue_.assert_current();
  outbox().pump();
}

void TransferDesk::failBatchesForReplacedKeys(
    const std::function<bool(const transfer::RuntimeTransfer& batch,
                             const std::vector<uint8_t>& rowKey)>& replaced) {
  queue_.assert_current();
  outbox().failForReplacedKeys(replaced);
}

std::vector<std::string> TransferDesk::liveKeys() {
  queue_.assert_current();
  std::vector<std::string> keys;
  for (const auto& transfer : engine().transfers()) keys.push_back(transferKey(transfer));
  return keys;
}

std::map<std::string, int64_t> TransferDesk::batchOrder() {
  queue_.assert_current();
  return outbox().order();
}

std::set<std::string> TransferDesk::contactsWithBatches() const {
  queue_.assert_current();
  std::set<std::string> contacts;
  if (!outbox_) return contacts;
  for (const auto& transfer : outbox_->values()) {
    if (!transfer::isEnded(transfer.state) || transfer.canRetryQueued.value_or(false)) {
      contacts.insert(transfer.contactID);
    }
  }
  return contacts;
}

std::set<std::string> TransferDesk::contactsInTransfers() const {
  queue_.assert_current();
  std::set<std::string> contacts;
  if (!engine_) return contacts;
  for (const auto& transfer : engine_->transfers()) contacts.insert(transfer.contactID);
  return contacts;
}

std::set<std::string> TransferDesk::devicesInTransfers() {
  queue_.assert_current();
  std::set<std::string> devices;
  for (const auto& transfer : engine().transfers()) {
    if (!transfer::isEnded(transfer.state)) devices.insert(transfer.peerID);
  }
  return devices;
}

std::uint64_t TransferDesk::heldManifestBytes() const {
  queue_.assert_current();
  return engine_ ? engine_->heldManifestBytes() : 0;
}

void TransferDesk::saveLive(bool force) {
  queue_.assert_current();
  for (const auto& transfer : engine().transfers()) saveState(transfer, force);
}

}  // namespace velmorine::runtime
