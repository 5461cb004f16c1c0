/*
 * Creates and restores the device's X25519 key pair through a Noise DH object. One function draws
 * a fresh pair; the other derives the public half of a stored private key. Both build a 25519 DH
 * state and free it whatever the outcome. Both wipe their outputs on failure and turn the Noise
 * error into a status for the identity operation.
 */
#include "native/secure/velsecure_identity.h"

#include <cstring>

#include "native/secure/noise/noise_dhstate.h"
#include "native/secure/noise/noise_errors.h"
#include "native/secure/noise/noise_util.h"

uint32_t velsecure_identity_generate(VelSecureContext_s* context, uint8_t private_key[32],
                                     uint8_t public_key[32], StatusRecord* status) {
  if (context == nullptr || private_key == nullptr || public_key == nullptr) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_IDENTITY);
  }
  NoiseDHState* dh = nullptr;
  int err = noise_dhstate_new_by_name(&dh, "25519");
  if (err == NOISE_ERROR_NONE) {
    // The scope lasts only around key generation, so the pair is drawn from this context's random
    // provider. A failed callback surfaces as a Noise system error, which the status mapping
    // reports as random_failed for this operation.
    VelSecureRandomScope scope(&context->provider);
    err = noise_dhstate_generate_keypair(dh);
  }
  if (err == NOISE_ERROR_NONE) {
    err = noise_dhstate_get_keypair(dh, private_key, VELSECURE_KEY_LENGTH, public_key,
                                    VELSECURE_KEY_LENGTH);
  }
  // Each step runs only if the previous one succeeded, so this one cleanup covers every failure
  // point.
  if (dh != nullptr) noise_dhstate_free(dh);
  if (err != NOISE_ERROR_NONE) {
    // Both outputs are cleared so a half-written pair cannot be taken as valid.
    velsecure_context_clear(context, private_key, VELSECURE_KEY_LENGTH);
    velsecure_context_clear(context, public_key, VELSECURE_KEY_LENGTH);
  }
  return velsecure_status_from_noise(err, VELSECURE_OP_IDENTITY, status);
}

uint32_t velsecure_identity_public_from_private(VelSecureContext_s* context,
                                                const uint8_t private_key[32],
                                                uint8_t public_key[32], StatusRecord* status) {
  if (context == nullptr || private_key == nullptr || public_key == nullptr) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_IDENTITY);
  }
  // A private copy: the caller's key may sit in memory the DH object must not alias.
  uint8_t copy[VELSECURE_KEY_LENGTH];
  std::memcpy(copy, private_key, VELSECURE_KEY_LENGTH);
  NoiseDHState* dh = nullptr;
  int err = noise_dhstate_new_by_name(&dh, "25519");
  if (err == NOISE_ERROR_NONE) {
    // No random scope is opened, since deriving from a given private key draws no random bytes.
    err = noise_dhstate_set_keypair_private(dh, copy, VELSECURE_KEY_LENGTH);
  }
  if (err == NOISE_ERROR_NONE) {
    err = noise_dhstate_get_public_key(dh, public_key, VELSECURE_KEY_LENGTH);
  }
  if (dh != nullptr) noise_dhstate_free(dh);
  // The copy is wiped on success and on failure alike.
  velsecure_context_clear(context, copy, VELSECURE_KEY_LENGTH);
  if (err != NOISE_ERROR_NONE) velsecure_context_clear(context, public_key, VELSECURE_KEY_LENGTH);
  return velsecure_status_from_noise(err, VELSECURE_OP_IDENTITY, status);
}
