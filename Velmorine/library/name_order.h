#pragma once

// Names in the order a file manager shows them: by the collation of the user's language, with
// the numbers in names compared by their value ("f2" before "f10"), folders before files.

#include <QCollator>
#include <QLocale>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace velmorine::library {

// The collator of file names in `locale`.
QCollator fileNameCollator(const QLocale& locale);

// One item of a tree listed by paths: "a/b" is inside the folder "a".
struct TreePath {
  std::string_view path;
  bool directory = false;
};

// The order in which a file manager's tree shows `paths`: each folder followed by what it holds,
// and inside each folder its folders, then its files, each by name. Names that collate alike
// keep the order of their bytes, so that the order is the same wherever it is made. Gives the
// indices of `paths`.
std::vector<std::size_t> treeOrder(std::span<const TreePath> paths, const QLocale& locale);

}  // namespace velmorine::library
