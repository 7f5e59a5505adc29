#pragma once
// Constants of the Zstandard format (RFC 8878) and the system's caps, shared
// by the decoder and the compressor.
//
// Frame:  magic FD2FB528 (LE) | header descriptor | [window descriptor]
//         | [dictionary id 1/2/4] | [content size 1/2/4/8] | blocks | [XXH64 low 32]
// Block:  3-byte LE header (bit 0 last, bits 1-2 type, bits 3-23 size) | body
// Skippable frame: magic 184D2A50..184D2A5F | u32 LE payload length | payload

#include <array>
#include <cstdint>

namespace tarnel::dewrap::zstd {

inline constexpr std::uint32_t kFrameMagic = 0xFD2FB528;
inline constexpr std::uint32_t kSkippableMagicFirst = 0x184D2A50;
inline constexpr std::uint32_t kSkippableMagicLast = 0x184D2A5F;

inline constexpr std::uint32_t kBlockMax = 131072;
inline constexpr std::uint64_t kWindowCap = 536870912;  // exactly 512 MiB is accepted
inline constexpr unsigned kHuffmanMaxBits = 11;

enum BlockType : std::uint8_t { kRawBlock = 0, kRleBlock = 1, kCompressedBlock = 2, kReservedBlock = 3 };
enum LiteralsType : std::uint8_t { kRawLiterals = 0, kRleLiterals = 1, kCompressedLiterals = 2, kTreelessLiterals = 3 };
enum SequenceMode : std::uint8_t { kPredefinedMode = 0, kRleMode = 1, kFseMode = 2, kRepeatMode = 3 };

inline constexpr unsigned kLiteralLengthMaxSymbol = 35;
inline constexpr unsigned kOffsetMaxSymbol = 31;
inline constexpr unsigned kMatchLengthMaxSymbol = 52;
inline constexpr unsigned kLiteralLengthMaxLog = 9;
inline constexpr unsigned kOffsetMaxLog = 8;
inline constexpr unsigned kMatchLengthMaxLog = 9;
inline constexpr unsigned kLiteralLengthDefaultLog = 6;
inline constexpr unsigned kOffsetDefaultLog = 5;
inline constexpr unsigned kMatchLengthDefaultLog = 6;

// The predefined distributions of RFC 8878 section 3.1.1.3.2.2.
inline constexpr std::array<std::int16_t, 36> kLiteralLengthDefaultCounts = {
    4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
inline constexpr std::array<std::int16_t, 53> kMatchLengthDefaultCounts = {
    1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
inline constexpr std::array<std::int16_t, 29> kOffsetDefaultCounts = {
    1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

// Baselines and extra-bit counts of the literal-length and match-length codes.
struct LengthCode {
  std::uint32_t baseline;
  std::uint8_t extra_bits;
};

inline constexpr std::array<LengthCode, 36> kLiteralLengthCodes = {{
    {0, 0},     {1, 0},     {2, 0},     {3, 0},     {4, 0},     {5, 0},      {6, 0},      {7, 0},
    {8, 0},     {9, 0},     {10, 0},    {11, 0},    {12, 0},    {13, 0},     {14, 0},     {15, 0},
    {16, 1},    {18, 1},    {20, 1},    {22, 1},    {24, 2},    {28, 2},     {32, 3},     {40, 3},
    {48, 4},    {64, 6},    {128, 7},   {256, 8},   {512, 9},   {1024, 10},  {2048, 11},  {4096, 12},
    {8192, 13}, {16384, 14}, {32768, 15}, {65536, 16},
}};

inline constexpr std::array<LengthCode, 53> kMatchLengthCodes = {{
    {3, 0},     {4, 0},     {5, 0},      {6, 0},      {7, 0},      {8, 0},     {9, 0},     {10, 0},
    {11, 0},    {12, 0},    {13, 0},     {14, 0},     {15, 0},     {16, 0},    {17, 0},    {18, 0},
    {19, 0},    {20, 0},    {21, 0},     {22, 0},     {23, 0},     {24, 0},    {25, 0},    {26, 0},
    {27, 0},    {28, 0},    {29, 0},     {30, 0},     {31, 0},     {32, 0},    {33, 0},    {34, 0},
    {35, 1},    {37, 1},    {39, 1},     {41, 1},     {43, 2},     {47, 2},    {51, 3},    {59, 3},
    {67, 4},    {83, 4},    {99, 5},     {131, 7},    {259, 8},    {515, 9},   {1027, 10}, {2051, 11},
    {4099, 12}, {8195, 13}, {16387, 14}, {32771, 15}, {65539, 16},
}};

inline unsigned highest_bit(std::uint64_t value) { return 63u - static_cast<unsigned>(__builtin_clzll(value)); }

}  // namespace tarnel::dewrap::zstd
