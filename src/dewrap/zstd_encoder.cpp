// Zstandard frames written by the system's own encoder.

#include <algorithm>
#include <memory>
#include <optional>

#include "dewrap/wild_copy.h"
#include "dewrap/zstd.h"
#include "dewrap/zstd_encode.h"
#include "dewrap/zstd_format.h"
#include "dewrap/zstd_xxhash.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::zstd {
namespace {

void append_le(platform::Bytes& out, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void write_block_header(platform::Bytes& out, bool last, unsigned type, std::size_t size) {
  append_le(out, (size << 3) | (type << 1) | (last ? 1u : 0u), 3);
}

std::uint64_t window_of_descriptor(std::uint8_t descriptor) {
  const unsigned exponent = descriptor >> 3;
  const std::uint64_t base = std::uint64_t{1} << (exponent + 10);
  return base + (base / 8) * (descriptor & 7);
}

// The smallest window covering the input, clamped to 64 KiB .. 8 MiB.
std::uint8_t default_window_descriptor(std::size_t n) {
  const std::uint64_t target = std::min<std::uint64_t>(std::max<std::uint64_t>(n, 65536), 8388608);
  for (unsigned e = 0; e <= 30; ++e) {
    for (unsigned m = 0; m < 8; ++m) {
      if ((std::uint64_t{1024} << e) + m * (std::uint64_t{1} << (e + 7)) >= target) {
        return static_cast<std::uint8_t>(8 * e + m);
      }
    }
  }
  return 0xF7;  // not reached: the target is at most 8 MiB
}

struct FrameLayout {
  bool single_segment = false;
  std::uint64_t window = 0;
};

FrameLayout write_frame_header(std::span<const std::uint8_t> input, const ZstdOptions& options,
                               const ZstdDictionary* dictionary, platform::Bytes& out) {
  const std::uint64_t n = input.size();
  const bool single_segment = options.single_segment && options.content_size;
  unsigned size_bytes = 0;
  if (options.content_size) {
    if (single_segment && n < 256) {
      size_bytes = 1;
    } else if (n >= 256 && n <= 65791) {
      size_bytes = 2;
    } else if (n <= 0xFFFFFFFF) {
      size_bytes = 4;
    } else {
      size_bytes = 8;
    }
  }
  const unsigned size_flag = size_bytes == 8 ? 3 : size_bytes == 4 ? 2 : size_bytes == 2 ? 1 : 0;
  const bool has_id = dictionary != nullptr && dictionary->id != 0;
  append_le(out, kFrameMagic, 4);
  out.push_back(static_cast<std::uint8_t>(size_flag << 6 | (single_segment ? 1u : 0u) << 5 |
                                          (options.checksum ? 1u : 0u) << 2 | (has_id ? 3u : 0u)));
  FrameLayout layout{single_segment, n};
  if (!single_segment) {
    const std::uint8_t descriptor =
        options.explicit_window ? options.window_descriptor : default_window_descriptor(input.size());
    out.push_back(descriptor);
    layout.window = window_of_descriptor(descriptor);
  }
  if (has_id) append_le(out, dictionary->id, 4);
  append_le(out, size_bytes == 2 ? n - 256 : n, size_bytes);
  return layout;
}

// Whether every byte equals the first, looked at 32 bytes a step: every
// block is asked, and a byte loop took most of the time a long run of one
// byte spends compressing.
bool all_equal(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  const std::uint64_t pattern = 0x0101010101010101ull * p[0];
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const std::uint64_t differ = (platform::le::load64(p + i) ^ pattern) | (platform::le::load64(p + i + 8) ^ pattern) |
                                 (platform::le::load64(p + i + 16) ^ pattern) |
                                 (platform::le::load64(p + i + 24) ^ pattern);
    if (differ != 0) return false;
  }
  for (; i < n; ++i) {
    if (p[i] != p[0]) return false;
  }
  return true;
}

constexpr std::size_t kBlockHeaderSize = 3;

// The content checksum, taken block by block as the frame is written, so
// that a block that is all literals can feed it from the pass that counts
// its bytes instead of a pass of its own.
class BlockChecksum {
 public:
  explicit BlockChecksum(std::span<const std::uint8_t> input) : input_(input), stripes_(0) {}

  // The checksum, when the block at `start` is what it takes next.
  Xxh64Stripes* next_if_at(std::size_t start) { return stripes_.bytes_taken() == start ? &stripes_ : nullptr; }

  // Takes every whole stripe before `end` not taken yet.
  void take_through(std::size_t end) {
    const std::size_t from = stripes_.bytes_taken();
    if (end > from) stripes_.add(input_.subspan(from, (end - from) / Xxh64Stripes::kStripe * Xxh64Stripes::kStripe));
  }

  std::uint64_t finish() {
    take_through(input_.size());
    return stripes_.finish(input_.subspan(stripes_.bytes_taken()));
  }

 private:
  std::span<const std::uint8_t> input_;
  Xxh64Stripes stripes_;
};

// Writes the block from start to end compressed, header first, straight
// into `out`, and keeps it only when its body is shorter than the block;
// otherwise takes it back out, puts the repeat offsets back, and answers
// false. `checksum`, when given, is next to take this block.
bool write_compressed_block(MatchState& state, std::size_t start, std::size_t end, bool last, BlockScratch& scratch,
                            Xxh64Stripes* checksum, platform::Bytes& out) {
  const auto saved_repeat = state.repeat;
  const auto [literals, sequences] =
      find_sequences(state, start, end, scratch.literals.get(), scratch.sequences.get());
  const std::size_t header_at = out.size();
  auto give_up = [&] {
    out.resize(header_at);
    state.repeat = saved_repeat;
    return false;
  };
  out.resize(header_at + kBlockHeaderSize);
  if (literals.size() >= kPairCountedFrom && !scratch.pairs) scratch.pairs.emplace();
  LiteralCounting counting{.pairs = scratch.pairs ? &*scratch.pairs : nullptr,
                           .sampled_raw = literals_look_incompressible(literals, sequences.size())};
  std::array<std::uint32_t, 256> counts;
  const bool whole_block = literals.data() == state.history.data() + state.dictionary_length + start;
  if (checksum != nullptr && whole_block && literals.size() >= kLiteralsCountedFrom &&
      !counting.sampled_raw) {
    counts = byte_counts_and_checksum(literals, counting.pairs, *checksum);
    counting.known = &counts;
  }
  // Raw literals that leave less than the one byte the sequences section
  // takes at least already decide for a raw block, so they are not copied.
  if (!write_literals_section(literals, out, end - start - 1, counting)) return give_up();
  write_sequences_section(sequences, out);
  const std::size_t body_size = out.size() - header_at - kBlockHeaderSize;
  if (body_size >= end - start) return give_up();
  const std::uint32_t header = static_cast<std::uint32_t>(body_size << 3 | kCompressedBlock << 1 | (last ? 1u : 0u));
  for (std::size_t i = 0; i < kBlockHeaderSize; ++i) out[header_at + i] = static_cast<std::uint8_t>(header >> (8 * i));
  return true;
}

}  // namespace

void BlockScratch::fit_block(std::size_t block_length) {
  if (block_length <= literals_room) return;
  literals.reset(new std::uint8_t[block_length + kWildCopyOverrun]);
  sequences.reset(new ZstdSeq[most_sequences(block_length)]);
  literals_room = block_length;
}

platform::Bytes compress_frame(std::span<const std::uint8_t> input, const ZstdOptions& options,
                               const ZstdDictionary* dictionary, FrameScratch& kept) {
  platform::Bytes out;
  out.reserve(input.size() / 2 + 32);
  const FrameLayout layout = write_frame_header(input, options, dictionary, out);
  BlockChecksum checksum(input);

  if (input.empty()) {
    write_block_header(out, true, kRawBlock, 0);
  } else {
    platform::Bytes joined;
    MatchState state;
    state.table = kept.table.cells();
    state.history = input;
    if (dictionary != nullptr && !dictionary->content.empty() && options.level >= 1) {
      joined.reserve(dictionary->content.size() + input.size());
      joined.insert(joined.end(), dictionary->content.begin(), dictionary->content.end());
      joined.insert(joined.end(), input.begin(), input.end());
      state.history = joined;
      state.dictionary_length = dictionary->content.size();
    }
    if (dictionary != nullptr) state.repeat = dictionary->repeat_offsets;
    state.window = layout.window;
    state.table_base = kept.table.begin_frame(state.history.size());

    // A block may hold no more than the window (RFC 8878 Block_Maximum_Size);
    // only an explicit window below 128 KiB makes this bind.
    const std::size_t block_length =
        layout.single_segment ? kBlockMax : static_cast<std::size_t>(std::min<std::uint64_t>(layout.window, kBlockMax));
    BlockScratch& scratch = kept.blocks;
    for (std::size_t start = 0; start < input.size(); start += block_length) {
      if (options.checksum) checksum.take_through(start);
      const std::size_t end = std::min<std::size_t>(input.size(), start + block_length);
      const bool last = end == input.size();
      const auto block = input.subspan(start, end - start);
      if (block.size() > 3 && all_equal(block)) {
        write_block_header(out, last, kRleBlock, block.size());
        out.push_back(block[0]);
        continue;
      }
      if (options.level >= 1) {
        scratch.fit_block(std::min(block_length, input.size()));
        Xxh64Stripes* next = options.checksum ? checksum.next_if_at(start) : nullptr;
        if (write_compressed_block(state, start, end, last, scratch, next, out)) continue;
      }
      // Incompressible input would otherwise grow the output step by step,
      // copying all written so far each time: room for the rest of the
      // input stored raw is made at the first raw block, while moving what
      // was written before it still costs little.
      const std::size_t rest = input.size() - start;
      out.reserve(out.size() + rest + kBlockHeaderSize * (rest / block_length + 1) + 4);
      write_block_header(out, last, kRawBlock, block.size());
      out.insert(out.end(), block.begin(), block.end());
    }
  }
  if (options.checksum) append_le(out, static_cast<std::uint32_t>(checksum.finish()), 4);
  return out;
}

platform::Bytes compress_with_options(std::span<const std::uint8_t> input,
                                      const ZstdOptions& options,
                                      const ZstdDictionary* dictionary) {
  // One thread's frames share their tables and buffers: most frames the
  // system writes are chunks of a few KiB, which would otherwise spend more
  // time allocating and clearing them than compressing.
  thread_local FrameScratch kept;
  if (kept.busy) {
    FrameScratch own;
    return compress_frame(input, options, dictionary, own);
  }
  kept.busy = true;
  struct Release {
    bool& busy;
    ~Release() { busy = false; }
  } release{kept.busy};
  return compress_frame(input, options, dictionary, kept);
}

}  // namespace tarnel::dewrap::zstd
