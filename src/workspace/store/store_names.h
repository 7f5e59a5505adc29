#pragma once
// The names the store gives its files, and the test of whether a name found
// in its folders is one of them.

#include <optional>
#include <string>
#include <string_view>

#include "cas/hash32.h"

namespace tarnel::workspace::store {

inline constexpr std::string_view kPackSuffix = ".tpkf";
inline constexpr std::string_view kSegmentSuffix = ".tidx";

// The id of a name that is exactly 64 hex digits (either case) and the
// suffix; nothing for any other name.
inline std::optional<cas::Hash32> id_of_name(std::string_view name, std::string_view suffix) {
  if (name.size() != 64 + suffix.size() || !name.ends_with(suffix)) return std::nullopt;
  return cas::Hash32::from_hex(name.substr(0, 64));
}

// A file the store is writing, or one a writer left unfinished: "." ... ".tmp".
inline bool is_left_over_temporary(std::string_view name) {
  return name.size() >= 4 && name.starts_with('.') && name.ends_with(".tmp");
}

}  // namespace tarnel::workspace::store
