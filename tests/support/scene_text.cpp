#include "support/scene_text.h"

#include <gtest/gtest.h>

namespace tarnel::testing {

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string_view::npos) << "not in the text: " << from;
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out += to;
  out += text.substr(at + from.size());
  return out;
}

}  // namespace tarnel::testing
