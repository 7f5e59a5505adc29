/*
 * Edits and compares scene texts for tests, with failures that show where to look.
 */
#include "support/scene_text.h"

#include <gtest/gtest.h>

namespace tarnel::testing {

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string_view::npos) << "not in the text: " << from;
  // The failed check above does not stop the test, so the text comes back unchanged.
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out += to;
  out += text.substr(at + from.size());
  return out;
}

}  // namespace tarnel::testing

namespace tarnel::testing {

std::string first_difference(std::string_view got, std::string_view want) {
  if (got == want) return "";
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  // Shows up to 120 bytes, starting 60 before the difference. When one text begins the other, `i`
  // is the shorter length: "abc" against "abcd" gives "at byte 3 of 3/4".
  auto around = [&](std::string_view t) { return std::string(t.substr(i < 60 ? 0 : i - 60, 120)); };
  return "at byte " + std::to_string(i) + " of " + std::to_string(got.size()) + "/" + std::to_string(want.size()) +
         "\n got: " + around(got) + "\nwant: " + around(want);
}

}  // namespace tarnel::testing
