#pragma once

// Helpers shared by the primitive tests: a seeded byte source, and OpenSSL run as a black-box
// reference.

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/native/secure/hex_bytes.h"

namespace velmorine::secure::testing {

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Deterministic pseudo-random bytes so that a failure reproduces.
class SeededBytes {
 public:
  explicit SeededBytes(std::uint64_t seed) : engine_(seed) {}
  Bytes next(std::size_t length) {
    Bytes out(length);
    for (auto& b : out) b = static_cast<std::uint8_t>(engine_());
    return out;
  }
  std::size_t below(std::size_t bound) { return engine_() % bound; }

 private:
  std::mt19937_64 engine_;
};

// Lengths around every block and lane boundary up to a few SIMD strides, then sparser.
inline std::vector<std::size_t> interesting_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 600; ++n) lengths.push_back(n);
  for (std::size_t n = 601; n <= 2100; n += 7) lengths.push_back(n);
  return lengths;
}

// Mostly 0..2100 bytes, one draw in four past one 61,440-byte record.
inline std::size_t random_length(SeededBytes& random) {
  return random.below(4) == 0 ? 61440 + random.below(4000) : random.below(2101);
}

// Cuts `length` into pieces of random size, some of them empty.
inline std::vector<std::size_t> random_pieces(SeededBytes& random, std::size_t length) {
  std::vector<std::size_t> pieces;
  while (length != 0) {
    const std::size_t piece = std::min(random.below(1500), length);
    pieces.push_back(piece);
    length -= piece;
  }
  return pieces;
}

inline Bytes openssl_digest(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MD_size(md));
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
  out.resize(length);
  return out;
}

}  // namespace velmorine::secure::testing
