/*
 * Pins the stored forms of file specs and chunk refs, and the rules that decide when two lock
 * targets collide. Ids with predictable bytes let an assertion at one offset expose a shifted
 * field, and encoded values are then decoded and compared with the original. Malformed input must
 * give nothing, not a partly filled value. The lock tests build up from splitting a target,
 * through one part containing another, to overlap, whose expected results combine both. The tests
 * share no state, so their order does not matter.
 */
#include "cas/types.h"
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <cctype>

namespace tarnel::cas {
namespace {

// Bytes count up from `start`, so byte i is start + i modulo 256: a start of 0x10 ends at 0x2F,
// and 0xC0 at 0xDF.
Hash32 filled_id(std::uint8_t start) {
  Hash32 id;
  for (int i = 0; i < 32; ++i) id.bytes[i] = static_cast<std::uint8_t>(start + i);
  return id;
}

FileSpec sample_spec(bool with_recipe) {
  FileSpec spec;
  spec.id = filled_id(0x10);
  // Eight different bytes, so a wrong byte order shows: the low 0x08 lands at offset 2 and the
  // high 0x01 at offset 9.
  spec.size = 0x0102030405060708ull;
  spec.mode = kModeExecutable;
  spec.scene = 3;
  spec.mapped = true;
  if (with_recipe) spec.recipe = filled_id(0xC0);
  return spec;
}

TEST(FileSpec, ByteFormIsLaidOutLittleEndian) {
  platform::Bytes bytes = sample_spec(true).to_bytes();
  // 45 fixed bytes (mode 2, size 8, id 32, flags, scene and a reserved byte) plus 32 for the
  // recipe.
  ASSERT_EQ(bytes.size(), 77u);
  EXPECT_EQ(bytes[0], 0xED);  // 0o100755 = 0x81ED
  EXPECT_EQ(bytes[1], 0x81);
  EXPECT_EQ(bytes[2], 0x08);
  EXPECT_EQ(bytes[9], 0x01);
  EXPECT_EQ(bytes[10], 0x10);
  EXPECT_EQ(bytes[41], 0x2F);
  EXPECT_EQ(bytes[42], 3);  // mapped and recipe
  EXPECT_EQ(bytes[43], 3);
  EXPECT_EQ(bytes[44], 0);
  EXPECT_EQ(bytes[45], 0xC0);
  EXPECT_EQ(bytes[76], 0xDF);

  // A default spec is a regular, unmapped file with no recipe, so the form stops after the
  // reserved byte.
  FileSpec plain;
  platform::Bytes short_form = plain.to_bytes();
  ASSERT_EQ(short_form.size(), 45u);
  EXPECT_EQ(short_form[0], 0xA4);  // 0o100644 = 0x81A4
  EXPECT_EQ(short_form[1], 0x81);
  EXPECT_EQ(short_form[42], 0);
}

TEST(FileSpec, EveryFormComesBackUnchanged) {
  std::vector<FileSpec> specs;
  specs.push_back(FileSpec{});
  specs.push_back(sample_spec(false));
  specs.push_back(sample_spec(true));
  FileSpec link;
  link.mode = kModeSymlink;
  link.size = UINT64_MAX;
  link.scene = 255;
  // A default hash still counts as a recipe that is present, so this spec takes the long form.
  link.recipe = Hash32();
  specs.push_back(link);
  for (const FileSpec& spec : specs) {
    EXPECT_EQ(FileSpec::from_bytes(spec.to_bytes()), spec);
    std::string hex = filespec_to_hex(spec);
    // Two digits a byte: 77 bytes give 154, 45 give 90.
    EXPECT_EQ(hex.size(), spec.recipe ? 154u : 90u);
    EXPECT_EQ(filespec_from_hex(hex), spec);
    std::string upper = hex;
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(filespec_from_hex(upper), spec);
    EXPECT_EQ(filespec_to_json(spec), Json(hex));
  }
  EXPECT_EQ(filespec_to_json(std::nullopt).to_string(), "null");
}

TEST(FileSpec, RecipeTakesPartInEquality) {
  FileSpec a = sample_spec(false);
  FileSpec b = a;
  // Having a recipe differs from having none, whatever the hash holds; once both have one, a
  // single changed byte separates them.
  b.recipe = Hash32();
  EXPECT_NE(a, b);
  a.recipe = Hash32();
  EXPECT_EQ(a, b);
  a.recipe->bytes[5] = 1;
  EXPECT_NE(a, b);
}

TEST(FileSpec, MalformedByteFormsGiveNothing) {
  // Damages one byte of a valid form and keeps its length, so the value at `at` is the sole reason
  // to refuse it.
  auto with = [](bool recipe, std::size_t at, std::uint8_t value) {
    platform::Bytes bytes = sample_spec(recipe).to_bytes();
    bytes[at] = value;
    return bytes;
  };
  auto resized = [](bool recipe, std::size_t len) {
    platform::Bytes bytes = sample_spec(recipe).to_bytes();
    bytes.resize(len);
    return bytes;
  };
  struct Case {
    const char* label;
    platform::Bytes bytes;
  };
  // Flag bit 0 is mapped and bit 1 is recipe. Bit 1 must agree with the length, so flags 2 in 45
  // bytes and flags 1 in 77 are both refused, as are higher bits and a nonzero reserved byte.
  const Case cases[] = {
      {"45 bytes, flags 2", with(false, 42, 2)},
      {"45 bytes, flags 3", with(false, 42, 3)},
      {"77 bytes, flags 0", with(true, 42, 0)},
      {"77 bytes, flags 1", with(true, 42, 1)},
      {"flags 4", with(false, 42, 4)},
      {"flags 5", with(false, 42, 5)},
      {"flags 0x80", with(false, 42, 0x80)},
      {"reserved byte 1", with(false, 44, 1)},
      {"reserved byte in the long form", with(true, 44, 0xFF)},
      {"44 bytes", resized(false, 44)},
      {"46 bytes", resized(false, 46)},
      {"76 bytes", resized(true, 76)},
      {"78 bytes", resized(true, 78)},
      {"empty", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FileSpec::from_bytes(c.bytes), std::nullopt) << c.label;
}

TEST(FileSpec, MalformedTextFormsGiveNothing) {
  std::string hex = filespec_to_hex(sample_spec(true));
  std::string short_hex = filespec_to_hex(sample_spec(false));
  // The bad digit and the space replace characters without changing the 90-digit length, so a
  // length check alone would let them through.
  const std::string cases[] = {
      hex + "0",                          // 155 digits
      hex + "00",                         // 156 digits
      short_hex.substr(0, 89),            // odd
      "g" + short_hex.substr(1),          // not a digit
      short_hex.substr(0, 88) + " 0",     // a space
      short_hex.substr(0, 88),            // 44 bytes
      "",
  };
  for (const std::string& text : cases) EXPECT_EQ(filespec_from_hex(text), std::nullopt) << text;
}

TEST(ChunkRef, FileMapValueCarriesTheReservedFields) {
  // Byte order is not declaration order: the fourth value goes to byte 36, ahead of the third at
  // 37 to 40.
  ChunkRef chunk{filled_id(0x40), 0x01020304, 0xA1B2C3D4, 0x7E};
  auto value = chunk.to_file_map_value();
  EXPECT_EQ(value[0], 0x40);
  EXPECT_EQ(value[31], 0x5F);
  EXPECT_EQ(value[32], 0x04);
  EXPECT_EQ(value[35], 0x01);
  EXPECT_EQ(value[36], 0x7E);
  EXPECT_EQ(value[37], 0xD4);
  EXPECT_EQ(value[40], 0xA1);
  EXPECT_EQ(ChunkRef::from_file_map_value(value), chunk);

  // The two values left out must be written as zeros, not skipped.
  ChunkRef fresh{filled_id(0), 5};
  auto zeroed = fresh.to_file_map_value();
  EXPECT_TRUE(std::all_of(zeroed.begin() + 36, zeroed.end(), [](std::uint8_t b) { return b == 0; }));

  platform::Bytes bytes(value.begin(), value.end());
  bytes.pop_back();
  EXPECT_EQ(ChunkRef::from_file_map_value(bytes), std::nullopt);
  bytes.resize(42);
  EXPECT_EQ(ChunkRef::from_file_map_value(bytes), std::nullopt);
}

TEST(LockSpec, SliceContainsComparesEveryField) {
  LockSpec lock{"l1", "a.tscn#Root", "main", "ana", true, 1700000000};
  std::vector<LockSpec> locks = {lock};
  EXPECT_TRUE(LockSpec::slice_contains(locks, lock));
  LockSpec other = lock;
  other.saved = false;
  EXPECT_FALSE(LockSpec::slice_contains(locks, other));
  // Starts again from `lock`, so `acquired` is the only difference this time.
  other = lock;
  other.acquired = 1;
  EXPECT_FALSE(LockSpec::slice_contains(locks, other));
  EXPECT_FALSE(LockSpec::slice_contains({}, lock));
}

using Opt = std::optional<std::string_view>;

TEST(LockTarget, SplitsPathPartAndDetail) {
  struct Case {
    std::string_view target;
    LockTargetParts parts;
  };
  // The first # ends the path and the second ends the part; later ones stay in the detail, as in
  // "a#b". Slashes around the part are trimmed, and an empty part or detail becomes none. Without
  // a part the detail is dropped too, so "a.tscn##x" names the whole file.
  const Case cases[] = {
      {"a.tscn", {"a.tscn", {}, {}}},
      {"a.tscn#/Root/Child/", {"a.tscn", Opt("Root/Child"), {}}},
      {"a.tscn#/", {"a.tscn", {}, {}}},
      {"a.tscn#", {"a.tscn", {}, {}}},
      {"a.tscn##x", {"a.tscn", {}, {}}},
      {"a.tscn#Root#", {"a.tscn", Opt("Root"), {}}},
      {"a.tscn#Root#prop", {"a.tscn", Opt("Root"), Opt("prop")}},
      {"a.tscn#/Root/#a#b", {"a.tscn", Opt("Root"), Opt("a#b")}},
      {"#Root#p", {"", Opt("Root"), Opt("p")}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_lock_detail(c.target), c.parts) << c.target;

  using Split = std::pair<std::string_view, Opt>;
  EXPECT_EQ(split_lock_target("a.tscn"), Split("a.tscn", std::nullopt));
  EXPECT_EQ(split_lock_target("a.tscn#/Root/Child/"), Split("a.tscn", Opt("Root/Child")));
  EXPECT_EQ(split_lock_target("a.tscn#/"), Split("a.tscn", std::nullopt));
  EXPECT_EQ(split_lock_target("a.tscn#"), Split("a.tscn", std::nullopt));
  // Only the first # splits here, so the detail stays attached to the part. That is why "##x"
  // gives "#x" here but nothing above.
  EXPECT_EQ(split_lock_target("a.tscn#Root#prop"), Split("a.tscn", Opt("Root#prop")));
  EXPECT_EQ(split_lock_target("a.tscn##x"), Split("a.tscn", Opt("#x")));
}

TEST(LockTarget, PartWithin) {
  EXPECT_TRUE(part_within("Root", "Root"));
  EXPECT_TRUE(part_within("Root", "Root/Child"));
  // A shared prefix is not enough: the outer part must be followed by a slash or end there. Case
  // counts as well.
  EXPECT_FALSE(part_within("Root", "RootB"));
  EXPECT_FALSE(part_within("Root", "root/Child"));
  EXPECT_FALSE(part_within("Root/Child", "Root"));
  EXPECT_TRUE(part_within("", ""));
}

TEST(LockTarget, Overlaps) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool overlap;
  };
  // Paths match without regard to ASCII case, but parts keep theirs, and the accented pair shows
  // that other letters are not folded. A target without a detail covers its part and what lies
  // below it. One with a detail covers just that detail: Root#pos leaves Root/Child#pos and
  // Root#rot free.
  const Case cases[] = {
      {"Art/Level.UMAP", "art/level.umap", true},
      {"Art/Level.umap", "Art/Level.umap2", false},
      {"b.tscn", "a.tscn", false},
      {"a.tscn", "a.tscn#Root", true},
      {"a.tscn", "a.tscn#Root#pos", true},
      {"a.tscn#Root", "a.tscn#Root/Child", true},
      {"a.tscn#Root", "a.tscn#RootB", false},
      {"a.tscn#Root", "a.tscn#root", false},
      {"a.tscn#Root", "a.tscn#Root/Child#pos", true},
      {"a.tscn#Root/Child", "a.tscn#Root#pos", false},
      {"a.tscn#Root#pos", "a.tscn#Root#pos", true},
      {"a.tscn#Root#pos", "a.tscn#Root#rot", false},
      {"a.tscn#Root#pos", "a.tscn#Root/Child#pos", false},
      {"A.TSCN#Root#pos", "a.tscn#/Root/#pos", true},
      {"a.tscn##x", "a.tscn#Root#pos", true},
      {"\xC3\x89.tscn", "\xC3\xA9.tscn", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lock_targets_overlap(c.a, c.b), c.overlap) << c.a << " / " << c.b;
    // Containment has a direction but overlap must not, so each pair is also asked the other way
    // round.
    EXPECT_EQ(lock_targets_overlap(c.b, c.a), c.overlap) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace tarnel::cas
