#pragma once
// The position scorers of the chunker: a portable one and an 8-lane AVX2 one
// that gives the same answers. One dispatch point picks by processor; tests
// force each in turn.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnel::cas::cdc {

// The largest score of the `positions` positions starting at `bytes` (0 when
// there are none); the bytes run on for the windows' 51 trailing bytes.
using SpanMaximum = std::uint32_t (*)(const std::uint8_t* bytes, std::size_t positions);
// The offset of the first of those positions whose score is exactly `score`.
using SpanSearch = std::optional<std::size_t> (*)(const std::uint8_t* bytes, std::size_t positions,
                                                  std::uint32_t score);

struct Scorer {
  SpanMaximum span_maximum;
  SpanSearch span_search;
};

enum class ScorerKernel { Portable, Avx2 };

// The widest scorer the processor supports (detected once).
ScorerKernel best_scorer();
// Caps the scorer that new Cutters take at the given one (never wider than the
// processor allows); reset_scorer() goes back to best_scorer().
void force_scorer(ScorerKernel kernel);
void reset_scorer();
ScorerKernel active_scorer();
Scorer scorer_for(ScorerKernel kernel);

std::uint32_t span_maximum_portable(const std::uint8_t* bytes, std::size_t positions);
std::optional<std::size_t> span_search_portable(const std::uint8_t* bytes, std::size_t positions,
                                                std::uint32_t score);
std::uint32_t span_maximum_avx2(const std::uint8_t* bytes, std::size_t positions);
std::optional<std::size_t> span_search_avx2(const std::uint8_t* bytes, std::size_t positions,
                                            std::uint32_t score);

}  // namespace tarnel::cas::cdc
