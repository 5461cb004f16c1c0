#pragma once

#include <string>

namespace velmorine::network {

// What a HELLO claims and its handshake proved: the device it names, the process nonce it
// carries (empty when it carries none) and the fingerprint of the key the peer proved.
struct HelloClaim {
  std::string deviceID;
  std::string nonce;
  std::string fingerprint;
};

}  // namespace velmorine::network
