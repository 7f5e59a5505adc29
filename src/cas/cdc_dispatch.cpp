#include <atomic>

#include "cas/cdc_kernels.h"

namespace tarnel::cas::cdc {
namespace {

std::atomic<int> g_forced{-1};

bool processor_has_avx2() {
  // Checks the operating system saves the wide registers as well.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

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
