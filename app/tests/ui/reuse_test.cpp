// Rows kept from one frame to the next: handed back while their key holds,
// drawn again when it changes, and forgotten once a frame leaves them out.
#include "app/ui/reuse.h"

#include <gtest/gtest.h>

namespace tarnel::app::ui {
namespace {

TEST(Key, NoTwoListsOfPiecesSpellTheSameKey) {
  const std::pair<Key, Key> different[] = {
      {Key().add("ab").add("c"), Key().add("a").add("bc")},
      {Key().add("1:a"), Key().add("1").add("a")},
      {Key().add(""), Key()},
      {Key().add(true), Key().add(false)},
      {Key().add(std::int64_t{10}), Key().add(std::int64_t{1}).add(std::int64_t{0})},
  };
  for (const auto& [one, other] : different) EXPECT_NE(one.text(), other.text()) << one.text();
  EXPECT_EQ(Key().add("x").add(std::int64_t{3}).text(), Key().add("x").add(std::int64_t{3}).text());
}

TEST(Reuse, AKeptRowIsHandedBackUntilItsKeyChangesOrAFrameLeavesItOut) {
  Reuse<int> rows;
  int drawn = 0;
  auto draw = [&](std::string words) {
    return [&drawn, words] {
      ++drawn;
      return Reuse<int>::Part{column("row", {text("row-text", words)}), drawn};
    };
  };
  rows.next_frame();
  const Element first = rows.part("row", Key().add("a"), draw("a")).element;
  rows.next_frame();
  const auto& kept = rows.part("row", Key().add("a"), draw("changed but keyed the same"));
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(kept.extra, 1);
  EXPECT_TRUE(kept.element.children.shares(first.children)) << "the diff passes over it";

  rows.next_frame();
  EXPECT_EQ(rows.part("row", Key().add("b"), draw("b")).element.children.at(0).text, "b");
  EXPECT_EQ(drawn, 2);

  // A frame without the row, then one with it again: drawn anew.
  rows.next_frame();
  rows.part("other", Key(), draw("other"));
  rows.next_frame();
  EXPECT_EQ(rows.size(), 1u);
  rows.part("row", Key().add("b"), draw("b"));
  EXPECT_EQ(drawn, 4);
}

}  // namespace
}  // namespace tarnel::app::ui
