#pragma once
// The kinds of container a recipe records, and the framing of Roblox binary
// files that the unwrapper and the stride spans both read.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnel::dewrap {

// Kinds of container; the recipe's byte form refuses 10 and above.
enum class ContainerKind : std::uint8_t {
  Plain = 0,
  Blend = 1,
  BlendZstd = 2,
  BlendGzip = 3,
  RobloxBinary = 4,
  Zip = 5,
  UnityPackage = 6,
  GodotPack = 7,
  Dds = 8,
  Glb = 9,
};
inline constexpr std::uint8_t kContainerKindCount = 10;

// A Roblox binary file: a 32-byte header that begins with this signature,
// then chunks of a 16-byte header (4-byte name, compressed_len u32 LE,
// uncompressed length u32 LE, 4 reserved bytes) and a payload of
// compressed_len bytes, or of the uncompressed length when compressed_len is
// 0. The chunk named "END\0" ends the chunks.
inline constexpr std::array<std::uint8_t, 14> kRobloxSignature = {
    '<', 'r', 'o', 'b', 'l', 'o', 'x', '!', 0x89, 0xFF, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::size_t kRobloxHeaderLen = 32;
inline constexpr std::size_t kRobloxChunkHeaderLen = 16;

}  // namespace tarnel::dewrap
