#include "cas/packframe_transform.h"

namespace tarnel::cas::packframe {

PackResult<Bytes> encode_transform(std::span<const std::uint8_t> raw, Transform transform) {
  switch (transform) {
    case Transform::Raw:
      return Bytes(raw.begin(), raw.end());
    default:
      return std::unexpected(PackError::of(PackErrorKind::UnknownTransform, static_cast<std::uint8_t>(transform)));
  }
}

dewrap::DewrapResult<Bytes> decode_transform(std::span<const std::uint8_t> record, Transform transform,
                                             std::uint32_t) {
  switch (transform) {
    case Transform::Raw:
      return Bytes(record.begin(), record.end());
    default:
      return std::unexpected(dewrap::DewrapError::invalid_magic());
  }
}

}  // namespace tarnel::cas::packframe
