/*
 * Tests the record layer of the secure channel. velsecure_record_encrypt turns plaintext into
 * length-prefixed authenticated records. A record reader takes stream bytes one record at a time,
 * opens the waiting record with velsecure_record_reader_decrypt, and reports a partial record at
 * finish. Each reader is bound to a receive transport of an established pair from the fixtures.
 * Both ends keep record and byte counters that drive rekeying and, at the total limits,
 * exhaustion. Failures latch on the reader and the transport, and the output of a failed open is
 * wiped to zeros.
 */
#include "native/secure/channel/record.h"

#include <gtest/gtest.h>

#include "native/secure/channel/record_reader.h"
#include "tests/native/secure/channel/channel_fixtures.h"

namespace {

using namespace velsecure_test;

// Builds a deterministic pattern, i*13+seed truncated to a byte. The seed makes plaintexts of the
// same length differ.
Bytes record_plaintext(size_t length, uint8_t seed = 0) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
  return bytes;
}

// The fixture holds one established pair and a reader for each direction. reader_ on
// responder_receive opens what initiator_send seals, and back_reader_ on initiator_receive opens
// what responder_send seals.
class Records : public testing::Test {
 protected:
  Records() {
    VelSecureRecordReader_s* reader = nullptr;
    EXPECT_EQ(velsecure_record_reader_create(pair().responder_receive.get(), &reader, nullptr),
              VELSECURE_OK);
    reader_.reset(reader);
    // reader_create refuses an out slot that already holds a reader, as the last test shows, so
    // the slot is reset to null before the second call.
    reader = nullptr;
    EXPECT_EQ(velsecure_record_reader_create(pair().initiator_receive.get(), &reader, nullptr),
              VELSECURE_OK);
    back_reader_.reset(reader);
  }

  EstablishedPair& pair() { return channel_.pair(); }

  Bytes seal(const Bytes& plaintext, VelSecureTransport_s* send = nullptr) {
    // A record is the plaintext plus 18 bytes: a 2-byte length field and 16 bytes of tag. For
    // example, 100 bytes of plaintext make a 118-byte record.
    Bytes record(plaintext.size() + 18);
    size_t length = 0;
    StatusRecord status{};
    EXPECT_EQ(
        velsecure_record_encrypt(send ? send : pair().initiator_send.get(), plaintext.data(),
                                 plaintext.size(), record.data(), record.size(), &length, &status),
        VELSECURE_OK)
        << status.detail;
    // Sealing must fill the buffer exactly, which pins the 18-byte overhead.
    EXPECT_EQ(length, record.size());
    return record;
  }

  // Feeds a whole record and opens it; the code of the first failing step.
  uint32_t open(const Bytes& record, Bytes* plaintext, VelSecureRecordReader_s* reader = nullptr,
                StatusRecord* status = nullptr) {
    reader = reader ? reader : reader_.get();
    size_t consumed = 0;
    uint32_t code =
        velsecure_record_reader_input(reader, record.data(), record.size(), &consumed, status);
    if (code != VELSECURE_OK) return code;
    EXPECT_EQ(consumed, record.size());
    // The output starts as the largest plaintext filled with 0xEE. On success it is cut to the
    // opened length. On failure it keeps its full size, so callers can check that it was wiped.
    plaintext->assign(kVelSecureRecordPlaintextMax, 0xEE);
    size_t length = 0;
    code = velsecure_record_reader_decrypt(reader, plaintext->data(), plaintext->size(), &length,
                                           status);
    plaintext->resize(code == VELSECURE_OK ? length : plaintext->size());
    return code;
  }

  Established channel_;
  Reader reader_;
  Reader back_reader_;
};

TEST_F(Records, CarryEverySizeBothWays) {
  // The sizes sit around the 16-byte tag and at 61440, the largest plaintext a record carries.
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1000},
                      size_t{61439}, size_t{61440}}) {
    SCOPED_TRACE(size);
    const Bytes plaintext = record_plaintext(size, static_cast<uint8_t>(size));
    const Bytes record = seal(plaintext);
    // The big-endian length field counts the body and the tag but not itself, so 1000 bytes of
    // plaintext give 1016.
    EXPECT_EQ((size_t{record[0]} << 8) | record[1], size + 16);
    Bytes opened;
    ASSERT_EQ(open(record, &opened), VELSECURE_OK);
    EXPECT_EQ(opened, plaintext);

    // The reverse direction seals with responder_send and opens with back_reader_.
    const Bytes back = seal(plaintext, pair().responder_send.get());
    ASSERT_EQ(open(back, &opened, back_reader_.get()), VELSECURE_OK);
    EXPECT_EQ(opened, plaintext);
  }
}

TEST_F(Records, SizeLimitsOfSealing) {
  Bytes plaintext = record_plaintext(61441);
  Bytes record(70000);
  size_t length = 0;
  StatusRecord status{};
  // 61441 is one over the largest plaintext, and the detail reports the refused length.
  EXPECT_EQ(velsecure_record_encrypt(pair().initiator_send.get(), plaintext.data(), 61441,
                                     record.data(), record.size(), &length, &status),
            VELSECURE_MESSAGE_TOO_LARGE);
  EXPECT_EQ(status.operation, VELSECURE_OP_RECORD_ENCRYPT);
  EXPECT_EQ(status.detail, 61441u);
  // 100 bytes need 118 bytes of output, so a 117-byte buffer is refused with the needed size, 118,
  // in the detail.
  EXPECT_EQ(velsecure_record_encrypt(pair().initiator_send.get(), plaintext.data(), 100,
                                     record.data(), 117, &length, &status),
            VELSECURE_BUFFER_TOO_SMALL);
  EXPECT_EQ(status.detail, 118u);
  // The refusals used no nonce: the next record still opens.
  Bytes opened;
  ASSERT_EQ(open(seal(record_plaintext(61440)), &opened), VELSECURE_OK);
  const Bytes empty = seal(Bytes{});
  // Even an empty record has the 2-byte field and the 16-byte tag, and its length field reads
  // 0x0010, or 16.
  EXPECT_EQ(empty.size(), 18u);
  EXPECT_EQ(empty[1], 0x10);
}

TEST_F(Records, LengthFieldOutOfRangeFailsTheReader) {
  struct Case {
    uint8_t high, low;
    uint32_t code, detail;
  };
  // Lengths below 16 cannot hold a tag and are protocol errors. Lengths above 61456, the 61440
  // maximum plus the tag, are too large, so 0xF011 (61457) is the first one refused. The detail
  // carries the length read.
  for (const Case& c : {Case{0x00, 0x0F, VELSECURE_PROTOCOL_ERROR, 15},
                        Case{0x00, 0x00, VELSECURE_PROTOCOL_ERROR, 0},
                        Case{0xF0, 0x11, VELSECURE_MESSAGE_TOO_LARGE, 61457},
                        Case{0xFF, 0xFF, VELSECURE_MESSAGE_TOO_LARGE, 65535}}) {
    // Each case gets a new reader, since a reader that fails stays failed.
    Reader reader;
    VelSecureRecordReader_s* created = nullptr;
    ASSERT_EQ(velsecure_record_reader_create(pair().responder_receive.get(), &created, nullptr),
              VELSECURE_OK);
    reader.reset(created);
    const uint8_t field[] = {c.high, c.low, 0, 0};
    size_t consumed = 0;
    StatusRecord status{};
    EXPECT_EQ(velsecure_record_reader_input(created, field, sizeof field, &consumed, &status),
              c.code);
    EXPECT_EQ(status.operation, VELSECURE_OP_RECORD_READER);
    EXPECT_EQ(status.detail, c.detail);
    // finish returns the same error as input, so the failure latched.
    EXPECT_EQ(velsecure_record_reader_finish(created, nullptr), c.code);  // latched
  }
}

TEST_F(Records, ReaderTakesOneRecordAtATime) {
  const Bytes first = seal(record_plaintext(10, 1));
  const Bytes second = seal(record_plaintext(20, 2));
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  size_t consumed = 0;
  // Two records sit in one buffer, and input takes exactly the first, 10 + 18 = 28 bytes, leaving
  // the second.
  ASSERT_EQ(
      velsecure_record_reader_input(reader_.get(), both.data(), both.size(), &consumed, nullptr),
      VELSECURE_OK);
  EXPECT_EQ(consumed, first.size());
  EXPECT_TRUE(velsecure_record_reader_ready(reader_.get()));
  // While a record waits nothing more is taken.
  ASSERT_EQ(velsecure_record_reader_input(reader_.get(), second.data(), second.size(), &consumed,
                                          nullptr),
            VELSECURE_OK);
  // Input returns OK while consuming nothing. Callers must therefore watch consumed and decrypt
  // before feeding more.
  EXPECT_EQ(consumed, 0u);

  // One byte too little room keeps the record waiting.
  Bytes out(9);
  size_t length = 0;
  StatusRecord status{};
  EXPECT_EQ(
      velsecure_record_reader_decrypt(reader_.get(), out.data(), out.size(), &length, &status),
      VELSECURE_BUFFER_TOO_SMALL);
  EXPECT_EQ(status.detail, 10u);
  EXPECT_TRUE(velsecure_record_reader_ready(reader_.get()));
  out.resize(10);
  ASSERT_EQ(
      velsecure_record_reader_decrypt(reader_.get(), out.data(), out.size(), &length, nullptr),
      VELSECURE_OK);
  EXPECT_EQ(out, record_plaintext(10, 1));
  // The record has been opened and nothing waits, so another decrypt is an invalid state.
  EXPECT_EQ(
      velsecure_record_reader_decrypt(reader_.get(), out.data(), out.size(), &length, nullptr),
      VELSECURE_INVALID_STATE);
  Bytes opened;
  ASSERT_EQ(open(second, &opened), VELSECURE_OK);
  EXPECT_EQ(opened, record_plaintext(20, 2));
}

TEST_F(Records, ByteByByteInputMakesTheSameRecords) {
  const Bytes record = seal(record_plaintext(300));
  for (size_t i = 0; i < record.size(); ++i) {
    // The reader is not ready until the last byte arrives, even while it holds all but one.
    EXPECT_FALSE(velsecure_record_reader_ready(reader_.get()));
    size_t consumed = 0;
    ASSERT_EQ(velsecure_record_reader_input(reader_.get(), &record[i], 1, &consumed, nullptr),
              VELSECURE_OK);
    ASSERT_EQ(consumed, 1u);
  }
  Bytes out(300);
  size_t length = 0;
  ASSERT_EQ(
      velsecure_record_reader_decrypt(reader_.get(), out.data(), out.size(), &length, nullptr),
      VELSECURE_OK);
  EXPECT_EQ(out, record_plaintext(300));
}

TEST_F(Records, FinishInsideARecordIsTruncated) {
  // A 40-byte plaintext gives a 58-byte record, so feeding record.size() - 1 leaves 57 bytes held.
  const Bytes record = seal(record_plaintext(40));
  struct Case {
    size_t fed;
    uint32_t code, detail;
  };
  // Finishing after 0 bytes or after a whole record is OK. Any partial record is TRUNCATED, with
  // the bytes held as detail.
  for (const Case& c :
       {Case{0, VELSECURE_OK, 0}, Case{1, VELSECURE_TRUNCATED, 1}, Case{2, VELSECURE_TRUNCATED, 2},
        Case{30, VELSECURE_TRUNCATED, 30}, Case{record.size() - 1, VELSECURE_TRUNCATED, 57},
        Case{record.size(), VELSECURE_OK, 0}}) {
    SCOPED_TRACE(c.fed);
    VelSecureRecordReader_s* created = nullptr;
    ASSERT_EQ(velsecure_record_reader_create(pair().responder_receive.get(), &created, nullptr),
              VELSECURE_OK);
    Reader reader(created);
    size_t consumed = 0;
    ASSERT_EQ(velsecure_record_reader_input(created, record.data(), c.fed, &consumed, nullptr),
              VELSECURE_OK);
    StatusRecord status{};
    EXPECT_EQ(velsecure_record_reader_finish(created, &status), c.code);
    EXPECT_EQ(status.detail, c.detail);
    if (c.code == VELSECURE_OK) {
      // After a successful finish, the reader takes no more input.
      EXPECT_EQ(velsecure_record_reader_input(created, record.data(), 1, &consumed, &status),
                VELSECURE_INVALID_STATE);
    }
  }
}

// Nothing that fails to authenticate reaches the caller's buffer.
void expect_nothing_released(const Bytes& output) {
  // Every byte must be zero. The buffers under test start as 0xEE, so all zeros shows the failing
  // call wiped them.
  EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(Records, FlippedBitAnywhereFailsAuthenticationAndReleasesNothing) {
  const Bytes plaintext = record_plaintext(64);
  const Bytes record = seal(plaintext);
  // The low bit of the length field (which still gives a length that the
  // reader accepts), bytes across the body, and every byte of the tag.
  std::vector<size_t> offsets = {1};
  for (size_t offset = 2; offset < record.size() - 16; offset += 5) offsets.push_back(offset);
  for (size_t offset = record.size() - 16; offset < record.size(); ++offset)
    offsets.push_back(offset);
  for (size_t offset : offsets) {
    SCOPED_TRACE(offset);
    // Each offset gets a fresh channel, because an authentication failure leaves the transport
    // failed.
    Established fresh;
    VelSecureRecordReader_s* created = nullptr;
    ASSERT_EQ(
        velsecure_record_reader_create(fresh.pair().responder_receive.get(), &created, nullptr),
        VELSECURE_OK);
    Reader reader(created);
    Bytes tampered = seal(plaintext, fresh.pair().initiator_send.get());
    ASSERT_EQ(tampered, record);  // seeded contexts give the same keys
    // At offset 1 the length byte goes from 0x50 (80) to 0x51 (81). Elsewhere, bit offset % 8 is
    // flipped.
    tampered[offset] ^= offset == 1 ? 0x01 : static_cast<uint8_t>(1 << (offset % 8));
    if (offset == 1) tampered.push_back(0);  // the longer length needs one more byte
    Bytes opened;
    StatusRecord status{};
    EXPECT_EQ(open(tampered, &opened, created, &status), VELSECURE_AUTHENTICATION_FAILED);
    EXPECT_EQ(status.operation, VELSECURE_OP_RECORD_READER);
    expect_nothing_released(opened);
    // The reader and the transport stay failed.
    EXPECT_EQ(open(seal(plaintext, fresh.pair().initiator_send.get()), &opened, created),
              VELSECURE_AUTHENTICATION_FAILED);
    // The receiving transport is marked failed, which is why the later open above failed too.
    EXPECT_EQ(fresh.pair().responder_receive->failed, 1u);
  }
}

TEST_F(Records, ReplayedReorderedAndCutRecordsFail) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, size_t>> stream;  // record index and bytes of it
    int opened_before_failure;
  };
  const Case cases[] = {
      {"replayed", {{0, 99}, {0, 99}}, 1},
      {"reordered", {{1, 99}, {0, 99}}, 0},
      {"skipped", {{0, 99}, {2, 99}}, 1},
      {"cut then continued", {{0, 10}, {1, 99}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Established fresh;
    VelSecureRecordReader_s* created = nullptr;
    ASSERT_EQ(
        velsecure_record_reader_create(fresh.pair().responder_receive.get(), &created, nullptr),
        VELSECURE_OK);
    Reader reader(created);
    std::vector<Bytes> records;
    for (uint8_t i = 0; i < 3; ++i) {
      records.push_back(seal(record_plaintext(30 + i, i), fresh.pair().initiator_send.get()));
    }
    Bytes stream;
    for (const auto& [index, count] : c.stream) {
      const Bytes& r = records[index];
      stream.insert(stream.end(), r.begin(), r.begin() + std::min(count, r.size()));
    }
    // The 64 zero bytes guarantee that the loop reaches a decrypt in every case.
    stream.insert(stream.end(), 64, 0);  // enough bytes to complete any cut record
    uint32_t code = VELSECURE_OK;
    size_t offset = 0;
    int opened_records = 0;
    // The loop feeds until a failure or the end of the stream, opening each record as soon as it
    // is ready.
    while (code == VELSECURE_OK && offset < stream.size()) {
      size_t consumed = 0;
      code = velsecure_record_reader_input(created, stream.data() + offset, stream.size() - offset,
                                           &consumed, nullptr);
      offset += consumed;
      if (code == VELSECURE_OK && velsecure_record_reader_ready(created)) {
        Bytes out(100, 0xEE);
        size_t length = 0;
        code = velsecure_record_reader_decrypt(created, out.data(), out.size(), &length, nullptr);
        if (code == VELSECURE_OK) {
          ++opened_records;
        } else {
          expect_nothing_released(out);
        }
      }
    }
    EXPECT_EQ(code, VELSECURE_AUTHENTICATION_FAILED);
    EXPECT_EQ(opened_records, c.opened_before_failure);
  }
}

TEST_F(Records, BothEndsRekeyBeforeThe4097thRecord) {
  for (int i = 1; i <= 4100; ++i) {
    const Bytes plaintext = record_plaintext(5, static_cast<uint8_t>(i));
    Bytes opened;
    ASSERT_EQ(open(seal(plaintext), &opened), VELSECURE_OK) << i;
    ASSERT_EQ(opened, plaintext);
    // 4096 records share a key. The 4097th is sealed after a rekey on both ends, so both counters
    // restart at 1.
    if (i == 4096) {
      EXPECT_EQ(pair().initiator_send->records_since_rekey, 4096u);
    }
    if (i == 4097) {
      EXPECT_EQ(pair().initiator_send->records_since_rekey, 1u);
      EXPECT_EQ(pair().responder_receive->records_since_rekey, 1u);
    }
  }
  EXPECT_EQ(pair().initiator_send->records_total, 4100u);
  // bytes_total counts plaintext bytes: 4100 records of 5 bytes make 20500.
  EXPECT_EQ(pair().responder_receive->bytes_total, 4100u * 5);
}

// The byte threshold, with both ends' counters moved to just below it.
TEST_F(Records, ByteScheduleRekeysBeforeARecordThatWouldPassIt) {
  struct Case {
    uint64_t before;
    size_t length;
    bool rekeys;
  };
  const uint64_t limit = kVelSecureBytesPerKey;
  // Take L as the limit. Landing exactly on L (L-100 plus 100) does not rekey and leaves L.
  // Passing it (101) rekeys first and leaves 101. A counter already at L rekeys even for an empty
  // record and ends at 0. L-1 with an empty record stays at L-1.
  for (const Case& c : {Case{limit - 100, 100, false}, Case{limit - 100, 101, true},
                        Case{limit, 0, true}, Case{limit - 1, 0, false}}) {
    SCOPED_TRACE(c.length);
    Established fresh;
    VelSecureRecordReader_s* created = nullptr;
    ASSERT_EQ(
        velsecure_record_reader_create(fresh.pair().responder_receive.get(), &created, nullptr),
        VELSECURE_OK);
    Reader reader(created);
    fresh.pair().initiator_send->bytes_since_rekey = c.before;
    fresh.pair().responder_receive->bytes_since_rekey = c.before;
    Bytes opened;
    ASSERT_EQ(
        open(seal(record_plaintext(c.length), fresh.pair().initiator_send.get()), &opened, created),
        VELSECURE_OK);
    EXPECT_EQ(fresh.pair().initiator_send->bytes_since_rekey,
              c.rekeys ? c.length : c.before + c.length);
    // The receiver follows the same schedule, so its counter matches the sender's.
    EXPECT_EQ(fresh.pair().responder_receive->bytes_since_rekey,
              fresh.pair().initiator_send->bytes_since_rekey);
  }
}

// A rekey on one side only: the other can no longer open its records.
TEST_F(Records, RekeyChangesTheKeyButNotTheNonce) {
  // Only the sender rekeys, so the receiver, still on the old key, fails to authenticate.
  ASSERT_EQ(velsecure_transport_rekey(pair().initiator_send.get(), nullptr), VELSECURE_OK);
  Bytes opened;
  EXPECT_EQ(open(seal(record_plaintext(8)), &opened), VELSECURE_AUTHENTICATION_FAILED);

  Established other;
  ASSERT_EQ(velsecure_transport_rekey(other.pair().initiator_send.get(), nullptr), VELSECURE_OK);
  // Rekeying both ends keeps them in step: a record sealed afterwards opens.
  ASSERT_EQ(velsecure_transport_rekey(other.pair().responder_receive.get(), nullptr), VELSECURE_OK);
  VelSecureRecordReader_s* created = nullptr;
  ASSERT_EQ(velsecure_record_reader_create(other.pair().responder_receive.get(), &created, nullptr),
            VELSECURE_OK);
  Reader reader(created);
  ASSERT_EQ(open(seal(record_plaintext(8), other.pair().initiator_send.get()), &opened, created),
            VELSECURE_OK);
  EXPECT_EQ(opened, record_plaintext(8));
}

TEST_F(Records, SequenceLimitsExhaustTheDirection) {
  struct Case {
    const char* name;
    uint64_t records_total, bytes_total;
    size_t length;
  };
  // Each case leaves room for exactly one record. In the first the record count is one below its
  // maximum. In the second the byte total is 10 below its maximum and the record is 10 bytes.
  for (const Case& c : {Case{"records", kVelSecureRecordsTotalMax - 1, 0, 10},
                        Case{"bytes", 100, kVelSecureBytesTotalMax - 10, 10}}) {
    SCOPED_TRACE(c.name);
    Established fresh;
    VelSecureRecordReader_s* created = nullptr;
    ASSERT_EQ(
        velsecure_record_reader_create(fresh.pair().responder_receive.get(), &created, nullptr),
        VELSECURE_OK);
    Reader reader(created);
    for (VelSecureTransport_s* t :
         {fresh.pair().initiator_send.get(), fresh.pair().responder_receive.get()}) {
      t->records_total = c.records_total;
      t->bytes_total = c.bytes_total;
    }
    Bytes opened;
    ASSERT_EQ(
        open(seal(record_plaintext(c.length), fresh.pair().initiator_send.get()), &opened, created),
        VELSECURE_OK);
    Bytes record(100);
    size_t length = 0;
    StatusRecord status{};
    // Plaintext and output share one buffer, at offsets 0 and 10. The next seal is exhausted and
    // marks the transport failed, so the call after it is an invalid state.
    EXPECT_EQ(velsecure_record_encrypt(fresh.pair().initiator_send.get(), record.data(), 1,
                                       record.data() + 10, 50, &length, &status),
              VELSECURE_SEQUENCE_EXHAUSTED);
    EXPECT_EQ(status.operation, VELSECURE_OP_RECORD_ENCRYPT);
    EXPECT_EQ(fresh.pair().initiator_send->failed, 1u);
    EXPECT_EQ(velsecure_record_encrypt(fresh.pair().initiator_send.get(), record.data(), 1,
                                       record.data() + 10, 50, &length, &status),
              VELSECURE_INVALID_STATE);
    // The receiving end refuses the same way before opening anything.
    fresh.pair().responder_receive->records_total = kVelSecureRecordsTotalMax;
    // This is a 19-byte record: length field 0x0011 (17), one body byte and 16 tag bytes. The
    // reader refuses it on the exhausted count alone.
    const uint8_t fake[] = {0x00, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(open(Bytes(std::begin(fake), std::end(fake)), &opened, created, &status),
              VELSECURE_SEQUENCE_EXHAUSTED);
    EXPECT_EQ(status.operation, VELSECURE_OP_RECORD_READER);
  }
}

TEST_F(Records, TransportDecryptReleasesNothingThatFailsItsTag) {
  Bytes record = seal(record_plaintext(32));
  // Flips one bit inside the record body.
  record[10] ^= 0x04;
  Bytes output(48, 0xEE);
  size_t length = 99;
  StatusRecord status{};
  // Transport decrypt is called directly, with the 2-byte length field as the first input and the
  // rest of the record as the second. length is preset to 99 to show it is reset to 0.
  EXPECT_EQ(velsecure_transport_decrypt(pair().responder_receive.get(), record.data(), 2,
                                        record.data() + 2, record.size() - 2, output.data(),
                                        output.size(), &length, &status),
            VELSECURE_AUTHENTICATION_FAILED);
  EXPECT_EQ(status.operation, VELSECURE_OP_TRANSPORT_DECRYPT);
  EXPECT_EQ(length, 0u);
  expect_nothing_released(output);
  EXPECT_EQ(pair().responder_receive->failed, 1u);
  // A failed transport refuses further use.
  EXPECT_EQ(velsecure_transport_decrypt(pair().responder_receive.get(), record.data(), 2,
                                        record.data() + 2, record.size() - 2, output.data(),
                                        output.size(), &length, &status),
            VELSECURE_INVALID_ARGUMENT);
  EXPECT_EQ(velsecure_transport_rekey(pair().responder_receive.get(), nullptr),
            VELSECURE_INVALID_ARGUMENT);
}

TEST_F(Records, TransportArgumentChecks) {
  VelSecureTransport_s* send = pair().initiator_send.get();
  Bytes out(100);
  size_t length = 0;
  StatusRecord status{};
  const uint8_t text[4] = {};
  // A null pointer with a nonzero length is refused.
  EXPECT_EQ(
      velsecure_transport_encrypt(send, nullptr, 2, text, 4, out.data(), 100, &length, &status),
      VELSECURE_INVALID_ARGUMENT);
  EXPECT_EQ(status.operation, VELSECURE_OP_TRANSPORT_ENCRYPT);
  // 4 bytes of input need 20 bytes of output, and 19 is refused here as an invalid argument rather
  // than as a small buffer.
  EXPECT_EQ(
      velsecure_transport_encrypt(send, nullptr, 0, text, 4, out.data(), 19, &length, &status),
      VELSECURE_INVALID_ARGUMENT);
  // A 15-byte input is shorter than the 16-byte tag.
  EXPECT_EQ(velsecure_transport_decrypt(pair().responder_receive.get(), nullptr, 0, out.data(), 15,
                                        out.data(), 100, &length, &status),
            VELSECURE_INVALID_ARGUMENT);
  EXPECT_EQ(status.operation, VELSECURE_OP_TRANSPORT_DECRYPT);
  // 40 bytes of input open to 24, so 23 bytes of room are refused.
  EXPECT_EQ(velsecure_transport_decrypt(pair().responder_receive.get(), nullptr, 0, out.data(), 40,
                                        out.data(), 23, &length, &status),
            VELSECURE_INVALID_ARGUMENT);
  EXPECT_EQ(velsecure_transport_rekey(nullptr, &status), VELSECURE_INVALID_ARGUMENT);
  EXPECT_EQ(status.operation, VELSECURE_OP_TRANSPORT_REKEY);
  // Passing a slot that already holds a reader is refused.
  VelSecureRecordReader_s* held = reader_.get();
  EXPECT_EQ(velsecure_record_reader_create(pair().responder_receive.get(), &held, &status),
            VELSECURE_INVALID_ARGUMENT);
  EXPECT_EQ(status.operation, VELSECURE_OP_RECORD_READER);
}

}  // namespace
