// rewrap: container bytes from a canonical stream and its recipe. Pieces
// whose canonical bytes still match their recorded length and digest are
// written as recorded; others are encoded again.

#include <algorithm>
#include <cstring>

#include "dewrap/containers.h"
#include "dewrap/crc32.h"
#include "dewrap/deflate.h"
#include "dewrap/lz4.h"
#include "dewrap/seek_table.h"
#include "dewrap/unwrap_zip.h"
#include "dewrap/zstd.h"
#include "platform/byte_order.h"
#include "platform/try.h"

namespace tarnel::dewrap {
namespace {

using Input = std::span<const std::uint8_t>;

constexpr std::uint8_t kRebuildDeflateLevel = 6;

void append(Bytes& out, Input bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The recorded bytes stand for `piece` only when its length and digest are
// what they were when the recipe was made.
bool still_recorded(Input piece, std::uint32_t recorded_len, std::uint64_t hash) {
  return piece.size() == recorded_len && zstd::xxhash64(piece) == hash;
}

// Canonical bytes from p for one piece: at most `decoded_len` unless this is
// the last piece, which takes all that is left.
Input next_piece(Input canonical, std::size_t p, std::uint32_t decoded_len, bool last) {
  const std::size_t left = canonical.size() - p;
  return canonical.subspan(p, last ? left : std::min<std::size_t>(left, decoded_len));
}

// ---- Zstandard frames ----

void write_skippable(Bytes& out, std::uint32_t magic, Input payload) {
  platform::le::append32(out, magic);
  platform::le::append32(out, static_cast<std::uint32_t>(payload.size()));
  append(out, payload);
}

DewrapResult<Bytes> reconstruct_blend_zstd(Input canonical, const RecipePayload::ZstdFrames& recipe) {
  std::size_t last_data = recipe.frames.size();
  for (std::size_t i = 0; i < recipe.frames.size(); ++i) {
    if (std::holds_alternative<ZstdFrameRecipe::Data>(recipe.frames[i].item)) last_data = i;
  }
  if (last_data == recipe.frames.size() && !canonical.empty()) {
    return std::unexpected(DewrapError::invalid_recipe("blend zstd recipe has zero data frames for non-empty input"));
  }
  Bytes out;
  out.reserve(canonical.size() / 2 + 64);
  std::size_t p = 0;
  seek_table::Entries seek_entries;
  for (std::size_t i = 0; i < recipe.frames.size(); ++i) {
    const auto& item = recipe.frames[i].item;
    if (const auto* data = std::get_if<ZstdFrameRecipe::Data>(&item)) {
      const Input piece = next_piece(canonical, p, data->decoded_len, i == last_data);
      const std::size_t before = out.size();
      if (data->raw && still_recorded(piece, data->decoded_len, data->hash)) {
        append(out, *data->raw);
      } else {
        append(out, zstd::compress_with_options(piece, data->options));
      }
      seek_entries.emplace_back(static_cast<std::uint32_t>(out.size() - before), static_cast<std::uint32_t>(piece.size()));
      p += piece.size();
    } else if (const auto* seek = std::get_if<ZstdFrameRecipe::SeekTable>(&item)) {
      write_skippable(out, seek_table::kMagic, seek_table::payload(seek_entries, seek->descriptor));
    } else {
      const auto& skip = std::get<ZstdFrameRecipe::Skippable>(item);
      write_skippable(out, skip.magic, skip.payload);
    }
  }
  return out;
}

// ---- gzip members ----

DewrapResult<Bytes> reconstruct_gzip(Input canonical, const RecipePayload::GzipMembers& recipe) {
  if (recipe.members.empty()) return std::unexpected(DewrapError::invalid_recipe("gzip recipe has zero members"));
  Bytes out;
  out.reserve(canonical.size() / 2 + 32);
  std::size_t p = 0;
  for (std::size_t i = 0; i < recipe.members.size(); ++i) {
    const GzipMemberRecipe& m = recipe.members[i];
    const Input piece = next_piece(canonical, p, m.decoded_len, i + 1 == recipe.members.size());
    if (m.raw && still_recorded(piece, m.decoded_len, m.hash)) {
      append(out, *m.raw);
    } else {
      append(out, deflate::compress_gzip_with_header(piece, m.header(), m.level));
    }
    p += piece.size();
  }
  return out;
}

// ---- Roblox chunks ----

bool is_end_chunk(const std::uint8_t* name) { return std::memcmp(name, "END\0", 4) == 0; }

Bytes encode_roblox_chunk(Input payload, const RobloxChunkRecipe& recipe, bool& stored) {
  stored = false;
  const auto lz4_or_stored = [&]() {
    if (payload.empty()) {
      stored = true;
      return Bytes{};
    }
    return lz4::compress_block_with_dict(payload, {});
  };
  return std::visit(
      [&](const auto& r) -> Bytes {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, RobloxChunkRecipe::Uncompressed>) {
          stored = true;
          return {};
        } else if constexpr (std::is_same_v<R, RobloxChunkRecipe::Lz4>) {
          return lz4_or_stored();
        } else if constexpr (std::is_same_v<R, RobloxChunkRecipe::Zstd>) {
          return zstd::compress_with_options(payload, r.options);
        } else if constexpr (std::is_same_v<R, RobloxChunkRecipe::Lz4Raw>) {
          if (zstd::xxhash64(payload) == r.hash) return r.raw;
          return lz4_or_stored();
        } else {
          if (zstd::xxhash64(payload) == r.hash) return r.raw;
          return zstd::compress_with_options(payload, r.options);
        }
      },
      recipe.item);
}

DewrapResult<Bytes> reconstruct_roblox(Input canonical, const RecipePayload::RobloxChunks& recipe) {
  if (canonical.size() < kRobloxHeaderLen ||
      !std::equal(kRobloxSignature.begin(), kRobloxSignature.end(), canonical.begin())) {
    return std::unexpected(DewrapError::invalid_recipe("canonical stream does not begin with <roblox! header"));
  }
  Bytes out;
  out.reserve(canonical.size());
  append(out, canonical.first(kRobloxHeaderLen));
  std::size_t pos = kRobloxHeaderLen;
  for (std::size_t j = 0; pos < canonical.size(); ++j) {
    if (canonical.size() - pos < kRobloxChunkHeaderLen) {
      return std::unexpected(DewrapError::invalid_recipe("truncated canonical roblox chunk header"));
    }
    const std::uint8_t* header = &canonical[pos];
    if (platform::le::load32(header + 4) != 0) {
      return std::unexpected(DewrapError::invalid_recipe("canonical roblox stream contains non-zero compressed_len"));
    }
    const std::uint32_t n = platform::le::load32(header + 8);
    const std::size_t payload_start = pos + kRobloxChunkHeaderLen;
    if (n > canonical.size() - payload_start) {
      return std::unexpected(DewrapError::invalid_recipe("truncated canonical roblox chunk payload"));
    }
    const Input payload = canonical.subspan(payload_start, n);
    RobloxChunkRecipe fallback{is_end_chunk(header) ? RobloxChunkRecipe{RobloxChunkRecipe::Uncompressed{}}
                                                    : RobloxChunkRecipe{RobloxChunkRecipe::Lz4{}}};
    const RobloxChunkRecipe& recipe_j = j < recipe.chunks.size() ? recipe.chunks[j] : fallback;
    bool stored = false;
    const Bytes encoded = encode_roblox_chunk(payload, recipe_j, stored);
    append(out, Input(header, 4));
    platform::le::append32(out, stored ? 0 : static_cast<std::uint32_t>(encoded.size()));
    platform::le::append32(out, n);
    append(out, Input(header + 12, 4));
    append(out, stored ? payload : Input(encoded));
    pos = payload_start + n;
    if (is_end_chunk(header)) {
      append(out, canonical.subspan(pos));
      return out;
    }
  }
  return std::unexpected(DewrapError::invalid_recipe("canonical roblox stream missing END chunk"));
}

// ---- zip ----

bool inside(const Bytes& bytes, std::uint64_t pos, std::size_t len) { return pos + len <= bytes.size(); }

void patch_crc_and_sizes(Bytes& bytes, std::size_t pos, std::uint32_t crc, std::uint32_t compressed,
                         std::uint32_t uncompressed) {
  platform::le::store32(&bytes[pos], crc);
  platform::le::store32(&bytes[pos + 4], compressed);
  platform::le::store32(&bytes[pos + 8], uncompressed);
}

// The CRC-32 and sizes of a changed entry into its local header, whose
// CRC-32 field is at `crc_at`. A size whose field holds the zip64 marker
// lives in the header's zip64 extra and is written there, the marker kept,
// or readers would find the extra's old value.
DewrapResult<void> patch_local_header(Bytes& gap, std::size_t crc_at, std::uint32_t crc,
                                      std::uint32_t compressed, std::uint32_t uncompressed) {
  const bool compressed_in_zip64 = platform::le::load32(&gap[crc_at + 4]) == zip_format::kZip64Marker;
  const bool uncompressed_in_zip64 = platform::le::load32(&gap[crc_at + 8]) == zip_format::kZip64Marker;
  if (!compressed_in_zip64 && !uncompressed_in_zip64) {
    patch_crc_and_sizes(gap, crc_at, crc, compressed, uncompressed);
    return {};
  }
  constexpr std::size_t kCrcInHeader = 14;
  const auto extra = crc_at < kCrcInHeader ? std::nullopt : find_local_zip64_extra(gap, crc_at - kCrcInHeader);
  const std::size_t needed = 8 * (std::size_t{compressed_in_zip64} + std::size_t{uncompressed_in_zip64});
  if (!extra || extra->len < needed) {
    return std::unexpected(DewrapError::invalid_recipe("changed zip entry has no zip64 sizes to patch"));
  }
  platform::le::store32(&gap[crc_at], crc);
  std::size_t slot = extra->at;  // the uncompressed size comes first
  if (uncompressed_in_zip64) {
    platform::le::store64(&gap[slot], uncompressed);
    slot += 8;
  } else {
    platform::le::store32(&gap[crc_at + 8], uncompressed);
  }
  if (compressed_in_zip64) {
    platform::le::store64(&gap[slot], compressed);
  } else {
    platform::le::store32(&gap[crc_at + 4], compressed);
  }
  return {};
}

// The CRC-32 and sizes of a changed entry whose local header defers them to
// a data descriptor, which starts the bytes right after the entry's data.
struct DescriptorPatch {
  std::uint32_t old_crc, old_compressed, old_uncompressed;
  std::uint32_t crc, compressed, uncompressed;
};

// Patches the descriptor at the start of `gap` when its fields are the old
// values (with or without its optional signature, with 4- or 8-byte sizes);
// false when none is there.
bool patch_descriptor(Bytes& gap, const DescriptorPatch& d) {
  const auto holds_old = [&](std::size_t at) {
    return inside(gap, at, 12) && platform::le::load32(&gap[at]) == d.old_crc &&
           platform::le::load32(&gap[at + 4]) == d.old_compressed &&
           platform::le::load32(&gap[at + 8]) == d.old_uncompressed;
  };
  // An old size below 2^32 in 8 bytes has four zero bytes after it, so a
  // zip64 descriptor never passes for a short one unless the entry is empty,
  // and an empty entry never changes.
  const auto holds_old_zip64 = [&](std::size_t at) {
    return inside(gap, at, 20) && platform::le::load32(&gap[at]) == d.old_crc &&
           platform::le::load64(&gap[at + 4]) == d.old_compressed &&
           platform::le::load64(&gap[at + 12]) == d.old_uncompressed;
  };
  const bool signed_descriptor =
      inside(gap, 0, 4) && std::memcmp(gap.data(), zip_format::kDescriptorSignature, 4) == 0;
  const std::size_t after_signature = signed_descriptor ? 4 : 0;
  for (std::size_t at : {after_signature, std::size_t{0}}) {
    if (holds_old(at)) {
      patch_crc_and_sizes(gap, at, d.crc, d.compressed, d.uncompressed);
      return true;
    }
    if (holds_old_zip64(at)) {
      platform::le::store32(&gap[at], d.crc);
      platform::le::store64(&gap[at + 4], d.compressed);
      platform::le::store64(&gap[at + 12], d.uncompressed);
      return true;
    }
  }
  return false;
}

// The directory offset of the end record at `end` in the tail, and of the
// zip64 records before it when there are any, moved by `shift`. The zip64
// end record's offset must be the end record's, or which one readers follow
// cannot be told.
DewrapResult<void> move_directory_offsets(Bytes& tail, std::size_t end, std::int64_t shift) {
  const std::uint32_t offset = platform::le::load32(&tail[end + 16]);
  const auto zip64 = TARNEL_TRY(find_zip64_tail(tail, end));
  if (zip64) {
    std::uint8_t* zip64_offset = &tail[zip64->end_record + zip_format::kZip64EndOffsetAt];
    std::uint8_t* locator_offset = &tail[zip64->locator + zip_format::kZip64LocatorOffsetAt];
    if (platform::le::load64(zip64_offset) != offset) {
      return std::unexpected(DewrapError::invalid_recipe("zip64 end record disagrees with the end record"));
    }
    platform::le::store64(zip64_offset, platform::le::load64(zip64_offset) + static_cast<std::uint64_t>(shift));
    platform::le::store64(locator_offset, platform::le::load64(locator_offset) + static_cast<std::uint64_t>(shift));
  }
  platform::le::store32(&tail[end + 16], static_cast<std::uint32_t>(offset + shift));
  return {};
}

struct EntryData {
  Bytes owned;
  Input data;
  std::uint32_t crc = 0;
};

EntryData zip_entry_data(Input piece, const ZipEntryRecipe& e) {
  EntryData out;
  const auto deflate_at = [&](std::uint8_t level) {
    out.owned = deflate::compress_deflate_with_dict(piece, {}, level);
    out.data = out.owned;
    out.crc = crc32(piece);
  };
  if (const auto* d = std::get_if<ZipCodec::Deflate>(&e.codec.item)) {
    deflate_at(d->level);
  } else if (const auto* raw = std::get_if<ZipCodec::DeflateRaw>(&e.codec.item)) {
    if (zstd::xxhash64(piece) == raw->hash) {
      out.data = raw->raw;
      out.crc = e.crc32;
    } else {
      deflate_at(kRebuildDeflateLevel);
    }
  } else if (std::holds_alternative<ZipCodec::Store>(e.codec.item)) {
    // A stored entry whose bytes changed must carry their own CRC-32, or
    // every reader refuses the archive; unchanged bytes give the old value.
    out.data = piece;
    out.crc = crc32(piece);
  } else {
    out.data = piece;  // Verbatim: encrypted or unknown method, CRC unknowable
    out.crc = e.crc32;
  }
  return out;
}

DewrapResult<Bytes> reconstruct_zip(Input canonical, const RecipePayload::Zip& recipe) {
  if (recipe.gaps.size() != recipe.entries.size() + 1) {
    return std::unexpected(DewrapError::invalid_recipe("zip recipe gap/entry count mismatch"));
  }
  Bytes tail = recipe.gaps.back();
  Bytes out;
  out.reserve(tail.size() + canonical.size());
  std::size_t p = 0;
  std::int64_t shift = 0;
  std::optional<DescriptorPatch> pending_descriptor;
  for (std::size_t i = 0; i < recipe.entries.size(); ++i) {
    const ZipEntryRecipe& e = recipe.entries[i];
    Bytes gap = recipe.gaps[i];
    if (pending_descriptor && !patch_descriptor(gap, *pending_descriptor)) {
      return std::unexpected(DewrapError::invalid_recipe("changed zip entry has no data descriptor to patch"));
    }
    pending_descriptor.reset();
    if (e.data_len > canonical.size() - p) {
      return std::unexpected(DewrapError::invalid_recipe("canonical zip stream shorter than entry lengths"));
    }
    const Input piece = canonical.subspan(p, e.data_len);
    if (shift != 0 && i < recipe.local_offsets.size() && inside(tail, e.cd_offset_pos, 4)) {
      platform::le::store32(&tail[e.cd_offset_pos], static_cast<std::uint32_t>(recipe.local_offsets[i] + shift));
    }
    const EntryData data = zip_entry_data(piece, e);
    if (inside(tail, e.cd_crc_pos, 12)) {
      const std::uint32_t old_compressed = platform::le::load32(&tail[e.cd_crc_pos + 4]);
      const std::uint32_t old_uncompressed = platform::le::load32(&tail[e.cd_crc_pos + 8]);
      const auto data_len = static_cast<std::uint32_t>(data.data.size());
      if (data_len != old_compressed || data.crc != e.crc32) {
        patch_crc_and_sizes(tail, e.cd_crc_pos, data.crc, data_len, e.data_len);
        shift += static_cast<std::int64_t>(data_len) - static_cast<std::int64_t>(old_compressed);
        if (e.local_sizes) {
          if (inside(gap, *e.local_sizes, 12)) {
            TARNEL_TRY(patch_local_header(gap, *e.local_sizes, data.crc, data_len, e.data_len));
          }
        } else {
          pending_descriptor = DescriptorPatch{e.crc32, old_compressed, old_uncompressed, data.crc, data_len, e.data_len};
        }
      }
    }
    append(out, gap);
    append(out, data.data);
    p += e.data_len;
  }
  if (p != canonical.size()) {
    return std::unexpected(DewrapError::invalid_recipe("canonical zip stream has trailing bytes"));
  }
  if (pending_descriptor && !patch_descriptor(tail, *pending_descriptor)) {
    return std::unexpected(DewrapError::invalid_recipe("changed zip entry has no data descriptor to patch"));
  }
  if (shift != 0) {
    // The tail keeps its length, so the record whose comment ends it is the
    // one unwrapping found; a bare signature inside the comment is not.
    auto end = find_zip_end_record(tail, true);
    if (!end) end = find_zip_end_record(tail, false);
    if (end) TARNEL_TRY(move_directory_offsets(tail, *end, shift));
  }
  append(out, tail);
  return out;
}

}  // namespace

DewrapResult<Bytes> rewrap(Input canonical, const DewrapRecipe& recipe) {
  if (canonical.size() > kMaxContainerBytes) {
    return std::unexpected(DewrapError::output_too_large(canonical.size(), kMaxContainerBytes));
  }
  return std::visit(
      [&](const auto& payload) -> DewrapResult<Bytes> {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, RecipePayload::Empty>) {
          return Bytes(canonical.begin(), canonical.end());
        } else if constexpr (std::is_same_v<P, RecipePayload::ZstdFrames>) {
          return reconstruct_blend_zstd(canonical, payload);
        } else if constexpr (std::is_same_v<P, RecipePayload::GzipMembers>) {
          return reconstruct_gzip(canonical, payload);
        } else if constexpr (std::is_same_v<P, RecipePayload::RobloxChunks>) {
          return reconstruct_roblox(canonical, payload);
        } else {
          return reconstruct_zip(canonical, payload);
        }
      },
      recipe.payload.value);
}

}  // namespace tarnel::dewrap
