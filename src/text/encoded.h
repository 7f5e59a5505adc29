#pragma once
// Bytes written as text inside addresses that come from outside files
// (data: addresses in glTF and SVG, file names in them): decoded leniently,
// as the programs that write them expect, never failing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::text {

// Base64 in either alphabet (+/ or -_); every other character, padding
// and blanks included, is passed over.
std::vector<std::uint8_t> base64_decoded(std::string_view text);
// "%" and two hexadecimal digits become that byte; any other "%" stays.
std::string percent_decoded(std::string_view text);

}  // namespace tarnel::text
