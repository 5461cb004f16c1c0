#pragma once

// The trust records by the device each claims: its record under its own identifier and those of
// the contacts kept apart from it. The store keeps it current as records change, so that finding
// a device's records on each handshake is a lookup, not a walk over every record held (up to
// 4,096).

#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "Velmorine/store/store_document.h"

namespace velmorine::store {

class DeviceClaims {
 public:
  DeviceClaims() = default;
  explicit DeviceClaims(const std::map<std::string, TrustRecord>& trust);

  // After the records of `contacts` were written, changed or forgotten in `trust`.
  void changed(const std::map<std::string, TrustRecord>& trust,
               const std::set<std::string>& contacts);

  // The contacts whose records claim `device`, in contact order; empty when none does.
  const std::set<std::string>& contactsOf(const core::Uuid& device) const;

 private:
  void follow(const std::map<std::string, TrustRecord>& trust, const std::string& contact);

  std::unordered_map<std::string, core::Uuid> deviceOf_;  // the device each contact claims
  std::map<core::Uuid, std::set<std::string>> byDevice_;
};

}  // namespace velmorine::store
