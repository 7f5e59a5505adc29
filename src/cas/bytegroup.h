#pragma once
// Byte grouping: the bytes of equal rank in arrays of fixed-size numbers are
// stored together, which helps Zstandard on vertex, colour and sample data.
//
// For stride k (2, 4 or 16) and n input bytes there are g = n / k whole
// groups; the byte at i*k + j moves to j*g + i (plane j holds rank j of every
// group). The last n - g*k bytes belong to no group and stay at the end.
// Ungrouping is the exact inverse. Nothing here fails; each operation
// allocates only its result.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::cas::bytegroup {

using Bytes = platform::Bytes;
using ByteSpan = std::span<const std::uint8_t>;

Bytes group_2(ByteSpan input);
Bytes group_4(ByteSpan input);
Bytes group_16(ByteSpan input);
Bytes ungroup_2(ByteSpan input);
Bytes ungroup_4(ByteSpan input);
Bytes ungroup_16(ByteSpan input);

// The one-by-one path: moves groups first_group .. g-1 of `input` into
// `output` (same length as `input`), grouping or ungrouping with `stride`.
// Used for the groups left after the vector path's whole blocks; starting
// at group 0 it does the whole job without vectors.
void group_from(ByteSpan input, std::span<std::uint8_t> output, std::size_t stride, std::size_t first_group);
void ungroup_from(ByteSpan input, std::span<std::uint8_t> output, std::size_t stride, std::size_t first_group);

}  // namespace tarnel::cas::bytegroup
