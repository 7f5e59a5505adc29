#pragma once
// The words of a ship: its description (the body the person wrote, then
// the titles of the work's saves) and the refusal when main would not hold
// still long enough to ship.

#include <cstddef>
#include <string_view>

#include "cas/hash32.h"
#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::ship {

// The most commits the description's walk reads, and the most titles it lists.
inline constexpr std::size_t kMaxDescribedCommits = 1000;
inline constexpr std::size_t kMaxListedSaves = 20;

// `body`, then one "- {title}" line per distinct save title from `head`
// back along first parents to the first commit of main, oldest first,
// leaving out `title` and the formatter's saves.
TarnelResult<std::string> described(desk::Desk& desk, std::string_view title, std::string_view body,
                                    const cas::Hash32& head);

// "Could not ship: main kept changing while Tarnel was bringing it in."
TarnelError main_kept_changing();

}  // namespace tarnel::verbs::ossel::ship
