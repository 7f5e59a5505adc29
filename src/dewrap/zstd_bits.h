#pragma once
// Bit readers of the Zstandard decoder and the bit writer of its compressor.
//
// Forward streams (FSE table descriptions) are read from the first byte's
// lowest bit up. Backward streams (Huffman literals, Huffman weights and
// sequences) are written forward and read from the end: the last byte's
// highest set bit is a stop bit and reading goes downward from just below it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "dewrap/error.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::zstd {

inline constexpr std::string_view kBackwardUnderrun = "zstd backward bitstream underrun";
inline constexpr std::string_view kMissingStopBit = "zstd backward bitstream missing stop bit";

// 64 bits starting at byte `index`, little-endian; bytes past `size` read as 0.
inline std::uint64_t load_le64_padded(const std::uint8_t* data, std::size_t size, std::size_t index) {
  if (index + 8 <= size) return platform::le::load64(data + index);
  return index < size ? platform::le::load(data + index, size - index) : 0;
}

struct ForwardBitReader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t position = 0;  // bits from the first byte's lowest bit
};

// The n (at most 57) bits at the reader's position, lowest first, without
// advancing; bits past the end read as zero.
inline std::uint64_t peek_bits(const ForwardBitReader& reader, unsigned n) {
  if (n == 0) return 0;
  const std::uint64_t byte = reader.position >> 3;
  if (byte >= reader.size) return 0;
  const std::uint64_t word = load_le64_padded(reader.data, reader.size, byte) >> (reader.position & 7);
  return word & ((std::uint64_t{1} << n) - 1);
}

struct BackwardBitReader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t unread = 0;  // bits still unread, counted from the slice's start
};

// The bits [from, from + n) of the slice, n at most 57, lowest first.
inline std::uint64_t bits_at(const std::uint8_t* data, std::size_t size, std::uint64_t from, unsigned n) {
  const std::uint64_t word = load_le64_padded(data, size, from >> 3) >> (from & 7);
  return n == 0 ? 0 : word & ((std::uint64_t{1} << n) - 1);
}

// Lowers the unread count by n (below 32) and gives the n bits just below
// the old position; an impossible request leaves the reader unchanged.
inline DewrapResult<std::uint32_t> read_backward_bits(BackwardBitReader& reader, unsigned n) {
  if (n >= 32 || n > reader.unread) return std::unexpected(DewrapError::corrupt_stream(kBackwardUnderrun));
  if (n == 0) return 0;
  reader.unread -= n;
  return static_cast<std::uint32_t>(bits_at(reader.data, reader.size, reader.unread, n));
}

// A reader positioned just below the stop bit of a non-empty stream.
inline DewrapResult<BackwardBitReader> open_backward_stream(std::span<const std::uint8_t> stream) {
  if (stream.empty()) return std::unexpected(DewrapError::truncated_input());
  const std::uint8_t last = stream.back();
  if (last == 0) return std::unexpected(DewrapError::corrupt_stream(kMissingStopBit));
  const unsigned stop = 31u - static_cast<unsigned>(__builtin_clz(last));
  return BackwardBitReader{stream.data(), stream.size(), (stream.size() - 1) * 8 + stop};
}

// Fills bytes from the lowest bit up; what the decoder reads backward. The
// byte vector is kept sized a step ahead of the bytes written, so a full
// word is one store and one compare.
class BitWriter {
 public:
  explicit BitWriter(std::size_t capacity) { bytes_.resize(std::max<std::size_t>(capacity, kGrowth)); }

  // n at most 32; value must fit in n bits.
  void write(std::uint64_t value, unsigned n) {
    pending_ |= value << pending_bits_;
    pending_bits_ += n;
    if (pending_bits_ >= 32) {
      if (bytes_.size() - used_ < 4) bytes_.resize(bytes_.size() + std::max(bytes_.size(), kGrowth));
      const auto word = static_cast<std::uint32_t>(pending_);
      std::memcpy(bytes_.data() + used_, &word, 4);  // little-endian hosts only (x86-64)
      used_ += 4;
      pending_ >>= 32;
      pending_bits_ -= 32;
    }
  }

  // Pads the last partial byte with zeros; for forward streams.
  platform::Bytes into_bytes() && {
    flush_pending();
    return std::move(bytes_);
  }

  // Closes a backward stream: the stop bit, then the pending bits padded with zeros.
  platform::Bytes finish() && {
    write(1, 1);
    flush_pending();
    return std::move(bytes_);
  }

 private:
  static constexpr std::size_t kGrowth = 64;

  void flush_pending() {
    bytes_.resize(used_);
    for (; pending_bits_ > 0; pending_bits_ = pending_bits_ > 8 ? pending_bits_ - 8 : 0) {
      bytes_.push_back(static_cast<std::uint8_t>(pending_));
      pending_ >>= 8;
    }
  }

  platform::Bytes bytes_;
  std::size_t used_ = 0;
  std::uint64_t pending_ = 0;
  unsigned pending_bits_ = 0;
};

// A backward stream written straight into a buffer the caller sized: bits
// gather in a 64-bit word that is stored whole and advanced by its full
// bytes only at the caller's flushes, with no test per field. The caller
// adds at most 56 bits between two flushes and keeps 8 writable bytes past
// the stream's end.
class WordBitWriter {
 public:
  explicit WordBitWriter(std::uint8_t* at) : start_(at), p_(at) {}

  void add(std::uint64_t value, unsigned n) {
    word_ |= value << bits_;
    bits_ += n;
  }
  void flush() {
    platform::le::store64(p_, word_);
    p_ += bits_ >> 3;
    word_ >>= bits_ & ~7u;
    bits_ &= 7;
  }
  // The stop bit, then the last partial byte padded with zeros; answers the
  // stream's length.
  std::size_t finish() {
    add(1, 1);
    flush();
    return static_cast<std::size_t>(p_ - start_) + (bits_ > 0 ? 1 : 0);
  }

 private:
  std::uint8_t* start_;
  std::uint8_t* p_;
  std::uint64_t word_ = 0;
  unsigned bits_ = 0;
};

inline BitWriter bit_writer_with_capacity(std::size_t capacity) { return BitWriter(capacity); }
inline platform::Bytes bit_writer_finish(BitWriter&& writer) { return std::move(writer).finish(); }

}  // namespace tarnel::dewrap::zstd
