#include <atomic>

#include "cas/blake3_kernels.h"
#include "cas/cdc_kernels.h"

namespace tarnel::cas::cdc {
namespace {

std::atomic<int> g_forced{-1};

// The processor detection that BLAKE3 does (the operating system's saving of
// the wide registers included); capping BLAKE3's kernels does not change it.
bool processor_has_avx2() { return blake3::best_kernel() >= blake3::Kernel::Avx2; }

}  // namespace

ScorerKernel best_scorer() { return processor_has_avx2() ? ScorerKernel::Avx2 : ScorerKernel::Portable; }

void force_scorer(ScorerKernel kernel) { g_forced.store(static_cast<int>(kernel)); }
void reset_scorer() { g_forced.store(-1); }

ScorerKernel active_scorer() {
  int forced = g_forced.load(std::memory_order_relaxed);
  ScorerKernel best = best_scorer();
  if (forced < 0 || forced > static_cast<int>(best)) return best;
  return static_cast<ScorerKernel>(forced);
}

Scorer scorer_for(ScorerKernel kernel) {
  if (kernel == ScorerKernel::Avx2 && processor_has_avx2()) return {span_maximum_avx2, span_search_avx2};
  return {span_maximum_portable, span_search_portable};
}

}  // namespace tarnel::cas::cdc
