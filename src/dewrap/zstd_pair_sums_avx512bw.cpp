// The pair table's sums on 512-bit vectors: one pass over the table, with
// all 256 column sums in eight registers, where the portable code needs a
// pass for the columns and another for the rows.

#include "dewrap/zstd_encode.h"

namespace tarnel::dewrap::zstd::detail {

void sum_pair_cells_avx512bw(const std::uint16_t* cells, std::array<std::uint16_t, 256>& by_first,
                             std::array<std::uint16_t, 256>& by_second) {
  std::array<std::uint16_t, 256> columns{};
  for (std::size_t second = 0; second < 256; ++second) {
    const std::uint16_t* row = cells + second * 256;
    std::array<std::uint16_t, 32> lanes{};
    for (std::size_t first = 0; first < 256; first += lanes.size()) {
      for (std::size_t k = 0; k < lanes.size(); ++k) {
        lanes[k] += row[first + k];
        columns[first + k] += row[first + k];
      }
    }
    std::uint16_t sum = 0;
    for (const std::uint16_t lane : lanes) sum += lane;
    by_second[second] = sum;
  }
  by_first = columns;
}

}  // namespace tarnel::dewrap::zstd::detail
