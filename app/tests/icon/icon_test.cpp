#include "app/icon/icon.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

#include "support/scoped_env.h"
#include "support/scratch_folder.h"

namespace tarnel::app::icon {
namespace {

using Pixel = Canvas::Pixel;

constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kWhite{255, 255, 255, 255};

// The gradient's colour a fraction `t` of the way from its start to its end.
Pixel gradient(double t) {
  auto mix = [t](int from, int to) { return static_cast<std::uint8_t>(from + (to - from) * t + 0.5); };
  return {mix(0x7B, 0x4B), mix(0x6C, 0x48), mix(0xF0, 0xC4), 255};
}

::testing::AssertionResult near(Pixel got, Pixel want, int tolerance = 3) {
  auto off = [&](std::uint8_t a, std::uint8_t b) { return std::abs(int{a} - int{b}) > tolerance; };
  if (off(got.r, want.r) || off(got.g, want.g) || off(got.b, want.b) || off(got.a, want.a)) {
    return ::testing::AssertionFailure() << "got " << int{got.r} << "," << int{got.g} << "," << int{got.b} << ","
                                         << int{got.a} << " want " << int{want.r} << "," << int{want.g} << ","
                                         << int{want.b} << "," << int{want.a};
  }
  return ::testing::AssertionSuccess();
}

class DockIcon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { canvas_ = new Canvas(*draw(1024, 100)); }
  static void TearDownTestSuite() { delete canvas_; }
  static const Canvas& icon() { return *canvas_; }
  static inline Canvas* canvas_ = nullptr;
};

TEST_F(DockIcon, TheRoundedSquareFillsItsBoxAndNothingElse) {
  ASSERT_EQ(icon().size, 1024u);
  for (std::uint32_t i = 0; i < 1024; i += 7) {
    for (std::uint32_t edge : {0u, 50u, 99u, 924u, 1000u, 1023u}) {
      EXPECT_EQ(icon().at(i, edge), kClear) << i << "," << edge;
      EXPECT_EQ(icon().at(edge, i), kClear) << edge << "," << i;
    }
  }
  // The box's edges, halfway along, are inside the square.
  EXPECT_EQ(icon().at(512, 100).a, 255);
  EXPECT_EQ(icon().at(100, 512).a, 255);
  EXPECT_EQ(icon().at(923, 512).a, 255);
  EXPECT_EQ(icon().at(512, 923).a, 255);
  // The corners are rounded off (radius 238.96): clear in the box's corner,
  // solid once past the curve.
  EXPECT_EQ(icon().at(101, 101), kClear);
  EXPECT_EQ(icon().at(922, 922), kClear);
  // Along the diagonal the curve is 238.96 × (1 − 1/√2) ≈ 70 pixels in.
  EXPECT_EQ(icon().at(100 + 60, 100 + 60).a, 0);
  EXPECT_EQ(icon().at(100 + 80, 100 + 80).a, 255);
  EXPECT_EQ(icon().at(923 - 60, 923 - 60).a, 0);
  EXPECT_EQ(icon().at(923 - 80, 923 - 80).a, 255);
}

TEST_F(DockIcon, TheGradientRunsFromTopLeftToBottomRight) {
  // t is how far along the diagonal the pixel's centre lies.
  auto t_of = [](double x, double y) { return ((x + 0.5 - 100) + (y + 0.5 - 100)) / (2 * 824.0); };
  for (auto [x, y] : {std::pair{250u, 250u}, {512u, 120u}, {120u, 512u}, {800u, 760u}, {880u, 512u}}) {
    EXPECT_TRUE(near(icon().at(x, y), gradient(t_of(x, y)))) << x << "," << y;
  }
}

TEST_F(DockIcon, TheLogoIsWhiteWithSoftEdges) {
  // The logo's ring: radius 10 of 24 units, 2 units wide, on a logo
  // 560.32 pixels wide from 231.84.
  const double unit = 560.32 / 24;
  const auto top_of_ring = static_cast<std::uint32_t>(231.84 + 2 * unit);
  EXPECT_EQ(icon().at(512, top_of_ring), kWhite);
  EXPECT_EQ(icon().at(512, static_cast<std::uint32_t>(231.84 + 22 * unit)), kWhite);
  // Between the ring and the square's edge only gradient shows.
  EXPECT_TRUE(near(icon().at(512, 160), gradient((412.5 + 60.5) / 1648.0)));
  // Walking in from the gradient to the stroke, the edge pixels lie between.
  bool partial = false;
  for (std::uint32_t y = top_of_ring - 40; y < top_of_ring; ++y) {
    Pixel p = icon().at(512, y);
    if (p.r > 140 && p.r < 250 && p.b > 205 && p.b < 255) partial = true;
  }
  EXPECT_TRUE(partial) << "anti-aliased stroke edges";
}

TEST(Draw, WithoutAMarginFillsTheCanvas) {
  auto canvas = draw(200, 0);
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->at(100, 0).a, 255);
  EXPECT_EQ(canvas->at(0, 100).a, 255);
  EXPECT_EQ(canvas->at(199, 100).a, 255);
  EXPECT_EQ(canvas->at(0, 0), kClear) << "corners stay round";
}

TEST(Draw, RefusesCanvasesWithNoRoomForTheSquare) {
  for (auto [size, margin] : {std::pair{0u, 0u}, {10u, 5u}, {10u, 400u}, {1u, 1u}}) {
    auto canvas = draw(size, margin);
    ASSERT_FALSE(canvas) << size << " " << margin;
    EXPECT_EQ(canvas.error(), "an icon is at least a pixel");
  }
  EXPECT_TRUE(draw(1, 0)) << "one pixel is enough";
}

TEST(Background, WritesShortestFloatsAndTheGradient) {
  const std::string svg = background(824.0f);
  EXPECT_NE(svg.find(R"(width="824" height="824")"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"(rx="238.96")"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"(<linearGradient id="colour" x1="0" y1="0" x2="1" y2="1">)"), std::string::npos);
  EXPECT_NE(svg.find(R"(<stop offset="0" stop-color="#7B6CF0"/>)"), std::string::npos);
  EXPECT_NE(svg.find(R"(<stop offset="1" stop-color="#4B48C4"/>)"), std::string::npos);
  EXPECT_NE(svg.find(R"svg(fill="url(#colour)")svg"), std::string::npos);
}

TEST(Png, ReadsBackAsTheSamePixels) {
  auto canvas = draw(64, 6);
  ASSERT_TRUE(canvas);
  auto bytes = png(*canvas);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(bytes->starts_with("\x89PNG\r\n\x1a\n"));
  testing::ScratchFolder folder;
  folder.write("icon.png", *bytes);
  cairo_surface_t* read = cairo_image_surface_create_from_png((folder / "icon.png").c_str());
  ASSERT_EQ(cairo_surface_status(read), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(read), 64);
  const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(read) +
                                                           32 * cairo_image_surface_get_stride(read));
  const Pixel middle = canvas->at(40, 32);
  const std::uint32_t word = row[40];
  EXPECT_EQ(Pixel({static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
                   static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 24)}),
            middle);
  cairo_surface_destroy(read);
}

TEST(ShowInDock, DrawsNothingOffTheMainThread) {
  testing::ScratchFolder home;
  testing::ScopedEnv env;
  env.set("XDG_CACHE_HOME", home.path().string());
  std::thread([] { show_in_dock(); }).join();
  EXPECT_FALSE(std::filesystem::exists(icon_folder())) << icon_folder();
}

// On a display of its own (this program again, under xvfb-run): the icon is
// written where the icon theme finds it and named every window's icon.
TEST(ShowInDock, GivesTheWindowsTheIconOnTheMainThread) {
  if (std::getenv("TARNEL_ICON_ON_DISPLAY")) {
    ASSERT_TRUE(gtk_init_check());
    show_in_dock();
    EXPECT_TRUE(std::filesystem::exists(icon_folder() / "hicolor/256x256/apps/tarnel.png")) << icon_folder();
    EXPECT_STREQ(gtk_window_get_default_icon_name(), "tarnel");
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "tarnel"));
    return;
  }
  TARNEL_REQUIRE_TOOL("xvfb-run");
  testing::ScratchFolder home;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The child's leak check is left out: a display's set-up loads and unloads
  // graphics modules whose allocations LeakSanitizer can then name no module
  // of, and this run looks at the icon, not at them.
  const std::string line = "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" TARNEL_ICON_ON_DISPLAY=1 XDG_CACHE_HOME=" +
                           testing::shell_quote(home.path().string()) +
                           " xvfb-run -a " + testing::shell_quote(self) +
                           " --gtest_filter=ShowInDock.GivesTheWindowsTheIconOnTheMainThread >" +
                           testing::shell_quote((home / "said").string()) + " 2>&1";
  EXPECT_EQ(testing::run_shell(line), 0) << testing::read_file_text(home / "said");
  EXPECT_TRUE(std::filesystem::exists(home / "tarnel/icons/hicolor/256x256/apps/tarnel.png"));
}

}  // namespace
}  // namespace tarnel::app::icon
