// Our DEFLATE against zlib and libdeflate on the same data: inflating zlib
// streams and gzip members, and deflating, in uncompressed bytes per second,
// with compressed size / original size; and CRC-32 alone.
#include <libdeflate.h>
#include <zlib.h>

#include <memory>

#include "bench_data.h"
#include "dewrap/crc32.h"
#include "dewrap/deflate.h"

namespace tarnel::bench {
namespace {

namespace deflate = dewrap::deflate;

// zlib's deflate at `level`, framed as zlib (window bits 15) or gzip (31).
Bytes zlib_compress(const Bytes& input, int level, int window_bits = 15) {
  // Zeroed so that the allocator fields are null, which makes zlib use its own defaults.
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // The bound is asked for after deflateInit2, as it depends on the level and framing set there.
  // With that much room, a single Z_FINISH call can write the whole stream.
  Bytes out = unfilled_bytes(deflateBound(&s, static_cast<uLong>(input.size())) + 32);
  s.next_in = const_cast<Bytef*>(input.data());
  // zlib counts available bytes in a uInt, so an input has to stay below 4 GiB where that is 32
  // bits.
  s.avail_in = static_cast<uInt>(input.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  ::deflate(&s, Z_FINISH);
  // Drops the unused part of the bound, so that the size of the result is the compressed size.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A fresh buffer each time, as our decoders return one.
bool zlib_inflate(const Bytes& stream, std::size_t original, int window_bits) {
  // new[] without an initializer leaves the bytes unset, so the timing does not include clearing
  // them.
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[original]);
  z_stream s{};
  inflateInit2(&s, window_bits);
  s.next_in = const_cast<Bytef*>(stream.data());
  s.avail_in = static_cast<uInt>(stream.size());
  s.next_out = out.get();
  s.avail_out = static_cast<uInt>(original);
  // Both tests are needed. If 1,000 bytes are expected and the stream holds 900, inflate still
  // reports Z_STREAM_END and only total_out shows the difference; a stream of 1,100 fills the
  // buffer before it ends and fails the first test.
  const bool ok = inflate(&s, Z_FINISH) == Z_STREAM_END && s.total_out == original;
  inflateEnd(&s);
  // Makes the decoded bytes count as used, so the compiler cannot drop the work.
  benchmark::DoNotOptimize(out.get());
  return ok;
}

using LibdeflateDecode = libdeflate_result (*)(libdeflate_decompressor*, const void*, size_t, void*, size_t, size_t*);

// The zlib and gzip decoders of libdeflate share one signature, so `decode` alone chooses the
// framing.
bool libdeflate_inflate(const Bytes& stream, std::size_t original, LibdeflateDecode decode) {
  // Made on a thread's first call and used again afterwards, so later calls do not pay for the
  // allocation. zlib_inflate, in contrast, sets up its state on each call.
  thread_local libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[original]);
  std::size_t size = 0;
  // Because a size pointer is passed, libdeflate accepts output shorter than the buffer as a
  // success. The comparison with `original` below catches that.
  const bool ok = decode(d, stream.data(), stream.size(), out.get(), original, &size) == LIBDEFLATE_SUCCESS;
  benchmark::DoNotOptimize(out.get());
  return ok && size == original;
}

// Registers one row per library for each framing. The closures run after this function has
// returned, so they hold the streams by shared_ptr copies. `what` goes into the row name: "_own"
// with the set "random" gives "inflate_own/ours/random".
void register_inflaters(const std::string& what, const DataSet& set, std::shared_ptr<const Bytes> zlib_stream,
                        std::shared_ptr<const Bytes> gzip_stream) {
  const Bytes* input = &set.bytes;
  const std::size_t n = input->size();
  register_decode("inflate" + what + "/ours/" + set.name, n, zlib_stream->size(), "inflate failed", [=] {
    auto out = deflate::decompress_zlib_with_dict(*zlib_stream, std::nullopt, n);
    benchmark::DoNotOptimize(out);
    // Like the other two decoders' checks, this compares the length and not the content.
    return out && out->size() == n;
  });
  register_decode("inflate" + what + "/zlib/" + set.name, n, zlib_stream->size(), "inflate failed",
                  [=] { return zlib_inflate(*zlib_stream, n, 15); });
  register_decode("inflate" + what + "/libdeflate/" + set.name, n, zlib_stream->size(), "inflate failed",
                  [=] { return libdeflate_inflate(*zlib_stream, n, libdeflate_zlib_decompress); });
  // The streams of our own encoder come without a gzip form, so they get no gunzip rows.
  if (!gzip_stream) return;
  register_decode("gunzip" + what + "/ours/" + set.name, n, gzip_stream->size(), "gunzip failed", [=] {
    auto out = deflate::decompress_gzip_detailed(*gzip_stream, n);
    benchmark::DoNotOptimize(out);
    return out && out->output.size() == n;
  });
  register_decode("gunzip" + what + "/zlib/" + set.name, n, gzip_stream->size(), "gunzip failed",
                  [=] { return zlib_inflate(*gzip_stream, n, 31); });
  register_decode("gunzip" + what + "/libdeflate/" + set.name, n, gzip_stream->size(), "gunzip failed",
                  [=] { return libdeflate_inflate(*gzip_stream, n, libdeflate_gzip_decompress); });
}

// The check value alone, which every gunzip row also pays for: its speed
// does not hang on the bytes, so two sizes of one kind of data show it.
void register_crc32(const DataSet& set) {
  // The closures copy this pointer and not the data, so the set must stay in place until the
  // benchmarks have run.
  const Bytes* input = &set.bytes;
  const std::size_t n = input->size();
  // Nothing is compressed here, so n stands for both sizes. The failure text is empty because the
  // closure always returns true.
  register_decode("crc32/ours/" + set.name, n, n, "", [=] {
    benchmark::DoNotOptimize(dewrap::crc32(*input));
    return true;
  });
  register_decode("crc32/zlib/" + set.name, n, n, "", [=] {
    // The leading :: selects zlib's function, and 0 is the starting value of a new checksum.
    benchmark::DoNotOptimize(::crc32(0, input->data(), static_cast<uInt>(n)));
    return true;
  });
  register_decode("crc32/libdeflate/" + set.name, n, n, "", [=] {
    benchmark::DoNotOptimize(libdeflate_crc32(0, input->data(), n));
    return true;
  });
}

// The streams to be inflated are compressed here, while the rows are being registered, so that
// work is in no decoder's time. The deflate rows compress inside their closures, where it is what
// they measure.
void register_all() {
  for (const DataSet& set : data_sets()) {
    if (set.name == "random" || set.name == "random1m") register_crc32(set);
    const Bytes* input = &set.bytes;
    // Every inflater reads the same streams (zlib's level 6), and each also
    // our own encoder's.
    register_inflaters("", set, std::make_shared<const Bytes>(zlib_compress(*input, 6)),
                       std::make_shared<const Bytes>(zlib_compress(*input, 6, 31)));
    // Level 6 here too, so the "_own" rows differ from the plain ones in the encoder and not in
    // the level asked for.
    register_inflaters("_own", set,
                       std::make_shared<const Bytes>(deflate::compress_zlib_with_dict(*input, std::nullopt, 6)),
                       nullptr);
    // Each closure copies `level`, so it keeps its own value after the loop has moved on.
    for (int level : {1, 6, 9}) {
      const std::string l = std::to_string(level);
      register_encode("deflate" + l + "/ours/" + set.name, input->size(), [=] {
        return deflate::compress_zlib_with_dict(*input, std::nullopt, static_cast<std::uint8_t>(level));
      });
      register_encode("deflate" + l + "/zlib/" + set.name, input->size(),
                      [=] { return zlib_compress(*input, level); });
    }
  }
}

}  // namespace
}  // namespace tarnel::bench

int main(int argc, char** argv) {
  // Registration has to come first, since the run covers only the rows that exist by then.
  tarnel::bench::register_all();
  return tarnel::bench::run_with_ratios(argc, argv);
}
