/*
 * Checks treeOrder, which returns indices into a list of tree paths in the order a file manager
 * would list them, against a table of cases. Each case gives paths in any order, marks folders
 * with a trailing slash, and states the expected listing for one language. The test strips the
 * slash into a folder flag, builds TreePath values, and maps the returned indices back to the
 * given strings, so expectations read in the table's own notation.
 */
#include "Velmorine/library/name_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorine::library {
namespace {

// One table row; name becomes the generated test name, so it must be a valid gtest identifier.
struct OrderCase {
  const char* name;
  // A language code such as "en", turned into the QLocale whose collation decides the order.
  const char* language;
  // A trailing slash marks a folder.
  std::vector<std::string> given;
  // The given strings, slash included, in the order the returned indices must produce.
  std::vector<std::string> listed;
};

class TreeOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(TreeOrder, ListsAsAFileManager) {
  const auto& c = GetParam();
  std::vector<std::string> paths;
  std::vector<TreePath> tree;
  for (const auto& given : c.given) {
    // Only a trailing slash marks a folder; the path handed on loses it and the flag carries the
    // fact instead.
    const bool folder = given.ends_with('/');
    paths.push_back(folder ? given.substr(0, given.size() - 1) : given);
  }
  // paths and c.given share indices, so paths[i] is paired with the folder flag of its own given
  // string.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    tree.push_back({paths[i], c.given[i].ends_with('/')});
  }
  std::vector<std::string> listed;
  // The returned values are positions in tree, and so in c.given, which is why they can index the
  // given strings directly.
  for (const std::size_t index : treeOrder(tree, QLocale(QString::fromLatin1(c.language)))) {
    listed.push_back(c.given[index]);
  }
  EXPECT_EQ(listed, c.listed);
}

// Rows: f10 after f5 shows digit runs compare by value; apple, Apple, Banana, cherry shows case
// does not split the alphabet; the same four names order differently under en and ru; a
// precomposed e-acute and e followed by a combining acute collate alike, and still come out in one
// fixed order.
INSTANTIATE_TEST_SUITE_P(
    Table, TreeOrder,
    ::testing::Values(
        OrderCase{"NumbersByTheirValue",
                  "en",
                  {"folder5/", "folder5/f4", "folder5/f10", "folder5/f2", "folder5/f5",
                   "folder5/f3", "folder5/f1"},
                  {"folder5/", "folder5/f1", "folder5/f2", "folder5/f3", "folder5/f4", "folder5/f5",
                   "folder5/f10"}},
        OrderCase{"CaseDoesNotSplitTheAlphabet",
                  "en",
                  {"cherry.txt", "Banana.txt", "apple.txt", "Apple.txt"},
                  {"apple.txt", "Apple.txt", "Banana.txt", "cherry.txt"}},
        // A folder's contents follow it, its folders before its files, whatever the names.
        OrderCase{
            "FoldersFirstWithTheirContents",
            "en",
            {"two/b.txt", "a.txt", "two/", "Zeta/", "two/inner/", "two/inner/z.txt", "two/a.txt"},
            {"two/", "two/inner/", "two/inner/z.txt", "two/a.txt", "two/b.txt", "Zeta/", "a.txt"}},
        // A folder the list does not name itself still holds its items together.
        OrderCase{"AnUnlistedFolderStillGroups",
                  "en",
                  {"b.txt", "photos/2.jpg", "a.txt", "photos/10.jpg"},
                  {"photos/2.jpg", "photos/10.jpg", "a.txt", "b.txt"}},
        OrderCase{"CyrillicAfterLatinInEnglish",
                  "en",
                  {"Яблоко.txt", "арбуз.txt", "zebra.txt", "Банан.txt"},
                  {"zebra.txt", "арбуз.txt", "Банан.txt", "Яблоко.txt"}},
        OrderCase{"CyrillicFirstInRussian",
                  "ru",
                  {"Яблоко.txt", "арбуз.txt", "zebra.txt", "Банан.txt"},
                  {"арбуз.txt", "Банан.txt", "Яблоко.txt", "zebra.txt"}},
        OrderCase{"KanaInTheirOrderInJapanese",
                  "ja",
                  {"メモ10.txt", "メモ2.txt", "あさ.txt", "memo.txt"},
                  {"memo.txt", "あさ.txt", "メモ2.txt", "メモ10.txt"}},
        // Names that collate alike still have one order, the same on every device.
        OrderCase{"AlikeNamesByTheirBytes",
                  "en",
                  {"Caf\u00e9.txt", "Cafe\u0301.txt"},
                  {"Cafe\u0301.txt", "Caf\u00e9.txt"}}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

}  // namespace
}  // namespace velmorine::library
