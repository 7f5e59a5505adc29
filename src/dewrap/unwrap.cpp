// dewrap_checked: the dispatch by signature and extension, and the unwrapping
// of Roblox binary files, Zstandard- and gzip-compressed Blender files and
// gzip packages. Zip archives are in unwrap_zip.cpp.

#include <algorithm>
#include <cstring>
#include <string>

#include "dewrap/containers.h"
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

// Turns a compressed or packed file into a canonical byte stream plus a recipe from which the
// input can be rebuilt. dewrap_checked picks an unwrapper by the leading bytes, with the extension
// settling some cases. The unwrappers here decode each chunk, frame or member, compress the result
// again with the settings they could read, and keep just those settings when the bytes match, or
// the compressed bytes themselves when they don't. dewrap_exact sits on top: it rebuilds the file
// from the serialised recipe and stores the input whole if the result differs.
constexpr std::uint32_t kZstdMagic = 0xFD2FB528;
constexpr std::uint32_t kSkippableFirst = 0x184D2A50;
constexpr std::uint32_t kSkippableLast = 0x184D2A5F;
constexpr std::size_t kFirstCanonicalRoom = 65536;
// kZstdMagic in file order: a little-endian load of these four bytes gives 0xFD2FB528.
constexpr std::uint8_t kZstdFrameStart[4] = {0x28, 0xB5, 0x2F, 0xFD};

// The length comes from the string_view, so a magic passed as a plain literal must hold no zero
// byte, or the comparison would stop short of it.
bool begins_with(Input input, std::string_view magic) {
  return input.size() >= magic.size() && std::memcmp(input.data(), magic.data(), magic.size()) == 0;
}

bool begins_with_roblox_signature(Input input) {
  return input.size() >= kRobloxSignature.size() &&
         std::equal(kRobloxSignature.begin(), kRobloxSignature.end(), input.begin());
}

// The 12-byte minimum keeps a bare "BLENDER" word from counting as a file.
bool is_blender(Input content) { return content.size() >= 12 && begins_with(content, "BLENDER"); }

// Sizes are compared first because std::equal is given no end for b and would otherwise read past
// a shorter one.
bool same_bytes(const Bytes& a, Input b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// Takes what follows the last dot, so "Place.v2.RBXL" gives "rbxl"; a name with no dot or a final
// dot gives an empty string. Only ASCII letters are lowered, which makes the result independent of
// the locale.
std::string lowered_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// Stores the input unchanged. The payload is left as default-constructed, since there is nothing
// to redo on rebuild; the kind still tells what the data was recognised as.
Dewrapped whole(Input input, ContainerKind kind) {
  Dewrapped out;
  out.canonical.assign(input.begin(), input.end());
  out.recipe.kind = kind;
  out.kind = kind;
  return out;
}

Dewrapped with_payload(Bytes canonical, ContainerKind kind, RecipePayload payload) {
  Dewrapped out;
  out.canonical = std::move(canonical);
  out.recipe = {kind, std::move(payload)};
  out.kind = kind;
  return out;
}

// A frame header does not record its level, so 3 always; the rest is what
// the header shows.
ZstdOptions options_of(const zstd::DataFrame& frame) {
  ZstdOptions o;
  o.level = 3;
  o.explicit_window = frame.has_window_descriptor;
  // The descriptor means something only together with explicit_window, so it is zeroed when the
  // header has none.
  o.window_descriptor = frame.has_window_descriptor ? frame.window_descriptor : 0;
  o.checksum = frame.checksum;
  o.content_size = frame.content_size.has_value();
  o.single_segment = frame.single_segment;
  return o;
}

// ---- Roblox binary ----

DewrapResult<RobloxChunkRecipe> roblox_zstd_chunk(Input payload, std::uint32_t n, Bytes& content) {
  // n, the length declared in the chunk header, doubles as the output limit; the check below then
  // also refuses a stream that decodes to less.
  auto decoded = TARNEL_TRY(zstd::decompress_detailed(payload, nullptr, n));
  if (decoded.output.size() != n) {
    return std::unexpected(DewrapError::corrupt_stream("roblox zstd chunk decoded length mismatch"));
  }
  ZstdOptions options;  // the defaults, for no frame or a skippable one first
  if (!decoded.frames.empty()) {
    // Only the first frame is consulted. If the payload holds more frames, or ones with other
    // settings, the comparison below decides whether these options are good enough.
    if (const auto* data = std::get_if<zstd::DataFrame>(&decoded.frames.front())) options = options_of(*data);
  }
  content = std::move(decoded.output);
  // Trial run: if compressing with the guessed options gives back the payload exactly, the options
  // alone are enough to restore it.
  if (same_bytes(zstd::compress_with_options(content, options), payload)) {
    return RobloxChunkRecipe{RobloxChunkRecipe::Zstd{options}};
  }
  // The payload could not be reproduced, so it is kept in full, with a hash that ties it to the
  // content it decodes to.
  return RobloxChunkRecipe{RobloxChunkRecipe::ZstdRaw{zstd::xxhash64(content), options, Bytes(payload.begin(), payload.end())}};
}

DewrapResult<RobloxChunkRecipe> roblox_lz4_chunk(Input payload, std::uint32_t n, Bytes& content) {
  auto decoded = TARNEL_TRY(lz4::decompress_block_with_dict_limit(payload, n, {}, n));
  content = std::move(decoded);
  // LZ4 has no settings to record here, so a match leaves an empty recipe and a mismatch keeps the
  // block itself.
  if (same_bytes(lz4::compress_block_with_dict(content, {}), payload)) return RobloxChunkRecipe{RobloxChunkRecipe::Lz4{}};
  return RobloxChunkRecipe{RobloxChunkRecipe::Lz4Raw{zstd::xxhash64(content), Bytes(payload.begin(), payload.end())}};
}

// Walks the chunks in order and writes them out uncompressed, so the canonical stream is itself
// laid out like a Roblox file. The file header is copied as it is, and one chunk recipe is pushed
// per chunk. Success is possible only through an END chunk; running out of input before it is an
// error.
DewrapResult<Dewrapped> dewrap_roblox(Input in, std::size_t limit) {
  if (in.size() < kRobloxHeaderLen || !begins_with_roblox_signature(in)) {
    return std::unexpected(DewrapError::invalid_magic());
  }
  Bytes canonical;
  // Only a starting size: larger outputs grow as chunks are decoded, rather than reserving memory
  // on the strength of the input's size.
  canonical.reserve(std::min(in.size(), kFirstCanonicalRoom));
  canonical.insert(canonical.end(), in.begin(), in.begin() + kRobloxHeaderLen);
  RecipePayload::RobloxChunks chunks;
  std::size_t pos = kRobloxHeaderLen;
  for (;;) {
    // pos never exceeds in.size(), because each payload is checked against the remaining input
    // before pos moves past it, so this subtraction cannot wrap.
    if (in.size() - pos < kRobloxChunkHeaderLen) return std::unexpected(DewrapError::truncated_input());
    const std::uint8_t* header = &in[pos];
    const std::uint32_t c = platform::le::load32(header + 4);
    const std::uint32_t n = platform::le::load32(header + 8);
    // Widened to 64 bits before adding, so a huge n cannot wrap the sum and slip under the limit.
    // The test comes before decoding, so an oversized chunk costs no work.
    const std::uint64_t requested = static_cast<std::uint64_t>(canonical.size()) + kRobloxChunkHeaderLen + n;
    if (n > limit || requested > limit) return std::unexpected(DewrapError::output_too_large(requested, limit));
    const std::size_t payload_start = pos + kRobloxChunkHeaderLen;
    // A compressed length of zero marks a chunk stored raw, whose size is then n. With c = 0 and n
    // = 40 the payload is 40 bytes; with c = 30 and n = 100 it is 30 bytes that decode to 100.
    const std::size_t payload_len = c != 0 ? c : n;
    if (payload_len > in.size() - payload_start) return std::unexpected(DewrapError::truncated_input());
    const Input payload = in.subspan(payload_start, payload_len);

    Bytes decoded;
    // Uncompressed stands unless one of the branches below replaces it, which is the case of c ==
    // 0.
    DewrapResult<RobloxChunkRecipe> recipe = RobloxChunkRecipe{RobloxChunkRecipe::Uncompressed{}};
    // Nothing in the chunk header names the codec, so the Zstandard magic decides and other
    // compressed payloads are taken as LZ4. The c >= 4 test keeps memcmp inside a payload of one
    // to three bytes.
    if (c >= 4 && std::memcmp(payload.data(), kZstdFrameStart, 4) == 0) {
      recipe = roblox_zstd_chunk(payload, n, decoded);
    } else if (c != 0) {
      recipe = roblox_lz4_chunk(payload, n, decoded);
    }
    RobloxChunkRecipe chunk = TARNEL_TRY(std::move(recipe));
    const Input content = c != 0 ? Input(decoded) : payload;

    canonical.insert(canonical.end(), header, header + 4);
    // The compressed length is written as zero, matching the raw content that follows. Its old
    // value is not kept in the canonical stream: the recipe brings the payload back, and its
    // length with it.
    platform::le::append32(canonical, 0);
    platform::le::append32(canonical, n);
    canonical.insert(canonical.end(), header + 12, header + 16);
    canonical.insert(canonical.end(), content.begin(), content.end());
    chunks.chunks.push_back(std::move(chunk));

    pos = payload_start + payload_len;
    // END closes the chunk list. Bytes after it belong to no chunk and are copied unchanged, once
    // they too fit under the limit.
    if (std::memcmp(header, "END\0", 4) == 0) {
      const std::size_t rest = in.size() - pos;
      if (canonical.size() + rest > limit) {
        return std::unexpected(DewrapError::output_too_large(canonical.size() + rest, limit));
      }
      canonical.insert(canonical.end(), in.begin() + static_cast<std::ptrdiff_t>(pos), in.end());
      return with_payload(std::move(canonical), ContainerKind::RobloxBinary, {std::move(chunks)});
    }
    if (pos >= in.size()) return std::unexpected(DewrapError::truncated_input());
  }
}

// ---- Zstandard Blender files ----

// A seek table that lists exactly the data frames before it, in order, with
// no checksums: it is regenerated on rebuild rather than kept.
bool is_own_seek_table(const zstd::SkippableFrame& frame, const seek_table::Entries& expected) {
  return frame.magic == seek_table::kMagic && frame.payload == seek_table::payload(expected, 0);
}

DewrapResult<Dewrapped> dewrap_blend_zstd(Input in, std::size_t limit) {
  auto decoded = TARNEL_TRY(zstd::decompress_detailed(in, nullptr, limit));
  // The content is known only after decoding, so this is where Zstandard data that holds something
  // else is turned away.
  if (!is_blender(decoded.output)) return std::unexpected(DewrapError::invalid_magic());
  // The data frames written so far: a seek table is regenerated from the
  // frames before it, so only a table listing exactly those is left out.
  seek_table::Entries written;
  RecipePayload::ZstdFrames frames;
  frames.frames.reserve(decoded.frames.size());
  for (const ZstdFrameSpan& span : decoded.frames) {
    if (const auto* skip = std::get_if<zstd::SkippableFrame>(&span)) {
      if (is_own_seek_table(*skip, written)) {
        // Example: after data frames of 500 bytes decoding to 1000 and 300 decoding to 700, a
        // table listing exactly (500, 1000) and (300, 700) is recorded as this marker. A table
        // with other entries or with checksums goes to the branch below and is kept byte for byte.
        frames.frames.push_back({ZstdFrameRecipe::SeekTable{0}});
      } else {
        frames.frames.push_back({ZstdFrameRecipe::Skippable{skip->magic, skip->payload}});
      }
      continue;
    }
    const auto& data = std::get<zstd::DataFrame>(span);
    const Input content = Input(decoded.output).subspan(data.output_start, data.output_length);
    const Input stored = in.subspan(data.start, data.length);
    ZstdFrameRecipe::Data item;
    item.decoded_len = static_cast<std::uint32_t>(data.output_length);
    item.options = options_of(data);
    item.hash = zstd::xxhash64(content);
    // Each frame is tried separately, so one that cannot be reproduced keeps its own raw bytes
    // without affecting the others.
    if (!same_bytes(zstd::compress_with_options(content, item.options), stored)) {
      item.raw = Bytes(stored.begin(), stored.end());
    }
    frames.frames.push_back({std::move(item)});
    // Added after the frame is handled, so a later seek table is compared with the frames that
    // precede it. Skippable frames are not listed.
    written.emplace_back(static_cast<std::uint32_t>(data.length), static_cast<std::uint32_t>(data.output_length));
  }
  // Moved only now, because the content views in the loop point into decoded.output.
  return with_payload(std::move(decoded.output), ContainerKind::BlendZstd, {std::move(frames)});
}

// ---- gzip ----

std::uint8_t level_from_extra_flags(std::uint8_t xfl) {
  // The extra flags byte hints at the compressor's effort: 2 for the strongest, 4 for the fastest.
  // The level is just a guess; if it is wrong, the comparison in gzip_member_recipes fails and the
  // raw member is kept.
  if (xfl == 2) return 9;
  if (xfl == 4) return 2;
  return 6;
}

// Builds one recipe per gzip member, since a file may be several members joined together. content
// is owned here: the loop reads it through views, and it is moved into the result at the end.
Dewrapped gzip_member_recipes(Input in, Bytes content, const std::vector<deflate::GzipMemberSpan>& members,
                              ContainerKind kind) {
  RecipePayload::GzipMembers recipe;
  recipe.members.reserve(members.size());
  for (const deflate::GzipMemberSpan& span : members) {
    const Input member_content = Input(content).subspan(span.output_start, span.output_length);
    const Input stored = in.subspan(span.start, span.length);
    GzipMemberRecipe m;
    m.text = span.text;
    m.header_crc = span.header_crc;
    m.mtime = span.mtime;
    m.extra_flags = span.extra_flags;
    m.os = span.os;
    m.extra = span.extra;
    m.name = span.name;
    m.comment = span.comment;
    m.decoded_len = static_cast<std::uint32_t>(span.output_length);
    m.level = level_from_extra_flags(span.extra_flags);
    m.hash = zstd::xxhash64(member_content);
    // The parsed header goes in with the content, so the comparison covers the header fields as
    // well as the deflate data.
    if (!same_bytes(deflate::compress_gzip_with_header(member_content, span, m.level), stored)) {
      m.raw = Bytes(stored.begin(), stored.end());
    }
    recipe.members.push_back(std::move(m));
  }
  return with_payload(std::move(content), kind, {std::move(recipe)});
}

DewrapResult<Dewrapped> dewrap_gzip(Input in, ContainerKind kind, std::size_t limit) {
  auto decoded = TARNEL_TRY(deflate::decompress_gzip_detailed(in, limit));
  // Only the Blender case is checked against its content; for a Unity package the extension is
  // taken at its word.
  if (kind == ContainerKind::BlendGzip && !is_blender(decoded.output)) {
    return std::unexpected(DewrapError::invalid_magic());
  }
  return gzip_member_recipes(in, std::move(decoded.output), decoded.members, kind);
}

bool holds_tar(Input content) {
  // A tar header block is 512 bytes with "ustar" at offset 257, so the size test also keeps the
  // five compared bytes in range.
  return content.size() >= 512 && std::memcmp(content.data() + 257, "ustar", 5) == 0;
}

// Gzip data under another extension is unwrapped only when its content is
// a Blender file or a tar archive; anything else is stored as it is.
DewrapResult<Dewrapped> dewrap_any_gzip(Input in, std::size_t limit) {
  auto decoded = TARNEL_TRY(deflate::decompress_gzip_detailed(in, limit));
  if (is_blender(decoded.output)) {
    return gzip_member_recipes(in, std::move(decoded.output), decoded.members, ContainerKind::BlendGzip);
  }
  if (holds_tar(decoded.output)) {
    return gzip_member_recipes(in, std::move(decoded.output), decoded.members, ContainerKind::UnityPackage);
  }
  // Stores the gzip bytes as they came in; the decoded output served only for the two tests and is
  // dropped.
  return whole(in, ContainerKind::Plain);
}

bool is_zstd_or_skippable(Input in) {
  if (in.size() < 4) return false;
  const std::uint32_t magic = platform::le::load32(in.data());
  // A Zstandard file may open with a skippable frame, which can carry any of sixteen magic values,
  // hence the range.
  return magic == kZstdMagic || (magic >= kSkippableFirst && magic <= kSkippableLast);
}

}  // namespace

DewrapResult<Dewrapped> dewrap_checked(std::string_view name, Input in, std::size_t limit) {
  // Also bounds the results of whole(), whose canonical stream is as long as the input.
  if (in.size() > limit) return std::unexpected(DewrapError::output_too_large(in.size(), limit));
  const std::string ext = lowered_extension(name);
  // The full signature is enough under any extension. The short "<roblox!" form counts only for
  // .rbxl and .rbxm, so a file with a damaged signature gets an error from dewrap_roblox instead
  // of being stored as plain data.
  if ((in.size() >= 14 && begins_with_roblox_signature(in)) ||
      (in.size() >= 8 && begins_with(in, "<roblox!") && (ext == "rbxl" || ext == "rbxm"))) {
    return dewrap_roblox(in, limit);
  }
  if (is_blender(in)) return whole(in, ContainerKind::Blend);
  if (is_zstd_or_skippable(in)) {
    auto r = dewrap_blend_zstd(in, limit);
    // Under .blend a failure is reported, since the file claims to be Blender data. Under another
    // extension the same failure just means other Zstandard data, which is stored as it is.
    if (ext == "blend" || r) return r;
    return whole(in, ContainerKind::Plain);
  }
  if (in.size() >= 3 && in[0] == 0x1F && in[1] == 0x8B && in[2] == 0x08) {
    if (ext == "blend") return dewrap_gzip(in, ContainerKind::BlendGzip, limit);
    if (ext == "unitypackage") return dewrap_gzip(in, ContainerKind::UnityPackage, limit);
    return dewrap_any_gzip(in, limit);
  }
  // The second signature is the end record, with which an archive without entries begins.
  if (begins_with(in, "PK\x03\x04") || begins_with(in, "PK\x05\x06")) return dewrap_zip(in, limit);
  if (begins_with(in, "GDPC")) return dewrap_godot_pack(in);
  if (begins_with(in, "DDS ")) return dewrap_dds(in);
  if (begins_with(in, "glTF")) return dewrap_glb(in);
  return whole(in, ContainerKind::Plain);
}

// Keeps an unwrapping only if it is proven to restore the input byte for byte. Errors, and results
// with an empty payload, are returned straight away because there is nothing to rebuild.
DewrapResult<Dewrapped> dewrap_exact(std::string_view name, Input in, std::size_t limit) {
  auto unwrapped = dewrap_checked(name, in, limit);
  if (!unwrapped || std::holds_alternative<RecipePayload::Empty>(unwrapped->recipe.payload.value)) return unwrapped;
  // The recipe goes through its serialised form first, so a field lost or changed in writing or
  // reading shows up in the comparison too.
  auto recipe = DewrapRecipe::from_bytes(unwrapped->recipe.to_bytes());
  if (recipe) {
    auto rebuilt = rewrap(unwrapped->canonical, *recipe);
    if (rebuilt && same_bytes(*rebuilt, in)) return unwrapped;
  }
  // A recipe that does not parse, a failed rebuild and a mismatch all end here: the input is
  // stored whole, but under the kind that was found.
  return whole(in, unwrapped->kind);
}

}  // namespace tarnel::dewrap
