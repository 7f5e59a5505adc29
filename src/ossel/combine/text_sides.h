#pragma once
// The text that a text clash shows while it is open: the user's draft when
// there is one, else its three versions merged with marker lines labelled
// "yours" (the folder's side) and "theirs".

#include <optional>

#include "error/error.h"
#include "ossel/commit.h"
#include "platform/bytes.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::ossel::combine {

inline constexpr std::string_view kYoursLabel = "yours";
inline constexpr std::string_view kTheirsLabel = "theirs";

// Nothing for a clash of another kind than text, and for versions that do
// not merge line by line (a NUL byte, text that is not UTF-8). A version that
// cannot be read is the error.
TarnelResult<std::optional<platform::Bytes>> merge_text_sides(Ossel& handle, const Clash& clash);

// The base, mine and theirs texts merged and rendered with "yours" and
// "theirs" marker lines; nothing when the merge gives up.
std::optional<platform::Bytes> render_with_markers(std::string_view base, std::string_view mine,
                                                   std::string_view theirs);

}  // namespace tarnel::ossel::combine
