#pragma once
// How a scene fuzz target turns one input into the three versions of a
// merge. The choices are drawn from a generator seeded with the input's
// bytes, so the input stays a plain scene file (seed corpora of real files
// keep working) and every change to it also changes what is edited.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>

class SceneChoices {
 public:
  explicit SceneChoices(std::span<const std::uint8_t> data) : random_(seed_of(data)) {}

  // A number below `n`; 0 when `n` is 0.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random_() % n); }
  bool coin() { return below(2) == 1; }

 private:
  // FNV-1a over the bytes.
  static std::uint64_t seed_of(std::span<const std::uint8_t> data) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t b : data) h = (h ^ b) * 1099511628211ull;
    return h;
  }

  std::mt19937_64 random_;
};

// Base is a version of the seed, ours and theirs each versions of the base:
// `version_of(document, choices, most)` makes up to `most` edits and gives
// the bytes written, or nothing where the form cannot hold them; `parse`
// reads bytes; `merge` merges base, ours and theirs; `reads` tells whether
// bytes read. What a writer writes must read, the merge must give a value
// (a throw ends the run as a crash), and a merged file that is neither
// side's bytes must read.
template <typename Document, typename VersionOf, typename Parse, typename Merge, typename Reads>
void merge_three_versions(const Document& seed, SceneChoices& choose, VersionOf version_of,
                          Parse parse, Merge merge, Reads reads) {
  const auto base = version_of(seed, choose, 1);
  if (!base) return;
  const auto base_document = parse(*base);
  if (!base_document) std::abort();
  const auto ours = version_of(*base_document, choose, 3);
  const auto theirs = version_of(*base_document, choose, 3);
  if (!ours || !theirs) return;
  const auto merged = merge(*base, *ours, *theirs);
  if (!merged || !merged->merged()) return;
  const auto& out = *merged->merged();
  if (out != *ours && out != *theirs && !reads(out)) std::abort();
}
