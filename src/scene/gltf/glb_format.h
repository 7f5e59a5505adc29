#pragma once
// The .glb container (glTF 2.0 binary), shared by its reader and writer.
// All numbers little-endian:
//
//   offset 0   magic "glTF" | u32 version (2) | u32 length of the whole file
//   offset 12  chunk: u32 data length | u32 type | data   (the JSON chunk)
//   then       chunk                                     (BIN, when present)
//   then       further chunks, kept verbatim
//
// A chunk's length counts its padding; the reader neither aligns nor looks
// at padding, the writer pads only documents it combined itself.

#include <cstdint>

namespace tarnel::scene::gltf::glb {

inline constexpr std::uint8_t kMagic[4] = {'g', 'l', 'T', 'F'};
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kHeaderLen = 12;
inline constexpr std::uint32_t kChunkHeaderLen = 8;
inline constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
inline constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"
inline constexpr std::uint8_t kJsonPad = 0x20;
inline constexpr std::uint8_t kBinPad = 0x00;

}  // namespace tarnel::scene::gltf::glb
