/*
 * Turns a chunk into its stored form and a stored record back into the chunk. decode_proven checks
 * layout, record length and transform, skips the outboard parents and runs the codec; decode adds
 * the check of the id, and decode_view avoids the copy when the record is the chunk itself.
 */
#include "cas/packframe.h"

#include "cas/blake3.h"
#include "cas/packframe_transform.h"
#include "platform/try.h"

namespace tarnel::cas::packframe {

bool layout_is_valid(const Entry& entry) {
  if (entry.raw < 1 || entry.raw > kMaxChunkLen || entry.stored == 0) return false;
  // A record under another transform may have any nonzero stored length. An unknown transform
  // number passes here too and is refused later by decode_proven.
  if (entry.stored == entry.raw || entry.transform != static_cast<std::uint8_t>(Transform::Raw))
    return true;
  // For raw 65,537 the parents take 64 * 64 = 4,096 bytes, so stored must be 69,633. If stored is
  // below raw, the 64-bit difference wraps to a huge value that matches no parents length.
  return entry.raw > kOutboardMinRaw &&
         std::uint64_t{entry.stored} - entry.raw == outboard_parents_len(entry.raw);
}

std::uint32_t outboard_len(const Entry& entry) {
  bool carries =
      entry.transform == static_cast<std::uint8_t>(Transform::Raw) && entry.stored > entry.raw;
  return carries ? entry.stored - entry.raw : 0;
}

Hash32 chunk_id(std::span<const std::uint8_t> raw) {
  return blake3::domain_hash(kChunkContext, raw);
}

PackResult<Bytes> encode(std::span<const std::uint8_t> raw, Transform transform) {
  const auto number = static_cast<std::uint8_t>(transform);
  if (number >= kTransformCount)
    return std::unexpected(PackError::of(PackErrorKind::UnknownTransform, number));
  return encode_transform(raw, transform);
}

bool stored_as_is(const Entry& entry) {
  return layout_is_valid(entry) && entry.transform == static_cast<std::uint8_t>(Transform::Raw) &&
         entry.stored == entry.raw;
}

// The length is checked before hashing, and the id over all its bytes.
bool holds_its_chunk(const Entry& entry, std::span<const std::uint8_t> raw) {
  return raw.size() == entry.raw && same_id(chunk_id(raw), entry.id);
}

PackResult<Bytes> decode_proven(const Entry& entry, std::span<const std::uint8_t> stored) {
  if (!layout_is_valid(entry))
    return std::unexpected(PackError::of(PackErrorKind::BadChunkLength, entry.raw));
  if (stored.size() != entry.stored)
    return std::unexpected(PackError::of(PackErrorKind::WrongRanges));
  if (entry.transform >= kTransformCount) {
    return std::unexpected(PackError::of(PackErrorKind::UnknownTransform, entry.transform));
  }
  // The valid layout and matching record length make outboard_len smaller than stored.size(), so
  // subspan stays in bounds.
  auto raw = decode_transform(stored.subspan(outboard_len(entry)),
                              static_cast<Transform>(entry.transform), entry.raw);
  if (!raw) return std::unexpected(PackError::unpack(raw.error()));
  // The codecs take entry.raw as a bound; the exact length is settled here.
  if (raw->size() != entry.raw)
    return std::unexpected(PackError::about_chunk(PackErrorKind::ChunkDamaged, entry.id));
  return std::move(*raw);
}

PackResult<Bytes> decode(const Entry& entry, std::span<const std::uint8_t> stored) {
  auto raw = TARNEL_TRY(decode_proven(entry, stored));
  if (!holds_its_chunk(entry, raw))
    return std::unexpected(PackError::about_chunk(PackErrorKind::ChunkDamaged, entry.id));
  return raw;
}

PackResult<std::span<const std::uint8_t>> decode_view(const Entry& entry,
                                                      std::span<const std::uint8_t> stored,
                                                      Bytes& room) {
  // A record of the wrong length goes this way too, so that decode reports the error. On the other
  // path room is left untouched and the view lives only as long as stored.
  if (!stored_as_is(entry) || stored.size() != entry.stored) {
    room = TARNEL_TRY(decode(entry, stored));
    return std::span<const std::uint8_t>(room);
  }
  if (!holds_its_chunk(entry, stored))
    return std::unexpected(PackError::about_chunk(PackErrorKind::ChunkDamaged, entry.id));
  return stored;
}

}  // namespace tarnel::cas::packframe
