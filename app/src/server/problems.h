#pragma once
// How the coordination server's failures reach the person: a server that
// cannot be reached or is busy is "offline", whatever the call; every other
// failure keeps the core's wording.

#include <chrono>
#include <string_view>

#include "app/work/work.h"
#include "tolva_client/error.h"

namespace tarnel::app::server {

using work::Or;
using work::Problem;

// The views' calls wait this long for an answer: a person is looking at a
// spinner, not a transfer.
inline constexpr std::chrono::milliseconds kTimeLimit = std::chrono::seconds(15);

// No answer, or 429, 500, 502, 503 or 504.
bool is_offline_or_busy(const tolva_client::TolvaError& error);
Problem offline_problem(const tolva_client::TolvaError& error);
// The offline problem, or the core's error for it.
Problem problem_of(const tolva_client::TolvaError& error);
// A message of the application's table, with hints, as a problem.
Problem worded(std::string_view key, const std::vector<std::pair<std::string_view, std::string>>& values = {},
               std::vector<std::string> hints = {}, std::uint8_t kind = 0);

}  // namespace tarnel::app::server
