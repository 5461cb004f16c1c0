#include "native/protocol/hex_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmorine::core {
namespace {

TEST(LowerHex, WritesTwoLowerCaseDigitsPerByteWithoutSeparator) {
  EXPECT_EQ(lowerHex(std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  EXPECT_EQ(lowerHex(std::vector<std::uint8_t>{0x01, 0x0a, 0xff}), "010aff");
  EXPECT_EQ(lowerHex({}), "");
}

}  // namespace
}  // namespace velmorine::core
