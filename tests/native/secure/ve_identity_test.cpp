/*
 * Checks VEIdentity. It covers restoring a key pair from a stored 32-byte secret, rejecting
 * secrets of other lengths, and generating fresh identities. Keys are compared with RFC 7748 and
 * OpenSSL X25519, and fingerprints with a BLAKE2s reference.
 */
#include "native/secure/ve_identity.h"

#include <gtest/gtest.h>

#include "tests/native/secure/hex_bytes.h"
#include "tests/native/secure/openssl_reference.h"

namespace velmorine {
namespace {

using secure::testing::Bytes;
using secure::testing::from_hex;
using secure::testing::to_hex;

TEST(VEIdentity, RestoresTheKeyPairOfAStoredSecret) {
  // RFC 7748 section 6.1, Alice.
  const Bytes secret = from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  // withSecret returns an expected holding a pointer. The RFC's public key must come out, the
  // fingerprint must be the hex of BLAKE2s over the public key, and the secret must come back
  // unchanged for the keychain.
  auto identity = VEIdentity::withSecret(secret);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ((*identity)->publicKey(),
            from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ((*identity)->fingerprint(),
            to_hex(secure::testing::openssl_blake2s({(*identity)->publicKey()})));
  EXPECT_EQ((*identity)->keychainSecret(), secret);

  // The view reports both key lengths, and the bytes at its pointers must equal the secret and the
  // public key.
  const VelSecureIdentityView_s view = (*identity)->identityView();
  EXPECT_EQ(view.size, 40u);
  EXPECT_EQ(view.private_key_length, 32u);
  EXPECT_EQ(view.public_key_length, 32u);
  EXPECT_EQ(Bytes(view.private_key, view.private_key + 32), secret);
  EXPECT_EQ(Bytes(view.public_key, view.public_key + 32), (*identity)->publicKey());
}

TEST(VEIdentity, SecretOfAnyOtherLengthIsAnInvalidKey) {
  // Zero, one short, one long and double length all fail in the secure domain with code 6,
  // invalid_key.
  for (size_t length : {0, 31, 33, 64}) {
    auto identity = VEIdentity::withSecret(Bytes(length, 1));
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), (VEError{"org.velmorine.Velmorine.secure", 6, "invalid_key"}));
  }
}

TEST(VEIdentity, GeneratedIdentitiesAreFreshAndRestorable) {
  auto first = VEIdentity::generate();
  auto second = VEIdentity::generate();
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Two generations must differ, and each public key must be the X25519 public key of its returned
  // secret. Restoring that secret must reproduce the key and the 64-character fingerprint, which
  // is 32 bytes in hex.
  EXPECT_NE((*first)->publicKey(), (*second)->publicKey());
  EXPECT_EQ((*first)->publicKey(),
            secure::testing::openssl_x25519_public((*first)->keychainSecret()));
  auto restored = VEIdentity::withSecret((*first)->keychainSecret());
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ((*restored)->publicKey(), (*first)->publicKey());
  EXPECT_EQ((*restored)->fingerprint(), (*first)->fingerprint());
  EXPECT_EQ((*first)->fingerprint().size(), 64u);
}

}  // namespace
}  // namespace velmorine
