#pragma once
// Text in addresses: percent-encoding what goes into a query, and reading a
// value back out of one.

#include <optional>
#include <string>
#include <string_view>

namespace tarnel::account {

// Letters, digits and "-._~" stay; every other byte becomes "%" and two
// upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// The value of the first part of `query` (split at "&") whose name, the text
// before its first "=", is `name`; parts without "=" are passed over. "+"
// reads as a blank and "%" with two hexadecimal digits as that byte; any
// other "%" stays. Invalid UTF-8 comes back replaced.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace tarnel::account
