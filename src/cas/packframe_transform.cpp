/*
 * Pairs each transform with its codec in both directions. Raw is a plain copy, the grouped forms
 * run a bytegroup function before compressing and its inverse after decompressing, and Lz4 uses a
 * block with an empty dictionary. The two switches must stay mirror images, because the number
 * kept in an entry decides how its record is read.
 */
#include "cas/packframe_transform.h"

#include "cas/bytegroup.h"
#include "dewrap/lz4.h"
#include "dewrap/zstd.h"

namespace tarnel::cas::packframe {
namespace {

// Every frame stored here: level 3, window chosen by the compressor from the
// input size, checksum and content size on.
dewrap::ZstdOptions frame_options() {
  // These settings shape only new records; unzstd is given none of them.
  dewrap::ZstdOptions options;
  options.level = 3;
  options.explicit_window = false;
  options.checksum = true;
  options.content_size = true;
  options.single_segment = false;
  return options;
}

Bytes zstd_frame(std::span<const std::uint8_t> bytes) {
  return dewrap::zstd::compress_with_options(bytes, frame_options());
}

dewrap::DewrapResult<Bytes> unzstd(std::span<const std::uint8_t> record, std::uint32_t raw_len) {
  return dewrap::zstd::decompress_bounded(record, raw_len);
}

dewrap::DewrapResult<Bytes> unzstd_ungroup(std::span<const std::uint8_t> record, std::uint32_t raw_len,
                                           bytegroup::Bytes (*ungroup)(bytegroup::ByteSpan)) {
  // raw_len limits the grouped bytes, before they are ungrouped, so grouping must not lengthen the
  // data. A failed decompression returns before ungroup runs.
  auto grouped = unzstd(record, raw_len);
  if (!grouped) return grouped;
  return ungroup(*grouped);
}

}  // namespace

PackResult<Bytes> encode_transform(std::span<const std::uint8_t> raw, Transform transform) {
  switch (transform) {
    case Transform::Raw:
      return Bytes(raw.begin(), raw.end());
    case Transform::Zstd:
      return zstd_frame(raw);
    case Transform::Grouped4Zstd:
      return zstd_frame(bytegroup::group_4(raw));
    case Transform::Grouped2Zstd:
      return zstd_frame(bytegroup::group_2(raw));
    case Transform::Grouped16Zstd:
      return zstd_frame(bytegroup::group_16(raw));
    case Transform::Lz4:
      return dewrap::lz4::compress_block_with_dict(raw, {});
  }
  // Reached only by a value outside the enumeration, which encode already refuses before calling.
  return std::unexpected(PackError::of(PackErrorKind::UnknownTransform, static_cast<std::uint8_t>(transform)));
}

dewrap::DewrapResult<Bytes> decode_transform(std::span<const std::uint8_t> record, Transform transform,
                                             std::uint32_t raw_len) {
  switch (transform) {
    case Transform::Raw:
      // raw_len plays no part here: the copy is as long as the record, and decode_proven compares
      // the length afterwards.
      return Bytes(record.begin(), record.end());
    case Transform::Zstd:
      return unzstd(record, raw_len);
    case Transform::Grouped4Zstd:
      return unzstd_ungroup(record, raw_len, bytegroup::ungroup_4);
    case Transform::Grouped2Zstd:
      return unzstd_ungroup(record, raw_len, bytegroup::ungroup_2);
    case Transform::Grouped16Zstd:
      return unzstd_ungroup(record, raw_len, bytegroup::ungroup_16);
    case Transform::Lz4:
      // An LZ4 block does not record its decoded length, so raw_len has to come from the entry.
      return dewrap::lz4::decompress_block_with_dict_limit(record, raw_len, {}, kMaxChunkLen);
  }
  return std::unexpected(dewrap::DewrapError::corrupt_stream("unknown chunk transform"));
}

}  // namespace tarnel::cas::packframe
