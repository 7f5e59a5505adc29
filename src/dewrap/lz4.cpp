#include "dewrap/lz4.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "dewrap/match_length.h"
#include "dewrap/wild_copy.h"
#include "platform/byte_order.h"

namespace tarnel::dewrap::lz4 {
namespace {

constexpr unsigned kHashBits = 14;
constexpr std::size_t kFirstReservationCap = 65536;


std::uint32_t hash4(const std::uint8_t* p) { return (platform::le::load32(p) * 0x9E3779B1u) >> (32 - kHashBits); }


// Writes into a buffer sized to the format's worst case (n + n / 255 + 16):
// every sequence with a match takes fewer bytes than its input, so only
// literal runs can grow the output, by at most one byte in 255 plus one.
class BlockWriter {
 public:
  explicit BlockWriter(std::size_t n) : out_(n + n / 255 + 16), op_(out_.data()) {}

  void literals(const std::uint8_t* bytes, std::size_t count, std::uint8_t match_nibble) {
    *op_++ = static_cast<std::uint8_t>(std::min<std::size_t>(count, 15) << 4 | match_nibble);
    if (count >= 15) length_extension(count - 15);
    std::memcpy(op_, bytes, count);
    op_ += count;
  }
  void offset(std::size_t distance) {
    *op_++ = static_cast<std::uint8_t>(distance);
    *op_++ = static_cast<std::uint8_t>(distance >> 8);
  }
  void length_extension(std::size_t rest) {
    while (rest >= 255) {
      *op_++ = 255;
      rest -= 255;
    }
    *op_++ = static_cast<std::uint8_t>(rest);
  }
  Bytes finish() {
    out_.resize(static_cast<std::size_t>(op_ - out_.data()));
    return std::move(out_);
  }

 private:
  Bytes out_;
  std::uint8_t* op_;
};

}  // namespace

Bytes compress_block_with_dict(ByteSpan input, ByteSpan dictionary) {
  const std::size_t n = input.size();
  if (n == 0) return {};
  BlockWriter out(n);
  if (n <= kMatchStartMargin) {
    out.literals(input.data(), n, 0);
    return out.finish();
  }

  // Window: the dictionary part, then the input; positions are absolute in it.
  const ByteSpan dict = dictionary.last(std::min(dictionary.size(), kMaxOffset));
  const std::size_t d = dict.size();
  Bytes owned;
  const std::uint8_t* window = input.data();
  if (d > 0) {
    owned.reserve(d + n);
    owned.assign(dict.begin(), dict.end());
    owned.insert(owned.end(), input.begin(), input.end());
    window = owned.data();
  }
  const std::uint8_t* src = window + d;  // the input inside the window

  std::array<std::uint32_t, std::size_t{1} << kHashBits> table{};  // 1 + position, 0 = empty
  if (d >= kMinMatch) {
    for (std::size_t p = 0; p + kMinMatch <= d; ++p) table[hash4(window + p)] = static_cast<std::uint32_t>(p + 1);
  }

  const std::size_t last_start = n - kMatchStartMargin;
  std::size_t anchor = 0;
  std::size_t pos = 0;
  while (pos <= last_start) {
    const std::size_t here = d + pos;
    std::uint32_t& slot = table[hash4(src + pos)];
    const std::uint32_t entry = slot;
    slot = static_cast<std::uint32_t>(here + 1);
    if (entry != 0) {
      const std::size_t candidate = entry - 1;
      const std::size_t distance = here - candidate;
      std::size_t length = 0;
      // Fewer than 4 equal bytes is no match, so a 4-byte compare settles
      // most candidates without measuring them.
      if (distance >= 1 && distance <= kMaxOffset && platform::le::load32(window + candidate) == platform::le::load32(src + pos)) {
        length = match_length(window + candidate, src + pos, n - kLastLiterals - pos);
      }
      if (length >= kMinMatch) {
        out.literals(src + anchor, pos - anchor, static_cast<std::uint8_t>(std::min<std::size_t>(length - 4, 15)));
        out.offset(distance);
        if (length - 4 >= 15) out.length_extension(length - 19);
        pos += length;
        if (pos > 1 && pos <= last_start) {
          table[hash4(src + pos - 2)] = static_cast<std::uint32_t>(d + pos - 2 + 1);
        }
        anchor = pos;
        continue;
      }
    }
    // Skip faster the longer no match has been found.
    pos += 1 + ((pos - anchor) >> 6);
  }
  out.literals(src + anchor, n - anchor, 0);
  return out.finish();
}

Bytes compress_roblox_chunk_payload(ByteSpan input) {
  const Bytes block = compress_block_with_dict(input, {});
  Bytes out;
  out.reserve(12 + block.size());
  for (std::uint32_t v : {static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(input.size()),
                          std::uint32_t{0}}) {
    platform::le::append32(out, v);
  }
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

namespace {

// Bytes kept writable past the output's end so literal and match copies can
// move whole 8- and 16-byte words and trim afterwards.
constexpr std::size_t kSlack = kWildCopyOverrun;
// How far the buffer's zero-filled size runs ahead of the writes.
constexpr std::size_t kFillStep = 32768;
// Literal runs at least this long are appended rather than filled and copied.
constexpr std::size_t kLongLiteralRun = 4096;

std::unexpected<DewrapError> corrupt(const char* text) {
  return std::unexpected(DewrapError::corrupt_stream(text));
}

// Decodes into a buffer that starts with the dictionary's tail, so offsets
// into the dictionary need no second code path; the tail is cut off at the
// end. The hot loop keeps its positions in locals: stores through byte
// pointers may alias any member, which would force reloads after each copy.
class BlockDecoder {
 public:
  BlockDecoder(ByteSpan input, ByteSpan history, std::size_t limit)
      : input_(input), hist_(history.size()), limit_(limit) {
    const std::size_t first =
        std::min({std::max<std::size_t>(4 * std::min(input.size(), kFirstReservationCap), 256),
                  kFirstReservationCap, limit});
    buf_.reserve(hist_ + first + kSlack);
    buf_.assign(history.begin(), history.end());
    buf_.resize(hist_ + first + kSlack);
  }

  DewrapResult<Bytes> run(std::optional<std::size_t> expected) {
    const std::uint8_t* ip = input_.data();
    const std::uint8_t* const iend = ip + input_.size();
    std::uint8_t* base = buf_.data();
    std::uint8_t* op = base + hist_;
    std::uint8_t* room_end = base + buf_.size() - kSlack;  // writes past this only into the slack
    // Output bytes still allowed by the limit in force.
    auto left = [&] { return limit_ - static_cast<std::size_t>(op - (base + hist_)); };
    auto produced = [&] { return static_cast<std::uint64_t>(op - (base + hist_)); };
    // An expected size is trusted for growth only when it is within a
    // plausible ratio of the input, so a tiny block that claims a large
    // output cannot make us reserve it before the bytes appear.
    const bool exact_target = expected && *expected / 8 <= input_.size();
    const std::size_t ceiling = limit_ > SIZE_MAX - hist_ - kSlack ? SIZE_MAX : hist_ + limit_ + kSlack;
    // Capacity for `size` bytes: straight to a plausible expected size (the
    // limit in force), otherwise fourfold; never past the limit.
    auto reserve_for = [&](std::size_t size) {
      if (size <= buf_.capacity()) return;
      const std::size_t grown = exact_target ? ceiling : std::max(size, buf_.capacity() * 4);
      buf_.reserve(std::min(grown, ceiling));
    };
    auto refresh = [&](std::size_t at) {
      base = buf_.data();
      op = base + at;
      room_end = base + buf_.size() - kSlack;
    };
    // The buffer's size only runs a step ahead of the writes: growing a
    // vector zero-fills, and a fill just before the bytes are written stays
    // in cache where one over the whole output would not.
    auto make_room = [&](std::size_t n) {
      if (static_cast<std::size_t>(room_end - op) >= n) return;
      const auto at = static_cast<std::size_t>(op - base);
      reserve_for(at + n + kSlack);
      buf_.resize(std::min(buf_.capacity(), std::max(at + n + kSlack, buf_.size() + kFillStep)));
      refresh(at);
    };
    // Long literal runs (incompressible data) are appended without any fill.
    auto append_literals = [&](const std::uint8_t* from, std::size_t n) {
      const auto at = static_cast<std::size_t>(op - base);
      reserve_for(at + n + kSlack);
      buf_.resize(at);
      buf_.insert(buf_.end(), from, from + n);
      buf_.resize(buf_.size() + kSlack);
      refresh(at + n);
    };

    for (;;) {
      const unsigned token = *ip++;
      std::size_t literals = token >> 4;
      if (literals < 15 && iend - ip >= 32 && room_end - op >= 32 && literals + 18 <= left()) {
        // Short literal run: one 16-byte copy, trimmed by advancing only `literals`.
        std::memcpy(op, ip, 16);
        op += literals;
        ip += literals;
        // And a short match that cannot be the last sequence nor reach past
        // the limit: three word copies. ip has 16 bytes left after the
        // literals, so the offset and the next token are there.
        const std::size_t offset = ip[0] | ip[1] << 8;
        const std::size_t length = (token & 15) + kMinMatch;
        if ((token & 15) != 15 && offset >= 8 && offset <= static_cast<std::size_t>(op - base)) {
          ip += 2;
          const std::uint8_t* match = op - offset;
          std::memcpy(op, match, 8);
          std::memcpy(op + 8, match + 8, 8);
          std::memcpy(op + 16, match + 16, 8);
          op += length;
          continue;
        }
      } else {
        if (literals == 15) {
          for (;;) {
            if (ip == iend) return std::unexpected(DewrapError::truncated_input());
            const std::uint8_t b = *ip++;
            if (literals > SIZE_MAX - b) return corrupt("lz4 length overflow");
            literals += b;
            if (literals > left()) {
              return std::unexpected(DewrapError::output_too_large(produced() + literals, limit_));
            }
            if (b != 255) break;
          }
        }
        if (literals > left()) {
          return std::unexpected(DewrapError::output_too_large(produced() + literals, limit_));
        }
        if (static_cast<std::size_t>(iend - ip) < literals) return std::unexpected(DewrapError::truncated_input());
        if (literals >= kLongLiteralRun) {
          append_literals(ip, literals);
        } else {
          make_room(literals);
          std::memcpy(op, ip, literals);
          op += literals;
        }
        ip += literals;
      }

      if (ip == iend) {
        if (token & 15) return corrupt("lz4 final sequence carries non-zero match nibble without offset");
        if (expected && produced() != *expected) return corrupt("lz4 block decoded length mismatch");
        buf_.resize(static_cast<std::size_t>(op - base));
        if (hist_ > 0) buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(hist_));
        return std::move(buf_);
      }
      if (iend - ip < 2) return std::unexpected(DewrapError::truncated_input());
      const std::size_t offset = ip[0] | ip[1] << 8;
      ip += 2;
      if (offset == 0) return corrupt("lz4 zero match offset");
      std::size_t length = token & 15;
      if (length == 15) {
        for (;;) {
          if (ip == iend) return std::unexpected(DewrapError::truncated_input());
          const std::uint8_t b = *ip++;
          if (length > SIZE_MAX - b) return corrupt("lz4 length overflow");
          length += b;
          if (b != 255) break;
        }
      }
      if (length > SIZE_MAX - kMinMatch) return corrupt("lz4 match length overflow");
      length += kMinMatch;
      if (length > left()) return std::unexpected(DewrapError::output_too_large(produced() + length, limit_));
      if (offset > static_cast<std::size_t>(op - base)) return corrupt("lz4 match offset precedes history");
      make_room(length);
      copy_match_wild(op, offset, length);
      op += length;
      if (ip == iend) return std::unexpected(DewrapError::truncated_input());
    }
  }

 private:
  ByteSpan input_;
  std::size_t hist_;
  std::size_t limit_;
  Bytes buf_;
};

}  // namespace

DewrapResult<Bytes> decompress_block_with_dict_limit(ByteSpan input, std::optional<std::size_t> expected_size,
                                                     ByteSpan dictionary, std::size_t limit) {
  if (expected_size && *expected_size > limit) {
    return std::unexpected(DewrapError::output_too_large(*expected_size, limit));
  }
  const std::size_t limit_in_force = expected_size ? *expected_size : limit;
  if (expected_size && *expected_size == 0) {
    if (input.empty()) return Bytes{};
    return std::unexpected(DewrapError::corrupt_stream("non-empty lz4 block for zero output"));
  }
  if (input.empty()) return std::unexpected(DewrapError::truncated_input());
  const ByteSpan history = dictionary.last(std::min(dictionary.size(), kMaxOffset));
  return BlockDecoder(input, history, limit_in_force).run(expected_size);
}

}  // namespace tarnel::dewrap::lz4
