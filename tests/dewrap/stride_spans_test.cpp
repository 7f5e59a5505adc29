/*
 * Checks that the DDS, glb and Godot pack readers find the numeric regions inside a container and
 * report each as a span of offset, length, stride and format. Three builders write small files,
 * which the tests pass to the dewrap functions whole, cut short or with single bytes patched. The
 * pack tests place DDS and glb files inside a pack, so their expected offsets depend on those
 * layouts too. Patched positions are fixed offsets into the builders' output and must follow a
 * change to a builder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dewrap/containers.h"
#include "platform/byte_order.h"
#include "support/scratch_folder.h"

namespace tarnel::dewrap {
namespace {

using testing::ScratchFolder;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A DDS header with the given fields; `extra` bytes of data follow.
struct DdsHeader {
  // A mip count of 0 reads as one level. With dx10 set, dds ignores fourcc and writes the last
  // four fields, which otherwise have no effect.
  std::uint32_t width = 4, height = 4, depth = 0, mips = 0, flags = 0x1007, caps2 = 0;
  std::uint32_t pixel_flags = 4, bit_count = 0;
  std::string fourcc = "DXT1";
  bool dx10 = false;
  std::uint32_t dxgi = 71, dimension = 3, misc = 0, array_size = 1;
};

Bytes dds(const DdsHeader& h, std::size_t data_bytes) {
  // 128 is the 4-byte magic plus the 124-byte header, whose size is stored at offset 4. The DX10
  // extension adds 20 bytes.
  Bytes b(h.dx10 ? 148 : 128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  platform::le::store32(&b[4], 124);
  platform::le::store32(&b[8], h.flags | (h.mips ? 0x20000 : 0));
  // The file stores height before width, the reverse of the struct.
  platform::le::store32(&b[12], h.height);
  platform::le::store32(&b[16], h.width);
  platform::le::store32(&b[24], h.depth);
  platform::le::store32(&b[28], h.mips);
  platform::le::store32(&b[80], h.pixel_flags);
  std::memcpy(&b[84], h.dx10 ? "DX10" : h.fourcc.c_str(), 4);
  platform::le::store32(&b[88], h.bit_count);
  platform::le::store32(&b[112], h.caps2);
  if (h.dx10) {
    platform::le::store32(&b[128], h.dxgi);
    platform::le::store32(&b[132], h.dimension);
    platform::le::store32(&b[136], h.misc);
    platform::le::store32(&b[140], h.array_size);
  }
  b.resize(b.size() + data_bytes, 0xAB);
  return b;
}

std::vector<std::size_t> lengths(const std::vector<ByteStrideSpan>& spans) {
  std::vector<std::size_t> out;
  for (const auto& s : spans) out.push_back(s.len);
  return out;
}

TEST(DdsSpans, ImageMagickTexturesGiveTheirMipChains) {
  TARNEL_REQUIRE_TOOL("convert");
  ScratchFolder dir;
  ASSERT_TRUE(dir.run("convert -size 64x64 xc:red -define dds:compression=dxt1 dxt1.dds"));
  ASSERT_TRUE(dir.run("convert -size 64x64 xc:red -define dds:compression=dxt5 -alpha on dxt5.dds"));
  ASSERT_TRUE(dir.run("convert -size 8x4 xc:blue -alpha on -define dds:compression=none rgba.dds"));
  ASSERT_TRUE(dir.run("convert -size 8x4 xc:blue -define dds:compression=none rgb.dds"));

  const Bytes dxt1 = dir.read("dxt1.dds");
  auto r = dewrap_checked("dxt1.dds", dxt1, kMaxContainerBytes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, ContainerKind::Dds);
  EXPECT_EQ(r->canonical, dxt1);
  EXPECT_TRUE(std::holds_alternative<RecipePayload::Empty>(r->recipe.payload.value));
  EXPECT_EQ(r->recipe.kind, ContainerKind::Dds);
  // A Bc1 block covers 4x4 pixels in 8 bytes, so 64x64 is 16 x 16 blocks or 2048 bytes, and 32x32
  // is 512. The 4x4, 2x2 and 1x1 levels still take one whole block each.
  EXPECT_EQ(lengths(r->spans), (std::vector<std::size_t>{2048, 512, 128, 32, 8, 8, 8}));
  EXPECT_EQ(r->spans.front().offset, 128u);
  EXPECT_EQ(r->spans.back().offset + 8, dxt1.size());
  for (const auto& s : r->spans) EXPECT_EQ(s.format, SpanFormat::Bc1);

  auto dxt5 = dewrap_dds(dir.read("dxt5.dds"));
  ASSERT_TRUE(dxt5) << dxt5.error();
  // The same 256 blocks, at 16 bytes each.
  EXPECT_EQ(dxt5->spans.front().len, 4096u);
  EXPECT_EQ(dxt5->spans.front().format, SpanFormat::Bc3);
  EXPECT_EQ(dxt5->spans.front().stride, 16);

  auto rgba = dewrap_dds(dir.read("rgba.dds"));
  ASSERT_TRUE(rgba) << rgba.error();
  // Four bytes a pixel for 8x4, 4x2, 2x1 and 1x1. The height stays at 1 once it gets there while
  // the width goes on halving.
  EXPECT_EQ(lengths(rgba->spans), (std::vector<std::size_t>{128, 32, 8, 4}));
  EXPECT_EQ(rgba->spans.front().format, SpanFormat::Rgba8);
  EXPECT_EQ(rgba->spans.front().stride, 4);

  auto rgb = dewrap_dds(dir.read("rgb.dds"));
  ASSERT_FALSE(rgb);
  EXPECT_EQ(rgb.error(), DewrapError::corrupt_stream("unsupported dds uncompressed bit depth"));
}

TEST(DdsSpans, BlockCountsRoundUpAndCubeFacesComeFaceByFace) {
  DdsHeader one;
  one.width = one.height = 1;
  auto r = dewrap_dds(dds(one, 8));
  ASSERT_TRUE(r);
  EXPECT_EQ(lengths(r->spans), (std::vector<std::size_t>{8}));

  // Five pixels round up to 2 blocks a side, so 4 blocks of 8 bytes.
  DdsHeader five;
  five.width = five.height = 5;
  r = dewrap_dds(dds(five, 32 + 5));  // trailing bytes are allowed and not described
  ASSERT_TRUE(r);
  EXPECT_EQ(lengths(r->spans), (std::vector<std::size_t>{32}));

  DdsHeader cube;
  cube.width = cube.height = 16;
  cube.mips = 3;
  cube.caps2 = 0x200 | 0xFC00;
  // One face holds its levels of 16x16, 8x8 and 4x4 in 168 bytes. Span 3 is therefore the first
  // level of the second face, at 128 + 168 = 296.
  const std::size_t face = 128 + 32 + 8;
  r = dewrap_dds(dds(cube, 6 * face));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->spans.size(), 18u);
  EXPECT_EQ(r->spans[3].offset, 128 + face);
  EXPECT_EQ(r->spans[3].len, 128u);

  // One missing byte in the last level refuses the whole file; the span is not just dropped.
  auto truncated = dewrap_dds(dds(cube, 6 * face - 1));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error(), DewrapError::truncated_input());
}

TEST(DdsSpans, Dx10FormatsArraysAndVolumes) {
  DdsHeader bc7;
  bc7.dx10 = true;
  bc7.dxgi = 98;
  bc7.width = bc7.height = 8;
  bc7.array_size = 2;
  bc7.misc = 4;  // a cube array: 12 layers
  // An 8x8 level is 2 x 2 blocks of 16 bytes, so 64 bytes a layer.
  auto r = dewrap_dds(dds(bc7, 12 * 64));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->spans.size(), 12u);
  EXPECT_EQ(r->spans[0].offset, 148u);
  EXPECT_EQ(r->spans[0].format, SpanFormat::Bc7);

  DdsHeader volume;
  volume.dx10 = true;
  volume.dxgi = 10;
  volume.dimension = 4;
  volume.width = volume.height = 2;
  volume.depth = 3;
  // Eight bytes a pixel, 2 x 2 pixels and 3 slices make 96 bytes. The slices share one span, and
  // the stride of 2 is one 16-bit component, not a pixel.
  r = dewrap_dds(dds(volume, 2 * 2 * 8 * 3));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lengths(r->spans), (std::vector<std::size_t>{96}));
  EXPECT_EQ(r->spans[0].format, SpanFormat::Half16);
  EXPECT_EQ(r->spans[0].stride, 2);
}

TEST(DdsSpans, Refusals) {
  DdsHeader zero;
  zero.width = 0;
  // One past the limit on both sides. The 8 data bytes are far too few for this size, so the
  // expected message also shows that dimensions are checked before the data length.
  DdsHeader huge;
  huge.width = huge.height = 16385;
  DdsHeader fourcc;
  fourcc.fourcc = "ABCD";
  DdsHeader dxgi;
  dxgi.dx10 = true;
  dxgi.dxgi = 1;
  // Cut inside the DX10 extension. The format is unsupported as well, so the expected truncation
  // shows that the length is checked first.
  Bytes short_dx10 = dds(dxgi, 0);
  short_dx10.resize(140);
  Bytes bad_size = dds(DdsHeader{}, 8);
  // Turns the stored header size from 124 into 125, which is reported as bad magic although the
  // magic itself is intact.
  bad_size[4] = 125;
  struct Case {
    Bytes bytes;
    DewrapError error;
  };
  const Case cases[] = {
      {Bytes(127, 0), DewrapError::invalid_magic()},
      {bad_size, DewrapError::invalid_magic()},
      {dds(zero, 8), DewrapError::corrupt_stream("dds dimensions zero or exceed 16384x16384")},
      {dds(huge, 8), DewrapError::corrupt_stream("dds dimensions zero or exceed 16384x16384")},
      {dds(fourcc, 8), DewrapError::corrupt_stream("unsupported dds fourcc")},
      {dds(dxgi, 8), DewrapError::corrupt_stream("unsupported dx10 dxgi_format")},
      {short_dx10, DewrapError::truncated_input()},
  };
  for (const Case& c : cases) {
    auto r = dewrap_dds(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// A glb of one JSON chunk and, when `bin` is given, one BIN chunk.
Bytes glb(const std::string& json, std::optional<std::size_t> bin) {
  Bytes b = text_bytes("glTF");
  platform::le::append32(b, 2);
  // The total length is filled in last, once the size is known.
  platform::le::append32(b, 0);
  // glTF aligns chunks to 4 bytes and pads JSON with spaces. The BIN chunk gets no padding here,
  // so callers pass a multiple of 4.
  std::string padded = json;
  while (padded.size() % 4) padded += ' ';
  platform::le::append32(b, static_cast<std::uint32_t>(padded.size()));
  b.insert(b.end(), {'J', 'S', 'O', 'N'});
  b.insert(b.end(), padded.begin(), padded.end());
  if (bin) {
    platform::le::append32(b, static_cast<std::uint32_t>(*bin));
    b.insert(b.end(), {'B', 'I', 'N', 0});
    for (std::size_t i = 0; i < *bin; ++i) b.push_back(static_cast<std::uint8_t>(i));
  }
  platform::le::store32(&b[8], static_cast<std::uint32_t>(b.size()));
  return b;
}

constexpr std::size_t kGlbBinStart = 12 + 8;  // plus the padded JSON

TEST(GlbSpans, AccessorsClassifyViewsAndTheWiderClassWins) {
  const std::string json = R"({"asset":{"version":"2.0"},
    "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},
                   {"buffer":0,"byteOffset":48,"byteLength":12},
                   {"buffer":0,"byteOffset":60,"byteLength":16,"byteStride":8},
                   {"buffer":0,"byteOffset":76,"byteLength":4,"byteStride":3},
                   {"buffer":1,"byteOffset":0,"byteLength":8}],
    "accessors":[{"bufferView":0,"componentType":5123},{"bufferView":0,"componentType":5126},
                 {"bufferView":1,"componentType":5125},{"bufferView":9,"componentType":5126},
                 {"bufferView":3,"componentType":5121}]})";
  // View 0 has a 16-bit and a float accessor, and the wider float wins. View 2 has no accessor,
  // and its stride of 8 gives floats. View 3, bytes at stride 3, and view 4, in buffer 1, give no
  // span. The accessor that names a missing view 9 is passed over.
  const Bytes file = glb(json, 80);
  auto r = dewrap_checked("mesh.glb", file, kMaxContainerBytes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, ContainerKind::Glb);
  EXPECT_EQ(r->canonical, file);
  // Works back to the padded JSON length by taking off the 20 bytes before the JSON, the BIN
  // chunk's 8-byte header and its 80 data bytes.
  std::size_t json_len = file.size() - kGlbBinStart - 8 - 80;
  const std::size_t bin = kGlbBinStart + json_len + 8;
  const std::vector<ByteStrideSpan> expected = {
      {bin, 48, 4, SpanFormat::Float32},
      {bin + 48, 12, 4, SpanFormat::Int32},
      {bin + 60, 16, 4, SpanFormat::Float32},
  };
  EXPECT_EQ(r->spans, expected);
}

TEST(GlbSpans, OverlappingViewsKeepTheFirstAndShorter) {
  const std::string json = R"({"bufferViews":[{"byteOffset":0,"byteLength":40,"byteStride":4},
    {"byteOffset":0,"byteLength":8,"byteStride":2},{"byteOffset":4,"byteLength":8,"byteStride":4},
    {"byteOffset":8,"byteLength":8,"byteStride":4}]})";
  // The view at 0..8 is kept over the one at 0..40, though that is listed first, because it is
  // shorter. 4..12 overlaps it and is dropped, while 8..16 starts where it ends and stays.
  auto r = dewrap_glb(glb(json, 40));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->spans.size(), 2u);
  EXPECT_EQ(r->spans[0].len, 8u);
  EXPECT_EQ(r->spans[0].format, SpanFormat::Int16);
  EXPECT_EQ(r->spans[1].len, 8u);
  EXPECT_EQ(r->spans[1].offset - r->spans[0].offset, 8u);
}

TEST(GlbSpans, NoBinChunkGivesNoSpans) {
  auto r = dewrap_glb(glb(R"({"bufferViews":[{"byteLength":4,"byteStride":4}]})", std::nullopt));
  // The view describes bytes that do not exist, yet without a BIN chunk this is not an error.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->spans.empty());
}

TEST(GlbSpans, Refusals) {
  const std::string ok = R"({"bufferViews":[]})";
  // A declared total one above the real size is a truncation; one below it is a mismatch.
  Bytes longer = glb(ok, 4);
  platform::le::store32(&longer[8], static_cast<std::uint32_t>(longer.size() + 1));
  Bytes shorter = glb(ok, 4);
  platform::le::store32(&shorter[8], static_cast<std::uint32_t>(shorter.size() - 1));
  Bytes v1 = glb(ok, 4);
  v1[4] = 1;
  Bytes no_json = glb(ok, 4);
  // Byte 16 is the first letter of the first chunk's type, after the 12-byte header and the 4-byte
  // chunk length.
  no_json[16] = 'X';
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one.
  Bytes bad_utf8 = glb("{\"a\":\"\xC3\x28\"}", 4);
  Bytes chunk_past_end = glb(ok, 4);
  platform::le::store32(&chunk_past_end[12], 1000);
  struct Case {
    Bytes bytes;
    DewrapError error;
  };
  // The bare magic is too short for a header and so counts as invalid magic. An empty view gets
  // the same message as one past the end, such as offset 2 plus length 4 in a 4-byte BIN chunk.
  const Case cases[] = {
      {text_bytes("glTF"), DewrapError::invalid_magic()},
      {longer, DewrapError::truncated_input()},
      {shorter, DewrapError::corrupt_stream("glb header total length mismatch")},
      {v1, DewrapError::corrupt_stream("unsupported glb version")},
      {no_json, DewrapError::corrupt_stream("glb missing JSON chunk")},
      {bad_utf8, DewrapError::corrupt_stream("glb JSON chunk is not valid UTF-8")},
      {glb("{\"a\":", 4), DewrapError::corrupt_stream("malformed glb JSON document")},
      {glb(R"({"bufferViews":[{"byteLength":0}]})", 4), DewrapError::corrupt_stream("glb bufferView exceeds BIN chunk")},
      {glb(R"({"bufferViews":[{"byteOffset":2,"byteLength":4}]})", 4),
       DewrapError::corrupt_stream("glb bufferView exceeds BIN chunk")},
      {chunk_past_end, DewrapError::truncated_input()},
  };
  for (const Case& c : cases) {
    auto r = dewrap_glb(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

struct PackFile {
  std::string path;
  Bytes data;
  std::uint32_t flags = 0;
};

// A Godot pack of the given format version with its files after the
// directory; version 3 places files relative to a file base.
Bytes godot_pack(std::uint32_t version, const std::vector<PackFile>& files) {
  const bool v2 = version >= 2;
  Bytes b = text_bytes("GDPC");
  platform::le::append32(b, version);
  // The file count follows at offset 84, or at 96 from version 2 on.
  b.resize(v2 ? 96 : 84, 0);
  platform::le::append32(b, static_cast<std::uint32_t>(files.size()));
  std::size_t dir_len = 0;
  // An entry is a 4-byte path length, the path, 8 bytes each for offset and size and 16 left zero,
  // plus 4 for flags from version 2 on. The sum is needed before the directory is written, because
  // it decides where the first file starts.
  for (const auto& f : files) dir_len += 4 + f.path.size() + 32 + (v2 ? 4 : 0);
  const std::size_t base = b.size() + dir_len;
  // Versions 1 and 2 keep a base of 0, so their entries hold absolute offsets.
  const std::uint64_t file_base = version == 3 ? base : 0;
  if (version == 3) {
    for (int i = 0; i < 8; ++i) b[24 + i] = static_cast<std::uint8_t>(file_base >> (8 * i));
  }
  std::size_t at = base;
  for (const auto& f : files) {
    platform::le::append32(b, static_cast<std::uint32_t>(f.path.size()));
    b.insert(b.end(), f.path.begin(), f.path.end());
    platform::le::append64(b, at - file_base);
    platform::le::append64(b, f.data.size());
    b.resize(b.size() + 16, 0);
    if (v2) platform::le::append32(b, f.flags);
    at += f.data.size();
  }
  for (const auto& f : files) b.insert(b.end(), f.data.begin(), f.data.end());
  return b;
}

TEST(GodotPackSpans, InnerTexturesAndMeshesGiveSpansAtTheirPlaceInThePack) {
  DdsHeader tex;
  tex.width = tex.height = 8;
  const Bytes texture = dds(tex, 32);
  const Bytes mesh = glb(R"({"bufferViews":[{"byteLength":8,"byteStride":12}]})", 8);
  Bytes broken_mesh = mesh;
  broken_mesh[4] = 9;
  for (std::uint32_t version : {1u, 2u, 3u}) {
    // The explicit length of 16 keeps the two zero bytes after the 14-character path. Neither they
    // nor the uppercase name may hide the texture, and mesh.bin is a glb by content only. The
    // broken glb and the DDS cut to 11 bytes give no spans but must not fail the pack.
    const std::vector<PackFile> files = {
        {"res://icon.import", text_bytes("[remap]\npath=x")},
        {std::string("res://WALL.DDS\0\0", 16), texture},
        {"res://broken.glb", broken_mesh},
        {"res://tiny.dds", Bytes(texture.begin(), texture.begin() + 11)},
        {"res://mesh.bin", mesh},
    };
    const Bytes pack = godot_pack(version, files);
    auto r = dewrap_checked("game.pck", pack, kMaxContainerBytes);
    ASSERT_TRUE(r) << r.error() << " version " << version;
    EXPECT_EQ(r->kind, ContainerKind::GodotPack);
    EXPECT_EQ(r->canonical, pack);
    ASSERT_EQ(r->spans.size(), 2u) << "version " << version;
    // File data fills the end of the pack, so its start is the pack size less all file sizes. The
    // 14 is the icon text, which lies before the texture.
    const std::size_t dir_end = pack.size() - (14 + texture.size() + broken_mesh.size() + 11 + mesh.size());
    const std::size_t texture_at = dir_end + 14;
    EXPECT_EQ(r->spans[0], (ByteStrideSpan{texture_at + 128, 32, 16, SpanFormat::Bc1}));
    EXPECT_EQ(r->spans[1].format, SpanFormat::Float32);
    EXPECT_EQ(r->spans[1].len, 8u);
  }
}

TEST(GodotPackSpans, EncryptedFilesAreNotLookedInto) {
  DdsHeader tex;
  // The flags value 1 marks the entry as encrypted. Version 2 is the lowest that writes flags at
  // all.
  const Bytes pack = godot_pack(2, {{"a.dds", dds(tex, 8), 1}});
  auto r = dewrap_godot_pack(pack);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->spans.empty());
}

TEST(GodotPackSpans, Refusals) {
  const Bytes empty = godot_pack(1, {});
  Bytes encrypted = godot_pack(2, {});
  encrypted[20] = 1;
  Bytes version = godot_pack(1, {});
  version[4] = 4;
  // One entry under a count of 2: only 41 bytes follow the count, and an entry takes at least 36.
  Bytes count = godot_pack(1, {{"a", Bytes(4, 0)}});
  platform::le::store32(&count[84], 2);
  Bytes million = godot_pack(1, {});
  platform::le::store32(&million[84], 1'000'001);
  million.resize(million.size() + 28 * 1'000'001, 0);
  Bytes past = godot_pack(1, {{"a", Bytes(4, 0)}});
  past.pop_back();
  // A file base of 2^64 - 1 plus an entry offset of 1 wraps to 0, which would look like a place
  // inside the pack.
  Bytes offset_overflow = godot_pack(3, {{"a", Bytes(4, 0)}});
  for (int i = 0; i < 8; ++i) offset_overflow[24 + i] = 0xFF;
  offset_overflow[96 + 4 + 4 + 1] = 1;  // the entry's offset
  // The size field comes after the path length, the one-byte path and the offset. The file lies at
  // 125, so adding a size of 2^64 - 1 would wrap to 124.
  Bytes size_overflow = godot_pack(1, {{"a", Bytes(4, 0)}});
  for (int i = 0; i < 8; ++i) size_overflow[88 + 4 + 1 + 8 + i] = 0xFF;
  struct Case {
    Bytes bytes;
    DewrapError error;
  };
  // The 90-byte pack stops short of its 96-byte header and is a truncation even though its
  // encryption flag is set, so the length is checked first.
  const Case cases[] = {
      {Bytes(empty.begin(), empty.begin() + 83), DewrapError::truncated_input()},
      {Bytes(encrypted.begin(), encrypted.begin() + 90), DewrapError::truncated_input()},
      {encrypted, DewrapError::corrupt_stream("encrypted godot pck directory is not supported")},
      {version, DewrapError::corrupt_stream("unsupported godot pck format version")},
      {count, DewrapError::corrupt_stream("godot pck file_count exceeds buffer")},
      {million, DewrapError::corrupt_stream("godot pck file_count exceeds buffer")},
      {past, DewrapError::truncated_input()},
      {offset_overflow, DewrapError::corrupt_stream("godot pck entry offset overflow")},
      {size_overflow, DewrapError::corrupt_stream("godot pck entry size overflow")},
  };
  for (const Case& c : cases) {
    auto r = dewrap_godot_pack(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace tarnel::dewrap
