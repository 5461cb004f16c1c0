/*
 * Drives a prelude-then-Noise handshake over a byte stream without doing I/O itself. The caller
 * polls `interest` for flags, pulls bytes with `output`, reports them sent with `consume_output`,
 * pushes received bytes through `input`, and calls `take_result` to split into send and receive
 * transports once the complete flag shows. Each side first sends a prelude written at creation.
 * When the peer's prelude has fully arrived it is checked and bound into the prologue, and the
 * handshake starts. Every later message carries a two-byte big-endian length. Each entry point
 * checks the deadline, and any failure moves the pump into a final state that wipes buffers and
 * repeats the first failure.
 */
#include "native/secure/channel/handshake_pump.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Smallest caller struct sizes accepted. A config or identity view whose declared size is smaller
// is refused as an invalid argument.
constexpr uint32_t kMinConfigSize = 64;
constexpr uint32_t kMinIdentityViewSize = 40;

void wipe(const VelSecureHandshakePump_s* pump, void* buffer, size_t length) {
  velsecure_context_clear(pump->context, buffer, length);
}

void wipe_key_copies(VelSecureHandshakePump_s* pump) {
  wipe(pump, pump->private_key, sizeof pump->private_key);
  wipe(pump, pump->public_key, sizeof pump->public_key);
}

void reset_incoming_frame(VelSecureHandshakePump_s* pump) {
  // Clears any partly received length and message, so the next frame starts from an empty prefix.
  wipe(pump, pump->in_length_field, sizeof pump->in_length_field);
  wipe(pump, pump->in_message, sizeof pump->in_message);
  pump->in_length_filled = 0;
  pump->in_expected = 0;
  pump->in_message_filled = 0;
}

void reset_outgoing(VelSecureHandshakePump_s* pump) {
  // An `out_length` of 0 means no output is pending.
  wipe(pump, pump->out_buffer, sizeof pump->out_buffer);
  pump->out_length = 0;
  pump->out_sent = 0;
}

void wipe_buffers(VelSecureHandshakePump_s* pump) {
  // Used both on failure and after the result is taken, so neither the prelude nor the prologue
  // stays in memory.
  wipe_key_copies(pump);
  wipe(pump, pump->peer_prelude, sizeof pump->peer_prelude);
  pump->peer_prelude_filled = 0;
  wipe(pump, pump->prologue, sizeof pump->prologue);
  reset_incoming_frame(pump);
  reset_outgoing(pump);
}

uint32_t repeat_failure(const VelSecureHandshakePump_s* pump, StatusRecord* status) {
  // `status` may be null; the failure code is returned either way.
  if (status != nullptr) *status = pump->failure;
  return pump->failure.code;
}

// The failed state is final: everything secret goes, and the first failure is
// kept to be repeated by every later call.
uint32_t fail_pump(VelSecureHandshakePump_s* pump, const StatusRecord& failure,
                   StatusRecord* status) {
  // The handshake is destroyed and `ready_to_split` is cleared, so `interest` can never report
  // completion after a failure.
  velsecure_handshake_destroy(pump->handshake);
  pump->handshake = nullptr;
  wipe_buffers(pump);
  pump->ready_to_split = 0;
  pump->failed = 1;
  pump->failure = failure;
  return repeat_failure(pump, status);
}

uint32_t fail_pump(VelSecureHandshakePump_s* pump, uint32_t code, uint32_t operation,
                   uint64_t detail, StatusRecord* status) {
  StatusRecord failure;
  // The detail is clamped rather than truncated. Example: 2^33 is recorded as UINT32_MAX.
  velsecure_fail(&failure, code, operation,
                 static_cast<uint32_t>(std::min<uint64_t>(detail, UINT32_MAX)));
  return fail_pump(pump, failure, status);
}

uint32_t check_deadline(VelSecureHandshakePump_s* pump, uint64_t now_ms, StatusRecord* status) {
  if (pump->failed) return repeat_failure(pump, status);
  // The deadline no longer applies once the handshake is ready to split. A `now_ms` equal to the
  // deadline already times out.
  if (!pump->ready_to_split && now_ms >= pump->deadline_ms) {
    return fail_pump(pump, VELSECURE_TIMED_OUT, VELSECURE_OP_HANDSHAKE_READ, 0, status);
  }
  return VELSECURE_OK;
}

bool output_waits(const VelSecureHandshakePump_s* pump) {
  return pump->out_sent < pump->out_length;
}

// Writes the next handshake message once the previous output has gone, and
// notices when the handshake is ready to split.
uint32_t prepare_output(VelSecureHandshakePump_s* pump, StatusRecord* status) {
  if (pump->failed) return repeat_failure(pump, status);
  // Nothing new is written while earlier bytes are still unsent, so messages never interleave. No
  // message is written during the prelude phase either, when no handshake exists yet.
  if (output_waits(pump) || pump->handshake == nullptr) return VELSECURE_OK;
  const int action = velsecure_handshake_action(pump->handshake);
  if (action == VELSECURE_HANDSHAKE_WRITE) {
    size_t length = 0;
    StatusRecord failure;
    // The message is written two bytes into the buffer, leaving room for the length prefix. Its
    // payload is empty.
    if (velsecure_handshake_write(pump->handshake, nullptr, 0, pump->out_buffer + 2,
                                  kVelSecureHandshakeMessageMax, &length,
                                  &failure) != VELSECURE_OK) {
      return fail_pump(pump, failure, status);
    }
    // A length of zero or above the maximum is refused here, matching the range `input` enforces
    // on the peer's prefix.
    if (length == 0 || length > kVelSecureHandshakeMessageMax) {
      return fail_pump(pump, VELSECURE_MESSAGE_TOO_LARGE, VELSECURE_OP_HANDSHAKE_WRITE, length,
                       status);
    }
    // Big-endian prefix. Example: a 48-byte message gives bytes 0x00 0x30 and an `out_length` of
    // 50.
    pump->out_buffer[0] = static_cast<uint8_t>(length >> 8);
    pump->out_buffer[1] = static_cast<uint8_t>(length);
    pump->out_length = length + 2;
    pump->out_sent = 0;
  } else if (action == VELSECURE_HANDSHAKE_SPLIT) {
    // Only a flag is set here. The split itself waits for `take_result`.
    pump->ready_to_split = 1;
  }
  return VELSECURE_OK;
}

// The peer prelude is complete: check it, bind both preludes into the
// prologue and start the Noise handshake.
uint32_t start_handshake(VelSecureHandshakePump_s* pump, StatusRecord* status) {
  StatusRecord failure;
  size_t prologue_length = 0;
  // Checks the peer's prelude against this side's role and purpose, and writes the prologue that
  // binds both preludes.
  if (velsecure_prelude_accept(pump->role, pump->purpose, pump->peer_prelude,
                               sizeof pump->peer_prelude, pump->prologue, sizeof pump->prologue,
                               &prologue_length, &failure) != VELSECURE_OK) {
    return fail_pump(pump, failure, status);
  }
  VelSecureHandshakeConfig config{};
  config.size = sizeof(VelSecureHandshakeConfig);
  config.version = 1;
  config.role = pump->role;
  config.purpose = pump->purpose;
  config.prologue = pump->prologue;
  config.prologue_length = prologue_length;
  // The identity view points at the pump's own key copies, not at the caller's buffers.
  config.identity =
      VelSecureIdentityView_s{sizeof(VelSecureIdentityView_s), pump->private_key,
                              VELSECURE_KEY_LENGTH, pump->public_key, VELSECURE_KEY_LENGTH};
  const uint32_t code =
      velsecure_handshake_create(pump->context, &config, &pump->handshake, &failure);
  // The key copies are wiped right after create, whatever its outcome, so they never outlive the
  // start of the handshake.
  wipe_key_copies(pump);
  if (code != VELSECURE_OK) return fail_pump(pump, failure, status);
  // The first handshake message may be due now, for example when this side has to write first.
  return prepare_output(pump, status);
}

// Reads one complete handshake frame; every handshake payload is empty.
uint32_t read_message(VelSecureHandshakePump_s* pump, StatusRecord* status) {
  uint8_t payload[kVelSecureHandshakeMessageMax];
  size_t payload_length = 0;
  StatusRecord failure;
  const uint32_t code =
      velsecure_handshake_read(pump->handshake, pump->in_message, pump->in_expected, payload,
                               sizeof payload, &payload_length, &failure);
  // The received frame is cleared before the result is examined, so it is gone on success and on
  // failure alike.
  reset_incoming_frame(pump);
  if (code != VELSECURE_OK) {
    wipe(pump, payload, sizeof payload);
    return fail_pump(pump, failure, status);
  }
  // Any non-empty payload is a protocol error, with its length recorded as the detail.
  if (payload_length != 0) {
    wipe(pump, payload, sizeof payload);
    return fail_pump(pump, VELSECURE_PROTOCOL_ERROR, VELSECURE_OP_HANDSHAKE_READ, payload_length,
                     status);
  }
  return prepare_output(pump, status);
}

size_t take(uint8_t* into, size_t& filled, size_t wanted, const uint8_t* data, size_t available) {
  // Copies only what is still wanted and returns the count so the caller can advance. Example:
  // wanted 32, filled 30, available 10 copies 2 bytes, sets filled to 32 and returns 2.
  const size_t count = std::min(wanted - filled, available);
  std::memcpy(into + filled, data, count);
  filled += count;
  return count;
}

}  // namespace

uint32_t velsecure_handshake_pump_create(VelSecureContext_s* context,
                                         const VelSecurePumpConfig* config, uint64_t now_ms,
                                         VelSecureHandshakePump_s** pump, StatusRecord* status) {
  // Every argument is checked before allocating. `*pump` must be null, so an existing pump is
  // never overwritten.
  if (context == nullptr || config == nullptr || pump == nullptr || *pump != nullptr ||
      config->size < kMinConfigSize || config->version != kVelSecurePumpConfigVersion ||
      (config->role != kVelSecureRoleInitiator && config->role != kVelSecureRoleResponder) ||
      (config->purpose != kVelSecurePurposeControl && config->purpose != kVelSecurePurposeData) ||
      config->handshake_timeout_ms == 0 || config->identity.size < kMinIdentityViewSize ||
      config->identity.private_key == nullptr ||
      config->identity.private_key_length != VELSECURE_KEY_LENGTH ||
      config->identity.public_key == nullptr ||
      config->identity.public_key_length != VELSECURE_KEY_LENGTH) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_HANDSHAKE_CREATE);
  }
  auto* created = static_cast<VelSecureHandshakePump_s*>(
      velsecure_object_alloc(sizeof(VelSecureHandshakePump_s)));
  if (created == nullptr) {
    return velsecure_fail(status, VELSECURE_OUT_OF_MEMORY, VELSECURE_OP_HANDSHAKE_CREATE);
  }
  created->context = context;
  created->role = config->role;
  created->purpose = config->purpose;
  // The deadline saturates instead of wrapping. When `now_ms` is near the maximum, a timeout
  // larger than the remaining room gives UINT64_MAX.
  const uint64_t room = std::numeric_limits<uint64_t>::max() - now_ms;
  created->deadline_ms = config->handshake_timeout_ms > room
                             ? std::numeric_limits<uint64_t>::max()
                             : now_ms + config->handshake_timeout_ms;
  // The keys are copied so the caller's buffers need not outlive this call. The copies are wiped
  // once the handshake is created.
  std::memcpy(created->private_key, config->identity.private_key, VELSECURE_KEY_LENGTH);
  std::memcpy(created->public_key, config->identity.public_key, VELSECURE_KEY_LENGTH);
  size_t prelude_length = 0;
  StatusRecord failure;
  if (velsecure_prelude_write(created->role, created->purpose, created->out_buffer,
                              sizeof created->out_buffer, &prelude_length,
                              &failure) != VELSECURE_OK) {
    // If the prelude cannot be written, the pump is freed and the writer's status is relabelled as
    // a create failure.
    velsecure_object_free(context, created, sizeof(VelSecureHandshakePump_s));
    failure.operation = VELSECURE_OP_HANDSHAKE_CREATE;
    if (status != nullptr) *status = failure;
    return failure.code;
  }
  created->out_length = prelude_length;
  *pump = created;
  return velsecure_succeed(status);
}

uint32_t velsecure_handshake_pump_interest(VelSecureHandshakePump_s* pump, uint64_t now_ms,
                                           uint32_t* flags, StatusRecord* status) {
  if (pump == nullptr || flags == nullptr) {
    // `flags` is zeroed even on an invalid argument whenever it can be written.
    if (flags != nullptr) *flags = 0;
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_HANDSHAKE_CREATE);
  }
  *flags = 0;
  uint32_t code = check_deadline(pump, now_ms, status);
  // Pending output is prepared before the flags are computed, so a message that has just become
  // due is reported as output in this same call.
  if (code == VELSECURE_OK) code = prepare_output(pump, status);
  if (code != VELSECURE_OK) {
    *flags = kVelSecurePumpFailed;
    return code;
  }
  // Input is wanted only while the prelude is incomplete or the handshake is waiting to read, and
  // never after completion.
  if (!pump->ready_to_split && !pump->result_taken) {
    const bool awaiting_prelude =
        pump->handshake == nullptr && pump->peer_prelude_filled < kVelSecurePreludeLength;
    const bool awaiting_message =
        pump->handshake != nullptr &&
        velsecure_handshake_action(pump->handshake) == VELSECURE_HANDSHAKE_READ;
    if (awaiting_prelude || awaiting_message) *flags |= kVelSecurePumpWantsInput;
  }
  if (output_waits(pump)) *flags |= kVelSecurePumpHasOutput;
  // The complete flag stays set until the result has been taken.
  if (pump->ready_to_split && !pump->result_taken) *flags |= kVelSecurePumpComplete;
  return velsecure_succeed(status);
}

uint32_t velsecure_handshake_pump_output(VelSecureHandshakePump_s* pump, uint64_t now_ms,
                                         const uint8_t** data, size_t* length,
                                         StatusRecord* status) {
  if (data != nullptr) *data = nullptr;
  if (length != nullptr) *length = 0;
  if (pump == nullptr || data == nullptr || length == nullptr) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_HANDSHAKE_WRITE);
  }
  uint32_t code = check_deadline(pump, now_ms, status);
  if (code == VELSECURE_OK) code = prepare_output(pump, status);
  if (code != VELSECURE_OK) return code;
  *data = pump->out_buffer + pump->out_sent;
  *length = pump->out_length - pump->out_sent;
  return velsecure_succeed(status);
}

uint32_t velsecure_handshake_pump_consume_output(VelSecureHandshakePump_s* pump, size_t count,
                                                 uint64_t now_ms, StatusRecord* status) {
  if (pump == nullptr) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_HANDSHAKE_WRITE);
  }
  if (const uint32_t code = check_deadline(pump, now_ms, status)) return code;
  // Reporting more bytes than were waiting fails the whole pump, not just this call.
  if (count > pump->out_length - pump->out_sent) {
    return fail_pump(pump, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_HANDSHAKE_WRITE, count, status);
  }
  pump->out_sent += count;
  // As soon as every byte has gone, the buffer is cleared and the next message is prepared.
  if (!output_waits(pump)) {
    reset_outgoing(pump);
    if (const uint32_t code = prepare_output(pump, status)) return code;
  }
  return velsecure_succeed(status);
}

uint32_t velsecure_handshake_pump_input(VelSecureHandshakePump_s* pump, const uint8_t* data,
                                        size_t length, size_t* consumed, uint64_t now_ms,
                                        StatusRecord* status) {
  if (consumed != nullptr) *consumed = 0;
  // Null data with zero length is allowed and amounts to a deadline check.
  if (pump == nullptr || consumed == nullptr || (data == nullptr && length != 0)) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_HANDSHAKE_READ);
  }
  if (const uint32_t code = check_deadline(pump, now_ms, status)) return code;
  size_t taken = 0;
  // The loop stops at completion, so bytes beyond the last handshake message stay unconsumed and
  // `consumed` tells the caller where they begin.
  while (taken < length && !pump->ready_to_split && !pump->result_taken) {
    const uint8_t* next = data + taken;
    const size_t available = length - taken;
    uint32_t code = VELSECURE_OK;
    if (pump->handshake == nullptr) {
      taken += take(pump->peer_prelude, pump->peer_prelude_filled, kVelSecurePreludeLength, next,
                    available);
      if (pump->peer_prelude_filled == kVelSecurePreludeLength)
        code = start_handshake(pump, status);
    } else if (velsecure_handshake_action(pump->handshake) != VELSECURE_HANDSHAKE_READ) {
      break;  // our own message has to go out first
    } else if (pump->in_length_filled < sizeof pump->in_length_field) {
      taken += take(pump->in_length_field, pump->in_length_filled, sizeof pump->in_length_field,
                    next, available);
      if (pump->in_length_filled == sizeof pump->in_length_field) {
        // Example: prefix bytes 0x01 0x00 give an expected length of 256.
        pump->in_expected = (size_t{pump->in_length_field[0]} << 8) | pump->in_length_field[1];
        if (pump->in_expected == 0 || pump->in_expected > kVelSecureHandshakeMessageMax) {
          code = fail_pump(pump, VELSECURE_MESSAGE_TOO_LARGE, VELSECURE_OP_HANDSHAKE_READ,
                           pump->in_expected, status);
        }
      }
    } else {
      taken += take(pump->in_message, pump->in_message_filled, pump->in_expected, next, available);
      // `read_message` resets the incoming state, so the next pass reads a fresh length prefix.
      if (pump->in_message_filled == pump->in_expected) code = read_message(pump, status);
    }
    if (code != VELSECURE_OK) {
      *consumed = taken;
      return code;
    }
  }
  *consumed = taken;
  return velsecure_succeed(status);
}

uint32_t velsecure_handshake_pump_take_result(VelSecureHandshakePump_s* pump,
                                              VelSecureTransport_s** send,
                                              VelSecureTransport_s** receive,
                                              uint8_t remote_static[32], uint8_t handshake_hash[32],
                                              StatusRecord* status) {
  // Both transport outputs must start null, so existing transports are never overwritten.
  if (pump == nullptr || send == nullptr || *send != nullptr || receive == nullptr ||
      *receive != nullptr || remote_static == nullptr || handshake_hash == nullptr) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_HANDSHAKE_RESULT);
  }
  if (pump->failed) return repeat_failure(pump, status);
  if (!pump->ready_to_split || pump->result_taken) {
    return velsecure_fail(status, VELSECURE_INVALID_STATE, VELSECURE_OP_HANDSHAKE_RESULT);
  }
  StatusRecord failure;
  if (velsecure_handshake_remote_static(pump->handshake, remote_static, &failure) != VELSECURE_OK ||
      velsecure_handshake_transcript_hash(pump->handshake, handshake_hash, &failure) !=
          VELSECURE_OK ||
      velsecure_handshake_split(pump->handshake, send, receive, &failure) != VELSECURE_OK) {
    // On any failure, both 32-byte outputs are wiped (`VELSECURE_KEY_LENGTH` bytes each), so no
    // partial result reaches the caller.
    wipe(pump, remote_static, VELSECURE_KEY_LENGTH);
    wipe(pump, handshake_hash, VELSECURE_KEY_LENGTH);
    return fail_pump(pump, failure, status);
  }
  velsecure_handshake_destroy(pump->handshake);
  pump->handshake = nullptr;
  // `result_taken` stops further input, the complete flag, a second `take_result` and `cancel`.
  pump->result_taken = 1;
  wipe_buffers(pump);
  return velsecure_succeed(status);
}

uint32_t velsecure_handshake_pump_cancel(VelSecureHandshakePump_s* pump, StatusRecord* status) {
  if (pump == nullptr) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_HANDSHAKE_CREATE);
  }
  if (pump->failed) return repeat_failure(pump, status);
  // Cancel is refused once the handshake is complete or taken. Otherwise it becomes the pump's
  // recorded failure, which later calls repeat.
  if (pump->ready_to_split || pump->result_taken) {
    return velsecure_fail(status, VELSECURE_INVALID_STATE, VELSECURE_OP_HANDSHAKE_RESULT);
  }
  return fail_pump(pump, VELSECURE_CANCELLED, VELSECURE_OP_HANDSHAKE_READ, 0, status);
}

void velsecure_handshake_pump_destroy(VelSecureHandshakePump_s* pump) {
  if (pump == nullptr) return;
  velsecure_handshake_destroy(pump->handshake);
  // The context is read before the pump's memory is released, because the free call needs it.
  VelSecureContext_s* context = pump->context;
  velsecure_object_free(context, pump, sizeof(VelSecureHandshakePump_s));
}
