// Characters that draw nothing or only blank space, put into a contact's name: the name shown
// loses them at its ends, and it reads like the contact's wherever they stand.

#include "Velmorine/runtime/peer_name_shown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorine::runtime {
namespace {

constexpr const char* kContact = "Anna's laptop";

struct Blank {
  const char* kind;
  const char* character;  // UTF-8
  bool drawsSpace;        // a blank as wide as a space or more, not nothing at all
};

void PrintTo(const Blank& blank, std::ostream* out) { *out << blank.kind; }

constexpr Blank kBlanks[] = {
    {"BrailleBlank", "\u2800", true},
    {"HangulFiller", "\u3164", false},
    {"HalfwidthHangulFiller", "\uffa0", false},
    {"HangulChoseongFiller", "\u115f", false},
    {"HangulJungseongFiller", "\u1160", false},
    {"IdeographicSpace", "\u3000", true},
    {"FigureSpace", "\u2007", true},
    {"MediumMathematicalSpace", "\u205f", true},
    {"NoBreakSpace", "\u00a0", true},
    {"OghamSpaceMark", "\u1680", true},
    {"MongolianVowelSeparator", "\u180e", false},
    {"ZeroWidthSpace", "\u200b", false},
    {"WordJoiner", "\u2060", false},
    {"CombiningGraphemeJoiner", "\u034f", false},
    {"KhmerInherentVowel", "\u17b4", false},
    {"TagSpace", "\U000e0020", false},
    // Drawn as nothing in the program's font, though no property calls them invisible.
    {"ObjectReplacement", "\ufffc", false},
    {"PrivateUse", "\ue000", false},
    {"SupplementaryPrivateUse", "\U000f0000", false},
    {"Unassigned", "\u0378", false},
    {"Noncharacter", "\ufdd0", false},
    {"LastNoncharacter", "\U0010ffff", false},
};

class BlankCharacters : public ::testing::TestWithParam<Blank> {};

TEST_P(BlankCharacters, AtTheEndsAreNotShownAndAnywhereReadLikeTheContact) {
  const std::string blank = GetParam().character;
  const std::string contact = kContact;
  const std::string trailing = contact + blank;
  EXPECT_EQ(shownPeerName(trailing), contact);
  EXPECT_EQ(shownPeerName(blank + contact), contact);
  EXPECT_EQ(shownPeerName(contact + blank + blank), contact);
  // Before, after, and beside the space, or in its place where it draws as one.
  std::vector<std::string> names = {trailing, blank + contact, "Anna's " + blank + "laptop",
                                    "Anna's" + blank + blank + " laptop"};
  if (GetParam().drawsSpace) names.push_back("Anna's" + blank + "laptop");
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // Compared as shown, and as they came: the comparison needs no cleaning beforehand.
    EXPECT_TRUE(readAlike(shownPeerName(name), contact));
    EXPECT_TRUE(readAlike(name, contact));
  }
  // A blank is not a letter: the name that only begins like the contact's reads apart still.
  EXPECT_FALSE(readAlike(contact + blank + "s", contact));
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlankCharacters, ::testing::ValuesIn(kBlanks),
                         [](const auto& param) { return std::string(param.param.kind); });

TEST(ShownPeerName, ABlankInsideStaysAndANameOfBlanksIsTheProgramsName) {
  EXPECT_EQ(shownPeerName("Anna's\u2800laptop"), "Anna's\u2800laptop");
  EXPECT_EQ(shownPeerName("\u2800\u3164 \u3000\u2800"), "Velmorine");
  EXPECT_EQ(shownPeerName("\ue000\ufffc\U000f0000"), "Velmorine");
}

}  // namespace
}  // namespace velmorine::runtime
