// Which files get which preview, and when two requests are the same one.
#include "app/preview/kind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/preview/look.h"
#include "app/preview/make.h"
#include "app/preview/source.h"
#include "support/test_data.h"

namespace tarnel::app::preview {
namespace {

// The dot counts only inside the last path component, so "art.png/readme" has no kind although its
// folder is named like a picture. A leading dot as in ".png" starts a name rather than an
// extension, and "name." leaves nothing after its dot.
TEST(PreviewKinds, ComeFromTheLastComponentsLowerCasedExtension) {
  const std::vector<std::pair<std::string, std::optional<PreviewKind>>> cases = {
      {"Photo.PNG", PreviewKind::Picture}, {"a/b/c.Png", PreviewKind::Picture}, {"x.tar.png", PreviewKind::Picture},
      {"Makefile", std::nullopt},          {".png", std::nullopt},              {"name.", std::nullopt},
      {"art.png/readme", std::nullopt},    {"level.UMAP", PreviewKind::Level},  {"asset.uasset", PreviewKind::Kept},
      {"scene.blend", PreviewKind::Kept},  {"song.AIFF", PreviewKind::Sound},   {"place.rbxlx", PreviewKind::Model},
      {"t.dds", PreviewKind::Picture},     {"m.FBX", PreviewKind::Model},       {"..", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(kind(path), want) << path;
  EXPECT_EQ(extension_of("dir.d/x..PNG"), "png");
}

// A comparison sticks only where it can be drawn: asking for one on a picture hands back a source
// without it, while model and place files keep it.
TEST(PreviewSources, ComparisonsOnlyForScenesWithModelPreviews) {
  const Against older = against::Older{"abc"};
  EXPECT_FALSE(Source::at("", "art/tree.png").compared(older).compared());
  EXPECT_TRUE(Source::at("", "maps/world.rbxl").compared(older).compared());
  EXPECT_TRUE(Source::at("", "props/chair.glb").compared(against::Clash{}).compared());
  // plain() must undo compared() completely, so that the result equals a source that never had a
  // comparison.
  EXPECT_EQ(Source::at("v", "a.gltf").compared(older).plain(), Source::at("v", "a.gltf"));
}

TEST(PreviewSources, KeyTheCacheByEveryPartOfTheComparison) {
  const SourceSizeHash hash;
  // a and b differ only in the commit inside Older. If equality or the hash left that out, one
  // comparison's cached picture would be served for the other.
  const SourceSize a{Source::at("v", "a.glb").compared(against::Older{"one"}), Size::Small};
  const SourceSize b{Source::at("v", "a.glb").compared(against::Older{"two"}), Size::Small};
  // c and d are built separately from the same parts, since equal keys must hash alike or a lookup
  // would miss.
  const SourceSize c{Source::at(":2", "a.glb").compared(against::Clash{}), Size::Small};
  const SourceSize d{Source::at(":2", "a.glb").compared(against::Clash{}), Size::Small};
  EXPECT_NE(a, b);
  EXPECT_NE(hash(a), hash(b));
  EXPECT_EQ(c, d);
  EXPECT_EQ(hash(c), hash(d));
  EXPECT_NE(c, (SourceSize{c.source, Size::Large}));
}

// A fixed version is 40 or 64 hex digits in either case, optionally followed by carets and nothing
// else. One digit more or fewer breaks it, as with the 39 digits of sha1.substr(1), and so does
// "^x" after a full hash.
TEST(PreviewSources, FixedVersionsNameOneCommitForEver) {
  const std::string sha1(40, 'a'), sha256(64, 'F');
  const std::vector<std::pair<std::string, bool>> cases = {
      {sha1, true},       {sha256, true}, {sha1 + "^^", true}, {"", false},        {":2", false},
      {sha1 + "g", false}, {sha1.substr(1), false}, {"^", false}, {sha1 + "^x", false},
  };
  for (const auto& [version, fixed] : cases) EXPECT_EQ(is_fixed(version), fixed) << version;
  // Both sides of a comparison have to be fixed: the hash in sha1 does not help when Newer holds
  // an empty version or when the comparison is a Clash.
  EXPECT_TRUE(is_fixed(Source::at(sha1, "a.glb").compared(against::Newer{sha256})));
  EXPECT_FALSE(is_fixed(Source::at(sha1, "a.glb").compared(against::Newer{""})));
  EXPECT_FALSE(is_fixed(Source::at(sha1, "a.glb").compared(against::Clash{})));
}

TEST(PreviewImages, AreBgraAndLeaveAPartialPixelAlone) {
  // One pixel needs four bytes, so 1, 2, 3, 4 becomes 3, 2, 1, 4 with red and blue swapped, and
  // the trailing 5, 6 stay as they are.
  auto image = into_image(1, 1, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(image->bgra, (std::vector<std::uint8_t>{3, 2, 1, 4, 5, 6}));
}

TEST(PreviewMaking, FilesWithoutAReaderOrThatDoNotReadFail) {
  // The junk matters for "a.wav", whose kind does have a reader; "Makefile" has no kind at all.
  const std::vector<std::uint8_t> junk(64, 0x33);
  for (std::string path : {"Makefile", "a.wav", "a.blend", "a.uasset"}) {
    EXPECT_TRUE(std::holds_alternative<look::Failed>(make_marked(path, junk, 192, {}))) << path;
  }
}

std::vector<std::uint8_t> shared_file(const std::filesystem::path& file) {
  // A file that cannot be opened gives an empty vector rather than an error, which is why callers
  // using a list of paths check for emptiness first.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Real files of engines' sample projects, each through its kind's reader.
TEST(PreviewMaking, EveryKindReachesItsReader) {
  TARNEL_REQUIRE_SHARED_DATA(engines, "engines");
  // The number is the position of the expected alternative in Look. The paths already start with
  // "engines/", so they are joined to the parent of the shared folder.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"engines/unity/OldPhysics2D/Assets/Sprites/KennyArt/star.png", 0},
      {"engines/gltf/functions/TwoCubes.glb", 1},
      {"engines/godot/2d/dodge_the_creeps/art/gameover.wav", 2},
      {"engines/godot/2d/dodge_the_creeps/art/House In a Forest Loop.ogg", 2},
  };
  for (const auto& [path, index] : cases) {
    SCOPED_TRACE(path);
    const auto bytes = shared_file(engines.parent_path() / path);
    ASSERT_FALSE(bytes.empty());
    for (std::uint32_t side : {192u, 1280u}) {
      const Look look = make_marked(path, bytes, side, {});
      ASSERT_EQ(look.index(), index);
      if (auto image = image_of(look)) {
        EXPECT_LE(std::max(image->width, image->height), side);
        EXPECT_EQ(image->bgra.size(), std::size_t(image->width) * image->height * 4);
      }
    }
  }
}

TEST(PreviewMaking, AModelDrawnWithMarksCarriesALegendEvenWithoutSpots) {
  TARNEL_REQUIRE_SHARED_DATA(cubes, "engines/gltf/functions/TwoCubes.glb");
  const auto bytes = shared_file(cubes);
  const marks::Marks none;
  const Look plain = make_marked("TwoCubes.glb", bytes, 192, {});
  // A pointer to empty marks is not the same as no pointer: it asks for the marked drawing, which
  // brings a legend with zero rows.
  const Look marked = make_marked("TwoCubes.glb", bytes, 192, {}, &none);
  ASSERT_TRUE(std::holds_alternative<look::Model>(plain));
  ASSERT_TRUE(std::holds_alternative<look::Model>(marked));
  EXPECT_FALSE(std::get<look::Model>(plain).legend);
  ASSERT_TRUE(std::get<look::Model>(marked).legend);
  EXPECT_TRUE(std::get<look::Model>(marked).legend->rows.empty());
  EXPECT_GT(std::get<look::Model>(marked).triangles, 0u);
}

}  // namespace
}  // namespace tarnel::app::preview
