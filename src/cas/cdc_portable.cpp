#include <algorithm>

#include "cas/cdc.h"
#include "cas/cdc_kernels.h"

namespace tarnel::cas::cdc {

std::uint32_t span_maximum_portable(const std::uint8_t* bytes, std::size_t positions) {
  std::uint32_t best = 0;
  for (std::size_t p = 0; p < positions; ++p) best = std::max(best, position_score(bytes + p));
  return best;
}

std::optional<std::size_t> span_search_portable(const std::uint8_t* bytes, std::size_t positions,
                                                std::uint32_t score) {
  for (std::size_t p = 0; p < positions; ++p) {
    if (position_score(bytes + p) == score) return p;
  }
  return std::nullopt;
}

}  // namespace tarnel::cas::cdc
