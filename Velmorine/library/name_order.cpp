/*
 * Sorts slash-separated paths into tree order and returns the permutation as indices into the
 * input. At each level folders come before files, and names compare by a locale collator in
 * numeric mode, with the raw bytes deciding when the collator finds two names equal. Each path is
 * split into components with precomputed sort keys, and the indices are then stable-sorted.
 */
#include "Velmorine/library/name_order.h"

#include <QString>
#include <algorithm>
#include <numeric>

namespace velmorine::library {

QCollator fileNameCollator(const QLocale& locale) {
  QCollator collator(locale);
  // Numeric mode puts "page2" before "page10".
  collator.setNumericMode(true);
  return collator;
}

namespace {

struct Component {
  std::string_view name;
  bool folder;
  QCollatorSortKey key;
};

// Each component's sort key is made once: a batch of thousands of items is sorted with byte
// comparisons of keys rather than a collation per comparison.
std::vector<Component> componentsOf(const TreePath& entry, const QCollator& collator) {
  std::vector<Component> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = entry.path.find('/', start);
    // For the last component slash is npos, and substr clamps the length to the end of the path.
    const std::string_view name = entry.path.substr(start, slash - start);
    const bool last = slash == std::string_view::npos;
    components.push_back(
        {name, last ? entry.directory : true,
         collator.sortKey(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))});
    if (last) return components;
    start = slash + 1;
  }
}

bool before(const std::vector<Component>& a, const std::vector<Component>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const Component& left = a[i];
    const Component& right = b[i];
    if (left.folder == right.folder && left.name == right.name) continue;
    // A folder comes before a file at the same level.
    if (left.folder != right.folder) return left.folder;
    if (const int compared = left.key.compare(right.key); compared != 0) return compared < 0;
    // Names the collator finds equal but whose bytes differ are ordered by their bytes, so
    // different names always have an order.
    return left.name < right.name;
  }
  // A folder comes before what it holds.
  return a.size() < b.size();
}

}  // namespace

std::vector<std::size_t> treeOrder(std::span<const TreePath> paths, const QLocale& locale) {
  const QCollator collator = fileNameCollator(locale);
  std::vector<std::vector<Component>> components;
  components.reserve(paths.size());
  for (const TreePath& entry : paths) components.push_back(componentsOf(entry, collator));
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A stable sort keeps identical paths in their input order.
  std::ranges::stable_sort(
      order, [&](std::size_t a, std::size_t b) { return before(components[a], components[b]); });
  return order;
}

}  // namespace velmorine::library
