#pragma once
// The latest ships of a hosted game's main, read from its commits.

#include <cstddef>
#include <vector>

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/revert.h"

namespace tarnel::verbs::ossel::who {

// A ship lists at most this many files.
inline constexpr std::size_t kMaxShipFiles = 300;

// Up to `limit` ships along main's first parents from main as the folder
// knows it, newest first, numbered from 1. A commit that cannot be read
// ends the list there; it never fails.
std::vector<Ship> recent_ships(desk::Desk& desk, std::size_t limit);

}  // namespace tarnel::verbs::ossel::who
