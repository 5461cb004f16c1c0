/*
 * Checks a transfer offer's counts and size against the limits, then takes manifest entries one at
 * a time, hashing each header's text as it travelled. At the end it compares the end frame's count
 * and digest and validates the whole manifest. The expected order is the constructor, then one
 * entry accept per index, then the end accept; complete then refuses every later frame. The file
 * also maps wire entry headers to ContentEntry, matches file boundaries to entries, and admits a
 * data session once through TransferPermit.
 */
#include "Velmorine/transfer/incoming_manifest.h"

#include <limits>

#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/transfer/content_limits.h"
#include "Velmorine/transfer/content_paths.h"
#include "Velmorine/transfer/manifest_check.h"

namespace velmorine::transfer {

namespace {

using Case = ContentFailure::Case;

[[noreturn]] void refuse(Case failure) { throw ContentFailure(failure); }

}  // namespace

IncomingManifest::IncomingManifest(const protocol::TransferOfferHeader& offer) {
  const std::uint64_t entries = offer.entry_count;
  const std::uint64_t topLevel = offer.top_level_count;
  if (entries < 1 || entries > static_cast<std::uint64_t>(kMaxEntries)) refuse(Case::entryLimit);
  // Every top-level item is itself an entry, so more top-level items than entries cannot fit.
  if (topLevel < 1 || topLevel > static_cast<std::uint64_t>(kMaxTopLevelItems) ||
      topLevel > entries) {
    refuse(Case::topLevelLimit);
  }
  if (offer.total_bytes > kMaxBatchBytes) refuse(Case::sizeLimit);
  transferID = offer.transfer_id.to_string();
  offerID = offer.id.to_string();
  name = offer.display_name;
  entryCount = static_cast<std::int64_t>(entries);
  topLevelCount = static_cast<std::int64_t>(topLevel);
  totalBytes = offer.total_bytes;
}

void IncomingManifest::accept(const protocol::ManifestEntryHeader& header,
                              std::string_view headerText) {
  if (complete || header.transfer_id.to_string() != transferID) refuse(Case::invalidManifest);
  if (entries.size() >= static_cast<std::size_t>(entryCount)) refuse(Case::entryLimit);
  const std::uint64_t length = headerText.size();
  // Written as a subtraction so the sum cannot overflow; headerBytes never passes the limit. With
  // 8388000 already taken, a 700-byte header is refused.
  if (length > kMaxManifestHeaderBytes - headerBytes) refuse(Case::entryLimit);
  ContentEntry entry = contentEntryOf(header);
  // Entries must arrive as 0, 1, 2 and so on, each index equal to its position.
  if (entry.index != static_cast<std::int64_t>(entries.size())) refuse(Case::invalidManifest);
  validatePath(entry.path);
  // Every check above runs before anything changes, so a refused entry leaves the list, the digest
  // and the byte count as they were.
  entries.push_back(std::move(entry));
  hash.update({reinterpret_cast<const std::uint8_t*>(headerText.data()), headerText.size()});
  headerBytes += length;
}

void IncomingManifest::accept(const protocol::ManifestEndHeader& header) {
  if (complete || header.transfer_id.to_string() != transferID) refuse(Case::invalidManifest);
  const std::uint64_t count = header.entry_count;
  // The count must match both what the offer announced and what actually arrived.
  if (count != static_cast<std::uint64_t>(entryCount) || count != entries.size()) {
    refuse(Case::corrupt);
  }
  if (header.manifest_sha256 != hash.hexOfCopy()) refuse(Case::corrupt);
  // complete is set only after validation passes; if validateManifest throws, the manifest stays
  // open.
  validateManifest(entries, topLevelCount, totalBytes);
  complete = true;
}

// The wire bounds an index far below what the entry's signed index holds.
ContentEntry contentEntryOf(const protocol::ManifestEntryHeader& header) {
  static_assert(protocol::kMaxManifestIndex <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  ContentEntry entry;
  entry.index = static_cast<std::int64_t>(header.index);
  entry.path = header.path;
  entry.directory = header.kind == protocol::ManifestEntryKind::directory;
  entry.size = header.size;
  entry.modifiedUTC = header.modified_utc;
  entry.sha256 = header.sha256;
  return entry;
}

bool entryMatches(const protocol::FileBoundaryHeader& header, const ContentEntry& entry) {
  return header.index == static_cast<std::uint64_t>(entry.index) && header.path == entry.path &&
         header.size == entry.size && entry.sha256 && header.sha256 == *entry.sha256;
}

bool TransferPermit::admit(const protocol::DataHelloHeader& hello,
                           const network::AuthenticatedPeer& peer, std::string_view workControlID,
                           double now) {
  // A NaN now fails the comparison and is refused as expired.
  if (consumed || !(now < expiresAt)) return false;
  if (peer.contact != sender || peer.publicKey != publicKey) return false;
  if (workControlID != controlID) return false;
  if (hello.control_session_id != controlID || hello.transfer_id.to_string() != transferID ||
      hello.recipient.to_string() != recipient || hello.transfer_token != token) {
    return false;
  }
  // The permit is consumed only when every check passes, so a mismatched hello leaves it usable.
  consumed = true;
  return true;
}

}  // namespace velmorine::transfer
