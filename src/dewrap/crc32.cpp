#include "dewrap/crc32.h"

#include <array>

#include "dewrap/checksum_kernels.h"
#include "platform/cpu.h"

namespace tarnel::dewrap {
namespace {

// Slicing-by-8 tables: eight bytes per step keeps CRC-32 well below the cost
// of inflating the same bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
  }
  return t;
}

constexpr Tables kTables = make_tables();

ChecksumKernel widest_checksum_kernel() {
  if ((platform::has_pclmul() && platform::has_vpclmul()) || platform::has_avx512_vnni()) return ChecksumKernel::Wide;
  if (platform::has_vpclmul256()) return ChecksumKernel::Vector256;
  const bool vector = platform::has_pclmul() || platform::simd_level() >= platform::SimdLevel::Avx2;
  return vector ? ChecksumKernel::Vector : ChecksumKernel::Portable;
}

platform::KernelChoice<ChecksumKernel> g_choice{widest_checksum_kernel};

// Below this many bytes the folding set-up costs more than the table.
constexpr std::size_t kFoldMinimum = 64;
// The 256- and 512-bit folds start with four vectors' worth.
constexpr std::size_t kFold256Minimum = 128;
constexpr std::size_t kWideFoldMinimum = 256;

// The register after folding `n` bytes (at least kFoldMinimum, a multiple
// of 16) with the widest fold that `kernel` allows here and `n` fills.
std::uint32_t crc32_fold(ChecksumKernel kernel, std::uint32_t c, const std::uint8_t* p,
                         std::size_t n) {
  if (kernel == ChecksumKernel::Wide && platform::has_vpclmul() && n >= kWideFoldMinimum) {
    return detail::crc32_fold_vpclmul(c, p, n);
  }
  if (kernel >= ChecksumKernel::Vector256 && platform::has_vpclmul256() && n >= kFold256Minimum) {
    return detail::crc32_fold_vpclmul256(c, p, n);
  }
  return detail::crc32_fold_pclmul(c, p, n);
}

}  // namespace

ChecksumKernel best_checksum_kernel() { return g_choice.best(); }
void force_checksum_kernel(ChecksumKernel kernel) { g_choice.force(kernel); }
void reset_checksum_kernel() { g_choice.reset(); }
ChecksumKernel active_checksum_kernel() { return g_choice.active(); }

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  std::uint32_t c = ~crc;
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  const ChecksumKernel kernel = active_checksum_kernel();
  if (n >= kFoldMinimum && platform::has_pclmul() && kernel >= ChecksumKernel::Vector) {
    const std::size_t folded = n & ~std::size_t{15};
    c = crc32_fold(kernel, c, p, folded);
    p += folded;
    n -= folded;
  }
  while (n >= 8) {
    std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                            std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    std::uint32_t hi = std::uint32_t{p[4]} | std::uint32_t{p[5]} << 8 |
                       std::uint32_t{p[6]} << 16 | std::uint32_t{p[7]} << 24;
    c = kTables[7][lo & 0xff] ^ kTables[6][(lo >> 8) & 0xff] ^ kTables[5][(lo >> 16) & 0xff] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xff] ^ kTables[2][(hi >> 8) & 0xff] ^
        kTables[1][(hi >> 16) & 0xff] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = kTables[0][(c ^ *p++) & 0xff] ^ (c >> 8);
  return ~c;
}

std::uint32_t crc32(std::span<const std::uint8_t> data) { return crc32_update(0, data); }

}  // namespace tarnel::dewrap
