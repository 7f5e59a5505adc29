/*
 * Wraps zlib's streaming calls in two functions that take a whole buffer and return a whole
 * buffer, with ZlibOptions carrying the compression settings. A failure to compress throws, while
 * a refused stream is an empty result that a test can check.
 */
#pragma once
// zlib as an oracle for the DEFLATE tests: what it writes our inflater must
// read, and what we write it must read back.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::testing {

// Settings for zlib_deflate, set by chained calls: ZlibOptions{}.level(9).window_bits(-15).
struct ZlibOptions {
  int level_ = 6;
  int window_bits_ = 15;  // 8..15 zlib, -8..-15 raw, 16 + n gzip
  int mem_level_ = 8;
  int strategy_ = Z_DEFAULT_STRATEGY;
  // A view, not a copy: the dictionary bytes, like the header below, must outlive the zlib_deflate
  // call.
  std::optional<std::span<const std::uint8_t>> dictionary_;
  gz_header* gzip_header_ = nullptr;

  ZlibOptions& level(int v) { level_ = v; return *this; }
  ZlibOptions& window_bits(int v) { window_bits_ = v; return *this; }
  ZlibOptions& mem_level(int v) { mem_level_ = v; return *this; }
  ZlibOptions& strategy(int v) { strategy_ = v; return *this; }
  ZlibOptions& dictionary(std::span<const std::uint8_t> v) { dictionary_ = v; return *this; }
  ZlibOptions& gzip_header(gz_header* v) { gzip_header_ = v; return *this; }
};

inline platform::Bytes zlib_deflate(std::span<const std::uint8_t> input,
                                    const ZlibOptions& options = ZlibOptions{}) {
  z_stream z{};
  if (deflateInit2(&z, options.level_, Z_DEFLATED, options.window_bits_, options.mem_level_,
                   options.strategy_) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  if (options.dictionary_) {
    deflateSetDictionary(&z, options.dictionary_->data(), static_cast<uInt>(options.dictionary_->size()));
  }
  if (options.gzip_header_) deflateSetHeader(&z, options.gzip_header_);
  // The bound is taken after the header is set, because zlib counts the gzip header's fields in
  // it. The buffer must hold the whole output, since deflate is called just once.
  platform::Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 64);
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked after deflateEnd, so zlib's state is freed before the throw.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

// Inflates with zlib; nothing when zlib refuses the stream. window_bits as
// for inflateInit2 (47 reads zlib or gzip, -15 raw).
inline std::optional<platform::Bytes> zlib_inflate(
    std::span<const std::uint8_t> input, int window_bits = 15,
    std::optional<std::span<const std::uint8_t>> dictionary = std::nullopt) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return std::nullopt;
  // A raw stream has no header that could ask for a dictionary, so it is set up front. A zlib
  // stream asks through Z_NEED_DICT inside the loop.
  if (dictionary && window_bits < 0) {
    inflateSetDictionary(&z, dictionary->data(), static_cast<uInt>(dictionary->size()));
  }
  platform::Bytes out;
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  std::uint8_t buffer[1 << 16];
  int rc;
  // A full output buffer may mean that zlib holds more, so the loop goes on even with the input
  // used up.
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_NEED_DICT && dictionary) {
      inflateSetDictionary(&z, dictionary->data(), static_cast<uInt>(dictionary->size()));
      rc = Z_OK;
    }
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  // Truncated input is refused, and so are bytes after the end of the stream, such as a second
  // gzip member.
  bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace tarnel::testing
