#pragma once

// What the receiver learns from the control session before it decides: the offer, one
// MANIFEST_ENTRY per entry and MANIFEST_END with a digest over the entries' headers, turned into
// a manifest or refused; whether a file on the data session is the one its entry describes; and
// the one-time permit that admits the sender's data session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmorine/network/authenticated_peer.h"
#include "Velmorine/transfer/content_digest.h"
#include "Velmorine/transfer/content_entry.h"
#include "native/protocol/transfer_control_frames.h"
#include "native/protocol/transfer_data_frames.h"

namespace velmorine::transfer {

// MANIFEST_ENTRY header text one manifest may take in all.
inline constexpr std::uint64_t kMaxManifestHeaderBytes = 8388608;

class IncomingManifest {
 public:
  // From a TRANSFER_OFFER's header. Throws ContentFailure: entryLimit (not 1 to 4096 entries),
  // topLevelLimit (not 1 to 1024 items, or more than entries) or sizeLimit (above 2^46 bytes), in
  // that order.
  explicit IncomingManifest(const protocol::TransferOfferHeader& offer);

  // Takes a MANIFEST_ENTRY, with its header text as it travelled (what the digest covers), or a
  // MANIFEST_END. Throws ContentFailure (see the source); a refused frame leaves the manifest as
  // it was.
  void accept(const protocol::ManifestEntryHeader& entry, std::string_view headerText);
  void accept(const protocol::ManifestEndHeader& end);

  std::string transferID;
  std::string offerID;
  std::string name;
  std::int64_t entryCount = 0;
  std::int64_t topLevelCount = 0;
  std::uint64_t totalBytes = 0;
  std::vector<ContentEntry> entries;
  ContentDigest hash;  // over the MANIFEST_ENTRY headers taken, as they travelled
  std::uint64_t headerBytes = 0;
  bool complete = false;
};

// The entry a MANIFEST_ENTRY describes; a folder has no digest.
ContentEntry contentEntryOf(const protocol::ManifestEntryHeader& header);

// Whether a FILE_BEGIN or FILE_END describes `entry` exactly; an entry without a digest (a
// folder) matches none.
bool entryMatches(const protocol::FileBoundaryHeader& header, const ContentEntry& entry);

// The receiver's one-time admission of the sender's data session.
struct TransferPermit {
  std::string token;  // 64 lower-case hexadecimal digits
  std::string transferID;
  std::string controlID;          // the control session that granted it
  std::string recipient;          // this device
  network::DeviceContact sender;  // the contact whose control session granted it
  std::vector<std::uint8_t> publicKey;
  double expiresAt = 0;  // uptime
  bool consumed = false;

  // True once, for a DATA_HELLO that matches in every respect, presented by the peer the permit
  // names, for the work's control session, before it expires; the permit is consumed then.
  bool admit(const protocol::DataHelloHeader& hello, const network::AuthenticatedPeer& peer,
             std::string_view workControlID, double now);
};

}  // namespace velmorine::transfer
