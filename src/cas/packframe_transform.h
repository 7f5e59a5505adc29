#pragma once
// The codecs behind each chunk transform, kept apart from the format so the
// format code never sees a codec.

#include <cstdint>
#include <span>

#include "cas/packframe.h"

namespace tarnel::cas::packframe {

// Transform must be one of the six known ones.
PackResult<Bytes> encode_transform(std::span<const std::uint8_t> raw, Transform transform);
// `record` without outboard parents; output bounded by `raw_len`.
dewrap::DewrapResult<Bytes> decode_transform(std::span<const std::uint8_t> record, Transform transform,
                                             std::uint32_t raw_len);

}  // namespace tarnel::cas::packframe
