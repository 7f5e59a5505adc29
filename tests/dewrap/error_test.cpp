/*
 * Checks the wording and numeric values of the dewrap error type. A table pairs each factory call
 * with the kind it must set and its exact message, and one loop reads that message through both
 * to_string and the stream operator, so the two routes cannot drift apart. A second test pins
 * enumerator numbers.
 */
#include "dewrap/error.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnel::dewrap {
namespace {

TEST(DewrapError, EveryVariantShowsItsText) {
  struct Case {
    DewrapError error;
    DewrapErrorKind kind;
    const char* text;
  };
  // The numbers sit at the edges: UINT64_MAX must print in full as an unsigned decimal, and both
  // checksums must be padded to eight lowercase hex digits, so 1 shows as 0x00000001.
  const Case cases[] = {
      {DewrapError::truncated_input(), DewrapErrorKind::TruncatedInput,
       "compressed stream ended early"},
      {DewrapError::invalid_magic(), DewrapErrorKind::InvalidMagic,
       "unrecognized compression or container header"},
      {DewrapError::output_too_large(300, 256), DewrapErrorKind::OutputTooLarge,
       "decompressed size (300 bytes) exceeds safety limit (256 bytes)"},
      {DewrapError::output_too_large(UINT64_MAX, 0), DewrapErrorKind::OutputTooLarge,
       "decompressed size (18446744073709551615 bytes) exceeds safety limit (0 bytes)"},
      {DewrapError::corrupt_stream("zip entry data overflow"), DewrapErrorKind::CorruptStream,
       "corrupt compressed stream: zip entry data overflow"},
      {DewrapError::checksum_mismatch(0xABCD, 0xFFFFFFFF), DewrapErrorKind::ChecksumMismatch,
       "checksum mismatch (expected 0x0000abcd, got 0xffffffff)"},
      {DewrapError::checksum_mismatch(0, 1), DewrapErrorKind::ChecksumMismatch,
       "checksum mismatch (expected 0x00000000, got 0x00000001)"},
      {DewrapError::invalid_dictionary(), DewrapErrorKind::InvalidDictionary,
       "missing or mismatched compression dictionary"},
      {DewrapError::invalid_recipe("truncated recipe"), DewrapErrorKind::InvalidRecipe,
       "invalid reconstruction recipe: truncated recipe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(c.error.to_string(), c.text);
    const DewrapError& ref = c.error;
    std::ostringstream out;
    out << ref;
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(DewrapError, VariantIndexesAreFixed) {
  // These three values catch a kind inserted ahead of InvalidRecipe without a number of its own,
  // since InvalidRecipe would then move to 7.
  EXPECT_EQ(static_cast<int>(DewrapErrorKind::TruncatedInput), 0);
  EXPECT_EQ(static_cast<int>(DewrapErrorKind::ChecksumMismatch), 4);
  EXPECT_EQ(static_cast<int>(DewrapErrorKind::InvalidRecipe), 6);
}

}  // namespace
}  // namespace tarnel::dewrap
