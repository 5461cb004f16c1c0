#include "Velmorine/runtime/key_decisions.h"

#include <algorithm>
#include <utility>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::runtime {

bool ProofTurn::take(double now, double interval) {
  if (!due(now, interval)) return false;
  asked_ = now;
  return true;
}

const std::vector<uint8_t>* KeyDecisions::conflictingKey(const std::string& peerID) const {
  const auto found = changed_.find(peerID);
  return found == changed_.end() ? nullptr : &found->second.waiting.newest();
}

std::vector<std::vector<uint8_t>> KeyDecisions::waitingKeys(const std::string& peerID) const {
  const auto found = changed_.find(peerID);
  return found == changed_.end() ? std::vector<std::vector<uint8_t>>()
                                 : found->second.waiting.keys();
}

std::vector<std::string> KeyDecisions::changedKeyDevices() const {
  std::vector<std::string> devices;
  devices.reserve(changed_.size());
  for (const auto& [peerID, changed] : changed_) devices.push_back(peerID);
  return devices;
}

void KeyDecisions::recordConflict(const std::string& peerID, std::vector<uint8_t> key,
                                  std::string host, store::Date when) {
  claims_.erase(peerID);
  // A key presented in answer to the proof's own dial does not hasten the next one: the turn
  // stays.
  auto& changed = changed_[peerID];
  changed.waiting.prove(std::move(key), std::move(host));
  changed.when = when;
  boundStrangers(peerID);
}

std::optional<std::vector<uint8_t>> KeyDecisions::waitingKeyShown(const std::string& peerID,
                                                                  const std::string& shown) const {
  for (auto& key : waitingKeys(peerID)) {
    if (VEProtocol::fingerprint(key) == shown) return std::move(key);
  }
  return std::nullopt;
}

bool KeyDecisions::waitsWith(const std::string& peerID, const KeyNamed& named) const {
  return std::ranges::any_of(waitingKeys(peerID), named);
}

bool KeyDecisions::settleByProof(const network::DeviceContact& contact,
                                 const KeyNamed& trustedBefore) {
  if (!holdsBack(contact) || waitsWith(contact.device(), trustedBefore)) return false;
  settleConflict(contact.device());
  return true;
}

bool KeyDecisions::holdKey(const std::string& peerID, const std::vector<uint8_t>& key) {
  const auto found = changed_.find(peerID);
  return found != changed_.end() && found->second.waiting.hold(key);
}

void KeyDecisions::settleConflict(const std::string& peerID) {
  const auto found = changed_.find(peerID);
  if (found == changed_.end()) return;
  claims_[peerID] = KeyClaim{found->second.waiting.newest(), found->second.when};
  changed_.erase(found);
}

void KeyDecisions::resolveConflict(const std::string& peerID) {
  changed_.erase(peerID);
  claims_.erase(peerID);
}

std::vector<KeyDecisions::ProofDue> KeyDecisions::dueProofs(double now, double interval) const {
  std::vector<ProofDue> due;
  for (const auto& [peerID, changed] : changed_) {
    if (changed.proof.due(now, interval)) due.push_back({peerID, changed.proof.askedAt()});
  }
  return due;
}

bool KeyDecisions::takeProofTurn(const std::string& peerID, double now, double interval) {
  const auto found = changed_.find(peerID);
  return found != changed_.end() && found->second.proof.take(now, interval);
}

std::optional<double> KeyDecisions::proofAskedAt(const std::string& peerID) const {
  const auto found = changed_.find(peerID);
  return found == changed_.end() ? std::nullopt : found->second.proof.askedAt();
}

void KeyDecisions::recordClaim(const std::string& peerID, std::vector<uint8_t> key,
                               store::Date when) {
  if (hasConflict(peerID)) return;
  claims_[peerID] = KeyClaim{std::move(key), when};
  boundStrangers(peerID);
}

const KeyClaim* KeyDecisions::claimOf(const std::string& peerID) const {
  const auto found = claims_.find(peerID);
  return found == claims_.end() ? nullptr : &found->second;
}

void KeyDecisions::boundStrangers(const std::string& recorded) {
  // A claim holds one key, a changed key those that wait.
  size_t held = 0;
  std::vector<std::pair<double, std::string>> strangers;  // (when, device)
  const auto count = [&](const std::string& peer, size_t keys, store::Date when) {
    if (isContact_ && isContact_(peer)) return;
    held += keys;
    if (peer != recorded) strangers.emplace_back(when.timeIntervalSinceReferenceDate, peer);
  };
  for (const auto& [peer, changed] : changed_) count(peer, changed.waiting.size(), changed.when);
  for (const auto& [peer, claim] : claims_) count(peer, 1, claim.when);
  if (held <= kStrangersWaitingKeys) return;
  std::ranges::sort(strangers);
  for (const auto& [when, peer] : strangers) {
    if (held <= kStrangersWaitingKeys) break;
    if (const auto found = changed_.find(peer); found != changed_.end()) {
      held -= found->second.waiting.size();
      changed_.erase(found);
    } else if (claims_.erase(peer) > 0) {
      held -= 1;
    }
  }
}

}  // namespace velmorine::runtime
