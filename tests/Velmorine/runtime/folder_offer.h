/*
 * Builds the frames a scripted peer sends to offer one empty folder: the offer, one manifest
 * entry, then a manifest end. The end's digest is taken over that entry's header bytes, so a
 * receiver that checks the manifest finds it matches.
 */
#pragma once

#include <string>
#include <vector>

#include "Velmorine/transfer/content_digest.h"
#include "Velmorine/transfer/outgoing_frames.h"
#include "tests/Velmorine/runtime/history_seed.h"
#include "tests/Velmorine/runtime/scripted_peer.h"

namespace velmorine::runtime::testing {

// An offer of one folder, with its manifest, as `peer` writes it.
inline std::vector<VEFrame> folderOffer(const ScriptedPeer& peer, const std::string& transferID) {
  // Each frame gets the same transferID, which is what ties the offer, the entry and the end to
  // one transfer.
  const auto frame = [&](const std::string& kind, nlohmann::json fields) {
    fields["transferID"] = transferID;
    return *VEProtocol::transferFrameWithKind(kind, peer.id(), fields, {});
  };
  // The offer's entryCount 1 and totalBytes 0 must agree with the single folder entry and the
  // manifest end below.
  std::vector<VEFrame> frames{frame("TRANSFER_OFFER", {{"frameID", newID()},
                                                       {"name", "Docs"},
                                                       {"entryCount", 1},
                                                       {"topLevelCount", 1},
                                                       {"totalBytes", 0}})};
  const transfer::ContentEntry folder{0, "Docs", true, 0, "2026-01-01T00:00:00.000Z", std::nullopt};
  frames.push_back(*transfer::OutgoingFrames(peer.id(), transferID).manifestEntry(folder));
  transfer::ContentDigest digest;
  // The digest reads the header from the frame as built, so it stays in step with however the
  // entry is encoded.
  const auto& header = frames.back().frame().header_utf8;
  digest.update({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
  frames.push_back(frame("MANIFEST_END", {{"entryCount", 1}, {"sha256", digest.hexOfCopy()}}));
  return frames;
}

}  // namespace velmorine::runtime::testing
