#include "Velmorine/runtime/peer_name_shown.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <memory>

namespace velmorine::runtime {

namespace {

constexpr const char* kNoVisibleName = "Velmorine";

// What draws nothing: format characters and the other default-ignorables (the Hangul fillers
// among them); the object replacement character, which stands for an object a name cannot hold
// and which Qt draws as nothing; private-use characters, whose look is a private agreement no
// font of ours shares; and code points unassigned (noncharacters among them), which no font has.
// They are folded away rather than refusing the name: a newer device's character unknown here
// costs it that character, not its whole name.
bool isInvisible(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_FORMAT_CHAR || type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED ||
         c == 0xfffc || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// What draws only blank space: white space, and the Braille blank, which no property calls so.
bool isBlank(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x2800; }

// Plain printable ASCII without a space at either end is shown as it is, without a detour
// through UTF-16: most names are.
bool isPlainAscii(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  for (const char c : name) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

struct CheckerCloser {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// Made once; ICU allows a configured checker to be used from several threads at once.
const USpoofChecker* spoofChecker() {
  static const std::unique_ptr<USpoofChecker, CheckerCloser> checker = [] {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<USpoofChecker, CheckerCloser> made(uspoof_open(&error));
    if (U_FAILURE(error)) made.reset();
    return made;
  }();
  return checker.get();
}

// `text` without what draws nothing, each blank as a plain space.
icu::UnicodeString withPlainBlanks(const icu::UnicodeString& text) {
  icu::UnicodeString folded;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (isInvisible(c)) continue;
    folded.append(isBlank(c) ? UChar32{' '} : c);
  }
  return folded;
}

// The skeleton of `text`, case-folded, with runs of blanks as one space and none at either end.
std::string keyOf(const icu::UnicodeString& text) {
  const icu::UnicodeString folded = withPlainBlanks(text);
  icu::UnicodeString skeleton;
  UErrorCode error = U_ZERO_ERROR;
  const USpoofChecker* checker = spoofChecker();
  if (checker != nullptr) uspoof_getSkeletonUnicodeString(checker, 0, folded, skeleton, &error);
  if (checker == nullptr || U_FAILURE(error)) skeleton = folded;
  skeleton.foldCase();
  icu::UnicodeString key;
  bool space = false;
  for (int32_t i = 0; i < skeleton.length();) {
    const UChar32 c = skeleton.char32At(i);
    i += U16_LENGTH(c);
    if (isBlank(c)) {
      space = true;
      continue;
    }
    if (space && !key.isEmpty()) key.append(UChar32{' '});
    space = false;
    key.append(c);
  }
  std::string result;
  key.toUTF8String(result);
  return result;
}

}  // namespace

std::string shownPeerName(std::string_view name) {
  if (isPlainAscii(name)) return std::string(name);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  icu::UnicodeString shown;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (!isInvisible(c)) shown.append(c);
    i += U16_LENGTH(c);
  }
  int32_t start = 0;
  int32_t end = shown.length();
  while (start < end && isBlank(shown.char32At(start))) start += U16_LENGTH(shown.char32At(start));
  while (end > start && isBlank(shown.char32At(end - 1))) {
    end -= U16_LENGTH(shown.char32At(end - 1));
  }
  if (start == end) return kNoVisibleName;
  std::string result;
  shown.tempSubStringBetween(start, end).toUTF8String(result);
  return result;
}

std::array<std::string, 2> lookalikeKeys(std::string_view shownName) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(shownName.data(), static_cast<int32_t>(shownName.size())));
  std::array<std::string, 2> keys;
  keys[0] = keyOf(text);
  keys[1] = keyOf(text.foldCase());
  return keys;
}

bool readAlike(std::string_view a, std::string_view b) {
  const auto first = lookalikeKeys(a);
  const auto second = lookalikeKeys(b);
  return first[0] == second[0] || first[0] == second[1] || first[1] == second[0] ||
         first[1] == second[1];
}

}  // namespace velmorine::runtime
