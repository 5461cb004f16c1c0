/*
 * Reassembles sealed records from a byte stream that arrives in pieces of any size, and opens each
 * record through a receiving transport. Input first fills a two-byte big-endian length field and
 * then a body of that many bytes. Once the body is full, the reader takes no more bytes until
 * decrypt opens the record and clears it. Decrypt asks the transport to prepare, which checks
 * limits and may rekey, then opens the body with the length field as associated data and counts
 * the record. Any failure is latched, so later input, decrypt and finish calls report the same
 * stored status.
 */
#include "native/secure/channel/record_reader.h"

#include <algorithm>
#include <cstring>

namespace {

// Replays the latched failure, so every call after the first error reports the identical code,
// operation and detail.
uint32_t repeat_failure(const VelSecureRecordReader_s* reader, StatusRecord* status) {
  if (status != nullptr) *status = reader->failure;
  return reader->failure.code;
}

// The length field and the body only ever hold what the peer sent openly (records are opened
// out of place), so starting a new record needs no wipe.
void clear_record(VelSecureRecordReader_s* reader) {
  reader->length_filled = 0;
  reader->body_filled = 0;
  reader->expected = 0;
  // Clearing record_waiting lets input resume, and a zero length_filled makes the next byte start
  // a fresh length field.
  reader->record_waiting = 0;
}

uint32_t fail_reader(VelSecureRecordReader_s* reader, const StatusRecord& failure,
                     StatusRecord* status) {
  // Drops the partial record, then latches the failure. The operation is overwritten so that a
  // status coming from the transport is reported as a record-reader failure.
  clear_record(reader);
  reader->failed = 1;
  reader->failure = failure;
  reader->failure.operation = VELSECURE_OP_RECORD_READER;
  return repeat_failure(reader, status);
}

uint32_t fail_reader(VelSecureRecordReader_s* reader, uint32_t code, size_t detail,
                     StatusRecord* status) {
  StatusRecord failure;
  // The detail carries the offending length or byte count, narrowed to 32 bits.
  velsecure_fail(&failure, code, VELSECURE_OP_RECORD_READER, static_cast<uint32_t>(detail));
  return fail_reader(reader, failure, status);
}

// Counts the bytes held for a record that is not yet complete. Finish uses it to tell a clean end
// of stream from a truncated one.
size_t partial_bytes(const VelSecureRecordReader_s* reader) {
  return reader->length_filled + reader->body_filled;
}

}  // namespace

uint32_t velsecure_record_reader_create(VelSecureTransport_s* receive,
                                        VelSecureRecordReader_s** reader, StatusRecord* status) {
  // *reader must start out null, so a handle already in use is not overwritten.
  if (receive == nullptr || reader == nullptr || *reader != nullptr) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_RECORD_READER);
  }
  auto* created = static_cast<VelSecureRecordReader_s*>(
      velsecure_object_alloc(sizeof(VelSecureRecordReader_s)));
  if (created == nullptr) {
    return velsecure_fail(status, VELSECURE_OUT_OF_MEMORY, VELSECURE_OP_RECORD_READER);
  }
  // The transport is borrowed: destroy reads its context but never frees it, so it must outlive
  // the reader. Only receive is set here; every other field starts as velsecure_object_alloc
  // leaves it.
  created->receive = receive;
  *reader = created;
  return velsecure_succeed(status);
}

uint32_t velsecure_record_reader_input(VelSecureRecordReader_s* reader, const uint8_t* data,
                                       size_t length, size_t* consumed, StatusRecord* status) {
  // consumed is zeroed on every path, so callers can always advance their buffer by it. data may
  // be null only when length is zero.
  if (reader == nullptr || consumed == nullptr || (data == nullptr && length != 0)) {
    if (consumed != nullptr) *consumed = 0;
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_RECORD_READER);
  }
  *consumed = 0;
  // A latched failure is replayed before the finished check, so a failed reader never reports a
  // state error instead.
  if (reader->failed) return repeat_failure(reader, status);
  if (reader->finished) {
    return velsecure_fail(status, VELSECURE_INVALID_STATE, VELSECURE_OP_RECORD_READER);
  }
  size_t taken = 0;
  // Stops as soon as a complete record is waiting and leaves the rest of the input unconsumed. The
  // caller must decrypt that record and then pass the remaining bytes again.
  while (taken < length && !reader->record_waiting) {
    if (reader->length_filled < sizeof reader->length_field) {
      const size_t count =
          std::min(sizeof reader->length_field - reader->length_filled, length - taken);
      std::memcpy(reader->length_field + reader->length_filled, data + taken, count);
      reader->length_filled += count;
      taken += count;
      // Only one length byte has arrived, so the reader keeps it and waits for the next call.
      if (reader->length_filled < sizeof reader->length_field) break;
      // The length is big-endian: bytes 0x01 0x10 give a body of 272 bytes, the last
      // kVelSecureTagLength of which are the tag.
      const size_t body_length = (size_t{reader->length_field[0]} << 8) | reader->length_field[1];
      // A body shorter than the tag cannot hold one. consumed still reports the length bytes taken
      // before the failure.
      if (body_length < kVelSecureTagLength) {
        *consumed = taken;
        return fail_reader(reader, VELSECURE_PROTOCOL_ERROR, body_length, status);
      }
      if (body_length > kVelSecureRecordBodyMax) {
        *consumed = taken;
        return fail_reader(reader, VELSECURE_MESSAGE_TOO_LARGE, body_length, status);
      }
      // continue re-checks the loop condition, so with no more input the reader keeps the length
      // and waits for the body.
      reader->expected = body_length;
      continue;
    }
    // Never copies past expected, so bytes belonging to the next record stay in the caller's
    // buffer.
    const size_t count = std::min(reader->expected - reader->body_filled, length - taken);
    std::memcpy(reader->body + reader->body_filled, data + taken, count);
    reader->body_filled += count;
    taken += count;
    // A full body sets record_waiting, which ends the loop even when input remains.
    if (reader->body_filled == reader->expected) reader->record_waiting = 1;
  }
  *consumed = taken;
  return velsecure_succeed(status);
}

bool velsecure_record_reader_ready(const VelSecureRecordReader_s* reader) {
  // Returns true only while a complete body is waiting to be decrypted.
  return reader != nullptr && reader->record_waiting && !reader->failed;
}

uint32_t velsecure_record_reader_decrypt(VelSecureRecordReader_s* reader, uint8_t* output,
                                         size_t capacity, size_t* out_length,
                                         StatusRecord* status) {
  // out_length is checked first so that it can be zeroed before any other outcome.
  if (out_length == nullptr) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_RECORD_READER);
  }
  *out_length = 0;
  if (reader == nullptr || output == nullptr) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_RECORD_READER);
  }
  if (reader->failed) return repeat_failure(reader, status);
  if (!reader->record_waiting) {
    return velsecure_fail(status, VELSECURE_INVALID_STATE, VELSECURE_OP_RECORD_READER);
  }
  // input already rejected bodies shorter than the tag, so this cannot underflow. A 272-byte body
  // yields 272 minus the tag length of plaintext.
  const size_t plaintext_length = reader->expected - kVelSecureTagLength;
  // A buffer that is too small is not latched. The record stays waiting, the detail gives the
  // needed size, and the call can be repeated with more room.
  if (capacity < plaintext_length) {
    return velsecure_fail(status, VELSECURE_BUFFER_TOO_SMALL, VELSECURE_OP_RECORD_READER,
                          static_cast<uint32_t>(plaintext_length));
  }
  StatusRecord failure;
  // Checks for a key and for the lifetime limits, and may rekey. A refusal here latches the
  // reader.
  if (velsecure_transport_prepare_record(reader->receive, plaintext_length,
                                         VELSECURE_OP_RECORD_READER, &failure) != VELSECURE_OK) {
    return fail_reader(reader, failure, status);
  }
  // The body is the reader's own copy of the record, which the peer cannot change while it is
  // checked; it is opened straight into output, so no plaintext stays behind in the reader.
  size_t opened = 0;
  // The two length bytes are the associated data, so a tampered length also fails authentication.
  if (velsecure_transport_open_into(reader->receive, reader->length_field,
                                    sizeof reader->length_field, reader->body, reader->expected,
                                    output, &opened, &failure) != VELSECURE_OK) {
    // Wipes anything the failed open may have written into output before the error is latched.
    explicit_bzero(output, capacity);
    return fail_reader(reader, failure, status);
  }
  // Counting only after a successful open means the per-key budget reflects records that actually
  // opened.
  velsecure_transport_count_record(reader->receive, plaintext_length);
  // Clearing lets the reader accept the next record's length bytes.
  clear_record(reader);
  *out_length = opened;
  return velsecure_succeed(status);
}

uint32_t velsecure_record_reader_finish(VelSecureRecordReader_s* reader, StatusRecord* status) {
  if (reader == nullptr) {
    return velsecure_fail(status, VELSECURE_INVALID_ARGUMENT, VELSECURE_OP_RECORD_READER);
  }
  if (reader->failed) return repeat_failure(reader, status);
  // Ending mid-record is truncation, with the number of bytes held as the detail. A complete
  // record that is still waiting is not truncation, and decrypt does not check finished, so that
  // record can still be opened afterwards.
  if (partial_bytes(reader) != 0 && !reader->record_waiting) {
    return fail_reader(reader, VELSECURE_TRUNCATED, partial_bytes(reader), status);
  }
  // From here on, input returns VELSECURE_INVALID_STATE.
  reader->finished = 1;
  return velsecure_succeed(status);
}

void velsecure_record_reader_destroy(VelSecureRecordReader_s* reader) {
  if (reader == nullptr) return;
  // The context comes from the transport, so the transport must still be valid here. Without a
  // transport, the free gets a null context.
  const VelSecureContext_s* context =
      reader->receive != nullptr ? reader->receive->context : nullptr;
  velsecure_object_free(context, reader, sizeof(VelSecureRecordReader_s));
}
