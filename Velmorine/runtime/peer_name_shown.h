#pragma once

// Peers choose their own names, and a name can be made to read exactly like a contact's: with
// characters that draw nothing (zero-width spaces and joiners, byte order marks, bidi controls
// and isolates, the Hangul fillers, the object replacement character, private-use and unassigned
// code points), with blanks around it or in place of a space (white space of any width, the
// Braille blank), or with letters of another script that look the same. Names are shown without
// the invisible ones, and compared by what they look like.

#include <array>
#include <string>
#include <string_view>

namespace velmorine::runtime {

// The name as a row shows it: without format characters (Unicode's Cf: bidi controls and
// isolates, zero-width characters, the byte order mark), other default-ignorable code points
// (the Hangul fillers among them), the object replacement character U+FFFC, private-use (Co) and
// unassigned (Cn) code points, and without blanks (white space, the Braille blank U+2800) at
// either end. "Velmorine" when nothing visible is left.
std::string shownPeerName(std::string_view name);

// What a shown name looks like, in two forms: ICU's confusable skeleton of the name as it is and
// of its case-folded form, each case-folded, without what draws nothing and with runs of blanks
// as one space, none at either end. Folding first tells "OFFICE" (whose capital I looks like an
// l) alike to "Office"; the skeleton of the name as it is tells "PayPaI" alike to "Paypal". Two
// names read the same to a person when they have a form in common ("Anna" and "Аnna" with a
// Cyrillic A, "Ann’s" and "Ann's", "Ann's laptop" and "Ann's laptop⠀" with a Braille blank).
std::array<std::string, 2> lookalikeKeys(std::string_view shownName);
bool readAlike(std::string_view a, std::string_view b);

}  // namespace velmorine::runtime
