#pragma once

// The name one process of a device goes by, from every announcement of it heard lately, from
// any address, before a handshake proved it or after. Anyone on the link can send copies of
// them, the process and key copied, another name and any sequence, from the device's address
// or its own: such copies are in conflict with the device's own, and while they are (and for a
// while after the last sign of it) nothing is undisputed and no new name settles. What was heard
// from another address than the proving session's, or before the proof, only ever tells of a
// conflict: a name is undisputed only once heard from the session's address, and it settles
// (to be kept) only once it held, undisputed, for a while, so that a forged one is found out by
// the device's next announcement before it is ever kept. A plain value.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velmorine::network {

class ProcessAgreement {
 public:
  // How long a new name is heard, with no conflict, before it settles: longer than two of the
  // device's announcement intervals, so that one of its own lost on the way does not let a
  // forged name through.
  static constexpr double kNameSettle = 7.0;
  // How long a conflict lasts after its last sign, and how long a name heard is remembered.
  static constexpr double kConflictHold = 10.0;
  // Names remembered at once; a forger cycling more names only renews the conflict.
  static constexpr size_t kNamesRemembered = 4;

  // One announcement of the process, `name` under `sequence`; `fromSession` when heard from the
  // address of the session that proves the process. True when the settled name changed.
  bool heard(const std::string& name, uint64_t sequence, bool fromSession, double now);
  // A session proved the process: only what is heard from its address vouches from now on.
  void proven();
  // No session proves the process any more: nothing vouches.
  void unproven();

  // The name nothing disputes: every name heard within the conflict hold is this one, heard
  // from the proving session's address, and no conflict holds. None otherwise.
  std::optional<std::string> undisputed(double now) const;
  // The last name that held, with no conflict, for the settling time; none before the first.
  const std::optional<std::string>& settled() const { return settled_; }
  bool inConflict(double now) const { return now < conflictUntil_; }

 private:
  struct Heard {
    uint64_t highest = 0;
    double at = 0;
    bool vouched = false;  // heard from the proving session's address
  };
  struct Candidate {
    std::string name;
    double since = 0;
  };
  // The name with the highest sequence heard within the hold, when the session vouched for it.
  std::optional<std::string> latestVouched(double now) const;

  std::optional<std::string> settled_;
  std::optional<Candidate> candidate_;
  std::map<std::string, Heard> names_;  // by name, heard within the conflict hold
  double conflictUntil_ = 0;
};

}  // namespace velmorine::network
