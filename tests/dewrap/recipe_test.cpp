/*
 * Tests the byte form of a DewrapRecipe from both sides: recipes that must survive writing and
 * reading, and byte strings that must be refused with an exact message. The sample recipes are
 * read back whole and then cut at each shorter length. The refusal tests build their input by
 * hand, byte by byte, so a change to the recipe layout has to be carried into them too.
 */
#include <gtest/gtest.h>

#include <string>

#include "dewrap/recipe.h"
#include "platform/byte_order.h"

namespace tarnel::dewrap {
namespace {

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Seven bytes come before the payload: four of magic, the version 1, the container kind and the
// payload tag. Payload tags run from 0, the empty payload, through zstd, gzip and roblox lists to
// 4, zip.
Bytes header(std::uint8_t kind, std::uint8_t tag) { return {'T', 'D', 'R', 'P', 1, kind, tag}; }

// Bytes that parse give "accepted", which matches no expected message, so the case fails with a
// readable word.
std::string_view refusal(std::span<const std::uint8_t> bytes) {
  auto r = DewrapRecipe::from_bytes(bytes);
  if (r) return "accepted";
  EXPECT_EQ(r.error().kind, DewrapErrorKind::InvalidRecipe);
  return r.error().text;
}

// The descriptor is set only together with explicit_window, because one without the flag reads
// back as 0 and the recipe would no longer equal what was written. Levels passed in must stay
// within -5 to 22 for the same reason.
ZstdOptions options(std::int32_t level, bool window) {
  ZstdOptions o;
  o.level = level;
  o.checksum = false;
  o.content_size = true;
  o.single_segment = !window;
  o.explicit_window = window;
  o.window_descriptor = window ? 0x58 : 0;
  return o;
}

// The samples cover payload tags 0 to 4, with frame tags 0 to 2, chunk tags 0 to 4 and zip codec
// tags 0 to 3 inside them. A new alternative needs a sample here, or neither the round trip nor
// the truncation test will see it.
std::vector<DewrapRecipe> sample_recipes() {
  std::vector<DewrapRecipe> out;
  out.push_back({ContainerKind::Plain, {RecipePayload::Empty{}}});
  out.push_back({ContainerKind::Glb, {RecipePayload::Empty{}}});

  RecipePayload::ZstdFrames frames;
  frames.frames.push_back({ZstdFrameRecipe::Data{100, options(3, true), 0x1122334455667788ull, std::nullopt}});
  frames.frames.push_back({ZstdFrameRecipe::Data{7, options(-5, false), 42, text_bytes("raw frame")}});
  frames.frames.push_back({ZstdFrameRecipe::SeekTable{0}});
  frames.frames.push_back({ZstdFrameRecipe::Skippable{0x184D2A50, text_bytes("meta")}});
  out.push_back({ContainerKind::BlendZstd, {frames}});

  RecipePayload::GzipMembers gzip;
  GzipMemberRecipe m;
  m.text = true;
  m.mtime = 0xDEADBEEF;
  m.extra_flags = 2;
  m.os = 3;
  m.name = text_bytes("scene.blend");
  m.decoded_len = 5000;
  m.level = 9;
  m.hash = 77;
  gzip.members.push_back(m);
  GzipMemberRecipe m2;
  m2.header_crc = true;
  m2.extra = text_bytes("XY\x02\x00hi");
  // Present but empty, unlike the comment the first member leaves unset; the two states must not
  // merge when read back.
  m2.comment = Bytes{};
  m2.raw = text_bytes("kept member");
  gzip.members.push_back(m2);
  out.push_back({ContainerKind::BlendGzip, {gzip}});

  RecipePayload::RobloxChunks roblox;
  roblox.chunks.push_back({RobloxChunkRecipe::Uncompressed{}});
  roblox.chunks.push_back({RobloxChunkRecipe::Lz4{}});
  roblox.chunks.push_back({RobloxChunkRecipe::Zstd{options(3, false)}});
  roblox.chunks.push_back({RobloxChunkRecipe::Lz4Raw{9, text_bytes("lz4 bytes")}});
  roblox.chunks.push_back({RobloxChunkRecipe::ZstdRaw{10, options(19, true), text_bytes("zstd bytes")}});
  out.push_back({ContainerKind::RobloxBinary, {roblox}});

  RecipePayload::Zip zip;
  // Three entries need four gaps, as the reader refuses a gap count other than entries + 1. An
  // empty gap still counts.
  zip.local_offsets = {0, 120, 4000};
  zip.gaps = {text_bytes("PK\x03\x04 header one"), text_bytes("PK\x03\x04 two"), Bytes{},
              text_bytes("PK\x01\x02 central directory")};
  zip.entries.push_back({10, 0xCAFEBABE, 0, 14u, 16, 42, {ZipCodec::Store{}}});
  // The fourth field is optional and has its own flag byte when written; this entry omits it where
  // its neighbours hold 14.
  zip.entries.push_back({20, 1, 8, std::nullopt, 62, 88, {ZipCodec::Deflate{6}}});
  zip.entries.push_back({30, 2, 8, 14u, 108, 134, {ZipCodec::DeflateRaw{5, text_bytes("deflated")}}});
  out.push_back({ContainerKind::Zip, {zip}});
  RecipePayload::Zip zip2;
  zip2.gaps = {text_bytes("only the end record")};
  RecipePayload::Zip zip3 = zip;
  zip3.entries[1].codec = {ZipCodec::Verbatim{}};
  out.push_back({ContainerKind::Zip, {zip2}});
  out.push_back({ContainerKind::UnityPackage, {zip3}});
  return out;
}

TEST(RecipeBytes, EveryPayloadReadsBackAsWritten) {
  for (const DewrapRecipe& recipe : sample_recipes()) {
    const Bytes bytes = recipe.to_bytes();
    auto back = DewrapRecipe::from_bytes(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, recipe) << "payload tag " << recipe.payload.value.index();
    // Writing the result again also shows a field that is lost in reading but not compared by
    // operator==.
    EXPECT_EQ(back->to_bytes(), bytes);
  }
}

TEST(RecipeBytes, EmptyRecipeIsSevenBytes) {
  const Bytes bytes = DewrapRecipe{}.to_bytes();
  EXPECT_EQ(bytes, header(0, 0));
  auto back = DewrapRecipe::from_bytes(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, ContainerKind::Plain);
  EXPECT_TRUE(std::holds_alternative<RecipePayload::Empty>(back->payload.value));
}

TEST(RecipeBytes, WindowWithoutExplicitFlagAndOutOfRangeLevelsComeBackNormalised) {
  ZstdOptions o;
  o.level = 40;
  o.explicit_window = false;
  o.window_descriptor = 0x77;
  DewrapRecipe r{ContainerKind::RobloxBinary, {RecipePayload::RobloxChunks{{{RobloxChunkRecipe::Zstd{o}}}}}};
  auto back = DewrapRecipe::from_bytes(r.to_bytes());
  ASSERT_TRUE(back);
  const auto& got = std::get<RobloxChunkRecipe::Zstd>(std::get<RecipePayload::RobloxChunks>(back->payload.value).chunks[0].item);
  // 40 comes back as 22, and further down -100 as -5. The descriptor 0x77 is dropped because
  // explicit_window is off. Only the round trip is tested, not whether the writer or the reader
  // does the clamping.
  EXPECT_EQ(got.options.level, 22);
  EXPECT_EQ(got.options.window_descriptor, 0);
  o.level = -100;
  r.payload = {RecipePayload::RobloxChunks{{{RobloxChunkRecipe::Zstd{o}}}}};
  back = DewrapRecipe::from_bytes(r.to_bytes());
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<RobloxChunkRecipe::Zstd>(std::get<RecipePayload::RobloxChunks>(back->payload.value).chunks[0].item)
                .options.level,
            -5);
}

// Takes the bytes by value and returns the longer copy, so calls nest: with(with32(header(2, 1),
// 1), {3, 0}) is a header, a count of 1 and two item bytes.
Bytes with(Bytes b, std::initializer_list<int> more) {
  for (int v : more) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

Bytes with32(Bytes b, std::uint32_t v) {
  platform::le::append32(b, v);
  return b;
}

TEST(RecipeBytes, HeaderRefusals) {
  struct Case {
    Bytes bytes;
    std::string_view text;
  };
  // Three magic bytes are a truncation, while a wrong fourth is bad magic. Kind 9 with nothing
  // after it is also a truncation, so 9 is a known kind where 10 is not. The last case has a valid
  // payload tag but no item count.
  const Case cases[] = {
      {{}, "truncated recipe"},
      {{'T', 'D', 'R'}, "truncated recipe"},
      {{'T', 'D', 'R', 'X', 1, 0, 0}, "bad recipe magic"},
      {{'T', 'D', 'R', 'P'}, "truncated recipe"},
      {{'T', 'D', 'R', 'P', 2, 0, 0}, "unsupported recipe version"},
      {{'T', 'D', 'R', 'P', 1}, "truncated recipe"},
      {{'T', 'D', 'R', 'P', 1, 10, 0}, "unknown container kind tag"},
      {{'T', 'D', 'R', 'P', 1, 9}, "truncated recipe"},
      {{'T', 'D', 'R', 'P', 1, 0, 5}, "unknown recipe payload tag"},
      {with(header(0, 0), {0}), "trailing bytes in recipe"},
      {header(2, 1), "truncated recipe"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

TEST(RecipeBytes, CountsAreBoundedByBytesPresentAndByTheCap) {
  // A million and one items is refused even when the bytes are all there.
  Bytes huge = with32(header(2, 1), 1'000'001);
  huge.resize(huge.size() + 1'000'001 * 2, 1);
  EXPECT_EQ(refusal(huge), "recipe item count exceeds bounds");
  // The bound allows one byte per item: a count of 5 with three bytes behind it is refused at
  // once, while 3 with the same bytes passes the bound and fails later.
  Bytes five = with(with32(header(2, 1), 5), {1, 0, 1});
  EXPECT_EQ(refusal(five), "recipe item count exceeds bounds");
  // A count the bytes allow but whose items run out is a truncation.
  Bytes three = with(with32(header(2, 1), 3), {1, 0, 1});
  EXPECT_EQ(refusal(three), "truncated recipe");
  // The largest count the cap allows, made of real one-byte items: the list
  // grows past its first room.
  Bytes many = with32(header(4, 3), 1'000'000);
  many.resize(many.size() + 1'000'000, 0);
  auto r = DewrapRecipe::from_bytes(many);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<RecipePayload::RobloxChunks>(r->payload.value).chunks.size(), 1'000'000u);
}

TEST(RecipeBytes, FieldRefusals) {
  struct Case {
    Bytes bytes;
    std::string_view text;
  };
  // One zstd Data frame: decoded_len, options(level, flags), hash, raw tag.
  auto zstd_data = [](std::uint8_t flags, std::uint8_t raw_tag) {
    Bytes b = with32(header(2, 1), 1);
    b.push_back(0);
    platform::le::append32(b, 10);
    platform::le::append32(b, 3);
    b.push_back(flags);
    platform::le::append64(b, 0);
    b.push_back(raw_tag);
    return b;
  };
  // The input ends at the length field, which is 256 MiB plus one. Getting the cap message and not
  // a truncation shows that the cap is checked before the bytes present.
  Bytes big_raw = zstd_data(0, 1);
  platform::le::append32(big_raw, 268'435'457);
  // Frame tag 2 is a skippable frame: its magic, then a buffer length one above 64 MiB.
  Bytes big_skippable = with(with32(header(2, 1), 1), {2});
  platform::le::append32(big_skippable, 0x184D2A50);
  platform::le::append32(big_skippable, 67'108'865);
  Bytes gzip_flags = with(with32(header(3, 2), 1), {4});
  gzip_flags.resize(gzip_flags.size() + 40, 0);
  // The last of the four inserted bytes marks the name as present, and 65'536 is its length. Only
  // 30 bytes follow, so here too the cap has to be checked first.
  Bytes gzip_name = with(with32(header(3, 2), 1), {0});
  platform::le::append32(gzip_name, 0);
  gzip_name.insert(gzip_name.end(), {0, 0, 0, 1});
  platform::le::append32(gzip_name, 65'536);
  gzip_name.resize(gzip_name.size() + 30, 0);
  // No local offsets, two empty gaps, then an entry count of 2, which would need three gaps. The
  // 60 zeros give that count enough bytes, so the count bound cannot be what refuses it.
  Bytes zip_gaps = header(5, 4);
  platform::le::append32(zip_gaps, 0);
  platform::le::append32(zip_gaps, 2);
  platform::le::append32(zip_gaps, 0);
  platform::le::append32(zip_gaps, 0);
  platform::le::append32(zip_gaps, 2);
  zip_gaps.resize(zip_gaps.size() + 60, 0);
  // Shared start of the next two cases: no offsets, two empty gaps and one entry, ending just
  // before the entry's first byte.
  Bytes zip_entry = header(5, 4);
  platform::le::append32(zip_entry, 0);
  platform::le::append32(zip_entry, 2);
  platform::le::append32(zip_entry, 0);
  platform::le::append32(zip_entry, 0);
  platform::le::append32(zip_entry, 1);
  // Ten bytes of fixed fields lead to the optional field's flag, which may be 0 or 1 but not 2.
  Bytes zip_local_sizes = zip_entry;
  zip_local_sizes.resize(zip_local_sizes.size() + 10, 0);
  zip_local_sizes.push_back(2);
  zip_local_sizes.resize(zip_local_sizes.size() + 9, 0);
  // With the flag at 0 no optional value follows, so eight more bytes lead to the codec tag.
  Bytes zip_codec = zip_entry;
  zip_codec.resize(zip_codec.size() + 10, 0);
  zip_codec.push_back(0);
  zip_codec.resize(zip_codec.size() + 8, 0);
  zip_codec.push_back(4);
  Bytes big_gap = header(5, 4);
  platform::le::append32(big_gap, 0);
  platform::le::append32(big_gap, 1);
  platform::le::append32(big_gap, 67'108'865);

  const Case cases[] = {
      {zstd_data(16, 0), "reserved zstd opts flag set"},
      {zstd_data(0, 2), "invalid optional buffer tag"},
      {big_raw, "recipe byte buffer exceeds safety cap"},
      {big_skippable, "recipe byte buffer exceeds safety cap"},
      {with(with32(header(2, 1), 1), {3, 0}), "unknown zstd frame recipe tag"},
      {gzip_flags, "reserved gzip recipe flag set"},
      {gzip_name, "recipe byte buffer exceeds safety cap"},
      {with(with32(header(4, 3), 1), {5}), "unknown roblox chunk recipe tag"},
      {zip_gaps, "zip recipe gap count must be entries + 1"},
      {zip_local_sizes, "invalid zip local_sizes flag"},
      {zip_codec, "unknown zip entry codec tag"},
      {big_gap, "recipe byte buffer exceeds safety cap"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.text);
}

TEST(RecipeBytes, EveryTruncationOfAValidRecipeIsRefused) {
  for (const DewrapRecipe& recipe : sample_recipes()) {
    const Bytes bytes = recipe.to_bytes();
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      auto r = DewrapRecipe::from_bytes(std::span(bytes.data(), n));
      ASSERT_FALSE(r) << "prefix " << n;
      // The message is left out because it depends on the cut: just after a count of 4 the count
      // bound fails, while inside an item it is a truncation.
      EXPECT_EQ(r.error().kind, DewrapErrorKind::InvalidRecipe);
    }
  }
}

}  // namespace
}  // namespace tarnel::dewrap
