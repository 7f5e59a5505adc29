// The numbers of repeated rows, read back from their elements' ids.
#include "app/ui/element.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnel::app::ui
