#include "cas/packframe_transform.h"

#include "dewrap/lz4.h"

namespace tarnel::cas::packframe {

PackResult<Bytes> encode_transform(std::span<const std::uint8_t> raw, Transform transform) {
  switch (transform) {
    case Transform::Raw:
      return Bytes(raw.begin(), raw.end());
    case Transform::Lz4:
      return dewrap::lz4::compress_block_with_dict(raw, {});
    default:
      return std::unexpected(PackError::of(PackErrorKind::UnknownTransform, static_cast<std::uint8_t>(transform)));
  }
}

dewrap::DewrapResult<Bytes> decode_transform(std::span<const std::uint8_t> record, Transform transform,
                                             std::uint32_t raw_len) {
  switch (transform) {
    case Transform::Raw:
      return Bytes(record.begin(), record.end());
    case Transform::Lz4:
      return dewrap::lz4::decompress_block_with_dict_limit(record, raw_len, {}, kMaxChunkLen);
    default:
      return std::unexpected(dewrap::DewrapError::invalid_magic());
  }
}

}  // namespace tarnel::cas::packframe
