/*
 * Checks SHA-256. Each block-compression routine in kSha256Paths is driven by a test-side padder
 * and compared with published examples and with OpenSSL. The public reset/update/finish entry
 * points are checked separately, against OpenSSL and against themselves under random splitting.
 * Paths the CPU cannot run are skipped in SetUp.
 */
#include "native/secure/primitives/sha256.h"

#include <gtest/gtest.h>

#include "native/secure/primitives/cpu_features.h"
#include "native/secure/primitives/sha256_blocks.h"
#include "tests/native/secure/primitives/primitive_test_support.h"

namespace velmorine::secure {
namespace {

using testing::Bytes;

// Implementation under test: a name suffix, a block routine taking the eight-word state, a data
// pointer and a block count, and a CPU-support predicate.
struct Sha256Path {
  const char* name;
  Sha256Blocks blocks;
  bool (*supported)();
};

// The SHA-NI path also needs SSE4.1 and SSSE3, and it is listed only on x86-64 builds.
const Sha256Path kSha256Paths[] = {
    {"portable", sha256_blocks_portable, [] { return true; }},
#if VELMORINE_SECURE_X86_64
    {"shani", sha256_blocks_shani,
     [] { return cpu_features().sha && cpu_features().sse41 && cpu_features().ssse3; }},
#endif
};

// FIPS 180-4 padding over one block implementation.
Bytes sha256_with(Sha256Blocks blocks, const Bytes& data) {
  // The standard SHA-256 initial hash words, which the routine updates in place.
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Bytes padded = data;
  // Padding example: "abc" grows to 4 bytes with 0x80, takes zeros up to 56, then the 8-byte
  // length makes one 64-byte block. A 56-byte message has no room left for the length and spills
  // to 128 bytes, two blocks.
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // The message length in bits is appended big-endian, most significant byte first.
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  // All padded blocks go to the routine in one call, so its own multi-block loop is exercised.
  blocks(h, padded.data(), padded.size() / 64);
  Bytes digest;
  // Each state word is written big-endian, giving the 32-byte digest.
  for (const std::uint32_t word : h) {
    for (int i = 3; i >= 0; --i) digest.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
  return digest;
}

// The same digest through the public streaming API. The split test uses it as its whole-message
// reference.
Bytes sha256_public(const Bytes& data) {
  Sha256State state;
  sha256_reset(&state);
  sha256_update(&state, data.data(), data.size());
  Bytes digest(32);
  sha256_finish(&state, digest.data());
  return digest;
}

class Sha256Implementation : public ::testing::TestWithParam<Sha256Path> {
 protected:
  void SetUp() override {
    if (!GetParam().supported()) GTEST_SKIP() << GetParam().name << " not supported here";
  }
};

// The vectors include the empty string, which pads to one block, and a million 'a' bytes, which
// take 15626 blocks because the padding needs a block beyond the 15625 full ones.
TEST_P(Sha256Implementation, MatchesFipsExamples) {
  struct Vector {
    std::string message;
    const char* digest;
  };
  const Vector vectors[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors) {
    // The message, cut to 60 characters, labels each failure without printing the million-byte
    // input.
    EXPECT_EQ(testing::to_hex(sha256_with(GetParam().blocks, testing::text_bytes(v.message))),
              v.digest)
        << v.message.substr(0, 60);
  }
}

// Seed 17. Lengths 0..600, then sparser up to 2100, cross every padding boundary and are checked
// against OpenSSL's EVP_sha256.
TEST_P(Sha256Implementation, MatchesOpenSslAcrossLengths) {
  testing::SeededBytes random(17);
  for (const std::size_t length : testing::interesting_lengths()) {
    const Bytes data = random.next(length);
    ASSERT_EQ(sha256_with(GetParam().blocks, data), testing::openssl_digest(EVP_sha256(), data))
        << "length " << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Each, Sha256Implementation, ::testing::ValuesIn(kSha256Paths),
                         [](const auto& each) { return std::string(each.param.name); });

TEST(Sha256, PublicEntryPointsMatchOpenSsl) {
  testing::SeededBytes random(19);
  for (const std::size_t length : testing::interesting_lengths()) {
    const Bytes data = random.next(length);
    ASSERT_EQ(sha256_public(data), testing::openssl_digest(EVP_sha256(), data))
        << "length " << length;
  }
}

// Lengths sit on the padding edges. 55 is the longest one-block message, 56 and 63 need two
// blocks, and 64 and 65 straddle a block. 119 gives two blocks and 120 three. Forty random
// splittings into 0..130-byte updates must each match the one-shot digest.
TEST(Sha256, UpdatesSplitAnywhereGiveTheOneShotDigest) {
  testing::SeededBytes random(23);
  for (const std::size_t length : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 2049u}) {
    const Bytes data = random.next(length);
    const Bytes whole = sha256_public(data);
    for (int trial = 0; trial < 40; ++trial) {
      Sha256State state;
      sha256_reset(&state);
      std::size_t offset = 0;
      while (offset < data.size()) {
        const std::size_t piece = std::min(random.below(131), data.size() - offset);
        sha256_update(&state, data.data() + offset, piece);
        offset += piece;
      }
      Bytes digest(32);
      sha256_finish(&state, digest.data());
      ASSERT_EQ(digest, whole) << "length " << length << " trial " << trial;
    }
  }
}

}  // namespace
}  // namespace velmorine::secure
