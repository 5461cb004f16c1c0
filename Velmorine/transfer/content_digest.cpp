/*
 * Finishes a copy of the running SHA-256 state, so a digest can be read mid-stream and updating
 * continues afterwards.
 */
#include "Velmorine/transfer/content_digest.h"
#include "native/protocol/hex_text.h"

namespace velmorine::transfer {

std::string ContentDigest::hexOfCopy() const {
  secure::Sha256State copy = state_;
  std::uint8_t digest[secure::kSha256HashLength];
  secure::sha256_finish(&copy, digest);
  return core::lowerHex(digest);
}

}  // namespace velmorine::transfer
