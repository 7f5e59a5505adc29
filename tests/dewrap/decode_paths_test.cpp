// The fast and the careful decoding paths agree on every stream, good or
// damaged, and at every limit: the same bytes and the same error. The
// differential fuzz target (fuzz/decode_paths_fuzz.cpp) does the same on
// arbitrary input.
#include <gtest/gtest.h>
#include <lz4.h>

#include <functional>
#include <string>

#include "dewrap/checksum_kernels.h"
#include "dewrap/decode_path.h"
#include "dewrap/deflate.h"
#include "dewrap/inflate_kernel.h"
#include "dewrap/lz4.h"
#include "dewrap/reference_zlib.h"
#include "dewrap/zstd.h"
#include "dewrap/zstd_oracle.h"
#include "dewrap/zstd_sequences.h"
#include "platform/bytes.h"
#include "support/sample_data.h"

namespace tarnel::dewrap {
namespace {

using testing::kAllSampleKinds;
using testing::SampleKind;
using testing::sample_bytes;
using testing::sample_kind_name;
using testing::ZlibOptions;
using Bytes = platform::Bytes;
using ByteSpan = std::span<const std::uint8_t>;

// What a decoder gave, as one comparable value: its bytes or its error.
using Outcome = DewrapResult<Bytes>;

// The field type T is deduced from the member pointer, so one helper serves result structs of
// different shapes. The error is passed on unchanged, which lets a detailed decoder's failure be
// compared like that of a decoder returning plain bytes. The result is taken by value, so the
// field can be moved out instead of copied.
template <typename T>
Outcome bytes_of(DewrapResult<T> r, Bytes T::*field) {
  if (!r) return std::unexpected(r.error());
  return std::move((*r).*field);
}

// Makes a raw LZ4 block with no size stored in front of it. A buffer of LZ4_compressBound bytes is
// room enough for the worst case, so compression does not fail for lack of space. Sizes pass
// through int, so the input must fit in one.
Bytes liblz4_block(ByteSpan input) {
  Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), reinterpret_cast<char*>(out.data()),
                                     static_cast<int>(input.size()), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The buffer is exactly `limit` bytes long, so its size acts as the limit. On success it is
// trimmed to the count the decoder reports, because the unused tail would otherwise make the
// outcome differ from a decoder that returns its own vector.
Outcome zlib_into(ByteSpan stream, std::size_t limit) {
  Bytes out(limit);
  auto n = deflate::decompress_zlib_into(stream, std::nullopt, out);
  if (!n) return std::unexpected(n.error());
  out.resize(*n);
  return out;
}

// Pairs a way to make a valid stream with the decoder under test, behind one signature. A new
// format needs only an entry in codecs() to be covered by the tests that loop over that list.
struct Codec {
  std::string name;
  std::function<Bytes(ByteSpan)> encode;
  std::function<Outcome(ByteSpan, std::size_t limit)> decode;
};

const std::vector<Codec>& codecs() {
  static const std::vector<Codec> all = {
      {"zlib", [](ByteSpan in) { return testing::zlib_deflate(in, ZlibOptions{}); },
       [](ByteSpan s, std::size_t limit) { return deflate::decompress_zlib_with_dict(s, std::nullopt, limit); }},
      {"zlib_into", [](ByteSpan in) { return testing::zlib_deflate(in, ZlibOptions{}.level(1)); }, zlib_into},
      {"gzip", [](ByteSpan in) { return testing::zlib_deflate(in, ZlibOptions{}.window_bits(31)); },
       [](ByteSpan s, std::size_t limit) {
         // The detailed result also records members; only the output bytes are kept for
         // comparison.
         return bytes_of(deflate::decompress_gzip_detailed(s, limit), &deflate::InflatedGzip::output);
       }},
      {"zstd", [](ByteSpan in) { return testing::oracle_compress(in, testing::OracleParams{}); },
       [](ByteSpan s, std::size_t limit) { return bytes_of(zstd::decompress_detailed(s, nullptr, limit), &ZstdDecoded::output); }},
      {"zstd_own", [](ByteSpan in) { return zstd::compress_with_options(in, ZstdOptions{}); },
       [](ByteSpan s, std::size_t limit) { return zstd::decompress_bounded(s, limit); }},
      {"lz4", liblz4_block,
       [](ByteSpan s, std::size_t limit) { return lz4::decompress_block_with_dict_limit(s, std::nullopt, {}, limit); }},
  };
  return all;
}

// One byte short of `n`, or none when n is 0.
std::size_t one_short(std::size_t n) { return n ? n - 1 : 0; }

// The fast path with the widest kernels, the fast path with the portable
// kernels, and the careful path.
enum class Route { Fast, FastPortable, Careful };

// Runs one decode with the path chosen through the force functions, which act outside the codec
// object. The choice must be made before codec.decode, since the decoder takes no argument for it.
// The outcome is held until the path is reset, so code that runs later does not inherit the forced
// path.
Outcome on_route(Route route, const Codec& codec, ByteSpan stream, std::size_t limit) {
  force_decode_path(route == Route::Careful ? DecodePath::Careful : DecodePath::Fast);
  if (route == Route::FastPortable) {
    zstd::force_sequence_kernel(zstd::SequenceKernel::Portable);
    deflate::force_inflate_kernel(deflate::InflateKernel::Portable);
    force_checksum_kernel(ChecksumKernel::Portable);
  }
  Outcome out = codec.decode(stream, limit);
  reset_decode_path();
  zstd::reset_sequence_kernel();
  deflate::reset_inflate_kernel();
  return out;
}

// The careful outcome is computed once and serves as the reference for both fast routes. `what`
// must name the codec, the data and the trial, as it is the only clue to which combination failed.
void expect_paths_agree(const Codec& codec, ByteSpan stream, std::size_t limit, const std::string& what) {
  const Outcome careful = on_route(Route::Careful, codec, stream, limit);
  for (Route route : {Route::Fast, Route::FastPortable}) {
    const Outcome fast = on_route(route, codec, stream, limit);
    // This has to stop the function on a mismatch: the branches below read the value or the error
    // of both outcomes, which is valid only when both succeeded or both failed.
    ASSERT_EQ(fast.has_value(), careful.has_value()) << what;
    if (fast) {
      EXPECT_TRUE(*fast == *careful) << what;
    } else {
      EXPECT_EQ(fast.error(), careful.error()) << what;
    }
  }
}

TEST(DecodePaths, AgreeOnEveryKindOfDataAndEveryLimit) {
  for (const Codec& codec : codecs()) {
    for (SampleKind kind : kAllSampleKinds) {
      const Bytes input = sample_bytes(kind, 300000, 5);
      const Bytes stream = codec.encode(input);
      // For 300000 bytes the limits are 300000, 299999, 150000 and 1000. The first fits exactly
      // and the second is one byte too small, so the pair brackets the point where a decoder must
      // switch from success to an error.
      for (std::size_t limit : {input.size(), one_short(input.size()), input.size() / 2, std::size_t{1000}}) {
        expect_paths_agree(codec, stream, limit, codec.name + "/" + sample_kind_name(kind) + " limit " +
                                                     std::to_string(limit));
      }
    }
  }
}

TEST(DecodePaths, AgreeOnDamagedAndCutStreams) {
  // The fixed seed makes a failing trial repeatable. One generator runs through all the loops, so
  // adding a codec or sample kind changes the damage that later trials receive.
  testing::TestRng rng(11);
  for (const Codec& codec : codecs()) {
    for (SampleKind kind : {SampleKind::Text, SampleKind::Runs, SampleKind::Mixed}) {
      const Bytes input = sample_bytes(kind, 40000, 3);
      const Bytes stream = codec.encode(input);
      for (int trial = 0; trial < 60; ++trial) {
        Bytes damaged = stream;
        const std::size_t at = rng.below(damaged.size());
        // XOR with a single set bit always changes the byte, so the stream really differs from the
        // encoded one at this point.
        damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u << rng.below(8)));
        // Trials 0, 3, 6 and so on up to 57 are also shortened, 20 of the 60. The cut may fall
        // before the flipped byte, which leaves an undamaged but incomplete stream.
        if (trial % 3 == 0) damaged.resize(rng.below(damaged.size()));
        expect_paths_agree(codec, damaged, input.size(),
                           codec.name + "/" + sample_kind_name(kind) + " trial " + std::to_string(trial));
      }
    }
  }
}

TEST(DecodePaths, CallersBufferGetsWhatTheVectorGets) {
  for (SampleKind kind : kAllSampleKinds) {
    const Bytes input = sample_bytes(kind, 100000, 2);
    const Bytes stream = testing::zlib_deflate(input, ZlibOptions{});
    // For 100000 bytes the limits are 100000, 100007 and 99999: an exact fit, a buffer with 7
    // bytes to spare that must be trimmed, and one that is a byte too small.
    for (std::size_t limit : {input.size(), input.size() + 7, one_short(input.size())}) {
      const Outcome into = zlib_into(stream, limit);
      const Outcome vec = deflate::decompress_zlib_with_dict(stream, std::nullopt, limit);
      ASSERT_EQ(into.has_value(), vec.has_value()) << sample_kind_name(kind);
      if (into) EXPECT_TRUE(*into == input);
      else EXPECT_EQ(into.error(), vec.error());
    }
  }
}

}  // namespace
}  // namespace tarnel::dewrap
