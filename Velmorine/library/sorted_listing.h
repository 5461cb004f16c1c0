#pragma once

// A folder of a received container as the library lists it: folders first, then files, each
// group by name in the collation of the user's language, a page at a time. The whole folder is
// read and sorted for every page, up to a bound; a folder with more entries lists the first
// ones the file system yields, sorted.

#include <QLocale>
#include <cstdint>
#include <string>
#include <vector>

#include "Velmorine/library/received_listing.h"

namespace velmorine::library {

inline constexpr std::int64_t kSortedEntryLimit = 20'000;

// Folders before files, then the names by `locale`'s collation of file names; names that
// collate alike keep the order of their bytes.
void sortForListing(std::vector<ReceivedNode>& nodes, const QLocale& locale);

// Page `offset`…`offset + limit` of the sorted folder. Throws as list().
ReceivedPage sortedPage(const ReceivedAccess& access, const std::vector<std::string>& components,
                        std::int64_t offset, std::int64_t limit, const QLocale& locale);

}  // namespace velmorine::library
