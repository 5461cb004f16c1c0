// The key codes of VEProtocol: fingerprints, safety codes and separate-contact
// identifiers, over the velsecure derivations.
#include "native/secure/ve_protocol_key_codes.h"

#include <array>

#include "native/protocol/hex_text.h"
#include "native/protocol/uuid.h"
#include "native/secure/noise/noise_util.h"
#include "native/secure/velsecure_identity.h"
#include "native/secure/velsecure_key_codes.h"

namespace velmorine {

// Only the key length is checked here. The digest comes from velsecure_public_key_fingerprint and
// core::lowerHex turns it into text. Any failure in the derivation becomes nullopt, and because no
// status record is passed, the reason is not kept.
std::optional<std::string> VEProtocol::fingerprint(std::span<const uint8_t> publicKey) {
  if (publicKey.size() != VELSECURE_KEY_LENGTH) return std::nullopt;
  std::array<uint8_t, VELSECURE_FINGERPRINT_LENGTH> digest{};
  if (velsecure_public_key_fingerprint(publicKey.data(), digest.data(), nullptr) != VELSECURE_OK) {
    return std::nullopt;
  }
  return core::lowerHex(digest);
}

// Both identifiers are parsed into UUID bytes before the derivation runs. velsecure_safety_code
// sorts the two (identifier, key) pairs itself, so two devices passing each other's values as
// local and remote get the same code.
std::optional<std::string> VEProtocol::safetyCodeWithLocalID(std::string_view localID,
                                                             std::span<const uint8_t> localKey,
                                                             std::string_view remoteID,
                                                             std::span<const uint8_t> remoteKey,
                                                             std::span<const uint8_t> transcript) {
  const std::optional<core::Uuid> local = core::Uuid::parse(localID);
  const std::optional<core::Uuid> remote = core::Uuid::parse(remoteID);
  if (!local || !remote || localKey.size() != VELSECURE_KEY_LENGTH ||
      remoteKey.size() != VELSECURE_KEY_LENGTH || transcript.size() != VELSECURE_KEY_LENGTH) {
    return std::nullopt;
  }
  std::array<char, VELSECURE_SAFETY_CODE_CAPACITY> text{};
  if (velsecure_safety_code(local->bytes().data(), localKey.data(), remote->bytes().data(),
                            remoteKey.data(), transcript.data(), text.data(),
                            nullptr) != VELSECURE_OK) {
    return std::nullopt;
  }
  // Copies exactly the code length rather than reading up to a zero byte, so the returned string
  // never carries the terminator that follows the code in the larger buffer.
  std::string code(text.data(), VELSECURE_SAFETY_CODE_LENGTH);
  // The stack buffer is cleared once the copy exists, so the code text does not stay behind there.
  // The returned string is not cleared.
  noise_clean(text.data(), text.size());
  return code;
}

// Parsing the claimed identifier first means malformed text fails before any hashing.
std::optional<std::string> VEProtocol::separateContactWithClaimedID(
    std::string_view claimedID, std::span<const uint8_t> publicKey) {
  const std::optional<core::Uuid> claimed = core::Uuid::parse(claimedID);
  if (!claimed || publicKey.size() != VELSECURE_KEY_LENGTH) return std::nullopt;
  core::Uuid::Bytes derived{};
  if (velsecure_separate_contact_uuid(claimed->bytes().data(), publicKey.data(), derived.data(),
                                      nullptr) != VELSECURE_OK) {
    return std::nullopt;
  }
  // The 16 derived bytes are wrapped in a Uuid and returned in its text form.
  return core::Uuid(derived).to_string();
}

}  // namespace velmorine
