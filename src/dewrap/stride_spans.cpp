// Byte-stride spans of DDS textures, glTF binaries and Godot packs. Nothing
// is decompressed: the canonical stream is the input itself.
//
// DDS: "DDS " magic, a 124-byte header (size 4, flags 8, height 12, width 16,
// depth 24, mip count 28, pixel-format flags 80, FourCC 84, bit count 88,
// caps2 112), an optional DX10 extension (DXGI format 128, resource
// dimension 132, misc flags 136, array size 140), then the levels of each
// layer in turn.
// glb: "glTF", version 2, total length, then chunks of (u32 length, 4-byte
// type, data); the first "JSON" chunk describes buffer views of the first
// "BIN\0" chunk.
// Godot pack: "GDPC", format version at 4; versions 2 and 3 carry pack flags
// at 20 and a file base at 24 and have a 96-byte header (84 bytes before);
// then a file count and entries (u32 path length, path, u64 offset, u64 size,
// 16-byte digest, and u32 flags from version 2 on).

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "dewrap/containers.h"
#include "json/json.h"
#include "platform/byte_order.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::dewrap {
namespace {

using Input = std::span<const std::uint8_t>;

// The size test comes first, so an input shorter than the magic gives false and memcmp never reads
// past its end.
bool begins_with(Input input, std::string_view magic) {
  return input.size() >= magic.size() && std::memcmp(input.data(), magic.data(), magic.size()) == 0;
}

// Wraps up a finished scan for the three entry points below. The canonical bytes are a full copy
// of the input, so span offsets measured in the input hold in the canonical stream without change.
// Of the recipe only the kind is set.
Dewrapped scanned(Input input, ContainerKind kind, std::vector<ByteStrideSpan> spans) {
  Dewrapped out;
  out.canonical.assign(input.begin(), input.end());
  out.spans = std::move(spans);
  out.recipe.kind = kind;
  out.kind = kind;
  return out;
}

// ---- DDS ----

struct ElementFormat {
  SpanFormat format;
  // Bytes that one pixel or one 4x4 block takes in the data. Level sizes are computed from this
  // alone; the stride is only passed on to the span. The two can differ: a DXT1 block is 8 bytes
  // with a stride of 16, and a Half16 pixel of 8 bytes has a stride of 2.
  std::uint8_t bytes_per_unit;
  std::uint8_t stride;
  bool block;  // 4x4 blocks rather than pixels
};

// The flag constants belong to different header words: this one is tested in the flags at 8, the
// FourCC flag in the pixel-format flags at 80, and the volume and cube face flags in caps2 at 112.
constexpr std::uint32_t kDdsMipCountFlag = 0x20000;
constexpr std::uint32_t kDdsFourccFlag = 0x4;
constexpr std::uint32_t kDdsVolumeFlag = 0x200000;
constexpr std::uint32_t kDdsCubeFaceFlags[6] = {0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000};
// The 4-byte magic plus the 124-byte header. The DX10 extension adds five 32-bit fields, which
// gives the 148 below.
constexpr std::size_t kDdsDataStart = 128;
constexpr std::size_t kDdsDx10DataStart = 148;
constexpr std::uint32_t kMaxDdsLayers = 4096;
constexpr std::uint32_t kMaxDdsMips = 32;

// The four bytes are read first as letters, then as a little-endian number, since the two float
// formats are given by a numeric code in the same field. No match gives nullopt, which
// read_dds_layout turns into an error.
std::optional<ElementFormat> fourcc_format(const std::uint8_t* fourcc) {
  const std::string_view code(reinterpret_cast<const char*>(fourcc), 4);
  if (code == "DXT1") return ElementFormat{SpanFormat::Bc1, 8, 16, true};
  if (code == "DXT2" || code == "DXT3") return ElementFormat{SpanFormat::Bc2, 16, 16, true};
  if (code == "DXT4" || code == "DXT5") return ElementFormat{SpanFormat::Bc3, 16, 16, true};
  if (code == "ATI1" || code == "BC4U" || code == "BC4S") return ElementFormat{SpanFormat::Bc4, 8, 16, true};
  if (code == "ATI2" || code == "BC5U" || code == "BC5S") return ElementFormat{SpanFormat::Bc5, 16, 16, true};
  const std::uint32_t value = platform::le::load32(fourcc);
  if (value == 113) return ElementFormat{SpanFormat::Half16, 8, 2, false};
  if (value == 116) return ElementFormat{SpanFormat::Float32, 16, 4, false};
  return std::nullopt;
}

// Codes with the same memory layout share one result, so 70, 71 and 72 all give 8-byte Bc1 blocks.
// A code not listed makes the whole texture unsupported, because its level sizes could not be
// computed.
std::optional<ElementFormat> dxgi_format(std::uint32_t f) {
  auto in = [f](std::uint32_t lo, std::uint32_t hi) { return f >= lo && f <= hi; };
  if (f == 2) return ElementFormat{SpanFormat::Float32, 16, 4, false};
  if (f == 6) return ElementFormat{SpanFormat::Float32, 12, 4, false};
  if (f == 10) return ElementFormat{SpanFormat::Half16, 8, 2, false};
  if (f == 16) return ElementFormat{SpanFormat::Float32, 8, 4, false};
  if (in(27, 29) || f == 87 || f == 88 || in(90, 93)) return ElementFormat{SpanFormat::Rgba8, 4, 4, false};
  if (f == 34) return ElementFormat{SpanFormat::Half16, 4, 2, false};
  if (in(70, 72)) return ElementFormat{SpanFormat::Bc1, 8, 16, true};
  if (in(73, 75)) return ElementFormat{SpanFormat::Bc2, 16, 16, true};
  if (in(76, 78)) return ElementFormat{SpanFormat::Bc3, 16, 16, true};
  if (in(79, 81)) return ElementFormat{SpanFormat::Bc4, 8, 16, true};
  if (in(82, 84)) return ElementFormat{SpanFormat::Bc5, 16, 16, true};
  if (in(94, 96)) return ElementFormat{SpanFormat::Bc6h, 16, 16, true};
  if (in(97, 99)) return ElementFormat{SpanFormat::Bc7, 16, 16, true};
  return std::nullopt;
}

// The defaults describe a plain 2D texture with one level. The layer count already includes cube
// faces, so dds_spans needs no notion of cubes.
struct DdsLayout {
  ElementFormat element{};
  std::size_t data_start = kDdsDataStart;
  std::uint32_t width = 0, height = 0, depth = 1, mips = 1, layers = 1;
};

// Turns the header into the few numbers dds_spans needs. The first size test covers all fields up
// to caps2 at 112; the DX10 fields lie beyond it and need the second test further down.
DewrapResult<DdsLayout> read_dds_layout(Input in) {
  if (in.size() < 128 || !begins_with(in, "DDS ") || platform::le::load32(&in[4]) != 124) {
    return std::unexpected(DewrapError::invalid_magic());
  }
  const std::uint8_t* h = in.data();
  DdsLayout l;
  l.height = platform::le::load32(h + 12);
  l.width = platform::le::load32(h + 16);
  // The limit is on the area, not on each side: 32768x8192 is exactly 2^28 and passes. The product
  // is taken in 64 bits because 65536x65536 would wrap to 0 in 32.
  if (l.height == 0 || l.width == 0 ||
      static_cast<std::uint64_t>(l.height) * l.width > 16384ull * 16384ull) {
    return std::unexpected(DewrapError::corrupt_stream("dds dimensions zero or exceed 16384x16384"));
  }
  const std::uint32_t flags = platform::le::load32(h + 8);
  const std::uint32_t caps2 = platform::le::load32(h + 112);
  if (caps2 & kDdsVolumeFlag) l.depth = std::max<std::uint32_t>(platform::le::load32(h + 24), 1);
  // A mip count of 0 is read as 1, and the upper clamp bounds the inner loop of dds_spans whatever
  // the header says.
  if (flags & kDdsMipCountFlag) l.mips = std::clamp<std::uint32_t>(platform::le::load32(h + 28), 1, kMaxDdsMips);
  // Each face flag that is set adds a layer, so a full cube has 6 and a partial one only the faces
  // present. With no flag set the texture still has one layer.
  std::uint32_t faces = 0;
  for (std::uint32_t face : kDdsCubeFaceFlags) faces += (caps2 & face) ? 1 : 0;
  l.layers = std::max<std::uint32_t>(faces, 1);

  const std::uint32_t pixel_flags = platform::le::load32(h + 80);
  // Without a FourCC the format follows from the bit count alone; the channel masks are not
  // consulted. Only 16 and 32 bits are accepted.
  if (!(pixel_flags & kDdsFourccFlag)) {
    const std::uint32_t bits = platform::le::load32(h + 88);
    if (bits == 16) {
      l.element = {SpanFormat::Int16, 2, 2, false};
    } else if (bits == 32) {
      l.element = {SpanFormat::Rgba8, 4, 4, false};
    } else {
      return std::unexpected(DewrapError::corrupt_stream("unsupported dds uncompressed bit depth"));
    }
    return l;
  }
  if (!begins_with(in.subspan(84), "DX10")) {
    auto element = fourcc_format(h + 84);
    if (!element) return std::unexpected(DewrapError::corrupt_stream("unsupported dds fourcc"));
    l.element = *element;
    return l;
  }
  if (in.size() < kDdsDx10DataStart) return std::unexpected(DewrapError::truncated_input());
  l.data_start = kDdsDx10DataStart;
  // A resource dimension of 4 marks a volume, which takes its depth from the main header even when
  // caps2 lacks the volume flag. Otherwise the array size replaces the layer count taken from the
  // caps2 faces.
  if (platform::le::load32(h + 132) == 4) {
    l.depth = std::max<std::uint32_t>(platform::le::load32(h + 24), 1);
  } else {
    // Held in 64 bits so that multiplying by 6 cannot wrap before the cap is applied. An array
    // size of 2 with the cube bit set gives 12 layers.
    std::uint64_t layers = std::max<std::uint32_t>(platform::le::load32(h + 140), 1);
    if (platform::le::load32(h + 136) & 4) layers *= 6;
    l.layers = static_cast<std::uint32_t>(std::min<std::uint64_t>(layers, kMaxDdsLayers));
  }
  auto element = dxgi_format(platform::le::load32(h + 128));
  if (!element) return std::unexpected(DewrapError::corrupt_stream("unsupported dx10 dxgi_format"));
  l.element = *element;
  return l;
}

// True means the product did not fit in 64 bits, and `out` then holds the wrapped value, so
// callers must test the result before using it.
bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return __builtin_mul_overflow(a, b, &out);
}

// Emits one span per mip level, layer by layer, with no gaps between levels. `pos` starts within
// the input and moves only by sizes that fit in what is left, so `in.size() - pos` cannot wrap.
// Bytes after the last level are not an error and get no span.
DewrapResult<std::vector<ByteStrideSpan>> dds_spans(Input in, const DdsLayout& l) {
  std::vector<ByteStrideSpan> spans;
  std::size_t pos = l.data_start;
  for (std::uint32_t layer = 0; layer < l.layers; ++layer) {
    // Every layer carries its own full mip chain, so the dimensions start again from the top level
    // here.
    std::uint64_t w = l.width, h = l.height, d = l.depth;
    for (std::uint32_t mip = 0; mip < l.mips; ++mip) {
      // Partial blocks count as whole ones: a 5x5 Bc1 level has 2x2 blocks, or 32 bytes, and a 1x1
      // level still takes one block.
      const std::uint64_t units = l.element.block ? ((w + 3) / 4) * ((h + 3) / 4) : w * h;
      std::uint64_t level_bytes = 0, size = 0;
      if (mul_overflows(units, l.element.bytes_per_unit, level_bytes)) {
        return std::unexpected(DewrapError::corrupt_stream("dds mip size overflow"));
      }
      if (mul_overflows(level_bytes, d, size)) {
        return std::unexpected(DewrapError::corrupt_stream("dds volume mip size overflow"));
      }
      if (size > in.size() - pos) return std::unexpected(DewrapError::truncated_input());
      if (size != 0) {
        spans.push_back({pos, static_cast<std::size_t>(size), l.element.stride, l.element.format});
      }
      pos += static_cast<std::size_t>(size);
      // Halving rounds down and stops at 1, so a width of 5 goes 5, 2, 1, 1. Depth shrinks with
      // the level too, while the layer count does not.
      w = std::max<std::uint64_t>(w / 2, 1);
      h = std::max<std::uint64_t>(h / 2, 1);
      d = std::max<std::uint64_t>(d / 2, 1);
    }
  }
  return spans;
}

// ---- glb ----

struct GlbChunks {
  // A view into the input, valid only as long as the input is. The BIN start is instead an offset
  // from the start of the input, because spans are reported that way.
  std::optional<Input> json;
  std::optional<std::size_t> bin_start;
  std::size_t bin_len = 0;
};

// Walks the whole chunk list, so a chunk that runs past the end fails the file even when both
// wanted chunks were already found. The minimum of 20 bytes is the 12-byte header plus one chunk
// header.
DewrapResult<GlbChunks> read_glb_chunks(Input in) {
  if (in.size() < 20 || !begins_with(in, "glTF")) return std::unexpected(DewrapError::invalid_magic());
  if (platform::le::load32(&in[4]) != 2) return std::unexpected(DewrapError::corrupt_stream("unsupported glb version"));
  const std::uint32_t total = platform::le::load32(&in[8]);
  // The recorded total must equal the input size exactly. Too few bytes is reported as truncation,
  // extra bytes as corruption.
  if (total > in.size()) return std::unexpected(DewrapError::truncated_input());
  if (total < in.size()) return std::unexpected(DewrapError::corrupt_stream("glb header total length mismatch"));
  GlbChunks chunks;
  std::size_t pos = 12;
  while (pos < in.size()) {
    if (in.size() - pos < 8) return std::unexpected(DewrapError::truncated_input());
    const std::uint32_t len = platform::le::load32(&in[pos]);
    const std::uint8_t* type = &in[pos + 4];
    pos += 8;
    if (len > in.size() - pos) return std::unexpected(DewrapError::truncated_input());
    if (!chunks.json && std::memcmp(type, "JSON", 4) == 0) chunks.json = in.subspan(pos, len);
    if (!chunks.bin_start && std::memcmp(type, "BIN\0", 4) == 0) {
      chunks.bin_start = pos;
      chunks.bin_len = len;
    }
    pos += len;
  }
  return chunks;
}

// The width is both the stride given to the span and the rank by which classes_from_accessors
// picks between classes.
struct ViewClass {
  SpanFormat format;
  std::uint8_t width;
};

// Codes not listed, such as those of byte components, give no class, so an accessor with one
// leaves its view to the other accessors or to stride_class.
std::optional<ViewClass> component_class(std::int64_t component_type) {
  switch (component_type) {
    case 5122:
    case 5123:
      return ViewClass{SpanFormat::Int16, 2};
    case 5125:
      return ViewClass{SpanFormat::Int32, 4};
    case 5126:
      return ViewClass{SpanFormat::Float32, 4};
    default:
      return std::nullopt;
  }
}

// Fallback for a view that no accessor classified. It judges by the distance between elements: 12,
// as for three packed floats, is taken as Float32. A missing or unlisted stride gives nullopt and
// the view gets no span.
std::optional<ViewClass> stride_class(const Json& view) {
  const Json* stride = view.get("byteStride");
  const auto value = stride ? stride->as_i64() : std::nullopt;
  if (!value) return std::nullopt;
  switch (*value) {
    case 4:
    case 8:
    case 12:
    case 16:
    case 32:
    case 64:
      return ViewClass{SpanFormat::Float32, 4};
    case 2:
      return ViewClass{SpanFormat::Int16, 2};
    default:
      return std::nullopt;
  }
}

// A missing key and a value that as_i64 cannot give look the same to the caller.
std::optional<std::int64_t> int_member(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  return value ? value->as_i64() : std::nullopt;
}

// The widest class any accessor gives each buffer view.
std::vector<std::optional<ViewClass>> classes_from_accessors(const Json& doc, std::size_t view_count) {
  std::vector<std::optional<ViewClass>> classes(view_count);
  const Json* accessors = doc.get("accessors");
  const Json::Array* list = accessors ? accessors->if_array() : nullptr;
  if (!list) return classes;
  for (const Json& accessor : *list) {
    const auto view = int_member(accessor, "bufferView");
    const auto type = int_member(accessor, "componentType");
    // The sign is tested before the cast, or a negative index would become a huge unsigned one. A
    // faulty accessor is passed over rather than failing the file.
    if (!view || *view < 0 || static_cast<std::uint64_t>(*view) >= view_count || !type) continue;
    const auto cls = component_class(*type);
    if (!cls) continue;
    auto& slot = classes[static_cast<std::size_t>(*view)];
    // Only a strictly wider class replaces the one held: Int16 followed by Float32 ends as
    // Float32, while between Int32 and Float32, both 4 wide, the first accessor wins.
    if (!slot || slot->width < cls->width) slot = cls;
  }
  return classes;
}

// Gives spans sorted by offset and free of overlaps. A document without a bufferViews array gives
// an empty list, not an error.
DewrapResult<std::vector<ByteStrideSpan>> glb_spans(const Json& doc, std::size_t bin_start, std::size_t bin_len) {
  std::vector<ByteStrideSpan> spans;
  const Json* views_json = doc.get("bufferViews");
  const Json::Array* views = views_json ? views_json->if_array() : nullptr;
  if (!views) return spans;
  const auto classes = classes_from_accessors(doc, views->size());
  for (std::size_t i = 0; i < views->size(); ++i) {
    const Json& view = (*views)[i];
    const Json* buffer_json = view.get("buffer");
    // Only buffer 0 can lie in the BIN chunk, so views of other buffers are skipped before their
    // ranges are checked. A view that names no buffer is treated as one of buffer 0.
    if (buffer_json && buffer_json->if_number()) {
      const auto buffer = buffer_json->as_i64();
      if (buffer && *buffer != 0) continue;
    }
    const auto length = int_member(view, "byteLength");
    if (!length || *length < 0) continue;
    const auto offset_value = int_member(view, "byteOffset");
    const std::uint64_t offset = offset_value && *offset_value >= 0 ? static_cast<std::uint64_t>(*offset_value) : 0;
    const std::uint64_t len = static_cast<std::uint64_t>(*length);
    // Unlike the views skipped above, a zero length or a range outside the chunk fails the whole
    // file, even if the view would get no class. Subtracting avoids a wrapping sum: with a
    // 100-byte chunk, offset 90 and length 20, 20 exceeds the 10 left.
    if (len == 0 || offset > bin_len || len > bin_len - offset) {
      return std::unexpected(DewrapError::corrupt_stream("glb bufferView exceeds BIN chunk"));
    }
    const auto cls = classes[i] ? classes[i] : stride_class(view);
    if (!cls) continue;
    spans.push_back({bin_start + static_cast<std::size_t>(offset), static_cast<std::size_t>(len), cls->width,
                     cls->format});
  }
  // With equal offsets the shorter view comes first, and so is the one the overlap pass below
  // keeps.
  std::stable_sort(spans.begin(), spans.end(), [](const ByteStrideSpan& a, const ByteStrideSpan& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.len < b.len;
  });
  std::vector<ByteStrideSpan> kept;
  std::size_t kept_end = 0;
  for (const ByteStrideSpan& span : spans) {
    // A view that starts before the last kept one ends is dropped whole, not trimmed. From (0,
    // 100), (50, 20) and (100, 40) as offset and length, the first and third stay, since touching
    // is not overlapping.
    if (!kept.empty() && span.offset < kept_end) continue;
    kept.push_back(span);
    kept_end = span.offset + span.len;
  }
  return kept;
}

// Shared by dewrap_dds and by files inside a Godot pack, so the offsets count from the start of
// whatever input is passed.
DewrapResult<std::vector<ByteStrideSpan>> find_dds_spans(Input input) {
  auto layout = TARNEL_TRY(read_dds_layout(input));
  return dds_spans(input, layout);
}

DewrapResult<std::vector<ByteStrideSpan>> find_glb_spans(Input input) {
  auto chunks = TARNEL_TRY(read_glb_chunks(input));
  if (!chunks.json) return std::unexpected(DewrapError::corrupt_stream("glb missing JSON chunk"));
  const std::string_view text(reinterpret_cast<const char*>(chunks.json->data()), chunks.json->size());
  if (!text::is_utf8(text)) {
    return std::unexpected(DewrapError::corrupt_stream("glb JSON chunk is not valid UTF-8"));
  }
  auto doc = Json::parse(text);
  if (!doc) return std::unexpected(DewrapError::corrupt_stream("malformed glb JSON document"));
  // The JSON chunk is required but the BIN chunk is not. Without one there is nothing to describe,
  // and the result is an empty list once the JSON has parsed.
  if (!chunks.bin_start) return std::vector<ByteStrideSpan>{};
  return glb_spans(*doc, *chunks.bin_start, chunks.bin_len);
}

// ---- Godot pack ----

constexpr std::uint32_t kMaxGodotFiles = 1'000'000;
constexpr std::size_t kGodotEntryMinBytes = 28;

// The comparison is case-sensitive, so names must come from lowered_name first.
bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Invalid UTF-8 would only turn into replacement characters, which never
// form ASCII, so lowering the raw bytes decides the suffix the same way.
std::string lowered_name(Input path) {
  // Trailing zero bytes are padding of the stored path; left in place they would keep ".dds" from
  // matching at the end.
  std::size_t len = path.size();
  while (len > 0 && path[len - 1] == 0) --len;
  std::string name(reinterpret_cast<const char*>(path.data()), len);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Spans of a packed DDS or glb file, moved to where its data lies; a file
// that does not read is passed over.
void add_inner_spans(const std::string& name, Input data, std::size_t data_pos, std::vector<ByteStrideSpan>& spans) {
  // Starting as an error lets the glb attempt run both when the DDS attempt failed and when it was
  // never made. A glb named "x.dds" is therefore still read, by its magic.
  DewrapResult<std::vector<ByteStrideSpan>> inner = std::unexpected(DewrapError::invalid_magic());
  if (ends_with(name, ".dds") || begins_with(data, "DDS ")) inner = find_dds_spans(data);
  if (!inner && (ends_with(name, ".glb") || begins_with(data, "glTF"))) inner = find_glb_spans(data);
  if (!inner) return;
  for (ByteStrideSpan span : *inner) {
    // Inner offsets count from the packed file's own start: a first level at 128 in a file at 4096
    // becomes 4224 in the pack.
    span.offset += data_pos;
    spans.push_back(span);
  }
}

}  // namespace

DewrapResult<Dewrapped> dewrap_dds(Input input) {
  auto spans = TARNEL_TRY(find_dds_spans(input));
  return scanned(input, ContainerKind::Dds, std::move(spans));
}

DewrapResult<Dewrapped> dewrap_glb(Input input) {
  auto spans = TARNEL_TRY(find_glb_spans(input));
  return scanned(input, ContainerKind::Glb, std::move(spans));
}

// Damage in the directory fails the whole pack, while a packed texture or model that does not read
// only loses its own spans. Spans are appended in directory order and are not sorted across files.
DewrapResult<Dewrapped> dewrap_godot_pack(Input in) {
  if (in.size() < 84) return std::unexpected(DewrapError::truncated_input());
  const std::uint32_t version = platform::le::load32(&in[4]);
  std::size_t header_len = 84;
  std::uint64_t file_base = 0;
  const bool has_entry_flags = version == 2 || version == 3;
  if (has_entry_flags) {
    if (in.size() < 96) return std::unexpected(DewrapError::truncated_input());
    const std::uint32_t pack_flags = platform::le::load32(&in[20]);
    if (pack_flags & 1) {
      return std::unexpected(DewrapError::corrupt_stream("encrypted godot pck directory is not supported"));
    }
    header_len = 96;
    // Version 3 offsets are always relative to the file base, version 2 offsets only when bit 1 of
    // the pack flags is set. Otherwise the base stays 0 and offsets count from the start of the
    // pack.
    if (version == 3 || (pack_flags & 2)) file_base = platform::le::load64(&in[24]);
  } else if (version > 1) {
    return std::unexpected(DewrapError::corrupt_stream("unsupported godot pck format version"));
  }
  if (in.size() - header_len < 4) return std::unexpected(DewrapError::truncated_input());
  const std::uint32_t file_count = platform::le::load32(&in[header_len]);
  std::size_t pos = header_len + 4;
  // Bounds the loop before it starts, so that a huge count is refused at once. The exact length of
  // each entry is still checked inside the loop.
  if (file_count > kMaxGodotFiles || file_count > (in.size() - pos) / kGodotEntryMinBytes) {
    return std::unexpected(DewrapError::corrupt_stream("godot pck file_count exceeds buffer"));
  }
  std::vector<ByteStrideSpan> spans;
  for (std::uint32_t i = 0; i < file_count; ++i) {
    if (in.size() - pos < 4) return std::unexpected(DewrapError::truncated_input());
    const std::uint32_t path_len = platform::le::load32(&in[pos]);
    pos += 4;
    // What follows the path: 32 bytes, or 36 with the entry flags. The path length is tested first
    // in the condition below, so the second subtraction cannot wrap.
    const std::size_t fixed = 8 + 8 + 16 + (has_entry_flags ? 4 : 0);
    if (path_len > in.size() - pos || fixed > in.size() - pos - path_len) {
      return std::unexpected(DewrapError::truncated_input());
    }
    const Input path = in.subspan(pos, path_len);
    pos += path_len;
    const std::uint64_t offset = platform::le::load64(&in[pos]);
    const std::uint64_t size = platform::le::load64(&in[pos + 8]);
    const std::uint32_t entry_flags = has_entry_flags ? platform::le::load32(&in[pos + 32]) : 0;
    pos += fixed;
    std::uint64_t data_pos = 0, data_end = 0;
    // Both sums come from 64-bit values in the pack. If either wrapped, the end could look small
    // enough to pass the range test below.
    if (__builtin_add_overflow(file_base, offset, &data_pos)) {
      return std::unexpected(DewrapError::corrupt_stream("godot pck entry offset overflow"));
    }
    if (__builtin_add_overflow(data_pos, size, &data_end)) {
      return std::unexpected(DewrapError::corrupt_stream("godot pck entry size overflow"));
    }
    if (data_end > in.size()) return std::unexpected(DewrapError::truncated_input());
    // Skipped only after the range test, so an entry pointing outside the pack is an error even
    // when it would get no spans. Fewer than 12 bytes cannot hold either header, and an entry with
    // any flag set is not looked into.
    if (size < 12 || entry_flags != 0) continue;
    const Input data = in.subspan(static_cast<std::size_t>(data_pos), static_cast<std::size_t>(size));
    add_inner_spans(lowered_name(path), data, static_cast<std::size_t>(data_pos), spans);
  }
  return scanned(in, ContainerKind::GodotPack, std::move(spans));
}

}  // namespace tarnel::dewrap
