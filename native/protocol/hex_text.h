#pragma once

// Digests, keys, nonces and stored secrets are all written as two lower-case hexadecimal digits
// a byte, with no separator.

#include <cstdint>
#include <span>
#include <string>

namespace velmorine::core {

inline std::string lowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace velmorine::core
