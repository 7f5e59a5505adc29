#pragma once
// Constants of the DEFLATE format (RFC 1951) shared by the inflater and the
// compressor.

#include <array>
#include <cstdint>

namespace tarnel::dewrap::deflate::format {

inline constexpr std::size_t kWindowSize = 32768;
inline constexpr unsigned kMaxCodeLength = 15;
inline constexpr unsigned kMaxCodeLengthCodeLength = 7;
inline constexpr unsigned kLiteralLengthSymbols = 288;  // incl. the two unused ones
inline constexpr unsigned kUsedLiteralLengthSymbols = 286;
inline constexpr unsigned kDistanceSymbols = 30;
inline constexpr unsigned kCodeLengthSymbols = 19;
inline constexpr unsigned kEndOfBlock = 256;
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 258;
inline constexpr std::size_t kMaxStoredLen = 65535;

// Block header: BFINAL (1 bit), BTYPE (2 bits).
enum BlockType : std::uint8_t { kStored = 0, kFixed = 1, kDynamic = 2 };

// The order in which a dynamic block lists its code-length code lengths.
inline constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length symbols 257..285: base length and extra bits.
inline constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint8_t, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance symbols 0..29: base distance and extra bits.
inline constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<std::uint8_t, 30> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Fixed Huffman code lengths (block type 1).
constexpr unsigned fixed_literal_length(unsigned symbol) {
  return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
inline constexpr unsigned kFixedDistanceLength = 5;
inline constexpr unsigned kFixedDistanceCodes = 32;

// DEFLATE sends Huffman codes lowest bit first, so canonical codes are
// stored bit-reversed.
inline std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
  std::uint32_t reversed = 0;
  for (unsigned i = 0; i < length; ++i) {
    reversed = reversed << 1 | (code & 1);
    code >>= 1;
  }
  return reversed;
}

}  // namespace tarnel::dewrap::deflate::format
