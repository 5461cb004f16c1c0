#pragma once

// The name one process of a device goes by, from every announcement of it heard lately, from
// any address, before a handshake proved it or after. Anyone on the link can send copies of
// them, the process and key copied, another name and any sequence, from the device's address
// or its own: such copies are in conflict with the device's own, and while they are (and for a
// while after the last sign of it) nothing is undisputed and no new name settles. What was heard
// from another address than the proving session's, or before the proof, only ever tells of a
// conflict: a name is undisputed only once heard from the session's address, and it settles
// (to be kept) only once it held, undisputed, for a while, so that a forged one is found out by
// the device's next announcement before it is ever kept. A conflict ends as the name heard
// against it is forgotten, so that the device's name shows again within the settling time after
// the last copy; and a rename that nothing disputes leaves the name shown before it showing
// until the new one is heard alone. A plain value.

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
  // How long a name heard is remembered, and so how long a conflict lasts after the last
  // hearing of a name against it: longer than two of the device's announcement intervals, so
  // that its next one finds a forged copy sent just after one of its own out even when one is
  // lost on the way; no longer than the settling time, so that the device's own name shows
  // again within that time after the last copy.
  static constexpr double kConflictHold = kNameSettle;
  // Names remembered at once; a forger cycling more names only renews the conflict.
  static constexpr size_t kNamesRemembered = 4;

  // One announcement of the process, `name` under `sequence`; `fromSession` when heard from the
  // address of the session that proves the process. True when the settled name changed.
  bool heard(const std::string& name, uint64_t sequence, bool fromSession, double now);
  // A session proved the process: only what is heard from its address vouches from now on.
  void proven();
  // No session proves the process any more: nothing vouches.
  void unproven();

  // The name nothing disputes: no conflict holds, and every name heard within the conflict hold
  // is this one, heard from the proving session's address; or, while a new name that nothing
  // disputed yet is heard beside it from that address too (a rename, or a copy the device's
  // next announcement will find out), the last name that was. None otherwise.
  std::optional<std::string> undisputed(double now) const;
  // The last name that held, with no conflict, for the settling time; none before the first.
  const std::optional<std::string>& settled() const { return settled_; }
  bool inConflict(double now) const { return now < conflictUntil_; }
  // When a name other than `name` was last heard within the conflict hold; none if none was.
  std::optional<double> lastHeardOtherThan(const std::string& name, double now) const;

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
  std::optional<std::string> alone_;  // the last name undisputed and heard alone
  std::optional<Candidate> candidate_;
  std::map<std::string, Heard> names_;  // by name, heard within the conflict hold
  double conflictUntil_ = 0;
};

}  // namespace velmorine::network
