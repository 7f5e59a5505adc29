/*
 * Decodes the payloads of the binary form in two stages. `unpack_chunk` turns a stored payload
 * into plain bytes, by copying, Zstandard or LZ4, and a `Chunk` then reads those bytes front to
 * back through a cursor. The array readers build on one another: `spread` undoes the byte
 * interleaving, `referents` and `floats` undo the number coding on top of it, and `threes` joins
 * three float runs. A read that does not fit returns false, and callers are expected to stop
 * there.
 */
#include "app/preview/model/roblox_chunk.h"

#include <bit>
#include <cstring>

#include "dewrap/zstd.h"
#include "text/text.h"

namespace tarnel::app::preview::model::roblox {

// On failure neither the cursor nor `out` changes. On success `out` is a view into the chunk's own
// bytes, so it must not outlive the chunk.
bool Chunk::take(std::size_t n, std::span<const std::uint8_t>& out) {
  if (left() < n) return false;
  out = std::span<const std::uint8_t>(bytes_).subspan(at_, n);
  at_ += n;
  return true;
}

bool Chunk::byte(std::uint8_t& out) {
  if (left() < 1) return false;
  out = bytes_[at_++];
  return true;
}

bool Chunk::u32(std::uint32_t& out) {
  std::span<const std::uint8_t> raw;
  if (!take(4, raw)) return false;
  out = std::uint32_t(raw[0]) | std::uint32_t(raw[1]) << 8 | std::uint32_t(raw[2]) << 16 | std::uint32_t(raw[3]) << 24;
  return true;
}

bool Chunk::f32(float& out) {
  std::uint32_t raw = 0;
  if (!u32(raw)) return false;
  out = std::bit_cast<float>(raw);
  return true;
}

bool Chunk::string(std::string& out) {
  std::uint32_t length = 0;
  std::span<const std::uint8_t> raw;
  // When the text does not fit, the cursor has already passed the length, so a failed read cannot
  // be retried.
  if (!u32(length) || !take(length, raw)) return false;
  out = text::utf8_lossy({reinterpret_cast<const char*>(raw.data()), raw.size()});
  return true;
}

bool Chunk::spread(std::size_t n, std::vector<std::uint32_t>& out) {
  // Dividing avoids an overflow in 4 * n and bounds the resize below by the bytes really present.
  // The take after it cannot fail.
  if (n > left() / 4) return false;
  std::span<const std::uint8_t> raw;
  take(4 * n, raw);
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The most significant bytes of all values come first, then the next ones, and so on. With n =
    // 2, bytes 0, 2, 4 and 6 make the first value and 1, 3, 5 and 7 the second.
    out[i] = std::uint32_t(raw[i]) << 24 | std::uint32_t(raw[n + i]) << 16 | std::uint32_t(raw[2 * n + i]) << 8 |
             std::uint32_t(raw[3 * n + i]);
  }
  return true;
}

bool Chunk::referents(std::size_t n, std::vector<std::int32_t>& out) {
  std::vector<std::uint32_t> raw;
  if (!spread(n, raw)) return false;
  out.resize(n);
  // Unsigned, so that a sum running past 32 bits wraps instead of being undefined.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The lowest bit carries the sign: 0, 1, 2, 3 mean 0, -1, 1, -2. Each value is a difference
    // from the one before, so raw 2, 2, 1 gives 1, 2, 1.
    sum += (raw[i] >> 1) ^ (0u - (raw[i] & 1));
    out[i] = std::int32_t(sum);
  }
  return true;
}

bool Chunk::floats(std::size_t n, std::vector<float>& out) {
  std::vector<std::uint32_t> raw;
  if (!spread(n, raw)) return false;
  out.resize(n);
  // The sign bit is stored lowest, and the rotation puts it back on top: 0x7F000000 becomes
  // 0x3F800000, which is 1.0.
  for (std::size_t i = 0; i < n; ++i) out[i] = std::bit_cast<float>(std::rotr(raw[i], 1));
  return true;
}

bool Chunk::threes(std::size_t n, std::vector<std::array<float, 3>>& out) {
  std::vector<float> x, y, z;
  if (!floats(n, x) || !floats(n, y) || !floats(n, z)) return false;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = {x[i], y[i], z[i]};
  return true;
}

namespace {

constexpr std::uint8_t kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};

// A length that 15 extends with following bytes, each 255 adding 255 and
// going on, the first below 255 adding itself and ending it.
bool extend(std::span<const std::uint8_t> input, std::size_t& at, std::size_t& length) {
  while (true) {
    if (at >= input.size()) return false;
    const std::uint8_t more = input[at++];
    // Starting from 15, the bytes 255 and 10 give 280.
    if (__builtin_add_overflow(length, more, &length)) return false;
    if (more != 255) return true;
  }
}

}  // namespace

std::optional<platform::Bytes> lz4_block(std::span<const std::uint8_t> input, std::size_t length) {
  platform::Bytes out;
  // One input byte adds at most 255 bytes of output, so a false `length` cannot force a large
  // reservation for a short input.
  out.reserve(std::min(length, input.size() * 255 + 16));
  std::size_t at = 0;
  while (true) {
    if (at >= input.size()) return std::nullopt;
    const std::uint8_t token = input[at++];
    std::size_t literals = token >> 4;
    if (literals == 15 && !extend(input, at, literals)) return std::nullopt;
    // `out` never grows past `length`, so neither subtraction can wrap.
    if (literals > length - out.size() || literals > input.size() - at) return std::nullopt;
    out.insert(out.end(), input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + literals));
    at += literals;
    // A block ends right after literals, and only here can it succeed, with exactly the promised
    // length.
    if (at == input.size()) {
      if (out.size() != length) return std::nullopt;
      return out;
    }
    if (input.size() - at < 2) return std::nullopt;
    const std::size_t offset = std::size_t(input[at]) | std::size_t(input[at + 1]) << 8;
    at += 2;
    std::size_t match = token & 15;
    if (match == 15 && !extend(input, at, match)) return std::nullopt;
    // The shortest match is 4 bytes, so a nibble of 0 means 4.
    match += 4;
    // The offset counts back from the end of the output, so it must be at least 1 and reach no
    // further than the first byte written.
    if (offset == 0 || offset > out.size() || match > length - out.size()) return std::nullopt;
    // Byte by byte: an offset shorter than the match repeats what it copies.
    for (std::size_t i = 0; i < match; ++i) out.push_back(out[out.size() - offset]);
    if (at == input.size()) return std::nullopt;
  }
}

std::optional<platform::Bytes> unpack_chunk(std::span<const std::uint8_t> payload, bool compressed,
                                            std::size_t length) {
  // The length is not compared here; `read_chunks` has already cut the payload to it.
  if (!compressed) return platform::Bytes(payload.begin(), payload.end());
  // The magic cannot be mistaken for LZ4: read as such, 0x28 asks for two literals and then an
  // offset of at least 0xFD, far beyond the 2 bytes written.
  if (payload.size() >= 4 && std::memcmp(payload.data(), kZstdMagic, 4) == 0) {
    auto out = dewrap::zstd::decompress_bounded(payload, length);
    if (!out || out->size() != length) return std::nullopt;
    return std::move(*out);
  }
  return lz4_block(payload, length);
}

}  // namespace tarnel::app::preview::model::roblox
