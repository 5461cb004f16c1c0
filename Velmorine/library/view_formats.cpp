/*
 * Byte counts become view text through the text lookup's formatter for the given language.
 */
#include "Velmorine/library/view_formats.h"

#include "Velmorine/text/text_lookup.h"

namespace velmorine::library {

QString byteCountText(std::uint64_t count, std::string_view language) {
  return QString::fromStdString(text::formattedByteCount(count, language));
}

}  // namespace velmorine::library
