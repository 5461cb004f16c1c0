/*
 * Lists and reads files inside one received container through its access object. A folder is
 * walked entry by entry, with each entry's status read without following links. Entries other than
 * folders and regular files are skipped, and each kept entry becomes a node carrying its path
 * components, size and stamp. list() pages through that walk by counting skipped entries, and
 * listFolder() takes a bounded prefix of it. readFile() later reopens a node and compares its
 * stamp before and after reading, so a node from a listing is what ties the two together. Every
 * failure is thrown as a ContentFailure case.
 */
#include "Velmorine/library/received_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string_view>

#include "Velmorine/library/thumbnails.h"
#include "Velmorine/transfer/content_failure.h"
#include "platform/files/folder_listing.h"

namespace velmorine::library {

namespace {

using transfer::ContentFailure;
using transfer::SourceStamp;
using Case = ContentFailure::Case;

// Walks the text one sequence at a time: the lead byte gives the length (1 to 4) and its payload
// bits, and each continuation byte must be 10xxxxxx and adds six bits. For example, C3 A9 gives
// length 2 and scalar (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80 and so is accepted; C0 80
// decodes to 0 and is refused as overlong.
bool validUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t scalar = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2;
      scalar = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      scalar = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      scalar = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before any byte past the end is read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      scalar = (scalar << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (scalar < kSmallest[length] || scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

// A negative size in a stamp is reported as zero rather than being converted to a huge unsigned
// value.
std::uint64_t sizeOf(const SourceStamp& stamp) {
  return stamp.size < 0 ? 0 : static_cast<std::uint64_t>(stamp.size);
}

}  // namespace

// Opens the path as a file (walkFolder makes the same call with true for a folder) and takes the
// stamp from the open descriptor, so the type and size describe the object actually opened. The
// node's name is the last component, and its components are the full path as given.
ReceivedNode fileNode(const ReceivedAccess& access, const std::vector<std::string>& components) {
  // With no components there is no name for the node to take.
  if (components.empty()) throw ContentFailure(Case::invalidPath);
  const platform::UniqueFd fd = access.open(components, false);
  const SourceStamp stamp = SourceStamp::ofDescriptor(fd.get());
  if (!stamp.isRegularFile()) throw ContentFailure(Case::unsupportedNode);
  return ReceivedNode{components.back(), components, false, sizeOf(stamp), stamp};
}

namespace {

// Calls `take` with each listable entry (folders and regular files) of the folder, in the order
// the file system yields them, until it answers false.
void walkFolder(const ReceivedAccess& access, const std::vector<std::string>& components,
                const std::function<bool(std::string_view name, const struct stat&)>& take) {
  // The folder stays open for the whole walk, and each entry's status is read relative to this
  // descriptor, so every listed entry belongs to the folder that was opened.
  const platform::UniqueFd folder = access.open(components, true);
  const auto listed = platform::list_folder(folder.get(), [&](const platform::FolderEntry& entry) {
    // A single name that is not UTF-8 fails the whole listing rather than being skipped.
    if (!validUtf8(entry.name)) throw ContentFailure(Case::invalidPath);
    const std::string name(entry.name);
    struct stat status {};
    // Because links are not followed, a symbolic link reports as a link and is skipped below
    // instead of taking its target's type. An entry that vanished after being listed fails with
    // changed and its errno.
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      throw ContentFailure(Case::changed, errno);
    }
    // Links, sockets, devices and other special entries are passed over and count toward neither
    // the offset nor the limit.
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) return true;
    return take(name, status);
  });
  // An error reported by the folder listing itself becomes io with the listing's error code.
  if (!listed) throw ContentFailure(Case::io, listed.error().error);
}

// The node's components are the folder's components plus its own name, so readFile() can reopen it
// from the container later. Its size and stamp come from the status taken during the walk.
ReceivedNode nodeOf(std::string_view name, const struct stat& status,
                    const std::vector<std::string>& components) {
  const SourceStamp stamp = SourceStamp::of(status);
  ReceivedNode node{std::string(name), components, stamp.isDirectory(), sizeOf(stamp), stamp};
  node.components.push_back(node.name);
  return node;
}

}  // namespace

// Counts every listable entry: the first `offset` are skipped, then up to `limit` are kept, and
// one more entry after a full page sets hasMore and stops the walk. For offset 2 and limit 2 over
// entries a b c d e, a and b are skipped, c and d are kept, and e sets hasMore. Pages follow the
// file system's order, so they agree with each other only while the folder is unchanged.
ReceivedPage list(const ReceivedAccess& access, const std::vector<std::string>& components,
                  std::int64_t offset, std::int64_t limit) {
  if (offset < 0 || limit < 1 || limit > 1000) throw ContentFailure(Case::entryLimit);
  ReceivedPage page;
  std::int64_t counted = 0;
  walkFolder(access, components, [&](std::string_view name, const struct stat& status) {
    if (counted++ < offset) return true;
    // The check comes before the push, so hasMore is set only when an entry beyond the page
    // exists. A folder with exactly offset + limit entries returns hasMore false.
    if (static_cast<std::int64_t>(page.nodes.size()) == limit) {
      page.hasMore = true;
      return false;
    }
    page.nodes.push_back(nodeOf(name, status, components));
    return true;
  });
  return page;
}

// Keeps the first `most` entries and sets `more` only on finding one more. `more` is cleared
// first, so a value the caller left in it never comes back.
std::vector<ReceivedNode> listFolder(const ReceivedAccess& access,
                                     const std::vector<std::string>& components, std::int64_t most,
                                     bool& more) {
  std::vector<ReceivedNode> nodes;
  more = false;
  walkFolder(access, components, [&](std::string_view name, const struct stat& status) {
    if (static_cast<std::int64_t>(nodes.size()) == most) {
      more = true;
      return false;
    }
    nodes.push_back(nodeOf(name, status, components));
    return true;
  });
  return nodes;
}

// Reopens the node by its components and requires the open file's stamp to equal the listed one.
// It then reads exactly node.size bytes and compares the stamp again, so a file replaced, resized
// or modified since it was listed fails with changed. A folder, or a file over maxBytes, is
// refused with sizeLimit before anything is opened.
std::vector<std::uint8_t> readFile(const ReceivedAccess& access, const ReceivedNode& node,
                                   std::uint64_t maxBytes) {
  if (node.directory || node.size > maxBytes) throw ContentFailure(Case::sizeLimit);
  const platform::UniqueFd fd = access.open(node.components, false);
  const SourceStamp before = SourceStamp::ofDescriptor(fd.get());
  if (before != node.stamp || !before.isRegularFile()) throw ContentFailure(Case::changed);
  // The buffer is sized from the listed size; readAllBytes throws changed if the file ends sooner.
  std::vector<std::uint8_t> bytes(node.size);
  readAllBytes(fd.get(), bytes);
  if (SourceStamp::ofDescriptor(fd.get()) != node.stamp) throw ContentFailure(Case::changed);
  return bytes;
}

}  // namespace velmorine::library
