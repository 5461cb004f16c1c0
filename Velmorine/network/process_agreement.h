#pragma once

// The name a process a handshake proved goes by, from its announcements heard from the
// session's address since the proof. Anyone on the link can send copies of them with that
// address forged, the process and key copied, another name and a sequence far ahead: the
// device's own, still coming in, then run behind a sequence of another name. Such
// announcements are in conflict, and while they are (and for a while after the last sign of
// it) no name is taken. A name, the first one as any later one, is taken only once it has been
// heard for a while with no conflict, so that a forged one is found out by the device's next
// announcement before it is ever shown or kept. What was heard before the proof counts for
// nothing: anyone could have sent it. A plain value.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velmorine::network {

class ProcessAgreement {
 public:
  // How long a new name is heard, with no conflict, before it is taken: longer than two of
  // the device's announcement intervals, so that one of its own lost on the way does not let a
  // forged name through.
  static constexpr double kNameSettle = 7.0;
  // How long a conflict lasts after its last sign, and how long a name heard is remembered.
  static constexpr double kConflictHold = 10.0;
  // Names remembered at once; a forger cycling more names only renews the conflict.
  static constexpr size_t kNamesRemembered = 4;

  // One announcement of the process, `name` under `sequence`. True when the agreed name
  // changed.
  bool heard(const std::string& name, uint64_t sequence, double now);

  // The last name the announcements agreed on; none before the first was taken.
  const std::optional<std::string>& agreed() const { return agreed_; }
  bool inConflict(double now) const { return now < conflictUntil_; }

 private:
  struct Heard {
    uint64_t highest = 0;
    double at = 0;
  };
  struct Candidate {
    std::string name;
    double since = 0;
  };

  std::optional<std::string> agreed_;
  std::optional<Candidate> candidate_;
  std::map<std::string, Heard> names_;  // by name, heard within the conflict hold
  double conflictUntil_ = 0;
};

}  // namespace velmorine::network
