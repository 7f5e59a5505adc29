// The preview pane of one version: its box by the file's kind, what it
// shows while the large preview is made, the Download row, and two sounds
// drawn on one time scale.
#include <gtest/gtest.h>

#include "app/views/files/pane.h"
#include "views/files/fake_previews.h"
#include "views/files/tree.h"

namespace tarnel::app::views::files {
namespace {

using testing::disabled;
using testing::FakePreviews;
using testing::find;
using testing::has;
using testing::text_of;

// A pane with the fields that the cases share. The kind is passed in, not worked out from the
// path, so a test can pair any path with any kind.
Pane of(std::string path, std::optional<PreviewKind> kind) {
  return {.id = "pinned", .source = source_at("", std::move(path)), .title = "Title", .badge = "Badge", .kind = kind};
}

// The waveform's bars drawn, counted.
std::size_t bars(const ui::Element& root, const std::string& wave) {
  // Bars have the ids wave-0, wave-1 and so on. Counting stops at the first one missing, so a pane
  // without a waveform gives 0.
  std::size_t count = 0;
  while (has(root, wave + "-" + std::to_string(count))) ++count;
  return count;
}

TEST(PreviewPane, TheBoxAndItsIconByKind) {
  const struct {
    std::optional<PreviewKind> kind;
    const char* height;
    const char* icon;
    const char* inset;
  } cases[] = {
      {std::nullopt, "76", "file", "pane-inset margin-8"},
      {PreviewKind::Picture, "240", "image", "pane-inset margin-8"},
      {PreviewKind::Model, "240", "box", "pane-inset margin-8"},
      {PreviewKind::Sound, "76", "audio-lines", "pane-inset"},
      {PreviewKind::Thumbnail, "240", "package", "pane-inset margin-8"},
      {PreviewKind::Level, "240", "map", "pane-inset margin-8"},
  };
  for (const auto& each : cases) {
    // A new fake for each case, so that `asked` counts the requests of this one pane.
    FakePreviews previews;
    const ui::Element element = pane(previews, of("x", each.kind));
    EXPECT_EQ(find(element, "pinned")->attrs.at("height"), each.height);
    // None of these previews has been made yet, so the icon of the kind stands in the picture's
    // place.
    EXPECT_EQ(find(element, "pinned-picture-icon")->attrs.at("icon"), each.icon);
    EXPECT_EQ(find(element, "pinned-inset")->attrs.at("class"), each.inset);
    EXPECT_EQ(text_of(element, "pinned-title"), "Title");
    EXPECT_EQ(text_of(element, "pinned-badge"), "Badge");
    EXPECT_FALSE(has(element, "pinned-about"));
    // A file with no preview asks for none.
    EXPECT_EQ(previews.asked.size(), each.kind ? 1u : 0u);
  }
}

TEST(PreviewPane, AsksForTheLargePreviewAndShowsTheCachedSmallOneMeanwhile) {
  FakePreviews previews;
  Pane marked = of("ship.glb", PreviewKind::Model);
  // The mark makes this a different source from the plain ship.glb: its large preview shows what
  // changed against "abc".
  marked.source = against(marked.source, source_at("abc", "ship.glb"), false);
  Made small;
  small.kind = Made::Kind::Model;
  small.picture = ui::box("small-picture").cls("small-picture");
  // The small preview is stored under the plain source, without the mark. The pane must take the
  // mark off to find it, while the large one is asked for with the mark on.
  previews.set(plain(marked.source), Size::Small, small);
  ui::Element element = pane(previews, marked);
  // One request in all: the small preview is used if it is there, but not asked for.
  ASSERT_EQ(previews.asked.size(), 1u);
  EXPECT_EQ(previews.asked[0].source, marked.source);
  EXPECT_EQ(previews.asked[0].size, Size::Large);
  // 64 << 20 is 67,108,864 bytes, or 64 MiB.
  EXPECT_EQ(previews.asked[0].limit, 64ull << 20);
  // The pane names the picture it places.
  ASSERT_TRUE(has(element, "pinned-picture-image"));
  EXPECT_EQ(find(element, "pinned-picture-image")->attrs.at("class"), "small-picture");
  EXPECT_FALSE(has(element, "pinned-about")) << "no caption before the large one";

  // Once the large preview is there it takes the small one's place under the same id, so the class
  // tells which of the two is drawn. The caption comes with it.
  previews.set(marked.source, Size::Large, testing::model({}));
  element = pane(previews, marked);
  ASSERT_TRUE(has(element, "pinned-picture-image"));
  EXPECT_EQ(find(element, "pinned-picture-image")->attrs.at("class"), "model-picture");
  EXPECT_EQ(text_of(element, "pinned-about"), "120 triangles");
}

TEST(PreviewPane, NotFetchedOffersADownloadAndGoneIsDimmed) {
  FakePreviews previews;
  Pane picture = of("art/logo.png", PreviewKind::Picture);
  Made not_here;
  not_here.kind = Made::Kind::NotFetched;
  // 3,145,728 bytes are worded as 3 MB, so sizes are counted in steps of 1024.
  not_here.size = 3 * 1024 * 1024;
  previews.set(picture.source, Size::Large, not_here);
  ui::Element element = pane(previews, picture);
  EXPECT_EQ(find(element, "pinned-picture-icon")->attrs.at("icon"), "cloud-download");
  EXPECT_EQ(text_of(element, "fetch-pinned"), "Download · 3 MB");
  EXPECT_FALSE(disabled(element, "fetch-pinned"));
  EXPECT_FALSE(has(element, "pinned-about"));
  // The preview is now being made, and the button stays in view but is disabled, so a second click
  // cannot ask again.
  previews.being_made.emplace_back(picture.source, Size::Large);
  EXPECT_TRUE(disabled(pane(previews, picture), "fetch-pinned"));

  // A new fake, as the first still holds the NotFetched answer for this source.
  FakePreviews gone_previews;
  Made gone;
  gone.kind = Made::Kind::Gone;
  gone.about = "Not there";
  gone_previews.set(picture.source, Size::Large, gone);
  element = pane(gone_previews, picture);
  EXPECT_EQ(find(element, "pinned-picture-icon")->attrs.at("class"), "faint gone");
  EXPECT_EQ(text_of(element, "pinned-about"), "Not there");
  // A file that is gone has nothing to download, so the row is left out altogether.
  EXPECT_FALSE(has(element, "fetch-pinned"));
}

TEST(PreviewPane, TwoSoundsOnOneTimeScale) {
  FakePreviews previews;
  const Source ten = source_at("a", "hit.wav"), five = source_at("b", "hit.wav");
  previews.set(ten, Size::Large, testing::sound(10));
  previews.set(five, Size::Large, testing::sound(5));
  // The scale takes the longer of the two lengths, whichever side it is on, and `both` says that
  // the two lengths are known.
  const SoundScale both = sound_scale(previews, ten, five);
  EXPECT_EQ(both.longest, 10);
  EXPECT_TRUE(both.both);
  Pane a{.id = "a", .source = ten, .kind = PreviewKind::Sound, .longest = 10, .both_sounds = true, .width = 308};
  // The copy keeps the width, `longest` and `both_sounds`, so the panes differ in nothing but id
  // and sound.
  Pane b = a;
  b.id = "b";
  b.source = five;
  const std::size_t full = bars(pane(previews, a), "a-wave");
  // 5 is half of the longest, 10, so this wave fills half the box: 50 bars of 100.
  const std::size_t half = bars(pane(previews, b), "b-wave");
  EXPECT_EQ(full, 100u) << "300 px of box: (300 + 1) / 3 bars";
  EXPECT_EQ(half, 50u);
  // When only one is made, it spans the whole box.
  FakePreviews one;
  one.set(five, Size::Large, testing::sound(5));
  EXPECT_FALSE(sound_scale(one, ten, five).both);
  // `longest` is still 10 here, yet the wave fills the box: without both sounds the pane does not
  // use the shared scale.
  b.both_sounds = false;
  EXPECT_EQ(bars(pane(one, b), "b-wave"), 100u);
  EXPECT_EQ(preview_sound_length(one, five), (std::pair<bool, double>{true, 5}));
  // The first value tells a length not yet known apart from a sound that lasts 0.
  EXPECT_EQ(preview_sound_length(one, ten), (std::pair<bool, double>{false, 0}));
}

}  // namespace
}  // namespace tarnel::app::views::files
