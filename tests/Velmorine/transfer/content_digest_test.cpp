/*
 * Tests the streaming digest: its hex for no input and for input fed in two pieces is compared
 * with fixed expected strings, and taking the hex does not end the stream.
 */
#include "Velmorine/transfer/content_digest.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace velmorine::transfer {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  // A view over the text's bytes without a copy; the literals passed here outlive each use.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ContentDigest, KnownDigestsAndPiecesMatchOneShot) {
  ContentDigest digest;
  // The hex of a fresh digest, before any update.
  EXPECT_EQ(digest.hexOfCopy(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  digest.update(bytesOf("ab"));
  digest.update(bytesOf("c"));
  EXPECT_EQ(digest.hexOfCopy(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Taking the digest leaves the running state as it was.
  digest.update(bytesOf("d"));
  // ab, c and then d must hash as one update of abcd, which holds only if hexOfCopy left the
  // running state intact.
  ContentDigest oneShot;
  oneShot.update(bytesOf("abcd"));
  EXPECT_EQ(digest.hexOfCopy(), oneShot.hexOfCopy());
}

}  // namespace
}  // namespace velmorine::transfer
