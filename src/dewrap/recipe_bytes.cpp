// Writer and reader of the "TDRP" recipe form; the layout is drawn in recipe.h.

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dewrap/recipe.h"
#include "platform/byte_order.h"
#include "platform/try.h"

namespace tarnel::dewrap {
namespace {

namespace fmt = recipe_format;

// Turns a DewrapRecipe into bytes and such bytes back into a recipe, in two halves that mirror
// each other: a field put by the writer is taken by the reader at the same place and width.
// to_bytes writes a seven-byte header, then visits the payload so that overload resolution picks
// the put_payload for it. from_bytes checks the header and passes one RecipeReader by reference
// down through read_payload, the list reader and the item readers, which share its position. The
// first error ends the whole parse. Variant indexes are written as tags, so the order of the
// alternatives in recipe.h is part of the format.
constexpr std::uint8_t kOptChecksum = 1;
constexpr std::uint8_t kOptContentSize = 2;
constexpr std::uint8_t kOptSingleSegment = 4;
constexpr std::uint8_t kOptExplicitWindow = 8;

// ---- writer ----

void put_buffer(Bytes& out, const Bytes& bytes) {
  // The length prefix is 32 bits wide, so the buffer has to be shorter than 4 GiB for the reader
  // to find its end.
  platform::le::append32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Absent and empty stay distinct: an absent buffer is the single byte 00, an empty one is 01 00 00
// 00 00. A gzip member with an empty name therefore does not turn into one without a name.
void put_optional(Bytes& out, const std::optional<Bytes>& bytes) {
  if (!bytes) {
    platform::le::append8(out, 0);
    return;
  }
  platform::le::append8(out, 1);
  put_buffer(out, *bytes);
}

void put_options(Bytes& out, const ZstdOptions& o) {
  // A negative level goes out as its two's complement bits, so -5 becomes FB FF FF FF, and the
  // reader casts it back to signed.
  platform::le::append32(out, static_cast<std::uint32_t>(o.level));
  std::uint8_t flags = 0;
  if (o.checksum) flags |= kOptChecksum;
  if (o.content_size) flags |= kOptContentSize;
  if (o.single_segment) flags |= kOptSingleSegment;
  if (o.explicit_window) flags |= kOptExplicitWindow;
  platform::le::append8(out, flags);
  // The block is five bytes long, or six with an explicit window. Level 3 with checksum and
  // content_size gives 03 00 00 00 03. A descriptor set without explicit_window is dropped here,
  // and the reader fills in 0 for it.
  if (o.explicit_window) platform::le::append8(out, o.window_descriptor);
}

void put_count(Bytes& out, std::size_t count) { platform::le::append32(out, static_cast<std::uint32_t>(count)); }

// Writes nothing, so a recipe with this payload is just the seven header bytes.
void put_payload(Bytes&, const RecipePayload::Empty&) {}

void put_payload(Bytes& out, const RecipePayload::ZstdFrames& p) {
  put_count(out, p.frames.size());
  for (const ZstdFrameRecipe& frame : p.frames) {
    // The index doubles as the tag that read_zstd_frame switches on: 0 Data, 1 SeekTable, 2
    // Skippable. Reordering the variant would change the meaning of recipes already written.
    platform::le::append8(out, static_cast<std::uint8_t>(frame.item.index()));
    if (const auto* data = std::get_if<ZstdFrameRecipe::Data>(&frame.item)) {
      platform::le::append32(out, data->decoded_len);
      put_options(out, data->options);
      platform::le::append64(out, data->hash);
      put_optional(out, data->raw);
    } else if (const auto* seek = std::get_if<ZstdFrameRecipe::SeekTable>(&frame.item)) {
      platform::le::append8(out, seek->descriptor);
    } else {
      // Reached only for the third alternative. If the variant gained a fourth, this std::get
      // would throw for it, so a new kind needs its own branch above.
      const auto& skip = std::get<ZstdFrameRecipe::Skippable>(frame.item);
      platform::le::append32(out, skip.magic);
      put_buffer(out, skip.payload);
    }
  }
}

void put_payload(Bytes& out, const RecipePayload::GzipMembers& p) {
  put_count(out, p.members.size());
  for (const GzipMemberRecipe& m : p.members) {
    // With both flags set the byte is 3, the highest value read_gzip_member accepts.
    platform::le::append8(out, static_cast<std::uint8_t>((m.text ? 1 : 0) | (m.header_crc ? 2 : 0)));
    platform::le::append32(out, m.mtime);
    platform::le::append8(out, m.extra_flags);
    platform::le::append8(out, m.os);
    put_optional(out, m.extra);
    put_optional(out, m.name);
    put_optional(out, m.comment);
    platform::le::append32(out, m.decoded_len);
    platform::le::append8(out, m.level);
    platform::le::append64(out, m.hash);
    put_optional(out, m.raw);
  }
}

void put_payload(Bytes& out, const RecipePayload::RobloxChunks& p) {
  put_count(out, p.chunks.size());
  for (const RobloxChunkRecipe& chunk : p.chunks) {
    platform::le::append8(out, static_cast<std::uint8_t>(chunk.item.index()));
    // Uncompressed and Lz4 match no branch below, because their tag byte already says everything.
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, RobloxChunkRecipe::Zstd>) {
            put_options(out, c.options);
          } else if constexpr (std::is_same_v<C, RobloxChunkRecipe::Lz4Raw>) {
            platform::le::append64(out, c.hash);
            put_buffer(out, c.raw);
          } else if constexpr (std::is_same_v<C, RobloxChunkRecipe::ZstdRaw>) {
            // The hash comes before the options here, while a zstd frame's Data has its options
            // before the hash. read_roblox_chunk relies on this order.
            platform::le::append64(out, c.hash);
            put_options(out, c.options);
            put_buffer(out, c.raw);
          }
        },
        chunk.item);
  }
}

// The gaps go before the entries, so the reader already knows how many gaps there are when it
// meets the entry count and can check one against the other.
void put_payload(Bytes& out, const RecipePayload::Zip& p) {
  put_count(out, p.local_offsets.size());
  for (std::uint32_t offset : p.local_offsets) platform::le::append32(out, offset);
  put_count(out, p.gaps.size());
  for (const Bytes& gap : p.gaps) put_buffer(out, gap);
  put_count(out, p.entries.size());
  for (const ZipEntryRecipe& e : p.entries) {
    platform::le::append32(out, e.data_len);
    platform::le::append32(out, e.crc32);
    platform::le::append16(out, e.method);
    if (e.local_sizes) {
      platform::le::append8(out, 1);
      platform::le::append32(out, *e.local_sizes);
    } else {
      platform::le::append8(out, 0);
    }
    platform::le::append32(out, e.cd_crc_pos);
    platform::le::append32(out, e.cd_offset_pos);
    platform::le::append8(out, static_cast<std::uint8_t>(e.codec.item.index()));
    // Store and Verbatim add nothing after their tag; only the two deflate forms carry fields.
    if (const auto* deflate = std::get_if<ZipCodec::Deflate>(&e.codec.item)) {
      platform::le::append8(out, deflate->level);
    } else if (const auto* raw = std::get_if<ZipCodec::DeflateRaw>(&e.codec.item)) {
      platform::le::append64(out, raw->hash);
      put_buffer(out, raw->raw);
    }
  }
}

// ---- reader ----

// Reads forward only; every failure is an InvalidRecipe text.
class RecipeReader {
 public:
  explicit RecipeReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return pos_ == bytes_.size(); }
  // Cannot wrap below zero, since take() moves the position only after checking that the bytes are
  // there.
  std::size_t remaining() const { return bytes_.size() - pos_; }

  DewrapResult<std::uint8_t> u8() {
    auto p = TARNEL_TRY(take(1));
    return (p)[0];
  }
  DewrapResult<std::uint16_t> u16() {
    auto p = TARNEL_TRY(take(2));
    return platform::le::load16(p);
  }
  DewrapResult<std::uint32_t> u32() {
    auto p = TARNEL_TRY(take(4));
    return platform::le::load32(p);
  }
  DewrapResult<std::uint64_t> u64() {
    auto p = TARNEL_TRY(take(8));
    return platform::le::load64(p);
  }

  // A list count: never more than the bytes after it, nor above the cap, so
  // a hostile count cannot drive a long loop or a large reservation.
  DewrapResult<std::uint32_t> count() {
    auto n = u32();
    if (!n) return n;
    // By now the position is past the count itself, so the bound is what follows it. The test
    // works because an item of any list takes at least one byte, the shortest being a Roblox chunk
    // that is only a tag. With 10 bytes left, a count of 11 is refused before the loop starts.
    if (*n > bytes_.size() - pos_ || *n > fmt::kMaxItems) {
      return std::unexpected(DewrapError::invalid_recipe("recipe item count exceeds bounds"));
    }
    return n;
  }

  DewrapResult<Bytes> buffer(std::uint32_t max_len) {
    auto len = TARNEL_TRY(u32());
    // The cap is tested before the bytes are looked for, so an oversized length is reported as
    // such even when the input is also too short. Memory is allocated only once take() has found
    // all the bytes.
    if (len > max_len) {
      return std::unexpected(DewrapError::invalid_recipe("recipe byte buffer exceeds safety cap"));
    }
    auto p = TARNEL_TRY(take(len));
    return Bytes(p, p + len);
  }

  DewrapResult<std::optional<Bytes>> optional_buffer(std::uint32_t max_len) {
    auto tag = TARNEL_TRY(u8());
    if (tag == 0) return std::optional<Bytes>{};
    // Only 0 and 1 are accepted, which leaves one encoding for each state.
    if (tag != 1) return std::unexpected(DewrapError::invalid_recipe("invalid optional buffer tag"));
    auto b = TARNEL_TRY(buffer(max_len));
    return std::optional<Bytes>(std::move(b));
  }

  DewrapResult<ZstdOptions> options() {
    auto level = TARNEL_TRY(u32());
    auto flags = TARNEL_TRY(u8());
    // Four flag bits are defined, so 15 is the highest valid byte; 16 and above would set a bit
    // the writer does not produce.
    if (flags > 15) return std::unexpected(DewrapError::invalid_recipe("reserved zstd opts flag set"));
    ZstdOptions o;
    // An out-of-range level is adjusted, not refused: 100 becomes 22 and -9 becomes -5. Writing
    // such a recipe again gives different bytes from those read.
    o.level = std::clamp(static_cast<std::int32_t>(level), fmt::kMinLevel, fmt::kMaxLevel);
    o.checksum = (flags & kOptChecksum) != 0;
    o.content_size = (flags & kOptContentSize) != 0;
    o.single_segment = (flags & kOptSingleSegment) != 0;
    o.explicit_window = (flags & kOptExplicitWindow) != 0;
    o.window_descriptor = 0;
    // The descriptor byte exists only when the flag is set. Reading it regardless would swallow
    // the first byte of the next field.
    if (o.explicit_window) {
      auto window = TARNEL_TRY(u8());
      o.window_descriptor = window;
    }
    return o;
  }

 private:
  // All reads pass through here. The position moves only on success, and taking 0 bytes at the
  // very end succeeds, which is how an empty buffer in last place is read.
  DewrapResult<const std::uint8_t*> take(std::size_t n) {
    // Keeps the sum in the next test from wrapping round to a small number and passing.
    if (n > std::numeric_limits<std::size_t>::max() - pos_) {
      return std::unexpected(DewrapError::invalid_recipe("recipe slice overflow"));
    }
    if (pos_ + n > bytes_.size()) return std::unexpected(DewrapError::invalid_recipe("truncated recipe"));
    // Points into the caller's bytes without copying; buffer() makes the copy that the recipe then
    // owns.
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }

  // Borrowed: the caller's bytes have to outlive the reader, though not the recipe built from
  // them.
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Reserves the smaller of the two numbers, so a count of 1,000,000 with a cap of 1024 reserves
// 1024. The cap limits only this first reservation; push_back grows the list beyond it.
template <typename T>
std::vector<T> list_with_first_room(std::uint32_t count, std::size_t cap) {
  std::vector<T> list;
  list.reserve(std::min<std::size_t>(count, cap));
  return list;
}

DewrapResult<ZstdFrameRecipe> read_zstd_frame(RecipeReader& in) {
  auto tag = TARNEL_TRY(in.u8());
  switch (tag) {
    case 0: {
      ZstdFrameRecipe::Data data;
      auto decoded_len = TARNEL_TRY(in.u32());
      auto options = TARNEL_TRY(in.options());
      auto hash = TARNEL_TRY(in.u64());
      auto raw = TARNEL_TRY(in.optional_buffer(fmt::kMaxPieceBytes));
      data.decoded_len = decoded_len;
      data.options = options;
      data.hash = hash;
      data.raw = std::move(raw);
      return ZstdFrameRecipe{std::move(data)};
    }
    case 1: {
      auto descriptor = TARNEL_TRY(in.u8());
      return ZstdFrameRecipe{ZstdFrameRecipe::SeekTable{descriptor}};
    }
    case 2: {
      auto magic = TARNEL_TRY(in.u32());
      auto payload = TARNEL_TRY(in.buffer(fmt::kMaxChunkBytes));
      return ZstdFrameRecipe{ZstdFrameRecipe::Skippable{magic, std::move(payload)}};
    }
    default:
      return std::unexpected(DewrapError::invalid_recipe("unknown zstd frame recipe tag"));
  }
}

// The locals are read strictly in the order put_payload writes them. Swapping two reads would
// shift the fields after them without necessarily causing an error.
DewrapResult<GzipMemberRecipe> read_gzip_member(RecipeReader& in) {
  GzipMemberRecipe m;
  auto flags = TARNEL_TRY(in.u8());
  if (flags > 3) return std::unexpected(DewrapError::invalid_recipe("reserved gzip recipe flag set"));
  m.text = (flags & 1) != 0;
  m.header_crc = (flags & 2) != 0;
  auto mtime = TARNEL_TRY(in.u32());
  auto extra_flags = TARNEL_TRY(in.u8());
  auto os = TARNEL_TRY(in.u8());
  auto extra = TARNEL_TRY(in.optional_buffer(fmt::kMaxHeaderField));
  auto name = TARNEL_TRY(in.optional_buffer(fmt::kMaxHeaderField));
  auto comment = TARNEL_TRY(in.optional_buffer(fmt::kMaxHeaderField));
  auto decoded_len = TARNEL_TRY(in.u32());
  auto level = TARNEL_TRY(in.u8());
  auto hash = TARNEL_TRY(in.u64());
  auto raw = TARNEL_TRY(in.optional_buffer(fmt::kMaxPieceBytes));
  m.mtime = mtime;
  m.extra_flags = extra_flags;
  m.os = os;
  m.extra = std::move(extra);
  m.name = std::move(name);
  m.comment = std::move(comment);
  m.decoded_len = decoded_len;
  m.level = level;
  m.hash = hash;
  m.raw = std::move(raw);
  return m;
}

DewrapResult<RobloxChunkRecipe> read_roblox_chunk(RecipeReader& in) {
  auto tag = TARNEL_TRY(in.u8());
  switch (tag) {
    case 0:
      return RobloxChunkRecipe{RobloxChunkRecipe::Uncompressed{}};
    case 1:
      return RobloxChunkRecipe{RobloxChunkRecipe::Lz4{}};
    case 2: {
      auto options = TARNEL_TRY(in.options());
      return RobloxChunkRecipe{RobloxChunkRecipe::Zstd{options}};
    }
    case 3: {
      auto hash = TARNEL_TRY(in.u64());
      auto raw = TARNEL_TRY(in.buffer(fmt::kMaxChunkBytes));
      return RobloxChunkRecipe{RobloxChunkRecipe::Lz4Raw{hash, std::move(raw)}};
    }
    case 4: {
      auto hash = TARNEL_TRY(in.u64());
      auto options = TARNEL_TRY(in.options());
      auto raw = TARNEL_TRY(in.buffer(fmt::kMaxChunkBytes));
      return RobloxChunkRecipe{RobloxChunkRecipe::ZstdRaw{hash, options, std::move(raw)}};
    }
    default:
      return std::unexpected(DewrapError::invalid_recipe("unknown roblox chunk recipe tag"));
  }
}

DewrapResult<ZipCodec> read_zip_codec(RecipeReader& in) {
  auto tag = TARNEL_TRY(in.u8());
  switch (tag) {
    case 0:
      return ZipCodec{ZipCodec::Store{}};
    case 1: {
      auto level = TARNEL_TRY(in.u8());
      return ZipCodec{ZipCodec::Deflate{level}};
    }
    case 2: {
      auto hash = TARNEL_TRY(in.u64());
      auto raw = TARNEL_TRY(in.buffer(fmt::kMaxPieceBytes));
      return ZipCodec{ZipCodec::DeflateRaw{hash, std::move(raw)}};
    }
    case 3:
      return ZipCodec{ZipCodec::Verbatim{}};
    default:
      return std::unexpected(DewrapError::invalid_recipe("unknown zip entry codec tag"));
  }
}

DewrapResult<ZipEntryRecipe> read_zip_entry(RecipeReader& in) {
  ZipEntryRecipe e;
  auto data_len = TARNEL_TRY(in.u32());
  auto crc = TARNEL_TRY(in.u32());
  auto method = TARNEL_TRY(in.u16());
  auto has_local_sizes = TARNEL_TRY(in.u8());
  e.data_len = data_len;
  e.crc32 = crc;
  e.method = method;
  // A flag of 0 leaves local_sizes absent, which differs from a present position of 0. Other
  // values are refused.
  if (has_local_sizes == 1) {
    auto local_sizes = TARNEL_TRY(in.u32());
    e.local_sizes = local_sizes;
  } else if (has_local_sizes != 0) {
    return std::unexpected(DewrapError::invalid_recipe("invalid zip local_sizes flag"));
  }
  auto cd_crc_pos = TARNEL_TRY(in.u32());
  auto cd_offset_pos = TARNEL_TRY(in.u32());
  auto codec = TARNEL_TRY(read_zip_codec(in));
  e.cd_crc_pos = cd_crc_pos;
  e.cd_offset_pos = cd_offset_pos;
  e.codec = std::move(codec);
  return e;
}

// Reads `count` items with `read_item`, growing the list only as items arrive.
template <typename T, typename ReadItem>
DewrapResult<std::vector<T>> read_list(RecipeReader& in, std::size_t first_room, ReadItem read_item) {
  // count() has already bounded the number, so neither the reservation nor the loop can run far
  // beyond the input.
  auto count = TARNEL_TRY(in.count());
  std::vector<T> list = list_with_first_room<T>(count, first_room);
  for (std::uint32_t i = 0; i < count; ++i) {
    // A failing item returns from here and discards the items already read.
    auto item = TARNEL_TRY(read_item(in));
    list.push_back(std::move(item));
  }
  return list;
}

DewrapResult<RecipePayload::Zip> read_zip_payload(RecipeReader& in) {
  RecipePayload::Zip zip;
  auto offsets = TARNEL_TRY(read_list<std::uint32_t>(in, fmt::kFirstReserveItems,
                                             [](RecipeReader& r) { return r.u32(); }));
  auto gaps = TARNEL_TRY(read_list<Bytes>(in, fmt::kFirstReserveItems,
                                  [](RecipeReader& r) { return r.buffer(fmt::kMaxChunkBytes); }));
  // Read with plain u32() because count() would apply its bounds first. The sum below is made in
  // 64 bits: in 32 bits an entry count of 4294967295 would wrap to 0 and match an empty gap list.
  // As the gap list went through count(), a matching entry count is at most 999,999, and at least
  // one gap is required even with no entries.
  auto entry_count = TARNEL_TRY(in.u32());
  // The gap relation is tested before the count's bounds so that a mismatch
  // is named as such whatever follows.
  if (static_cast<std::uint64_t>(entry_count) + 1 != gaps.size()) {
    return std::unexpected(DewrapError::invalid_recipe("zip recipe gap count must be entries + 1"));
  }
  if (entry_count > in.remaining()) {
    return std::unexpected(DewrapError::invalid_recipe("recipe item count exceeds bounds"));
  }
  zip.local_offsets = std::move(offsets);
  zip.gaps = std::move(gaps);
  zip.entries = list_with_first_room<ZipEntryRecipe>(entry_count, fmt::kFirstReserveItems);
  for (std::uint32_t i = 0; i < entry_count; ++i) {
    auto entry = TARNEL_TRY(read_zip_entry(in));
    zip.entries.push_back(std::move(entry));
  }
  return zip;
}

DewrapResult<RecipePayload> read_payload(RecipeReader& in, std::uint8_t tag) {
  switch (tag) {
    case 0:
      return RecipePayload{RecipePayload::Empty{}};
    case 1: {
      auto frames = TARNEL_TRY(read_list<ZstdFrameRecipe>(in, fmt::kFirstReserveItems, read_zstd_frame));
      return RecipePayload{RecipePayload::ZstdFrames{std::move(frames)}};
    }
    case 2: {
      auto members = TARNEL_TRY(read_list<GzipMemberRecipe>(in, fmt::kFirstReserveGzipMembers, read_gzip_member));
      return RecipePayload{RecipePayload::GzipMembers{std::move(members)}};
    }
    case 3: {
      auto chunks = TARNEL_TRY(read_list<RobloxChunkRecipe>(in, fmt::kFirstReserveItems, read_roblox_chunk));
      return RecipePayload{RecipePayload::RobloxChunks{std::move(chunks)}};
    }
    // Stands for tag 4. from_bytes refuses higher tags before calling, so a new payload kind needs
    // both that limit raised and a case added here.
    default: {
      auto zip = TARNEL_TRY(read_zip_payload(in));
      return RecipePayload{std::move(zip)};
    }
  }
}

}  // namespace

// Carries over only what describes the header; decoded_len, level, hash and raw are not part of
// it.
deflate::GzipMemberSpan GzipMemberRecipe::header() const {
  deflate::GzipMemberSpan span;
  span.extra = extra;
  span.name = name;
  span.comment = comment;
  span.mtime = mtime;
  span.text = text;
  span.header_crc = header_crc;
  span.extra_flags = extra_flags;
  span.os = os;
  return span;
}

Bytes DewrapRecipe::to_bytes() const {
  Bytes out;
  // Just initial room for small recipes; the inserts grow the buffer as needed.
  out.reserve(64);
  out.insert(out.end(), std::begin(fmt::kMagic), std::end(fmt::kMagic));
  platform::le::append8(out, fmt::kVersion);
  platform::le::append8(out, static_cast<std::uint8_t>(kind));
  platform::le::append8(out, static_cast<std::uint8_t>(payload.value.index()));
  // Each alternative needs its own put_payload overload, so a new one without it fails to compile.
  std::visit([&](const auto& p) { put_payload(out, p); }, payload.value);
  return out;
}

DewrapResult<DewrapRecipe> DewrapRecipe::from_bytes(std::span<const std::uint8_t> bytes) {
  // Has to come first: both the comparison and subspan(4) need four bytes to be present.
  if (bytes.size() < 4) return std::unexpected(DewrapError::invalid_recipe("truncated recipe"));
  if (std::memcmp(bytes.data(), fmt::kMagic, 4) != 0) {
    return std::unexpected(DewrapError::invalid_recipe("bad recipe magic"));
  }
  RecipeReader in(bytes.subspan(4));
  auto version = TARNEL_TRY(in.u8());
  if (version != fmt::kVersion) return std::unexpected(DewrapError::invalid_recipe("unsupported recipe version"));
  auto kind = TARNEL_TRY(in.u8());
  // Tested while still a plain number, so the cast at the end only ever sees a known kind.
  if (kind >= kContainerKindCount) {
    return std::unexpected(DewrapError::invalid_recipe("unknown container kind tag"));
  }
  auto tag = TARNEL_TRY(in.u8());
  if (tag > 4) return std::unexpected(DewrapError::invalid_recipe("unknown recipe payload tag"));
  auto payload = TARNEL_TRY(read_payload(in, tag));
  // The payload has to use up the input exactly. A valid recipe with one extra byte appended is
  // refused.
  if (!in.at_end()) return std::unexpected(DewrapError::invalid_recipe("trailing bytes in recipe"));
  return DewrapRecipe{static_cast<ContainerKind>(kind), std::move(payload)};
}

}  // namespace tarnel::dewrap

