// CRC-32 and Adler-32 on every kernel against zlib's, over lengths around
// the kernels' block sizes, misaligned starts and running updates.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "dewrap/checksum_kernels.h"
#include "dewrap/crc32.h"
#include "dewrap/deflate.h"
#include "platform/bytes.h"
#include "support/sample_data.h"

namespace tarnel::dewrap {
namespace {

using testing::SampleKind;
using testing::sample_bytes;
using Bytes = platform::Bytes;

std::uint32_t zlib_crc(std::span<const std::uint8_t> data) {
  return static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
}
std::uint32_t zlib_adler(std::span<const std::uint8_t> data) {
  return static_cast<std::uint32_t>(::adler32(1, data.data(), static_cast<uInt>(data.size())));
}

class ChecksumKernels : public ::testing::TestWithParam<ChecksumKernel> {
 protected:
  void SetUp() override {
    if (GetParam() > best_checksum_kernel()) GTEST_SKIP() << "no vector kernel on this processor";
    force_checksum_kernel(GetParam());
  }
  void TearDown() override { reset_checksum_kernel(); }
};

// Lengths below, at and around the folds (64 and 256 bytes to start,
// 16-, 64- and 256-byte steps), the Adler blocks (32 and 128 bytes) and
// runs (4096 and 2048 blocks); starts off every alignment.
constexpr std::size_t kLengths[] = {0,    1,    15,   16,   31,    32,     33,     63,     64,    65,
                                    79,   80,   127,  128,  129,   255,    256,    257,    271,   272,
                                    319,  320,  335,  511,  512,   527,    1000,   5552,   5553,  65535,
                                    131071, 131072, 131073, 262143, 262144, 262145, 300007};

TEST_P(ChecksumKernels, MatchZlibOnEveryLengthAndAlignment) {
  for (SampleKind kind : {SampleKind::Random, SampleKind::Runs}) {
    const Bytes data = sample_bytes(kind, 300007 + 16, 9);
    for (std::size_t length : kLengths) {
      for (std::size_t start : {0, 1, 7, 15}) {
        const std::span<const std::uint8_t> piece(data.data() + start, length);
        EXPECT_EQ(crc32(piece), zlib_crc(piece)) << length << " from " << start;
        EXPECT_EQ(deflate::adler32(piece), zlib_adler(piece)) << length << " from " << start;
      }
    }
  }
}

// The copy that sums as it goes: the same value, every byte copied and
// none written outside the copy, from a running value as a stream continues.
TEST_P(ChecksumKernels, AdlerCopyCopiesAndSumsLikeZlib) {
  const Bytes data = sample_bytes(SampleKind::Mixed, 300007 + 16, 5);
  const std::uint32_t running = zlib_adler(sample_bytes(SampleKind::Random, 77, 2));
  for (std::size_t length : kLengths) {
    for (std::size_t start : {0, 1, 7, 15}) {
      const std::span<const std::uint8_t> piece(data.data() + start, length);
      Bytes to(length + 64, 0xA5);
      const std::uint32_t value = deflate::adler32_copy(running, to.data() + 3, piece);
      EXPECT_EQ(value, ::adler32(running, piece.data(), static_cast<uInt>(length)))
          << length << " from " << start;
      EXPECT_TRUE(std::equal(piece.begin(), piece.end(), to.begin() + 3))
          << length << " from " << start;
      const auto untouched = [](std::uint8_t b) { return b == 0xA5; };
      EXPECT_TRUE(
          std::all_of(to.begin(), to.begin() + 3, untouched) &&
          std::all_of(to.begin() + 3 + static_cast<std::ptrdiff_t>(length), to.end(), untouched))
          << length << " from " << start;
    }
  }
  const Bytes ones(1u << 20, 0xFF);
  Bytes to(ones.size());
  EXPECT_EQ(deflate::adler32_copy(1, to.data(), ones), zlib_adler(ones));
}

TEST_P(ChecksumKernels, AdlerOfAllOnesBytesStaysReduced) {
  // Largest sums: every byte 0xFF over many runs.
  const Bytes ones(1u << 20, 0xFF);
  EXPECT_EQ(deflate::adler32(ones), zlib_adler(ones));
}

// Every length a fold can end on, from odd starts, against zlib and the
// table code: each kernel hands its tail and its short inputs to narrower
// steps, and a wrong hand-over shows at one length and not the next.
TEST_P(ChecksumKernels, CrcMatchesZlibAndTheTableOnEveryLengthTo4096) {
  const Bytes data = sample_bytes(SampleKind::Mixed, 4096 + 16, 11);
  for (std::size_t start : {1, 3, 13}) {
    std::vector<std::uint32_t> values;
    for (std::size_t length = 0; length <= 4096; ++length) {
      values.push_back(crc32(std::span(data.data() + start, length)));
    }
    force_checksum_kernel(ChecksumKernel::Portable);
    for (std::size_t length = 0; length <= 4096; ++length) {
      const std::span<const std::uint8_t> piece(data.data() + start, length);
      ASSERT_EQ(values[length], zlib_crc(piece)) << length << " from " << start;
      ASSERT_EQ(values[length], crc32(piece)) << length << " from " << start;
    }
    force_checksum_kernel(GetParam());
  }
}

// Many times every loop's stride, from an odd start, whole and continued
// from a running value at an odd split.
TEST_P(ChecksumKernels, CrcOfALargeBufferMatchesZlib) {
  const Bytes data = sample_bytes(SampleKind::Random, (32u << 20) + 64, 21);
  const std::span<const std::uint8_t> piece(data.data() + 5, (32u << 20) + 37);
  const std::uint32_t expected = zlib_crc(piece);
  EXPECT_EQ(crc32(piece), expected);
  EXPECT_EQ(crc32_update(crc32(piece.first(1000003)), piece.subspan(1000003)), expected);
}

TEST_P(ChecksumKernels, CrcUpdateContinuesAcrossSplits) {
  const Bytes data = sample_bytes(SampleKind::Mixed, 10000, 3);
  for (std::size_t split : {0, 1, 63, 64, 65, 4097, 10000}) {
    const auto first = std::span(data).first(split);
    const auto rest = std::span(data).subspan(split);
    EXPECT_EQ(crc32_update(crc32(first), rest), zlib_crc(data)) << split;
  }
}

std::string kernel_name(const ::testing::TestParamInfo<ChecksumKernel>& info) {
  constexpr const char* kNames[] = {"Portable", "Vector", "Vector256", "Wide"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(, ChecksumKernels,
                         ::testing::Values(ChecksumKernel::Portable, ChecksumKernel::Vector,
                                           ChecksumKernel::Vector256, ChecksumKernel::Wide),
                         kernel_name);

}  // namespace
}  // namespace tarnel::dewrap
