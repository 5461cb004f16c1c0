/*
 * Produces pages of a received folder in display order. It reads up to kSortedEntryLimit entries
 * with listFolder, sorts them all, and slices the requested range out of the sorted whole. Because
 * every page repeats the full read and sort, the pages stay consistent with each other while the
 * folder is unchanged.
 */
#include "Velmorine/library/sorted_listing.h"

#include <QString>
#include <algorithm>
#include <numeric>

#include "Velmorine/library/name_order.h"
#include "Velmorine/transfer/content_failure.h"

namespace velmorine::library {

// Sorts a vector of indices rather than the nodes themselves. Each name is converted to a QString
// once and the comparator reads those cached copies; the nodes are then moved into their new
// order.
void sortForListing(std::vector<ReceivedNode>& nodes, const QLocale& locale) {
  const QCollator collator = fileNameCollator(locale);
  std::vector<QString> names;
  names.reserve(nodes.size());
  for (const auto& node : nodes) names.push_back(QString::fromStdString(node.name));
  std::vector<std::size_t> order(nodes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    // When the kinds differ, the folder sorts first. When the collator finds two names equal, byte
    // order decides, so the result does not depend on the sort's handling of ties.
    if (nodes[a].directory != nodes[b].directory) return nodes[a].directory;
    if (const int compared = collator.compare(names[a], names[b]); compared != 0) {
      return compared < 0;
    }
    return nodes[a].name < nodes[b].name;
  });
  std::vector<ReceivedNode> sorted;
  sorted.reserve(nodes.size());
  for (const std::size_t index : order) sorted.push_back(std::move(nodes[index]));
  nodes = std::move(sorted);
}

ReceivedPage sortedPage(const ReceivedAccess& access, const std::vector<std::string>& components,
                        std::int64_t offset, std::int64_t limit, const QLocale& locale) {
  // The range is checked here as well, because the page is sliced from a listing that takes no
  // offset or limit of its own.
  if (offset < 0 || limit < 1 || limit > 1000) {
    throw transfer::ContentFailure(transfer::ContentFailure::Case::entryLimit);
  }
  bool more = false;
  std::vector<ReceivedNode> nodes = listFolder(access, components, kSortedEntryLimit, more);
  sortForListing(nodes, locale);
  ReceivedPage page;
  const auto total = static_cast<std::int64_t>(nodes.size());
  // An offset past the end clamps to an empty page. With 30 entries, offset 40 and limit 10 give
  // first = last = 30 and hasMore false; offset 20 gives entries 20…30, also with hasMore false.
  const std::int64_t first = std::min(offset, total);
  const std::int64_t last = std::min(first + limit, total);
  page.nodes.assign(std::make_move_iterator(nodes.begin() + first),
                    std::make_move_iterator(nodes.begin() + last));
  page.hasMore = last < total;
  return page;
}

}  // namespace velmorine::library
