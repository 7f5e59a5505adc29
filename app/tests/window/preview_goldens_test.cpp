// Previews as the page draws them, in headless chromium against golden
// screenshots: the work panel's files as tiles with real pictures, a model
// and a waveform; and the clash dialog of a Roblox place whose three sides
// are three real versions of the same place, with the marks worked out
// between them.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R PreviewGoldens
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/preview/image_store.h"
#include "app/preview/make.h"
#include "app/preview/scene_marks.h"
#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/ui/image.h"
#include "app/views/files/clash_view.h"
#include "app/window/companion.h"
#include "app/window/previews.h"
#include "support/built_paths.h"
#include "support/fake_host.h"
#include "support/goldens.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "views/files/fake_previews.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;
using views::files::Made;
using views::files::Size;
using views::files::Source;

// Both iterators work on a binary stream, so the bytes come back untouched. A file that cannot be
// opened gives an empty vector and no error, which is why the tile test checks for emptiness
// before it reads further.
std::vector<std::uint8_t> bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the window's cache would hold once each preview was made: the real
// readers' looks, named in one image store.
class MadeCache final : public PreviewCache {
 public:
  // Entries are appended and the lookup stops at the first match, so putting the same source twice
  // would leave the first preview showing.
  void put(const Source& source, Made made) { made_.emplace_back(source, std::move(made)); }
  // The size and the limit are ignored and nothing is ever started from here. Whatever a frame
  // should show must be put in before that frame is rendered.
  std::optional<Made> of(const Source& source, Size size, std::uint64_t) override { return known(source, size); }
  std::optional<Made> known(const Source& source, Size) const override {
    for (const auto& [key, made] : made_) {
      if (key == source) return made;
    }
    return std::nullopt;
  }
  bool pending(const Source&, Size) const override { return false; }
  void fetch(const Source&, Size) override {}
  // No preview arrives later in these tests, so there is no change to report and no observer to
  // hold.
  std::shared_ptr<void> observe(std::function<void()>) override { return nullptr; }
  void looked(bool) override {}
  void turn_to(std::optional<fs::path>) override {}
  std::optional<std::string> png(std::string_view name) const override { return store.png(name); }

  // Public because the test names pictures in it while making the previews, then writes the same
  // pictures out for the browser. A name means nothing in another store.
  preview::ImageStore store;

 private:
  std::vector<std::pair<Source, Made>> made_;
};

// Every picture of the tree, written where the page loads it from.
void write_pictures(const ui::Element& root, const preview::ImageStore& store, const goldens::Browser& browser) {
  // Depth first, one file for each named element: a picture named 2 becomes image-2.png. A failed
  // assertion returns from this one call only, so the caller has to check for fatal failures
  // itself.
  if (auto name = ui::image_name(root)) {
    auto png = store.png(*name);
    ASSERT_TRUE(png) << *name;
    browser.shots().write("image-" + *name + ".png", *png);
  }
  for (const auto& child : root.children) write_pictures(child, store, browser);
}

// Counts elements that draw a picture, not different pictures: one image drawn in two places
// counts as two.
std::size_t pictures_in(const ui::Element& root) {
  std::size_t count = ui::image_name(root) ? 1 : 0;
  for (const auto& child : root.children) count += pictures_in(child);
  return count;
}

class PreviewGoldens : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment passes to child processes, and fontconfig reads its configuration from this
    // variable. It has to be set before a page is shot, or text could be laid out with the
    // machine's own fonts and differ from the goldens.
    TARNEL_REQUIRE_BROWSER(browser_);
    ::setenv("FONTCONFIG_FILE", browser_.fonts().c_str(), 1);
  }

  // The store must be the one that the tree's picture names came from. The pictures are written
  // before the page is shot, since the page loads them as files, and the comparison comes last,
  // once the page is known to have loaded without errors.
  void shoot(const ui::Element& root, const preview::ImageStore& store, const std::string& name, int width,
             int height) {
    ASSERT_TRUE(ui::repeated_ids(root).empty());
    ASSERT_NO_FATAL_FAILURE(write_pictures(root, store, browser_));
    const auto looks = browser_.shoot_page(root, name, width, height);
    ASSERT_TRUE(looks);
    goldens::expect_no_errors(*looks);
    browser_.matches_golden(name, tarnel::testing::source_dir() / "app/tests/window/goldens",
                            goldens::tolerance(width, height));
  }

  goldens::Browser browser_;
};

TEST_F(PreviewGoldens, TheWorkPanelsFilesAsTiles) {
  TARNEL_REQUIRE_SHARED_DATA(engines, "engines");
  const struct {
    const char* path;
    const char* shared;
  } files[] = {
      {"art/star.png", "unity/OldPhysics2D/Assets/Sprites/KennyArt/star.png"},
      {"props/TwoCubes.glb", "gltf/functions/TwoCubes.glb"},
      {"sfx/gameover.wav", "godot/2d/dodge_the_creeps/art/gameover.wav"},
  };
  // The window takes ownership of the cache through the factory below, while the test goes on
  // using it by reference. That reference holds only as long as the window lives.
  auto made_cache = std::make_unique<MadeCache>();
  MadeCache& cache = *made_cache;
  verbs::Status status;
  status.name = "Ada Lovelace";
  status.title = "Castle walls";
  status.branch = "ada/castle-walls";
  status.online = true;
  for (const auto& file : files) {
    const auto bytes = bytes_of(engines / file.shared);
    ASSERT_FALSE(bytes.empty()) << file.shared;
    // The real readers run here, outside the window, so the golden shows what they truly draw from
    // these files. The look is made at 192 pixels and the file's full byte count goes along with
    // it.
    const preview::Preview made{"k", preview::make_marked(file.path, bytes, 192, {}), bytes.size()};
    // An empty version is how the panel asks for a file in the working folder, so the key has to
    // be built the same way or the tile would find nothing.
    cache.put(views::files::source_at("", file.path), made_of(made, cache.store));
    status.changed.push_back(file.path);
  }
  // Changed but given no preview, so the golden also holds a file without a picture, waveform or
  // model.
  status.changed.push_back("scripts/gate.gd");
  status.unsaved = {"art/star.png"};
  verbs::TeamWork bea;
  bea.branch = "bea/towers";
  bea.title = "Towers";
  bea.author = "Bea";
  bea.overlaps = {{"props/TwoCubes.glb", true, true}};
  status.team = {bea};

  testing::ScratchFolder folder;
  fs::create_directories(folder / "castle");
  ui::ManualExecutor executor;
  ui::ManualClock clock;
  mute::Mute mute = mute::Mute::kept_in(folder / "notifications");
  Services services{.executor = executor, .clock = clock};
  // Takes a copy of the status, so every field must be filled in before this line. Each action
  // then gets the same look back.
  services.run = [status](const fs::path&, const work::Action&, const work::Follow&) {
    work::Outcome outcome;
    outcome.look = status;
    outcome.connected = true;
    return outcome;
  };
  services.on_ossel = [](const fs::path&) { return false; };
  services.watch = false;
  services.mute = &mute;
  // Good for one call: it moves the cache out, and a second call would hand over a null pointer.
  services.previews = [&made_cache](ui::Executor&, std::optional<fs::path>) { return std::move(made_cache); };
  Companion window(folder / "castle", games::Games::kept_in(folder / "games"), {}, std::move(services));
  // Runs the waiting jobs so that the first look is in before the frame is drawn.
  executor.settle();
  const ui::Element root = window.render();
  EXPECT_EQ(pictures_in(root), 2u) << "the picture and the model; the sound draws bars";
  shoot(root, cache.store, "file-tiles-1000.png", 1000, 700);
}

TEST_F(PreviewGoldens, AClashOfARobloxPlaceShowsBothSidesMarked) {
  TARNEL_REQUIRE_SHARED_DATA(places, "engines/roblox/places");
  const std::string path = "maps/baseplate.rbxl";
  // Three Studio versions of the same new place: base, mine and theirs.
  const auto base = bytes_of(places / "baseplate-413/binary.rbxl");
  const auto mine = bytes_of(places / "baseplate-454/binary.rbxl");
  const auto theirs = bytes_of(places / "baseplate-566/binary.rbxl");
  // The result pairs mine with theirs, in that order. Both sets come from one comparison against
  // the base, so the base itself gets no picture.
  const auto marks = preview::marks::clash(path, base, mine, theirs);
  ASSERT_TRUE(marks);

  views::files::testing::FakePreviews fake;
  preview::ImageStore store;
  // The rows hold references to the bytes and marks above, which therefore have to outlive the
  // loop.
  const struct {
    const char* version;
    const std::vector<std::uint8_t>& bytes;
    const preview::marks::Marks& marks;
  } sides[] = {{":2", mine, marks->first}, {":3", theirs, marks->second}};
  for (const auto& side : sides) {
    const preview::Preview made{"k", preview::make_marked(path, side.bytes, 1280, {}, &side.marks), side.bytes.size()};
    // A place that could not be read would still give some look, so the kind is checked before a
    // golden could be made from it.
    ASSERT_TRUE(std::holds_alternative<preview::look::Model>(made.look)) << side.version;
    // The dialog asks for each side as part of a clash, and a plain source of the same version
    // would not match. In git's index :2 is our side and :3 is theirs.
    const Source source = views::files::against_clash(views::files::source_at(side.version, path));
    fake.set(source, Size::Large, made_of(made, store));
  }

  views_testing::FakeHost host;
  host.open_folder = "/games/castle";
  host.last_look = verbs::Status{};
  host.width = 1200;
  host.height = 800;
  auto view = views::files::ClashView::make(host, fake, "/games/castle",
                                            {.path = path, .kind = ClashKind::SameParts}, 0);
  // Lets the dialog's queued work finish before its frame is taken.
  host.jobs.settle();
  ui::DialogLayer layer;
  layer.open([view] { return view->frame(); });
  const ui::Element root = goldens::over_the_window(layer);
  EXPECT_EQ(pictures_in(root), 2u) << "mine and theirs";
  shoot(root, store, "clash-roblox-marks-1200.png", 1200, 800);
}

}  // namespace
}  // namespace tarnel::app::window
