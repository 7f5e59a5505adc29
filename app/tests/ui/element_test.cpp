// The numbers of repeated rows, read back from their elements' ids; and
// attributes, which must read as the map of names they replaced.
#include "app/ui/element.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>

namespace tarnel::app::ui {
namespace {

TEST(RowNumber, OnlyPlainDigitsAfterThePrefixMakeANumber) {
  struct Case {
    std::string_view id;
    std::optional<std::size_t> number;
  };
  const Case cases[] = {
      {"keep-mine-0", 0},          {"keep-mine-12", 12},   {"keep-mine-007", 7},
      {"keep-mine-", std::nullopt}, {"keep-mine-1a", std::nullopt}, {"keep-mine--1", std::nullopt},
      {"keep-mine-+1", std::nullopt}, {"keep-mine-1234567890", std::nullopt}, {"keep-theirs-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(number_after(c.id, "keep-mine-"), c.number) << c.id;
}

// The page is sent attributes in the order a map of names kept them, so the
// same operations on both must leave the same names and values in the
// same order.
TEST(Attrs, ReadAndChangeAsAMapOfNames) {
  const std::string names[] = {"class", "tip", "value", "label", "disabled", "Z", "", "class2"};
  for (unsigned seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto any = [&](int high) { return std::uniform_int_distribution<int>(0, high)(random); };
    Attrs attrs;
    std::map<std::string, std::string> map;
    for (int step = 0; step < 60; ++step) {
      const std::string& name = names[any(7)];
      const std::string value = "v" + std::to_string(any(3));
      switch (any(3)) {
        case 0: attrs.insert_or_assign(name, value); map.insert_or_assign(name, value); break;
        case 1: attrs[name] += value; map[name] += value; break;
        case 2: EXPECT_EQ(attrs.erase(name), map.erase(name)); break;
        default: EXPECT_EQ(attrs.emplace(name, value).second, map.emplace(name, value).second);
      }
      ASSERT_EQ(std::vector(attrs.begin(), attrs.end()), std::vector<Attrs::value_type>(map.begin(), map.end()));
      EXPECT_EQ(attrs.contains(name), map.contains(name));
    }
  }
  const Attrs repeated{{"tip", "first"}, {"class", "c"}, {"tip", "second"}};
  EXPECT_EQ(repeated.at("tip"), "first") << "as in a map, the first of a repeated name counts";
  EXPECT_EQ(repeated.begin()->first, "class");
  EXPECT_THROW((void)repeated.at("missing"), std::out_of_range);
  EXPECT_EQ(repeated.find("missing"), repeated.end());
}

}  // namespace
}  // namespace tarnel::app::ui
