/*
 * Wraps a Noise cipher state as one direction of an encrypted channel: it seals and opens records
 * with optional associated data, rekeys, and enforces per-key and lifetime limits on records and
 * bytes. A cipher error from encrypt, open or rekey, or reaching a lifetime limit, sets failed,
 * after which usable() rejects encrypt, decrypt, rekey and prepare_record. Record callers are
 * expected to call prepare_record before sealing or opening and count_record after success, which
 * is how the record reader uses it. prepare_record rekeys in place when the next record would pass
 * a per-key limit. open_into is the shared opening step and does no checks of its own.
 */
#include "native/secure/channel/transport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "native/secure/noise/noise_cipherstate.h"
#include "native/secure/noise/noise_errors.h"

namespace {

// No code here ever resets failed, so once it is set the transport stays unusable.
bool usable(const VelSecureTransport_s* transport) {
  return transport != nullptr && transport->failed == 0;
}

// Ciphertext and plaintext buffers are not key material; zeroing them fast
// keeps the record path at the speed of the cipher.
void clear_bulk(void* buffer, size_t length) {
  if (buffer != nullptr && length != 0) explicit_bzero(buffer, length);
}

}  // namespace

uint32_t velsecure_transport_encrypt(VelSecureTransport_s* transport, const uint8_t* ad,
                                     size_t ad_length, const uint8_t* plaintext,
                                     size_t plaintext_length, uint8_t* output, size_t capacity,
                                     size_t* out_length, StatusRecord* status) {
  // Zeroed before validation, so every failure leaves a zero length.
  if (out_length != nullptr) *out_length = 0;
  // plaintext_length is bounded by kVelSecureRecordPlaintextMax before the capacity test, so
  // adding the tag length there cannot overflow.
  if (!usable(transport) || (ad == nullptr && ad_length != 0) ||
      plaintext_length > kVelSecureRecordPlaintextMax ||
      (plaintext == nullptr && plaintext_length != 0) || output == nullptr ||
      out_length == nullptr || capacity < plaintext_length + kVelSecureTagLength) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_TRANSPORT_ENCRYPT);
  }
  // Plaintext elsewhere is sealed straight into output; only one that overlaps output without
  // lying exactly on it is moved first.
  const uint8_t* source = plaintext;
  const auto from = reinterpret_cast<uintptr_t>(plaintext);
  const auto to = reinterpret_cast<uintptr_t>(output);
  // Tests whether the two address ranges overlap. For example, 50 bytes of plaintext at 100 and
  // output at 120 overlap (100 < 120 + capacity and 120 < 150), so the plaintext is moved to the
  // start of output and sealed there.
  if (plaintext_length != 0 && from != to && from < to + capacity && to < from + plaintext_length) {
    std::memmove(output, plaintext, plaintext_length);
    source = output;
  }
  size_t sealed = 0;
  const int error = noise_cipherstate_encrypt_to(transport->cipher, ad, ad_length, source,
                                                 plaintext_length, output, capacity, &sealed);
  if (error != NOISE_ERROR_NONE) {
    // Latches the transport and wipes the whole output, which may hold moved plaintext as well as
    // partial ciphertext.
    transport->failed = 1;
    clear_bulk(output, capacity);
    return velsecure_status_from_noise(error, VELSECURE_OP_TRANSPORT_ENCRYPT, status);
  }
  *out_length = sealed;
  return velsecure_succeed(status);
}

uint32_t velsecure_transport_decrypt(VelSecureTransport_s* transport, const uint8_t* ad,
                                     size_t ad_length, const uint8_t* ciphertext,
                                     size_t ciphertext_length, uint8_t* output, size_t capacity,
                                     size_t* out_length, StatusRecord* status) {
  if (out_length != nullptr) *out_length = 0;
  // Ciphertext must hold at least a tag and no more than a record body. The tag check comes before
  // the capacity test, so the subtraction there cannot underflow.
  if (!usable(transport) || output == nullptr || (ad == nullptr && ad_length != 0) ||
      ciphertext == nullptr || ciphertext_length < kVelSecureTagLength ||
      ciphertext_length > kVelSecureRecordBodyMax || out_length == nullptr ||
      capacity < ciphertext_length - kVelSecureTagLength) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_TRANSPORT_DECRYPT);
  }
  // The private copy is opened in place, so the caller's buffer never holds
  // plaintext that failed to authenticate.
  auto* copy = static_cast<uint8_t*>(std::malloc(ciphertext_length));
  if (copy == nullptr) {
    return velsecure_fail(status, VELSECURE_OUT_OF_MEMORY, VELSECURE_OP_TRANSPORT_DECRYPT);
  }
  std::memcpy(copy, ciphertext, ciphertext_length);
  size_t opened = 0;
  const uint32_t code = velsecure_transport_open_into(transport, ad, ad_length, copy,
                                                      ciphertext_length, copy, &opened, status);
  if (code == VELSECURE_OK) {
    // Only plaintext that passed authentication is copied out.
    std::memcpy(output, copy, opened);
    *out_length = opened;
  } else {
    // On failure, output is wiped across its full capacity, whatever it held before.
    clear_bulk(output, capacity);
  }
  // The copy is wiped on both paths, because after a successful open it holds plaintext.
  clear_bulk(copy, ciphertext_length);
  std::free(copy);
  return code;
}

// Unlike the public calls, this does no null or state checks: transport, its cipher and out_length
// must be valid. decrypt above and the record reader, after prepare_record, check these first.
uint32_t velsecure_transport_open_into(VelSecureTransport_s* transport, const uint8_t* ad,
                                       size_t ad_length, const uint8_t* sealed, size_t length,
                                       uint8_t* output, size_t* out_length, StatusRecord* status) {
  *out_length = 0;
  const int error = noise_cipherstate_decrypt_to(transport->cipher, ad, ad_length, sealed, length,
                                                 output, out_length);
  if (error != NOISE_ERROR_NONE) {
    // A failed authentication latches the transport, so no later record can be opened with it.
    transport->failed = 1;
    *out_length = 0;
    return velsecure_status_from_noise(error, VELSECURE_OP_TRANSPORT_DECRYPT, status);
  }
  return velsecure_succeed(status);
}

uint32_t velsecure_transport_rekey(VelSecureTransport_s* transport, StatusRecord* status) {
  if (!usable(transport)) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_TRANSPORT_REKEY);
  }
  const int error = noise_cipherstate_rekey(transport->cipher);
  if (error != NOISE_ERROR_NONE) {
    transport->failed = 1;
    return velsecure_status_from_noise(error, VELSECURE_OP_TRANSPORT_REKEY, status);
  }
  // The per-key counters restart after a rekey; the lifetime totals do not.
  transport->records_since_rekey = 0;
  transport->bytes_since_rekey = 0;
  return velsecure_succeed(status);
}

void velsecure_transport_destroy(VelSecureTransport_s* transport) {
  if (transport == nullptr) return;
  noise_cipherstate_free(transport->cipher);
  velsecure_object_free(transport->context, transport, sizeof(VelSecureTransport_s));
}

uint32_t velsecure_transport_prepare_record(VelSecureTransport_s* transport,
                                            size_t plaintext_length, uint32_t operation,
                                            StatusRecord* status) {
  // A missing key is reported as a state error and does not latch failed.
  if (!usable(transport) || transport->cipher == nullptr ||
      !noise_cipherstate_has_key(transport->cipher)) {
    return velsecure_fail(status, VELSECURE_INVALID_STATE, operation);
  }
  // These are the lifetime limits. The byte test is written as a subtraction so the sum is never
  // formed, and reaching either limit latches the transport.
  if (transport->records_total >= kVelSecureRecordsTotalMax ||
      plaintext_length > kVelSecureBytesTotalMax - transport->bytes_total) {
    transport->failed = 1;
    return velsecure_fail(status, VELSECURE_SEQUENCE_EXHAUSTED, operation);
  }
  // A record fits the current key only if both per-key counters are below their limits and its
  // bytes fit what is left. With 100 bytes left under kVelSecureBytesPerKey, a 101-byte record
  // triggers a rekey first.
  const bool within_key = transport->records_since_rekey < kVelSecureRecordsPerKey &&
                          transport->bytes_since_rekey < kVelSecureBytesPerKey &&
                          plaintext_length <= kVelSecureBytesPerKey - transport->bytes_since_rekey;
  if (within_key) return velsecure_succeed(status);
  // rekey reports failures under its own operation code, so the operation is rewritten to the
  // caller's so the failure shows where the record was being handled.
  if (const uint32_t code = velsecure_transport_rekey(transport, status)) {
    if (status != nullptr) status->operation = operation;
    return code;
  }
  return VELSECURE_OK;
}

// These additions are unchecked and rely on prepare_record having been called first with the same
// length.
void velsecure_transport_count_record(VelSecureTransport_s* transport, size_t plaintext_length) {
  transport->records_since_rekey += 1;
  transport->bytes_since_rekey += plaintext_length;
  transport->records_total += 1;
  transport->bytes_total += plaintext_length;
}
