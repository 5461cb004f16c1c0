#pragma once

// The trust records that only a pin made (the user never verified, blocked or settled them), least
// recently seen first: the order in which they give way to a new device once the records are
// full. The store keeps it current as records change, so that finding the next record to give way
// costs the same however many records and audit entries are held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Velmorine/store/store_document.h"

namespace velmorine::store {

struct TrustChange;

class PinnedRecords {
 public:
  PinnedRecords() = default;
  explicit PinnedRecords(const StoreDocument& document);

  // After `change` was applied to `document`, taking along the pins of the identifiers
  // `unpinned`.
  void changed(const StoreDocument& document, const TrustChange& change,
               const std::set<core::Uuid>& unpinned);
  // After the record of `contact` was seen.
  void seen(const StoreDocument& document, const std::string& contact);

  // The first record in order for which `passOver` is false, of the first `lookAt` at most;
  // nothing when none is.
  std::optional<std::string> first(const std::function<bool(const std::string&)>& passOver,
                                   std::size_t lookAt = SIZE_MAX) const;
  // Every record in order.
  std::vector<std::string> inOrder() const;
  // How many "first-trust" entries of `id` the audit holds.
  std::size_t pinsOf(const core::Uuid& id) const;
  // Whether the audit holds any entry of `id`.
  bool audits(const core::Uuid& id) const { return audited_.contains(id); }

 private:
  struct Audited {
    bool decided = false;        // the user did something about the contact
    std::optional<Date> pinned;  // the latest pin
    std::size_t pins = 0;
  };
  void audited(const SecurityAudit& entry);
  void place(const StoreDocument& document, const std::string& contact);

  std::map<core::Uuid, Audited> audited_;
  // By the time last seen (or pinned), then by contact.
  std::set<std::pair<double, std::string>> order_;
  std::unordered_map<std::string, double> placed_;
};

}  // namespace velmorine::store
