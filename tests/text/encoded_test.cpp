/*
 * Checks that the Base64 and percent decoders never fail: they skip or keep what they cannot read.
 */
#include "text/encoded.h"

#include <gtest/gtest.h>

namespace tarnel::text {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Encoded, Base64InEitherAlphabetPassesOverEverythingElse) {
  EXPECT_EQ(base64_decoded("AAAA"), (Bytes{0, 0, 0}));
  // The values 63, 62 and 60 give 18 bits: FF, EF and two left over, which are dropped.
  EXPECT_EQ(base64_decoded("_-8="), (Bytes{0xFF, 0xEF}));
  EXPECT_EQ(base64_decoded("/+8="), (Bytes{0xFF, 0xEF}));
  EXPECT_EQ(base64_decoded("A A\nA\tA=="), (Bytes{0, 0, 0}));
  EXPECT_EQ(base64_decoded(""), Bytes{});
  EXPECT_EQ(base64_decoded("A"), Bytes{}) << "six bits make no byte";
}

TEST(Encoded, PercentEscapesBecomeBytesAndABrokenOneStays) {
  EXPECT_EQ(percent_decoded("%41%4g%"), "A%4g%");
  EXPECT_EQ(percent_decoded("a%20b%2F%2f"), "a b//");
  EXPECT_EQ(percent_decoded("%4"), "%4");
  EXPECT_EQ(percent_decoded("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace tarnel::text
