/*
 * Renders errors made by TreeError's factories and compares each with an exact sentence. One table
 * pairs an error with its expected text, and every row is checked through to_string and again
 * through the stream operator, so the two cannot drift apart.
 */
#include "tree/error.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnel::tree {
namespace {

cas::Hash32 sample_id() {
  cas::Hash32 id;
  // The bytes run from A0 to BF, all different, so a swapped or dropped byte would show in the hex
  // text.
  for (int i = 0; i < 32; ++i) id.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  return id;
}

TEST(TreeError, EveryVariantShowsItsText) {
  const std::string hex = sample_id().to_hex();
  const std::error_code io = std::make_error_code(std::errc::no_such_file_or_directory);
  struct Case {
    TreeError error;
    std::string text;
  };
  // The two sizes, 4097 and 16385, are one past the limits of 4096 and 16384 that the texts quote.
  const Case cases[] = {
      {TreeError::from_io(io), io.message()},
      {TreeError::missing(sample_id()), "The store has no block named " + hex + "."},
      {TreeError::mismatch(sample_id()),
       "The block stored as " + hex + " is not what that name stands for."},
      {TreeError::corrupt("a tree node is cut short"), "Damaged data: a tree node is cut short."},
      {TreeError::unordered(), "The keys are not in order, or one is there twice."},
      {TreeError::key_too_long(4097),
       "A path of 4097 bytes is longer than the tree can hold (4096 bytes)."},
      {TreeError::entry_too_large(16385),
       "An entry of 16385 bytes is larger than the tree can hold (16384 bytes)."},
      {TreeError::too_deep(), "The tree has more levels than a tree can have."},
      {TreeError::too_many_versions(),
       "The clash has more versions in it than one entry can hold."},
      {TreeError::terms_not_one(), "These terms do not add up to one version of a file."},
      {TreeError::nothing_to_undo(), "There is nothing to undo."},
      {TreeError::nothing_to_redo(),
       "There is nothing to redo: the last thing done was not an undo."},
      {TreeError::changed_meanwhile(), "Something else was done here in the meantime."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    const TreeError& ref = c.error;
    std::ostringstream out;
    out << ref;
    EXPECT_EQ(out.str(), c.text);
  }
  // The expected texts above are partly computed, so an empty message or a malformed hex name
  // would match itself. These checks rule that out: 32 bytes must give 64 lower-case digits,
  // starting with a0 and a1.
  EXPECT_NE(io.message(), "");
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.substr(0, 4), "a0a1");
}

}  // namespace
}  // namespace tarnel::tree
