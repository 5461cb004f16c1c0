#pragma once

// The trust records a snapshot lists are those something else names (the history, the window,
// the outbox, the user's verification, a changed key): found name by name, so that a snapshot
// costs what it lists, not a walk over every record held (up to 4,096) each time.

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/store/store_document.h"

namespace velmorine::runtime {

using RecordEntry = std::pair<const std::string&, const store::TrustRecord&>;

// The records of `trust` filed under any name of `named`, in contact order. Looked up name by
// name, or found in one walk over the records when the names outnumber them, so that it costs
// whichever is fewer.
std::vector<RecordEntry> recordsNamed(const std::map<std::string, store::TrustRecord>& trust,
                                      std::initializer_list<const std::set<std::string>*> named);

}  // namespace velmorine::runtime
