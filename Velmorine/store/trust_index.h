#pragma once

// The one index of the trust records: by the device each claims (its record under its own
// identifier and those of the contacts kept apart from it, each with its key's fingerprint), and
// the contacts not blocked and those the user verified. The store keeps it as records change,
// only the records a write changed derived again, so that finding a device's records on each
// handshake and each row of a snapshot is a lookup, not a walk over every record held (up to
// 4,096), and a pin costs one fingerprint, not one for each record.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Velmorine/store/store_document.h"
#include "native/protocol/uuid.h"

namespace velmorine::store {

class TrustIndex {
 public:
  struct Claim {
    std::string contact;
    std::optional<std::string> fingerprint;  // none for a key that has no fingerprint
  };

  TrustIndex() = default;
  explicit TrustIndex(const std::map<std::string, TrustRecord>& trust);

  // After the records of `contacts` were written, changed or forgotten in `trust`.
  void changed(const std::map<std::string, TrustRecord>& trust,
               const std::set<std::string>& contacts);

  // The contacts whose records claim `device`, in contact order; empty when none does.
  const std::vector<Claim>& claimsOf(const core::Uuid& device) const;
  // The contacts that are not blocked.
  const std::set<std::string>& unblockedContacts() const { return unblocked_; }
  // The contacts the user verified.
  const std::set<std::string>& verifiedContacts() const { return verified_; }

 private:
  // Takes the record of `contact` out, and puts the one `trust` holds under it back in.
  void follow(const std::map<std::string, TrustRecord>& trust, const std::string& contact);

  std::unordered_map<std::string, core::Uuid> deviceOf_;  // the device each contact claims
  std::unordered_map<core::Uuid, std::vector<Claim>> byDevice_;
  std::set<std::string> unblocked_;
  std::set<std::string> verified_;
};

}  // namespace velmorine::store
