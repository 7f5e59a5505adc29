#pragma once
// UTF-8 text as Unicode characters, for the matching of ignore patterns.

#include <string>
#include <string_view>

namespace tarnel::ignore {

// Each byte that starts no valid sequence stands for U+FFFD.
std::u32string code_points(std::string_view utf8);

}  // namespace tarnel::ignore
