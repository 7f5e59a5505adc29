#pragma once
// The byte budgets of chunk batches: how much one batch may ask of the
// game's computers on the local network, and of the game's server. They
// grow while batches come back fast and shrink when batches are slow or
// fail, so that a batch takes about a fixed share of the patience.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "cas/types.h"

namespace tarnel::ddc {

inline constexpr std::uint64_t kLeastBudget = 131072;
inline constexpr std::uint64_t kMostBudget = 8388608;
inline constexpr std::uint64_t kBudgetAtStart = 524288;

// Applies one batch's showing to `budget` in one exchange and gives the
// budget it replaced. `took` is none when the batch failed; a batch that
// asked for less than half the budget never doubles it, since a fast small
// answer says nothing of a large one.
std::uint64_t adapt_budget(std::atomic<std::uint64_t>& budget, std::uint64_t asked,
                           std::optional<std::chrono::steady_clock::duration> took,
                           std::chrono::steady_clock::duration patience);

// How many leading chunks it takes for their lengths to reach `budget`;
// all of them when they never do, none for a budget of 0.
std::size_t prefix_within(std::span<const cas::ChunkRef> chunks, std::uint64_t budget);

// The bytes a piece bringer's turn may take, from what can be asked now;
// none when nobody can be. A local network that delivered well and has a
// budget of its own goes by that budget alone, else the larger one leads,
// since the server takes what the network does not give.
std::optional<std::uint64_t> turn_budget(bool server_ok, bool peers, std::uint64_t server_budget,
                                         std::uint64_t lan_budget, bool lan_good);

}  // namespace tarnel::ddc
