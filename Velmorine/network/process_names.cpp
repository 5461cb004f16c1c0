#include "Velmorine/network/process_names.h"

#include <algorithm>
#include <utility>

namespace velmorine::network {

namespace {

// The device's process of that nonce and key in `devices`, const or not as they are.
template <typename Devices>
auto processIn(Devices& devices, const std::string& deviceID, const std::string& nonce,
               const std::string& fingerprint) -> decltype(&devices.begin()->second.front()) {
  const auto device = devices.find(deviceID);
  if (device == devices.end()) return nullptr;
  const auto found = std::ranges::find_if(device->second, [&](const auto& process) {
    return process.nonce == nonce && process.fingerprint == fingerprint;
  });
  return found == device->second.end() ? nullptr : &*found;
}

}  // namespace

ProcessNames::Process* ProcessNames::findProcess(const std::string& deviceID,
                                                 const std::string& nonce,
                                                 const std::string& fingerprint) {
  return processIn(devices_, deviceID, nonce, fingerprint);
}

const ProcessAgreement* ProcessNames::find(const std::string& deviceID, const std::string& nonce,
                                           const std::string& fingerprint) const {
  const auto* process = processIn(devices_, deviceID, nonce, fingerprint);
  return process ? &process->agreement : nullptr;
}

void ProcessNames::heard(const std::string& deviceID, const std::string& nonce,
                         const std::string& fingerprint, const std::string& name, uint64_t sequence,
                         double now) {
  auto* process = findProcess(deviceID, nonce, fingerprint);
  if (!process) {
    put(deviceID, nonce, fingerprint, ProcessAgreement{}, now);
    process = findProcess(deviceID, nonce, fingerprint);
  }
  process->heardAt = now;
  process->agreement.heard(name, sequence, false, now);
}

std::optional<ProcessAgreement> ProcessNames::take(const std::string& deviceID,
                                                   const std::string& nonce,
                                                   const std::string& fingerprint) {
  auto* process = findProcess(deviceID, nonce, fingerprint);
  if (!process) return std::nullopt;
  ProcessAgreement agreement = std::move(process->agreement);
  auto& processes = devices_.at(deviceID);
  std::erase_if(processes, [&](const Process& kept) { return &kept == process; });
  if (processes.empty()) devices_.erase(deviceID);
  return agreement;
}

void ProcessNames::put(const std::string& deviceID, const std::string& nonce,
                       const std::string& fingerprint, ProcessAgreement agreement, double now) {
  if (auto* process = findProcess(deviceID, nonce, fingerprint)) {
    process->agreement = std::move(agreement);
    process->heardAt = now;
    return;
  }
  auto& processes = devices_[deviceID];
  Process made{nonce, fingerprint, std::move(agreement), now};
  if (processes.size() >= kProcessesPerDevice) {
    *std::ranges::min_element(processes, {}, &Process::heardAt) = std::move(made);
    return;
  }
  processes.push_back(std::move(made));
}

void ProcessNames::named(const std::string& deviceID, const std::string& nonce,
                         const std::string& fingerprint, const std::string& name, double now) {
  const auto device = devices_.find(deviceID);
  if (device == devices_.end()) return;
  for (const auto& process : device->second) {
    if (process.nonce == nonce && process.fingerprint == fingerprint) continue;
    const auto other = process.agreement.lastHeardOtherThan(name, now);
    if (!other) continue;
    auto& until = disputedUntil_[deviceID];
    until = std::max(until, std::min(now, *other) + ProcessAgreement::kConflictHold);
  }
}

bool ProcessNames::disputed(const std::string& deviceID, double now) const {
  const auto until = disputedUntil_.find(deviceID);
  return until != disputedUntil_.end() && now < until->second;
}

bool ProcessNames::disputedAmong(const std::string& deviceID, const std::string& nonce,
                                 const std::string& fingerprint, const std::string& name,
                                 const std::function<bool(const std::string& fingerprint)>& counts,
                                 double now) const {
  const auto device = devices_.find(deviceID);
  if (device == devices_.end()) return false;
  return std::ranges::any_of(device->second, [&](const Process& process) {
    if (process.nonce == nonce && process.fingerprint == fingerprint) return false;
    return counts(process.fingerprint) &&
           process.agreement.lastHeardOtherThan(name, now).has_value();
  });
}

void ProcessNames::prune(double now) {
  std::erase_if(disputedUntil_, [now](const auto& entry) { return now >= entry.second; });
  for (auto device = devices_.begin(); device != devices_.end();) {
    std::erase_if(device->second, [now](const Process& process) {
      return now - process.heardAt >= ProcessAgreement::kConflictHold;
    });
    device = device->second.empty() ? devices_.erase(device) : std::next(device);
  }
}

}  // namespace velmorine::network
