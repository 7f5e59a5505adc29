#include "workspace/journal/spread_hash.h"

#include <algorithm>
#include <vector>

#include "cas/blake3.h"
#include "platform/spread.h"

namespace tarnel::workspace::journal {
namespace {

namespace b3 = cas::blake3;

// Below this, starting a thread costs about what it saves.
constexpr std::size_t kLeastSpread = 1 << 20;
constexpr std::size_t kCvLen = 32;

// The chaining values of the whole chunks [first, last) into `out`.
void chunk_values(const b3::HashMode& mode, std::span<const std::uint8_t> input, std::size_t first,
                  std::size_t last, std::span<std::uint8_t> out) {
  if (first >= last) return;
  b3::whole_chunk_chaining_values(mode, input.subspan(first * b3::kChunkLen, (last - first) * b3::kChunkLen),
                                  first, out.subspan(first * kCvLen, (last - first) * kCvLen));
}

// The root over the chaining values of all the chunks, two or more: BLAKE3's
// tree pairs neighbours level by level and carries an odd last one up.
b3::Digest root_of(const b3::HashMode& mode, std::vector<std::uint8_t> level, std::size_t count) {
  std::vector<std::uint8_t> next(level.size());
  while (count > 2) {
    const std::size_t pairs = count / 2;
    b3::parent_chaining_values(mode, std::span(level).first(pairs * 2 * kCvLen),
                               std::span(next).first(pairs * kCvLen));
    if (count % 2 == 1)
      std::copy_n(level.begin() + static_cast<std::ptrdiff_t>((count - 1) * kCvLen), kCvLen,
                  next.begin() + static_cast<std::ptrdiff_t>(pairs * kCvLen));
    count = pairs + count % 2;
    level.swap(next);
  }
  return b3::parent_value(mode, std::span(level).first<kCvLen>(), std::span(level).subspan(kCvLen).first<kCvLen>(),
                          true);
}

}  // namespace

cas::Hash32 spread_domain_hash(std::string_view context, std::span<const std::uint8_t> input,
                               unsigned threads) {
  if (threads < 2 || input.size() < kLeastSpread) return b3::domain_hash(context, input);
  const b3::HashMode mode = b3::HashMode::derive_key(context);
  // The last chunk, whole or not, is made apart: it may be short, and a
  // chunk's value depends on whether it ends the input.
  const std::size_t chunks = (input.size() + b3::kChunkLen - 1) / b3::kChunkLen;
  const std::size_t whole = chunks - 1;
  std::vector<std::uint8_t> values(chunks * kCvLen);
  const std::size_t per_thread = (whole + threads - 1) / threads;
  platform::spread(
      (whole + per_thread - 1) / per_thread,
      [&](std::size_t piece) {
        chunk_values(mode, input, piece * per_thread, std::min(whole, (piece + 1) * per_thread), values);
      },
      1);
  const b3::Digest last = b3::chunk_chaining_value(mode, input.subspan(whole * b3::kChunkLen), whole);
  std::copy(last.begin(), last.end(), values.begin() + static_cast<std::ptrdiff_t>(whole * kCvLen));
  return cas::Hash32(root_of(mode, std::move(values), chunks));
}

}  // namespace tarnel::workspace::journal
