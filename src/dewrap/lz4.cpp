#include "dewrap/lz4.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tarnel::dewrap::lz4 {
namespace {

constexpr unsigned kHashBits = 14;
constexpr std::size_t kFirstReservationCap = 65536;

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the platform is little-endian (x86-64)
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint32_t hash4(const std::uint8_t* p) { return (load32(p) * 0x9E3779B1u) >> (32 - kHashBits); }

std::size_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n + 8 <= limit) {
    std::uint64_t diff = load64(a + n) ^ load64(b + n);
    if (diff) return n + static_cast<std::size_t>(std::countr_zero(diff) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

void put_length_extension(Bytes& out, std::size_t rest) {
  while (rest >= 255) {
    out.push_back(255);
    rest -= 255;
  }
  out.push_back(static_cast<std::uint8_t>(rest));
}

void put_literals(Bytes& out, const std::uint8_t* literals, std::size_t count, std::uint8_t match_nibble) {
  out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(count, 15) << 4 | match_nibble));
  if (count >= 15) put_length_extension(out, count - 15);
  out.insert(out.end(), literals, literals + count);
}

}  // namespace

Bytes compress_block_with_dict(ByteSpan input, ByteSpan dictionary) {
  const std::size_t n = input.size();
  Bytes out;
  out.reserve(n + n / 255 + 16);
  if (n == 0) return out;
  if (n <= kMatchStartMargin) {
    put_literals(out, input.data(), n, 0);
    return out;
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
    std::size_t length = 0;
    if (entry != 0) {
      const std::size_t candidate = entry - 1;
      const std::size_t distance = here - candidate;
      if (distance >= 1 && distance <= kMaxOffset) {
        length = match_length(window + candidate, src + pos, n - kLastLiterals - pos);
      }
      if (length >= kMinMatch) {
        put_literals(out, src + anchor, pos - anchor, static_cast<std::uint8_t>(std::min<std::size_t>(length - 4, 15)));
        out.push_back(static_cast<std::uint8_t>(distance));
        out.push_back(static_cast<std::uint8_t>(distance >> 8));
        if (length - 4 >= 15) put_length_extension(out, length - 19);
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
  put_literals(out, src + anchor, n - anchor, 0);
  return out;
}

Bytes compress_roblox_chunk_payload(ByteSpan input) {
  const Bytes block = compress_block_with_dict(input, {});
  Bytes out;
  out.reserve(12 + block.size());
  for (std::uint32_t v : {static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(input.size()),
                          std::uint32_t{0}}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

namespace {

// Decodes into a buffer that starts with the dictionary's tail, so offsets
// into the dictionary need no second code path; the tail is cut off at the end.
class BlockDecoder {
 public:
  BlockDecoder(ByteSpan input, ByteSpan history, std::size_t limit)
      : ip_(input.data()), end_(input.data() + input.size()), hist_(history.size()), limit_(limit) {
    const std::size_t first =
        std::min({std::max<std::size_t>(4 * std::min(input.size(), kFirstReservationCap), 256), kFirstReservationCap, limit});
    buf_.reserve(hist_ + first);
    buf_.assign(history.begin(), history.end());
    buf_.resize(hist_ + first);
    out_ = hist_;
  }

  DewrapResult<Bytes> run(std::optional<std::size_t> expected) {
    for (;;) {
      const std::uint8_t token = *ip_++;
      std::size_t literals = token >> 4;
      if (literals == 15) {
        if (auto failure = read_extension(literals, true)) return std::unexpected(*failure);
      }
      if (literals > limit_ - produced()) return too_large(literals);
      if (static_cast<std::size_t>(end_ - ip_) < literals) return std::unexpected(DewrapError::truncated_input());
      reserve(literals);
      std::memcpy(buf_.data() + out_, ip_, literals);
      out_ += literals;
      ip_ += literals;

      if (ip_ == end_) {
        if (token & 15) {
          return corrupt("lz4 final sequence carries non-zero match nibble without offset");
        }
        if (expected && produced() != *expected) return corrupt("lz4 block decoded length mismatch");
        buf_.resize(out_);
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(hist_));
        return std::move(buf_);
      }
      if (end_ - ip_ < 2) return std::unexpected(DewrapError::truncated_input());
      const std::size_t offset = ip_[0] | ip_[1] << 8;
      ip_ += 2;
      if (offset == 0) return corrupt("lz4 zero match offset");
      std::size_t length = token & 15;
      if (length == 15) {
        if (auto failure = read_extension(length, false)) return std::unexpected(*failure);
      }
      if (length > SIZE_MAX - kMinMatch) return corrupt("lz4 match length overflow");
      length += kMinMatch;
      if (length > limit_ - produced()) return too_large(length);
      if (offset > out_) return corrupt("lz4 match offset precedes history");
      reserve(length);
      copy_match(offset, length);
      if (ip_ == end_) return std::unexpected(DewrapError::truncated_input());
    }
  }

 private:
  std::size_t produced() const { return out_ - hist_; }

  std::unexpected<DewrapError> too_large(std::size_t more) const {
    return std::unexpected(DewrapError::output_too_large(std::uint64_t{produced()} + more, limit_));
  }
  static std::unexpected<DewrapError> corrupt(const char* text) {
    return std::unexpected(DewrapError::corrupt_stream(text));
  }

  // Adds extension bytes to `length` while they are 255. Literal lengths are
  // held to the limit as soon as they pass it, before the rest is read.
  std::optional<DewrapError> read_extension(std::size_t& length, bool literal) {
    for (;;) {
      if (ip_ == end_) return DewrapError::truncated_input();
      const std::uint8_t b = *ip_++;
      if (length > SIZE_MAX - b) return DewrapError::corrupt_stream("lz4 length overflow");
      length += b;
      if (literal && length > limit_ - produced()) {
        return DewrapError::output_too_large(std::uint64_t{produced()} + length, limit_);
      }
      if (b != 255) return std::nullopt;
    }
  }

  // Room for `n` more bytes plus slack for whole-word copies, never past the
  // limit in force (the checks before this keep out_ + n within it).
  void reserve(std::size_t n) {
    constexpr std::size_t kSlack = 32;
    if (out_ + n + kSlack <= buf_.size()) return;
    const std::size_t room = hist_ + kSlack;
    const std::size_t ceiling = limit_ > SIZE_MAX - room ? SIZE_MAX : room + limit_;
    std::size_t grown = std::max(out_ + n + kSlack, buf_.size() * 2);
    buf_.resize(std::min(grown, ceiling));
  }

  void copy_match(std::size_t offset, std::size_t length) {
    std::uint8_t* dst = buf_.data() + out_;
    const std::uint8_t* src = dst - offset;
    out_ += length;
    if (offset >= 8) {
      // Whole 8-byte steps may run up to 7 bytes past the match, into the
      // slack that reserve() keeps.
      std::uint8_t* end = dst + length;
      do {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < end);
    } else if (offset == 1) {
      std::memset(dst, *src, length);
    } else {
      for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
    }
  }

  const std::uint8_t* ip_;
  const std::uint8_t* end_;
  std::size_t hist_;
  std::size_t limit_;
  Bytes buf_;
  std::size_t out_ = 0;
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
