/*
 * Sizes chunk batches by how long earlier ones took against the patience, and cuts chunk lists to
 * fit.
 */
#include "ddc/budget.h"

#include <algorithm>

namespace tarnel::ddc {

std::uint64_t adapt_budget(std::atomic<std::uint64_t>& budget, std::uint64_t asked,
                           std::optional<std::chrono::steady_clock::duration> took,
                           std::chrono::steady_clock::duration patience) {
  // With a patience of 8 s and a budget of 524288, a failure gives 131072, 3 s gives 262144, 2 s
  // changes nothing, and 0.5 s after asking for 300000 gives 1048576.
  const std::uint64_t f = budget.load();
  std::uint64_t next = f;
  if (!took) {
    next = f / 4;
  } else if (*took > patience / 3) {
    next = f / 2;
  } else if (*took < patience / 8 && asked >= f / 2) {
    next = f * 2;
  }
  return budget.exchange(std::clamp(next, kLeastBudget, kMostBudget));
}

std::size_t prefix_within(std::span<const cas::ChunkRef> chunks, std::uint64_t budget) {
  if (budget == 0) return 0;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    sum += chunks[i].length;
    // The chunk that reaches the budget is included: lengths 50, 60, 70 against 100 give 2.
    if (sum >= budget) return i + 1;
  }
  return chunks.size();
}

std::optional<std::uint64_t> turn_budget(bool server_ok, bool peers, std::uint64_t server_budget,
                                         std::uint64_t lan_budget, bool lan_good) {
  if (server_ok && !peers) return server_budget;
  if (server_ok) return lan_budget >= kBudgetAtStart && lan_good ? lan_budget : std::max(lan_budget, server_budget);
  if (peers) return lan_budget;
  return std::nullopt;
}

}  // namespace tarnel::ddc
