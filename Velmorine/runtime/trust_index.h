#pragma once

// The store's trust records by the device identifier each contact claimed, with the
// fingerprint of its pinned key, kept current with each revision of the store document: only the
// records a write changed are derived again. Finding the contact of a device is then a lookup,
// not a walk over every trust record (up to 4,096) for each peer of every snapshot, and a pin
// costs one fingerprint, not one for each record held; so is finding the user's verified
// contacts.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Velmorine/store/local_store.h"

namespace velmorine::runtime {

class TrustIndex {
 public:
  struct Claim {
    std::string contact;
    std::optional<std::string> fingerprint;  // none for a key that has no fingerprint
  };

  // Follows `store` to its current document: the records changed since the document it was
  // made from, or all of them for a document the store cannot relate to it.
  void refresh(const store::LocalStore& store);
  void clear();

  // The contacts whose record claims `deviceID` (exact text), in contact order; empty if none.
  const std::vector<Claim>& claimsOf(const std::string& deviceID) const;
  // The contacts that are not blocked.
  const std::set<std::string>& unblockedContacts() const { return unblocked_; }
  // The contacts the user verified.
  const std::set<std::string>& verifiedContacts() const { return verified_; }

 private:
  void rebuild(const store::StoreDocument& document);
  // Takes the record of `contact` out, and puts the document's record under it back in.
  void follow(const store::StoreDocument& document, const std::string& contact);

  std::optional<uint64_t> revision_;
  std::unordered_map<std::string, std::string> deviceOf_;  // the device each contact claims
  std::unordered_map<std::string, std::vector<Claim>> byDevice_;
  std::set<std::string> unblocked_;
  std::set<std::string> verified_;
};

}  // namespace velmorine::runtime
