/*
 * Holds, for each device, the changed key that waits for the user, in a map ordered by device.
 * Each entry keeps the waiting keys, when one last proved itself, and the proof dial's turn.
 * Refusals and recorded conflicts add entries. settleByProof, resolveConflict and the strangers'
 * bound erase them. Erasing an entry also drops its proof turn, so a device recorded again is due
 * for a proof at once.
 */
#include "Velmorine/runtime/key_decisions.h"

#include <algorithm>
#include <utility>

#include "native/protocol/ve_protocol.h"
#include "native/secure/ve_protocol_key_codes.h"

namespace velmorine::runtime {

// A turn that is not due stays as it was. A due turn is taken by storing `now`: with the last ask
// at 100 and an interval of 30, a call at 120 returns false, and one at 130 returns true and
// stores 130.
bool ProofTurn::take(double now, double interval) {
  if (!due(now, interval)) return false;
  asked_ = now;
  return true;
}

const std::vector<uint8_t>* KeyDecisions::conflictingKey(const network::DeviceID& device) const {
  const auto found = changed_.find(device);
  // The pointer refers into the device's map entry, so it lasts only until that entry is erased.
  return found == changed_.end() ? nullptr : &found->second.waiting.newest();
}

std::vector<std::vector<uint8_t>> KeyDecisions::waitingKeys(const network::DeviceID& device) const {
  const auto found = changed_.find(device);
  return found == changed_.end() ? std::vector<std::vector<uint8_t>>()
                                 : found->second.waiting.keys();
}

std::vector<network::DeviceID> KeyDecisions::changedKeyDevices() const {
  std::vector<network::DeviceID> devices;
  devices.reserve(changed_.size());
  // The map iterates in key order, which gives the identifier order promised.
  for (const auto& [device, changed] : changed_) devices.push_back(device);
  return devices;
}

bool KeyDecisions::trustedBeforeWaits(const network::DeviceID& device) const {
  // With no waiting keys this is false.
  return std::ranges::any_of(waitingKeys(device), [&](const std::vector<uint8_t>& key) {
    return delegate_.trustedBefore(device, key);
  });
}

void KeyDecisions::recordConflict(const network::DeviceID& device, std::vector<uint8_t> key,
                                  std::string host, store::Date when) {
  // A key presented in answer to the proof's own dial does not hasten the next one: the turn
  // stays.
  auto& changed = changed_[device];
  // For a device not yet waiting, the entry was just made with a proof turn never asked, so a
  // proof is due at once.
  changed.waiting.prove(std::move(key), std::move(host));
  changed.when = when;
  // Bounding runs after recording, so the new keys count toward the total while their device is
  // spared.
  boundStrangers(device);
}

KeyDecisions::Refusal KeyDecisions::refuse(const network::DeviceID& device,
                                           std::vector<uint8_t> key, std::string host,
                                           store::Date when, bool ownProvenInSession) {
  // A key the contact was trusted with before skips this branch and waits as a change even in
  // session.
  if (ownProvenInSession && !delegate_.trustedBefore(device, key)) {
    // A waiting change outranks the claim: the result is neither a change nor a claim, and the key
    // is dropped.
    if (hasConflict(device)) return {};
    // The host is not kept for a claim.
    return {.claim = KeyClaim{std::move(key), when}};
  }
  recordConflict(device, std::move(key), std::move(host), when);
  return {.change = true, .claim = std::nullopt};
}

std::optional<std::vector<uint8_t>> KeyDecisions::waitingKeyShown(const network::DeviceID& device,
                                                                  const std::string& shown) const {
  for (auto& key : waitingKeys(device)) {
    // Keys come most lately proven first, so the latest matching key wins. It is moved out of the
    // local copy.
    if (VEProtocol::fingerprint(key) == shown) return std::move(key);
  }
  return std::nullopt;
}

std::optional<KeyClaim> KeyDecisions::settleByProof(const network::DeviceContact& contact) {
  // holdsBack ensures the entry exists, so `found` is valid below.
  if (!holdsBack(contact) || trustedBeforeWaits(contact.device())) return std::nullopt;
  const auto found = changed_.find(contact.device());
  KeyClaim claim{found->second.waiting.newest(), found->second.when};
  changed_.erase(found);
  return claim;
}

bool KeyDecisions::holdKey(const network::DeviceID& device, const std::vector<uint8_t>& key) {
  const auto found = changed_.find(device);
  return found != changed_.end() && found->second.waiting.hold(key);
}

std::vector<KeyDecisions::ProofDue> KeyDecisions::dueProofs(double now, double interval) const {
  std::vector<ProofDue> due;
  for (const auto& [device, changed] : changed_) {
    // Devices come in identifier order. A due turn is only reported here, not taken.
    if (changed.proof.due(now, interval) && !trustedBeforeWaits(device)) {
      due.push_back({device, changed.proof.askedAt()});
    }
  }
  return due;
}

bool KeyDecisions::takeProofTurn(const network::DeviceID& device, double now, double interval) {
  const auto found = changed_.find(device);
  return found != changed_.end() && found->second.proof.take(now, interval);
}

std::optional<double> KeyDecisions::proofAskedAt(const network::DeviceID& device) const {
  const auto found = changed_.find(device);
  return found == changed_.end() ? std::nullopt : found->second.proof.askedAt();
}

void KeyDecisions::boundStrangers(const network::DeviceID& recorded) {
  size_t held = 0;
  std::vector<std::pair<double, network::DeviceID>> strangers;  // (when, device)
  for (const auto& [device, changed] : changed_) {
    // The change concerns the device's own contact: whether that one is the user's decides.
    if (delegate_.isContact(network::DeviceContact::ownOf(device))) continue;
    held += changed.waiting.size();
    // The device just recorded counts toward the total but is never a candidate for removal.
    if (device != recorded) {
      strangers.emplace_back(changed.when.timeIntervalSinceReferenceDate, device);
    }
  }
  if (held <= kStrangersWaitingKeys) return;
  // Pairs sort by time first, then by identifier, so the least lately proven stranger goes first.
  std::ranges::sort(strangers);
  for (const auto& [when, device] : strangers) {
    // With 258 held and the oldest stranger holding 3, one removal leaves 255 and the loop stops.
    if (held <= kStrangersWaitingKeys) break;
    const auto found = changed_.find(device);
    held -= found->second.waiting.size();
    changed_.erase(found);
  }
}

}  // namespace velmorine::runtime
