#pragma once
// libzstd as an oracle for the Zstandard tests: frames written with chosen
// parameters, and a reference decode.

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::testing {

struct OracleParams {
  int level = 3;
  bool checksum = true;
  bool content_size = true;
  int window_log = 0;  // 0: the level's default
  bool long_distance = false;
  // Streams the input so libzstd never learns its size: no content size, and
  // a window that is not shrunk to fit the input.
  bool unknown_size = false;
};

inline platform::Bytes oracle_compress(std::span<const std::uint8_t> input, const OracleParams& params,
                                       std::span<const std::uint8_t> dictionary = {}) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, params.level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, params.checksum ? 1 : 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, params.content_size ? 1 : 0);
  if (params.window_log) ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, params.window_log);
  if (params.long_distance) ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  if (!dictionary.empty()) ZSTD_CCtx_loadDictionary(cctx, dictionary.data(), dictionary.size());
  platform::Bytes out(ZSTD_compressBound(input.size()) + 64);
  std::size_t written;
  if (params.unknown_size) {
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    written = ZSTD_compressStream2(cctx, &output, &in, ZSTD_e_continue);
    while (!ZSTD_isError(written)) {
      written = ZSTD_compressStream2(cctx, &output, &in, ZSTD_e_end);
      if (written == 0) {
        written = output.pos;
        break;
      }
    }
  } else {
    written = ZSTD_compress2(cctx, out.data(), out.size(), input.data(), input.size());
  }
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(written)) << ZSTD_getErrorName(written);
  out.resize(ZSTD_isError(written) ? 0 : written);
  return out;
}

// libzstd's decode of every frame, or nothing when it refuses the input.
inline std::optional<platform::Bytes> oracle_decompress(std::span<const std::uint8_t> frames,
                                                        std::size_t capacity,
                                                        std::span<const std::uint8_t> dictionary = {}) {
  platform::Bytes out(capacity + 1);
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::size_t got;
  if (dictionary.empty()) {
    got = ZSTD_decompressDCtx(dctx, out.data(), out.size(), frames.data(), frames.size());
  } else {
    got = ZSTD_decompress_usingDict(dctx, out.data(), out.size(), frames.data(), frames.size(), dictionary.data(),
                                    dictionary.size());
  }
  ZSTD_freeDCtx(dctx);
  if (ZSTD_isError(got)) return std::nullopt;
  out.resize(got);
  return out;
}

}  // namespace tarnel::testing
