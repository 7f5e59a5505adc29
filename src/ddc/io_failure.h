#pragma once
// IoFailure: an I/O error of the cache's own files, with the text that says
// what it was when the system's wording would not (a log that is not one, a
// record too long).

#include <expected>
#include <string>
#include <system_error>

namespace tarnel::ddc {

struct IoFailure {
  std::error_code code;
  std::string text;  // empty: the code's own words

  std::string to_string() const { return text.empty() ? code.message() : text; }
  bool timed_out() const { return code == std::errc::timed_out; }

  static IoFailure of(std::errc kind, std::string text = {}) {
    return {std::make_error_code(kind), std::move(text)};
  }
};

template <typename T>
using IoResult = std::expected<T, IoFailure>;

}  // namespace tarnel::ddc
