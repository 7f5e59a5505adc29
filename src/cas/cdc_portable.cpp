/*
 * Scores positions one by one with position_score, both as a complete scorer and to finish the
 * AVX2 functions' work on leftover positions and on a step with a match.
 */
#include <algorithm>

#include "cas/cdc.h"
#include "cas/cdc_kernels.h"

namespace tarnel::cas::cdc {

std::uint32_t span_maximum_portable(const std::uint8_t* bytes, std::size_t positions) {
  // Four running maxima keep the comparisons out of one dependency chain.
  std::uint32_t m0 = 0, m1 = 0, m2 = 0, m3 = 0;
  std::size_t p = 0;
  for (; p + 4 <= positions; p += 4) {
    m0 = std::max(m0, position_score(bytes + p));
    m1 = std::max(m1, position_score(bytes + p + 1));
    m2 = std::max(m2, position_score(bytes + p + 2));
    m3 = std::max(m3, position_score(bytes + p + 3));
  }
  // The last zero to three positions join m0; with no positions at all the result stays 0.
  for (; p < positions; ++p) m0 = std::max(m0, position_score(bytes + p));
  return std::max(std::max(m0, m1), std::max(m2, m3));
}

std::optional<std::size_t> span_search_portable(const std::uint8_t* bytes, std::size_t positions,
                                                std::uint32_t score) {
  for (std::size_t p = 0; p < positions; ++p) {
    if (position_score(bytes + p) == score) return p;
  }
  return std::nullopt;
}

}  // namespace tarnel::cas::cdc
