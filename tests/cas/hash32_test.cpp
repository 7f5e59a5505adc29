/*
 * Checks that a 32-byte id survives the trip to hex and back, that malformed hex is refused, and
 * that ids order and print as expected.
 */
#include "cas/hash32.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnel::cas {
namespace {

Hash32 counting_id() {
  Hash32 id;
  // Gives 0x01, 0x0a, 0x13 and so on; from i = 29 the value passes 255 and the cast wraps it.
  for (int i = 0; i < 32; ++i) id.bytes[i] = static_cast<std::uint8_t>(i * 9 + 1);
  return id;
}

TEST(Hash32, HexRoundTripsAndReadsEitherCase) {
  Hash32 id = counting_id();
  std::string hex = id.to_hex();
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.substr(0, 6), "010a13");
  EXPECT_EQ(Hash32::from_hex(hex), id);
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(Hash32::from_hex(upper), id);
}

TEST(Hash32, FromHexRefusesWrongLengthsAndDigits) {
  std::string hex = counting_id().to_hex();
  // One digit short, one too many, and the right length with a letter outside the hex digits.
  for (const std::string& bad : {hex.substr(0, 63), hex + "0", hex.substr(0, 63) + "g", std::string()}) {
    EXPECT_FALSE(Hash32::from_hex(bad).has_value()) << bad;
  }
}

TEST(Hash32, SortsAsUnsignedBytesAndPrintsWithoutPadding) {
  Hash32 low, high;
  high.bytes[0] = 0x80;
  // The first byte must decide, and as unsigned: a signed 0x80 would be -128 and sort first.
  low.bytes[31] = 0xff;
  EXPECT_LT(low, high);
  EXPECT_TRUE(same_id(low, low));
  EXPECT_FALSE(same_id(low, high));
  std::ostringstream out;
  // A width of 80 would add 16 asterisks to the 64 digits if the operator honoured it.
  out.width(80);
  out.fill('*');
  out << high;
  EXPECT_EQ(out.str(), high.to_hex());
}

}  // namespace
}  // namespace tarnel::cas
