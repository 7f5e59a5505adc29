#include <atomic>

#include "cas/blake3_impl.h"
#include "cas/blake3_kernels.h"

namespace tarnel::cas::blake3 {
namespace {

std::atomic<int> g_forced{-1};

}  // namespace

Kernel best_kernel() { return Kernel::Portable; }

void force_kernel(Kernel kernel) { g_forced.store(static_cast<int>(kernel)); }
void reset_kernel() { g_forced.store(-1); }

Kernel active_kernel() {
  int forced = g_forced.load(std::memory_order_relaxed);
  Kernel best = best_kernel();
  if (forced < 0 || forced > static_cast<int>(best)) return best;
  return static_cast<Kernel>(forced);
}

namespace detail {

void hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
               const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
               std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
               std::uint8_t* out) {
  hash_many_portable(inputs, num_inputs, blocks, key, counter, increment_counter, flags,
                     flags_start, flags_end, out);
}

}  // namespace detail
}  // namespace tarnel::cas::blake3
