/*
 * Builds a pack in one growing buffer: room for the header, then the accepted records, and at the
 * end the directory and tail. add_named settles the id, looks for a duplicate, encodes and tests
 * the limits before it changes any member; from then on bytes_, entries_, ids_ and raw_total_ must
 * advance together, as finish writes the header and directory from them.
 */
#include <cstring>

#include "cas/bao.h"
#include "cas/blake3.h"
#include "cas/packframe.h"
#include "platform/try.h"

namespace tarnel::cas::packframe {
namespace {

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_entry(std::uint8_t* at, const Entry& entry) {
  std::memcpy(at, entry.id.data(), 32);
  platform::le::store32(at + 32, entry.offset);
  platform::le::store32(at + 36, entry.stored);
  platform::le::store32(at + 40, entry.raw);
  at[44] = entry.transform;
  at[45] = at[46] = at[47] = 0;
}

// The chunk's id and, when its raw record is to carry them, its outboard
// parents (whose root is the id).
struct Named {
  Hash32 id;
  Bytes parents;
};

Named name_chunk(std::span<const std::uint8_t> raw, bool with_outboard, const Hash32* known_id) {
  // A known id is used only here; with an outboard, the pass that makes the parents yields the id
  // as well.
  if (!with_outboard) return {known_id ? *known_id : chunk_id(raw), {}};
  // In the chunk-id mode the outboard's root is the chunk's id.
  bao::Outboard outboard = bao::outboard(blake3::HashMode::derive_key(kChunkContext), raw);
  // Only the parents go into the pack. With the length header left in, the stored length would
  // fail layout_is_valid.
  outboard.bytes.erase(outboard.bytes.begin(), outboard.bytes.begin() + bao::kHeaderLen);
  return {Hash32(outboard.root), std::move(outboard.bytes)};
}

}  // namespace

Writer::Writer() : bytes_(kHeaderLen, 0) {}

Writer::Writer(Bytes reused) : bytes_(std::move(reused)) {
  // assign drops the old contents and leaves 20 zero bytes, but keeps the capacity, which is the
  // point of taking the buffer.
  bytes_.assign(kHeaderLen, 0);
}

// A small pack stays small; one that outgrows 64 KiB reserves the largest
// Packframe at once, which costs only address space until written and spares
// it repeated copies into fresh pages as it grows.
void Writer::make_room(std::size_t more) {
  constexpr std::size_t kSmallPack = 1 << 16;
  std::size_t need = bytes_.size() + more;
  // The larger reserve is enough for the whole pack, because add_named has already counted the
  // directory and tail against the same limit.
  if (need > bytes_.capacity()) bytes_.reserve(need <= kSmallPack ? kSmallPack : kMaxWrittenLen);
}

PackResult<Writer::Added> Writer::add(std::span<const std::uint8_t> raw, Transform transform) {
  return add_named(raw, transform, nullptr);
}

PackResult<Writer::Added> Writer::add(const Hash32& id, std::span<const std::uint8_t> raw,
                                      Transform transform) {
  return add_named(raw, transform, &id);
}

PackResult<Writer::Added> Writer::add_named(std::span<const std::uint8_t> raw, Transform transform,
                                            const Hash32* known_id) {
  if (raw.empty() || raw.size() > kMaxChunkLen) {
    return std::unexpected(PackError::of(PackErrorKind::BadChunkLength, raw.size()));
  }
  bool is_raw = transform == Transform::Raw;
  Named named = name_chunk(raw, is_raw && outboards_ && raw.size() > kOutboardMinRaw, known_id);
  // Tested before encoding, which spares the codec's work, and before the limits, so a chunk
  // already held is reported as such even when the pack is full.
  if (ids_.contains(named.id)) return Added{Status::AlreadyPresent, {}};

  // Raw records are appended straight from the caller's bytes.
  Bytes encoded;
  if (!is_raw) {
    encoded = TARNEL_TRY(encode(raw, transform));
  }
  std::span<const std::uint8_t> record = is_raw ? raw : std::span<const std::uint8_t>(encoded);

  if (entries_.size() >= kMaxChunks) return Added{Status::Full, {}};
  // Counts the pack as it would be if finished after this chunk. The first chunk, raw and 1,000
  // bytes long, gives 20 + 1,000 + 48 + 48 = 1,116. The limit also keeps offsets and stored
  // lengths within 32 bits.
  std::uint64_t grown = bytes_.size() + named.parents.size() + record.size() +
                        kEntryLen * (entries_.size() + 1) + kTailLen;
  if (grown > kMaxWrittenLen) return Added{Status::Full, {}};

  // Built before the appends, while bytes_.size() is still where the record will start. The offset
  // points at the parents, if there are any, and stored covers both parts.
  Entry entry{named.id, static_cast<std::uint32_t>(bytes_.size()),
              static_cast<std::uint32_t>(named.parents.size() + record.size()),
              static_cast<std::uint32_t>(raw.size()), static_cast<std::uint8_t>(transform)};
  make_room(named.parents.size() + record.size());
  append(bytes_, named.parents);
  append(bytes_, record);
  entries_.push_back(entry);
  ids_.insert(named.id);
  raw_total_ += raw.size();
  return Added{Status::Added, entry};
}

Writer::Finished Writer::finish() && {
  // The header has to be filled in before the hash below, which covers it.
  std::memcpy(bytes_.data(), kMagic.data(), kMagic.size());
  platform::le::store16(bytes_.data() + 4, kVersion);
  platform::le::store16(bytes_.data() + 6, outboards_ ? kFlagOutboards : 0);
  platform::le::store32(bytes_.data() + 8, static_cast<std::uint32_t>(entries_.size()));
  platform::le::store64(bytes_.data() + 12, raw_total_);

  std::uint64_t directory_offset = bytes_.size();
  std::size_t directory_len = kEntryLen * entries_.size();
  // resize may move the buffer, so each pointer is taken from data() again afterwards. A writer
  // with no chunks ends up with 20 + 48 = 68 bytes, the least read_tail accepts.
  bytes_.resize(directory_offset + directory_len + kTailLen);
  for (std::size_t i = 0; i < entries_.size(); ++i)
    put_entry(bytes_.data() + directory_offset + kEntryLen * i, entries_[i]);

  std::size_t tail_at = directory_offset + directory_len;
  // The hash stops where the tail begins, since the tail holds the id itself.
  Hash32 id = blake3::domain_hash(kPackframeContext, std::span(bytes_).first(tail_at));
  std::uint8_t* tail = bytes_.data() + tail_at;
  platform::le::store64(tail, directory_offset);
  platform::le::store32(tail + 8, static_cast<std::uint32_t>(directory_len));
  platform::le::store32(tail + 12, static_cast<std::uint32_t>(entries_.size()));
  std::memcpy(tail + 16, id.data(), 32);
  return {std::move(bytes_), id};
}

}  // namespace tarnel::cas::packframe
