#include "scene/graph/entity_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::scene::graph {
namespace {

using namespace std::string_view_literals;

// Ids order and compare as their bytes do, however the first eight bytes
// that the id keeps beside its buffer fall: short texts, a proper prefix,
// zero bytes that look like the padding after a short text, bytes above
// 0x7F, differences before, at and after the eighth byte.
TEST(EntityId, OrdersAsItsBytes) {
  const std::vector<std::string_view> texts = {
      ""sv,
      "a"sv,
      "a\0"sv,
      "a\0\0"sv,
      "\0"sv,
      "b"sv,
      "\xff"sv,
      "\x80z"sv,
      "abcdefg"sv,
      "abcdefgh"sv,
      "abcdefgh\0"sv,
      "abcdefghi"sv,
      "abcdefgi"sv,
      "abcdefgh\xff"sv,
      "abcdefghij1"sv,
      "abcdefghij2"sv,
      "e999999"sv,
      "e1000000"sv,
      "a:0123456789abcdef"sv,
      "a:0123456789abcdee"sv,
  };
  for (std::string_view x : texts) {
    for (std::string_view y : texts) {
      const EntityId a(x), b(y);
      const std::strong_ordering bytes = x.compare(y) <=> 0;
      EXPECT_EQ(a <=> b, bytes) << "'" << x << "' against '" << y << "'";
      EXPECT_EQ(a == b, x == y) << "'" << x << "' against '" << y << "'";
    }
  }
}

TEST(EntityId, CopiesAndMovesKeepTheText) {
  EntityId original("abcdefghijk");
  EntityId copy = original;
  EXPECT_EQ(copy, original);
  EntityId moved = std::move(copy);
  EXPECT_EQ(moved, original);
  EXPECT_EQ(copy, EntityId());  // NOLINT(bugprone-use-after-move): a moved-from id is the empty one
  EXPECT_LT(copy, EntityId("\0"sv));

  EntityId other("b");
  other = moved;
  EXPECT_EQ(other.text(), "abcdefghijk");
  EntityId swapped("zz");
  swapped = std::move(other);
  EXPECT_EQ(swapped.text(), "abcdefghijk");
  EXPECT_EQ(other.text(), "zz");  // NOLINT(bugprone-use-after-move): move assignment swaps
  EXPECT_GT(other, swapped);
}

TEST(EntityId, SortsAsTheTexts) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i)
    texts.push_back("p" + std::to_string(i * 7919 % 1000) + "." + std::to_string(i % 13));
  texts.push_back(std::string("p1\0", 3));
  texts.push_back("p1");
  std::vector<EntityId> ids(texts.begin(), texts.end());
  std::sort(texts.begin(), texts.end());
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), texts.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i].text(), texts[i]) << i;
}

}  // namespace
}  // namespace tarnel::scene::graph
