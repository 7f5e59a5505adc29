// The window's previews: file rows asking the cache for small previews and
// drawing tiles, the redraw when one arrives, what a look and another
// folder do to what is shown, and how the cache's previews become what the
// rows and dialogs draw.
#include "app/window/previews.h"

#include <gtest/gtest.h>

#include <map>

#include "app/page/page.h"
#include "app/preview/caption.h"
#include "app/preview/make.h"
#include "app/serve/served.h"
#include "app/ui/executor.h"
#include "app/ui/clock.h"
#include "app/ui/image.h"
#include "app/window/companion.h"
#include "app/window/file_tile.h"
#include "support/events.h"
#include "support/scratch_folder.h"
#include "support/tree.h"
#include "views/setup/panel.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;

using tree::find;
using views::files::Made;
using views::files::Size;
using views::files::Source;

// The name has to be a picture number such as 7, because ui::image gives nothing for other names
// and the preview would then have no picture.
Made picture(std::string_view name) {
  Made made;
  made.kind = Made::Kind::Picture;
  made.picture = ui::image("preview-image", name);
  return made;
}

// A cache as a test answers it: what each source shows, what was asked,
// and the views' redraw to call when something "arrives".
class FakeCache final : public PreviewCache {
 public:
  // Equality over all three fields lets a test compare the whole list of requests at once, so an
  // extra, missing or reordered one fails.
  struct Asked {
    Source source;
    Size size;
    std::uint64_t limit;
    friend bool operator==(const Asked&, const Asked&) = default;
  };
  // A test adds entries here while the window is open, and they show from the next lookup on. The
  // first entry for a source wins.
  std::vector<std::pair<Source, Made>> made;
  std::vector<Asked> asked;
  std::vector<bool> looks;
  std::vector<std::optional<fs::path>> turns;
  // Holds the latest observer. Calling it stands for a preview arriving, so add the preview to
  // made first.
  std::function<void()> changed;

  // Only this lookup is written down. The const one below answers the same but leaves no trace, so
  // asked tells what a frame requested and not what it merely peeked at.
  std::optional<Made> of(const Source& source, Size size, std::uint64_t limit) override {
    asked.push_back({source, size, limit});
    return known(source, size);
  }
  std::optional<Made> known(const Source& source, Size) const override {
    for (const auto& [key, preview] : made) {
      if (key == source) return preview;
    }
    return std::nullopt;
  }
  bool pending(const Source&, Size) const override { return false; }
  void fetch(const Source&, Size) override {}
  // The token is a plain non-null object with no tie to the callback. Dropping it does not clear
  // changed, so a test may call changed only while the window is alive.
  std::shared_ptr<void> observe(std::function<void()> on_change) override {
    changed = std::move(on_change);
    return std::make_shared<int>(0);
  }
  void looked(bool may_fetch) override { looks.push_back(may_fetch); }
  void turn_to(std::optional<fs::path> folder) override { turns.push_back(std::move(folder)); }
  std::optional<std::string> png(std::string_view) const override { return std::nullopt; }
};

verbs::Status working(std::vector<std::string> changed) {
  verbs::Status status;
  status.name = "Ada Lovelace";
  status.title = "Castle walls";
  status.branch = "ada/castle-walls";
  status.online = true;
  status.changed = std::move(changed);
  return status;
}

using Factory = std::function<std::unique_ptr<PreviewCache>(ui::Executor&, std::optional<fs::path>)>;

// Opens a window whose jobs run on a hand-driven executor: nothing queued happens until a test
// settles it. This lets a test look at the state between a request and its result.
class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(castle());
    fs::create_directories(keep());
  }

  // The same look answers each action in each folder, so after a switch the new folder lists the
  // same changed files. On return the first look has already been taken in, but no frame has been
  // rendered by the test.
  std::unique_ptr<Companion> open(verbs::Status look, Factory previews,
                                  std::optional<views::setup::Calls> set_up = std::nullopt) {
    Services services{.executor = executor_, .clock = clock_};
    services.set_up = std::move(set_up);
    services.run = [look](const fs::path&, const work::Action&, const work::Follow&) {
      work::Outcome outcome;
      outcome.look = look;
      outcome.connected = true;
      return outcome;
    };
    services.on_ossel = [](const fs::path&) { return false; };
    services.watch = false;
    services.mute = &mute_;
    services.previews = std::move(previews);
    Companion::Hooks hooks;
    // Counts and does not render, so a test decides itself when the next frame is drawn. The hook
    // points at the fixture, which outlives the windows because the tests hold them as locals.
    hooks.redraw = [this] { ++redraws_; };
    auto window = std::make_unique<Companion>(castle(), games_, std::move(hooks), std::move(services));
    executor_.settle();
    return window;
  }

  // A window whose previews are `cache`, kept by the test.
  std::unique_ptr<Companion> open_on_fake(verbs::Status look) {
    // The plain pointer is taken before ownership moves to the window, and is good only while that
    // window lives. The factory refers to this local, so it has to be called before open returns,
    // and only once.
    auto made = std::make_unique<FakeCache>();
    cache_ = made.get();
    auto window = open(std::move(look), [&made](ui::Executor&, std::optional<fs::path>) { return std::move(made); });
    return window;
  }

  fs::path castle() const { return folder_ / "castle"; }
  fs::path keep() const { return folder_ / "keep"; }

  // Declared first because games_ and mute_ below build their paths from it, and members are
  // initialised in order of declaration.
  testing::ScratchFolder folder_;
  ui::ManualExecutor executor_;
  ui::ManualClock clock_;
  games::Games games_ = games::Games::kept_in(folder_ / "games");
  mute::Mute mute_ = mute::Mute::kept_in(folder_ / "notifications");
  FakeCache* cache_ = nullptr;
  int redraws_ = 0;
};

// The list mixes one file that has no preview with a picture, a model and a sound, and the plain
// file comes first to show that tiles and chips are sorted into separate groups.
TEST_F(Rows, PreviewableFilesAreTilesThatAskOneSmallPreviewEachFrame) {
  auto window = open_on_fake(working({"notes.txt", "art/tree.png", "props/chair.glb", "sfx/hit.wav"}));
  ASSERT_TRUE(cache_);
  EXPECT_EQ(cache_->looks, std::vector<bool>{true}) << "the first look reaches the cache";
  const ui::Element frame = window->render();
  // Within the tiles the order of the changed list is kept, although notes.txt stood before them.
  EXPECT_EQ(tree::child_ids(frame, "tiles-mine"),
            (std::vector<std::string>{"file-mine-art/tree.png-area", "file-mine-props/chair.glb-area",
                                      "file-mine-sfx/hit.wav-area"}));
  EXPECT_EQ(tree::child_ids(frame, "chips-mine"), std::vector<std::string>{"file-mine-notes.txt-area"})
      << "a file with no preview stays a chip, after the tiles";
  const std::vector<FakeCache::Asked> once = {
      {views::files::source_at("", "art/tree.png"), Size::Small, 8388608},
      {views::files::source_at("", "props/chair.glb"), Size::Small, 8388608},
      {views::files::source_at("", "sfx/hit.wav"), Size::Small, 8388608},
  };
  EXPECT_EQ(cache_->asked, once);
  // Until the preview comes, the tile shows its kind's icon.
  EXPECT_TRUE(find(frame, "file-mine-art/tree.png-preview-icon"));
  EXPECT_EQ(find(frame, "file-mine-art/tree.png")->attrs.at("tip"), "art/tree.png");

  // Emptied so that the second frame is judged alone. Without this the list would hold six
  // requests and not three.
  cache_->asked.clear();
  window->render();
  EXPECT_EQ(cache_->asked, once) << "each frame asks again, once a file";
}

TEST_F(Rows, APreviewThatArrivesRedrawsTheWindowWithItsPicture) {
  auto window = open_on_fake(working({"art/tree.png"}));
  ASSERT_TRUE(cache_ && cache_->changed) << "the window listens to its cache";
  const int before = redraws_;
  // The preview has to be in the cache before the callback runs, as the real cache would have it,
  // so that a redraw finds it.
  cache_->made.push_back({views::files::source_at("", "art/tree.png"), picture("7")});
  cache_->changed();
  // One arrival makes exactly one redraw, counted from after opening because the first look may
  // have caused some of its own.
  EXPECT_EQ(redraws_, before + 1);
  const ui::Element frame = window->render();
  const ui::Element* image = find(frame, "file-mine-art/tree.png-preview-image");
  ASSERT_TRUE(image);
  EXPECT_EQ(ui::image_name(*image), "7");
  // The picture takes the icon's place and does not sit beside it.
  EXPECT_FALSE(find(frame, "file-mine-art/tree.png-preview-icon"));
  EXPECT_TRUE(ui::repeated_ids(frame).empty());
}

// Rows of teammates' works and of recent ships are kept from frame to frame
// while nothing they show changes: a picture that arrives is such a change.
TEST_F(Rows, KeptRowsOfTeammatesAndShipsShowAPictureThatArrives) {
  verbs::Status look = working({});
  verbs::TeamWork work;
  work.branch = "bea/towers";
  work.title = "Towers";
  work.author = "Bea";
  work.files = {"art/tower.png"};
  look.team.push_back(work);
  verbs::Ship ship;
  // The two ids have different jobs: element ids in the page use the short one, while the cache is
  // asked with the full one.
  ship.id = "0123456789abcdef0123456789abcdef01234567";
  ship.short_id = "0123456";
  ship.subject = "Trees";
  ship.author = "Bea";
  ship.parents = {"p"};
  ship.files = {"art/tree.png"};
  look.ships.push_back(ship);
  auto window = open_on_fake(look);
  ASSERT_TRUE(cache_ && cache_->changed);
  const std::string team_tile = "file-team-0-art/tower.png-preview-";
  // The 0 is the work's place in the team list, so this tile is tied to the first teammate's work.
  const std::string ship_tile = "file-ship-0123456-art/tree.png-preview-";
  ui::Element frame = window->render();
  ASSERT_TRUE(find(frame, team_tile + "icon"));
  ASSERT_TRUE(find(frame, ship_tile + "icon"));
  // Nothing has changed since the frame before, so the rows can now be the kept ones. If the
  // picture arrived after a single frame, the test could pass without any row having been reused.
  frame = window->render();

  // A teammate's file is looked up under the empty version, as in the working folder, but a ship's
  // file under the ship's full id. Swapping them would leave both tiles with their icons.
  cache_->made.push_back({views::files::source_at("", "art/tower.png"), picture("7")});
  cache_->made.push_back({views::files::source_at(ship.id, "art/tree.png"), picture("8")});
  cache_->changed();
  frame = window->render();
  ASSERT_TRUE(find(frame, team_tile + "image"));
  // Different numbers for the two pictures show that neither row picked up the other's.
  EXPECT_EQ(ui::image_name(*find(frame, team_tile + "image")), "7");
  ASSERT_TRUE(find(frame, ship_tile + "image"));
  EXPECT_EQ(ui::image_name(*find(frame, ship_tile + "image")), "8");
}

TEST_F(Rows, AnotherFolderTurnsTheCache) {
  auto window = open_on_fake(working({"art/tree.png"}));
  // The switch is followed by settling, because the new folder's first look is itself a queued
  // job.
  ASSERT_TRUE(window->switch_to(keep()));
  executor_.settle();
  ASSERT_EQ(cache_->turns.size(), 1u);
  // Compared with the root that games::root finds, since the cache is turned to that and not to
  // the path as typed.
  EXPECT_EQ(cache_->turns[0], games::root(keep()));
  EXPECT_EQ(cache_->looks.size(), 2u) << "and the new folder's first look tells it";
}

TEST(FileTile, BadgesAndTheNameFollowWhatIsSaidOfTheFile) {
  FakeCache cache;
  // All the flags start on and are then taken away one at a time, so each step shows what lies
  // beneath: warned hides touched, and with neither there is no badge.
  FileFace face{.id = "file-mine-a/b.png", .path = "a/b.png", .version = "abc", .warned = true, .touched = true,
                .unsaved = true, .tip = "a/b.png\nsaid"};
  const ui::Element tile = file_tile(face, cache);
  // Only the last part of the path is shown as the name. The whole path stays in the element ids,
  // so files of one name in two folders do not collide.
  EXPECT_EQ(find(tile, "file-mine-a/b.png-name")->text, "b.png");
  EXPECT_EQ(find(tile, "file-mine-a/b.png-name")->attrs.at("class"), "tile-name warning");
  EXPECT_EQ(find(tile, "file-mine-a/b.png-badge-icon")->attrs.at("icon"), "triangle-alert");
  EXPECT_TRUE(find(tile, "file-mine-a/b.png-unsaved"));
  EXPECT_EQ(find(tile, "file-mine-a/b.png-box")->attrs.at("class"), "tinted-box warned");
  // Checked before the later calls, since each file_tile adds its own request to the same list.
  ASSERT_EQ(cache.asked.size(), 1u);
  EXPECT_EQ(cache.asked[0].source, views::files::source_at("abc", "a/b.png")) << "the list's version";

  face.warned = false;
  face.unsaved = false;
  const ui::Element touched = file_tile(face, cache);
  EXPECT_EQ(find(touched, "file-mine-a/b.png-badge-icon")->attrs.at("icon"), "git-merge");
  EXPECT_FALSE(find(touched, "file-mine-a/b.png-unsaved"));
  face.touched = false;
  EXPECT_FALSE(find(file_tile(face, cache), "file-mine-a/b.png-badge"));
}

// The real cache under the window, with a stand-in for the core's versions
// whose files differ by folder, so that a picture tells where it came from.
class FolderShelf final : public preview::Shelf {
 public:
  explicit FolderShelf(fs::path folder) : folder_(std::move(folder)) {}
  // The key carries the folder and the path, as in castle:art/tree.png, so the same path in two
  // folders never shares a key. The version plays no part, and the size is always that of the
  // bytes read gives.
  TarnelResult<std::optional<verbs::versions::Content>> locate(std::string_view, std::string_view path) override {
    const std::string bytes = bytes_of(path);
    return verbs::versions::Content{verbs::versions::where::Object{key_of(path)}, key_of(path), bytes.size()};
  }
  TarnelResult<std::optional<verbs::versions::Content>> download(std::string_view version,
                                                               std::string_view path) override {
    return locate(version, path);
  }
  // Takes the path back out of the key by cutting after the first colon. This works as long as the
  // folder's name has no colon in it.
  TarnelResult<std::string> read(const verbs::versions::Content& content) override {
    return bytes_of(content.key.substr(content.key.find(':') + 1));
  }
  const fs::path& folder() const override { return folder_; }

 private:
  std::string key_of(std::string_view path) const { return folder_.filename().string() + ":" + std::string(path); }
  // "castle" files are 6 bytes long, "keep" files 4.
  std::string bytes_of(std::string_view) const { return std::string(folder_.filename().string().size(), 'x'); }
  fs::path folder_;
};

// The counter is held by reference through every job the cache runs, so a test has to declare it
// before the window.
Factory real_cache(int& made) {
  return [&made](ui::Executor& executor, std::optional<fs::path> folder) {
    preview::PreviewsSetup setup;
    setup.executor = &executor;
    // Opened anew for whichever folder the cache works in, which is what makes the contents change
    // after a switch.
    setup.open_shelf = [](const fs::path& at) -> TarnelResult<std::unique_ptr<preview::Shelf>> {
      return std::make_unique<FolderShelf>(at);
    };
    // Stands in for the readers and never looks into the bytes. The number of bytes becomes the
    // picture's width, so a castle file is told as 6 × 1 and a keep file as 4 × 1, while the
    // pixels are a single dot in both.
    setup.make = [&made](preview::Size, std::string_view, std::span<const std::uint8_t> bytes, std::uint32_t,
                         const preview::Fetch&, const preview::marks::Marks*) -> preview::Look {
      ++made;
      return preview::look::Picture{static_cast<std::uint32_t>(bytes.size()), 1,
                                    preview::into_image(1, 1, {1, 2, 3, 4})};
    };
    // An empty result means no marks, so comparisons stay out of these tests.
    setup.compare = [](preview::Size, std::string_view, const preview::Sides&) {
      return std::optional<std::pair<preview::marks::Marks, preview::marks::Marks>>();
    };
    return preview_cache(std::move(folder), std::move(setup));
  };
}

// Peeks without asking, so calling it cannot start a read and change what the test is about to
// measure.
std::string about_tree(const Companion& window) {
  const auto known = window.previews().known(views::files::source_at("", "art/tree.png"), Size::Small);
  return known ? known->about : "<none>";
}

TEST_F(Rows, TheRealCacheRedrawsWhenAPictureArrivesAndServesItsPng) {
  int made = 0;
  auto window = open(working({"art/tree.png"}), real_cache(made));
  // The first frame is what asks for the picture. The work then waits on the executor until it is
  // settled, so the count taken next comes before any result.
  window->render();
  const int before = redraws_;
  executor_.settle();
  EXPECT_EQ(made, 1);
  // More than before, and not exactly one more, because settling may bring other redraws too.
  EXPECT_GT(redraws_, before) << "the result redraws the window";
  const ui::Element frame = window->render();
  const ui::Element* image = find(frame, "file-mine-art/tree.png-preview-image");
  ASSERT_TRUE(image) << about_tree(*window);
  const auto name = ui::image_name(*image);
  ASSERT_TRUE(name);
  const auto png = window->image_png(*name);
  ASSERT_TRUE(png);
  // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the start at 1.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_FALSE(window->image_png("999999")) << "a number the store does not hold";
  // The cut is in bytes, not characters: the × takes two bytes in UTF-8, so 6 × 1 is 1 + 1 + 2 + 1
  // + 1 = 6 bytes.
  EXPECT_EQ(about_tree(*window).substr(0, 6), "6 × 1") << "the castle's file";
}

// Switches at the worst moment, with the castle's picture asked for but not yet read. Both folders
// have the same path, so a late result taken for the keep's would show as 6 × 1.
TEST_F(Rows, AResultForTheFolderBeforeIsDroppedAndTheNewFolderAskedAgain) {
  int made = 0;
  auto window = open(working({"art/tree.png"}), real_cache(made));
  window->render();  // asks for the castle's picture; its batch waits
  ASSERT_TRUE(window->switch_to(keep()));
  executor_.settle();  // the castle's batch runs, then the keep's look
  // Still nothing from the keep either, since no frame has been drawn there to ask for it. The
  // next render does that.
  EXPECT_EQ(about_tree(*window), "<none>") << "nothing of the castle shows in the keep";
  window->render();
  executor_.settle();
  EXPECT_EQ(about_tree(*window).substr(0, 6), "4 × 1") << "the keep's own file";
}

// The side is in pixels and each takes four bytes in the order blue, green, red, alpha, so 0, 0,
// 255, 255 is solid red. A side of 64 gives 64 × 64 × 4 = 16384 bytes before packing. Different
// sides give different files, which the portrait tests need.
std::string red_png(std::uint32_t side) {
  preview::Image red{.width = side, .height = side, .bgra = {}};
  for (std::uint32_t i = 0; i < side * side; ++i) red.bgra.insert(red.bgra.end(), {0, 0, 255, 255});
  return *preview::png_of(red);
}

TEST_F(Rows, TheTitleBarShowsTheGitHubPictureTheSetUpFetched) {
  auto script = std::make_shared<views::setup::testing::Script>();
  // Signed in as ada, which is the name the picture is then asked for.
  script->looks = {views::setup::testing::standing(true, true, app::setup::GitHubState::Kind::SignedIn, "ada")};
  script->picture_bytes = red_png(64);
  int made = 0;
  auto window = open(working({}), real_cache(made), views::setup::testing::scripted(script));
  // Already asked by the time the window is open, without a frame having been drawn.
  ASSERT_EQ(script->pictures_asked, std::vector<std::string>{"ada"});
  // This first frame hands the bytes to the cache and draws without them. The reading waits for
  // the settle below.
  EXPECT_FALSE(find(window->render(), "me-avatar-picture")) << "the initials, while the picture is read";
  const int before = redraws_;
  executor_.settle();
  EXPECT_EQ(made, 1) << "read by the readers, like any file";
  EXPECT_GT(redraws_, before);
  const ui::Element frame = window->render();
  const ui::Element* picture = find(frame, "me-avatar-picture");
  ASSERT_TRUE(picture);
  EXPECT_EQ(find(frame, "me-avatar")->attrs.at("class"), "with-picture");
  const auto name = ui::image_name(*picture);
  ASSERT_TRUE(name);
  ASSERT_TRUE(window->image_png(*name));
  EXPECT_EQ(window->image_png(*name)->substr(1, 3), "PNG");
  // A new number in each frame would make the page load the same picture again and again.
  EXPECT_EQ(ui::image_name(*find(window->render(), "me-avatar-picture")), name) << "held under one number";
  // The frames since then passed the same bytes again, and settling shows that they queued no
  // second read.
  executor_.settle();
  EXPECT_EQ(made, 1) << "and read once";
}

TEST(Portrait, AnotherPictureTakesThePlaceOfTheOldAndJunkShowsNone) {
  ui::ManualExecutor jobs;
  preview::PreviewsSetup setup;
  setup.executor = &jobs;
  std::vector<std::string> read;
  // Writes down each read and then passes it on to the real reader, so the test sees both how
  // often reading happens and what comes of it.
  setup.make = [&read](preview::Size, std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels,
                       const preview::Fetch& fetch, const preview::marks::Marks* marks) {
    read.emplace_back(path);
    return preview::make_marked(path, bytes, pixels, fetch, marks);
  };
  // No folder is given: a portrait comes as bytes from the caller and needs no shelf to read from.
  auto cache = preview_cache(std::nullopt, setup);
  // The first call only starts the reading and has nothing to show. The name comes from a later
  // call with the same login and the same bytes.
  EXPECT_FALSE(cache->portrait("ada", red_png(64)));
  jobs.settle();
  const auto first = cache->portrait("ada", red_png(64));
  ASSERT_TRUE(first);
  EXPECT_EQ(cache->portrait("ada", red_png(64)), first);
  // The login is the same but the bytes differ, and that is enough to count as another picture.
  cache->portrait("ada", red_png(32));
  EXPECT_FALSE(cache->png(*first)) << "the old picture is let go at once";
  jobs.settle();
  const auto second = cache->portrait("ada", red_png(32));
  ASSERT_TRUE(second);
  // A fresh number, so a page that still holds the old address cannot be shown the new picture
  // under it.
  EXPECT_NE(second, first);
  EXPECT_EQ(read, (std::vector<std::string>{"portrait.png", "portrait.png"}));
  // Bytes in no picture format are never read; a broken picture shows none.
  EXPECT_FALSE(cache->portrait("grace", "not a picture"));
  // One portrait is held at a time, so asking for grace lets go of ada's, even though grace's
  // bytes give no picture.
  EXPECT_FALSE(cache->png(*second));
  // The GIF signature is enough to get these bytes to the reader, which then finds no picture in
  // them.
  EXPECT_FALSE(cache->portrait("grace", "GIF89a broken"));
  jobs.settle();
  EXPECT_FALSE(cache->portrait("grace", "GIF89a broken"));
  // Two portraits of ada and one broken GIF. The bytes with no known signature added none, nor did
  // asking for the broken one again, so a failure is remembered and not retried each frame.
  EXPECT_EQ(read.size(), 3u);
  EXPECT_FALSE(cache->portrait("grace", ""));
}

TEST(ImageAddress, OnlyAPicturesNumberIsAskedOfTheStore) {
  // The address must be exactly the scheme, an empty host and a number. Anything after the number,
  // a host, a path or the scheme in capitals gives no name, so nothing but a number can reach the
  // store.
  const struct {
    const char* address;
    std::optional<std::string> name;
  } cases[] = {
      {"tarnel-preview:///12", "12"},
      {"tarnel-preview:///12/", std::nullopt},
      {"tarnel-preview:///12?x=1", std::nullopt},
      {"tarnel-preview:///12#top", std::nullopt},
      {"tarnel-preview://host/12", std::nullopt},
      {"tarnel-preview:///../12", std::nullopt},
      {"tarnel-preview:///%2e%2e/etc/passwd", std::nullopt},
      {"tarnel-preview:///home/ada/art/tree.png", std::nullopt},
      {"tarnel-preview:///", std::nullopt},
      {"file:///12", std::nullopt},
      {"TARNEL-PREVIEW:///12", std::nullopt},
  };
  for (const auto& each : cases) EXPECT_EQ(page::image_name_of(each.address), each.name) << each.address;
  // The served page follows the same rule by route: one number straight after /image/. A number
  // with a leading zero is refused, so each picture has a single address.
  const struct {
    const char* path;
    std::optional<std::string> name;
  } routes[] = {{"/image/7", "7"}, {"/image/", std::nullopt}, {"/image/7/8", std::nullopt},
                {"/image/..%2Fsecret", std::nullopt}, {"/images/7", std::nullopt}, {"/image/07", std::nullopt}};
  for (const auto& each : routes) EXPECT_EQ(serve::image_route_name(each.path), each.name) << each.path;
}

TEST(CacheSource, EachComparisonBecomesTheCachesOwn) {
  using preview::against::Clash;
  using preview::against::Newer;
  using preview::against::Older;
  // The two versions differ only in their ids, so a mix-up of older and newer shows at once in the
  // wanted sources.
  const Source pinned = views::files::source_at("bbbb", "maps/world.rbxl");
  const Source beside = views::files::source_at("aaaa", "maps/world.rbxl");
  // The last argument of against says whether the given source is the older side. With true, aaaa
  // is compared with the newer bbbb; with false, bbbb is compared with the older aaaa. Each side
  // thus names the other one.
  const struct {
    Source given;
    preview::Source wanted;
  } cases[] = {
      {pinned, preview::Source::at("bbbb", "maps/world.rbxl")},
      // The version beside the pinned one is the older side.
      {views::files::against(beside, pinned, true), preview::Source::at("aaaa", "maps/world.rbxl").compared(Newer{"bbbb"})},
      {views::files::against(pinned, beside, false), preview::Source::at("bbbb", "maps/world.rbxl").compared(Older{"aaaa"})},
      {views::files::against_clash(views::files::source_at(":2", "maps/world.rbxl")),
       preview::Source::at(":2", "maps/world.rbxl").compared(Clash{})},
      // A file with no marks stays plain on both sides of the seam.
      {views::files::against(views::files::source_at("aaaa", "art/tree.png"), pinned, true),
       preview::Source::at("aaaa", "art/tree.png")},
  };
  for (const auto& each : cases) EXPECT_EQ(cache_source(each.given), each.wanted) << each.given.version;
  EXPECT_EQ(cache_size(Size::Large), preview::Size::Large);
  EXPECT_EQ(cache_size(Size::Small), preview::Size::Small);
}

TEST(MadeOf, EveryLookBecomesWhatTheViewsDraw) {
  preview::ImageStore store;
  // Two pixels of four bytes each, hence eight values. The looks below share this one image, so
  // the store can be asked for its name whichever look brought it in.
  const preview::SharedImage image = preview::into_image(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  auto legend = std::make_shared<preview::marks::Legend>();
  // Two kinds of mark with different counts, so that swapped rows or counts would be noticed. The
  // names listed and the number left out are carried separately.
  legend->rows = {{preview::marks::Mark::Theirs, 2}, {preview::marks::Mark::Clashing, 1}};
  legend->paths = {"Workspace/Baseplate"};
  legend->more = 3;
  auto slices = std::make_shared<std::vector<std::pair<float, float>>>(std::vector<std::pair<float, float>>{{-0.5f, 0.25f}});
  // The kind and the picture are checked apart because one does not settle the other: a kept file
  // without a thumbnail is still of the thumbnail kind but has no picture to draw.
  const struct {
    const char* name;
    preview::Look look;
    Made::Kind kind;
    bool picture;
  } cases[] = {
      {"picture", preview::look::Picture{2048, 1024, image}, Made::Kind::Picture, true},
      {"model", preview::look::Model{12, legend, image, 4}, Made::Kind::Model, true},
      {"sound", preview::look::Sound{44100, 2.5, 2, slices}, Made::Kind::Sound, false},
      {"kept with a thumbnail", preview::look::Kept{image, "Static Mesh"}, Made::Kind::Thumbnail, true},
      {"kept without one", preview::look::Kept{nullptr, "Level"}, Made::Kind::Thumbnail, false},
      {"not fetched", preview::look::NotFetched{}, Made::Kind::NotFetched, false},
      {"failed", preview::look::Failed{}, Made::Kind::None, false},
      {"gone", preview::look::Gone{}, Made::Kind::Gone, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    // The size is the file's own and has nothing to do with the look, so the same 700000 must come
    // through in each case, even for a failed one.
    const preview::Preview preview{"k", each.look, 700000};
    const Made made = made_of(preview, store);
    EXPECT_EQ(made.kind, each.kind);
    EXPECT_EQ(made.picture.has_value(), each.picture);
    EXPECT_EQ(made.about, preview::about(preview));
    EXPECT_EQ(made.size, 700000u);
    if (made.picture) {
      // Asks the store for the name of the shared image and expects the same one, so making a
      // preview does not invent a name of its own.
      EXPECT_EQ(ui::image_name(*made.picture), store.name_of(image)) << "named in the store";
      EXPECT_TRUE(store.png(*ui::image_name(*made.picture)));
    }
  }
  // The loop compares only what all looks have in common. The marks and the waveform belong to one
  // kind each and are checked from here on.
  const Made model = made_of({"k", preview::look::Model{12, legend, image, 4}, 10}, store);
  ASSERT_TRUE(model.marks);
  // The readers' marks are turned into the dialogs' own kinds, Theirs into TheirChange, with the
  // counts and the order of the rows kept.
  EXPECT_EQ(model.marks->legend, (std::vector<std::pair<dialogs::Mark, std::size_t>>{
                                     {dialogs::Mark::TheirChange, 2}, {dialogs::Mark::Clashing, 1}}));
  EXPECT_EQ(model.marks->names, std::vector<std::string>{"Workspace/Baseplate"});
  EXPECT_EQ(model.marks->more, 3u);
  const Made sound = made_of({"k", preview::look::Sound{44100, 2.5, 2, slices}, 10}, store);
  // Each pair of the sound becomes one slice with its two values in the same order.
  EXPECT_EQ(sound.wave, (std::vector<dialogs::Slice>{{-0.5f, 0.25f}}));
  EXPECT_EQ(sound.seconds, 2.5);
  // The look still says picture, but a null image cannot be named, so the views have to be ready
  // for a picture preview with nothing to draw.
  EXPECT_FALSE(made_of({"k", preview::look::Picture{1, 1, nullptr}, 1}, store).picture)
      << "a picture without pixels shows the icon";
}

TEST(ImageName, OnlyAPicturesNumberNamesAPicture) {
  // Numbers start at 1 and are written without leading zeros, signs or spaces. Nineteen nines
  // still fit in an unsigned 64-bit number, whose largest value is 18446744073709551615; twenty
  // nines do not.
  const struct {
    const char* name;
    bool good;
  } cases[] = {{"1", true}, {"12", true}, {"9999999999999999999", true}, {"", false}, {"0", false},
               {"012", false}, {"12a", false}, {"-1", false}, {"../1", false}, {"1/2", false},
               {"99999999999999999999", false}, {" 1", false}};
  // The check and the builder must agree on every name, or an element could carry a name that is
  // later refused when the picture is loaded.
  for (const auto& each : cases) {
    EXPECT_EQ(ui::is_image_name(each.name), each.good) << "'" << each.name << "'";
    EXPECT_EQ(ui::image("x", each.name).has_value(), each.good) << "'" << each.name << "'";
  }
  // The width and height are optional and end up as text attributes on the element.
  const auto sized = ui::image("x", "5", 64, 32);
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->attrs.at("width"), "64");
  EXPECT_EQ(sized->attrs.at("height"), "32");
  // An element that is no picture gives no name, which lets callers walk a whole tree and ask each
  // element.
  EXPECT_FALSE(ui::image_name(ui::box("plain")));
}

}  // namespace
}  // namespace tarnel::app::window
