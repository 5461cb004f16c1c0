#pragma once

// When the runtime may remind a peer's reminder service: the grants contacts gave (until when
// each lets us remind), the last reminder of each pending outbox row and the periodic dial of
// devices that reminders wait for. Confined to the runtime's queue like the runtime.

#include <map>
#include <optional>
#include <set>
#include <string>

namespace velmorine::runtime {

class ReminderSchedule {
 public:
  // Records the grant of `contact` expiring at `expires` (wall seconds), or forgets it with
  // none; true when that changes what is held.
  bool setGrant(const std::string& contact, std::optional<double> expires);
  std::optional<double> grantExpiry(const std::string& contact) const;
  size_t grantCount() const { return grantExpiry_.size(); }
  // Contacts whose grant has not expired at `wall`.
  bool hasLiveGrant(const std::string& contact, double wall) const;
  std::set<std::string> contactsWithLiveGrant(double wall) const;
  // Networking stopped: every grant is asked for again when it starts.
  void forgetGrants() { grantExpiry_.clear(); }

  // True (and recorded) when the outbox row `rowKey` was not reminded within `interval` before
  // `wall`.
  bool takeRowReminder(const std::string& rowKey, double wall, double interval);
  // Forgets the reminders of the rows whose history key names `contact` (lower case).
  void forgetRowsOf(const std::string& loweredContact);

  // True (and the next turn set `interval` later) when the periodic dial is due at `now`.
  bool takeDialTurn(double now, double interval);
  double nextDial() const { return nextDial_; }

 private:
  std::map<std::string, double> grantExpiry_;
  std::map<std::string, double> nextRowReminder_;
  double nextDial_ = 0;
};

}  // namespace velmorine::runtime
