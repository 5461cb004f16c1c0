#pragma once

// The name agreements of processes no session proves, by device: what was heard of each before
// a handshake (a conflict it shows outlives the proof) and after its session ended (a new
// session of the process goes on from it). Only devices the directory keeps have any, and each
// at most a few processes, so what a forger makes up is bounded. A device runs one process at a
// time: names heard lately under two of its processes dispute each other, whichever a stranger
// made up, until a handshake proves one. Confined to the owner's queue.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/network/process_agreement.h"

namespace velmorine::network {

class ProcessNames {
 public:
  // Processes kept per device; a new one takes the place of the one heard least recently.
  static constexpr size_t kProcessesPerDevice = 4;

  // One announcement of the process heard with no session proving it (`ProcessAgreement::heard`
  // from no session's address), its agreement made when it has none. Nothing of the agreement
  // is handed out: the next `put` may move it.
  void heard(const std::string& deviceID, const std::string& nonce, const std::string& fingerprint,
             const std::string& name, uint64_t sequence, double now);
  // Takes the agreement of the process out, for a session that proves it.
  std::optional<ProcessAgreement> take(const std::string& deviceID, const std::string& nonce,
                                       const std::string& fingerprint);
  // Gives back the agreement of a process whose session ended.
  void put(const std::string& deviceID, const std::string& nonce, const std::string& fingerprint,
           ProcessAgreement agreement, double now);
  const ProcessAgreement* find(const std::string& deviceID, const std::string& nonce,
                               const std::string& fingerprint) const;

  // The process was heard named `name`: when another process of the device was heard lately
  // under another name, the device's name is disputed for the conflict hold after the earlier
  // of the two hearings (one of them a stranger's), whichever process it keeps after.
  void named(const std::string& deviceID, const std::string& nonce, const std::string& fingerprint,
             const std::string& name, double now);
  // Whether the device's processes lately announced names that differ.
  bool disputed(const std::string& deviceID, double now) const;
  // Whether a process of the device other than the one of `nonce` and `fingerprint`, of a key
  // `counts` takes, was heard lately under another name than `name`: what the device announces
  // under keys that speak for someone else disputes nothing of this name.
  bool disputedAmong(const std::string& deviceID, const std::string& nonce,
                     const std::string& fingerprint, const std::string& name,
                     const std::function<bool(const std::string& fingerprint)>& counts,
                     double now) const;

  // The device left the directory.
  void forget(const std::string& deviceID) {
    devices_.erase(deviceID);
    disputedUntil_.erase(deviceID);
  }
  // Drops processes not heard within the conflict hold: what they told is over.
  void prune(double now);
  void clear() {
    devices_.clear();
    disputedUntil_.clear();
  }

 private:
  struct Process {
    std::string nonce;
    std::string fingerprint;
    ProcessAgreement agreement;
    double heardAt = 0;
  };
  Process* findProcess(const std::string& deviceID, const std::string& nonce,
                       const std::string& fingerprint);

  std::map<std::string, std::vector<Process>> devices_;
  std::map<std::string, double> disputedUntil_;  // by device, while its processes disagree
};

}  // namespace velmorine::network
