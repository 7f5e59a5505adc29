/*
 * Holds the process-wide scorer choice in g_choice and turns a ScorerKernel into its pair of
 * functions.
 */
#include "cas/cdc_kernels.h"
#include "platform/cpu.h"

namespace tarnel::cas::cdc {
namespace {

bool processor_has_avx2() { return platform::simd_level() >= platform::SimdLevel::Avx2; }

ScorerKernel widest_scorer() { return processor_has_avx2() ? ScorerKernel::Avx2 : ScorerKernel::Portable; }

platform::KernelChoice<ScorerKernel> g_choice{widest_scorer};

}  // namespace

ScorerKernel best_scorer() { return g_choice.best(); }
void force_scorer(ScorerKernel kernel) { g_choice.force(kernel); }
void reset_scorer() { g_choice.reset(); }
ScorerKernel active_scorer() { return g_choice.active(); }

Scorer scorer_for(ScorerKernel kernel) {
  // The processor is checked here too, so asking for Avx2 where it is absent yields the portable
  // pair instead of unsupported instructions.
  if (kernel == ScorerKernel::Avx2 && processor_has_avx2()) return {span_maximum_avx2, span_search_avx2};
  return {span_maximum_portable, span_search_portable};
}

}  // namespace tarnel::cas::cdc
