// The pictures the window carries: found by their exact paths, listed in
// the set's order, each a document librsvg draws, in the one form that
// lets the window tint it; and the address the style sheet draws them by
// gives the document back.
#include "app/look/assets.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <memory>

#include "text/encoded.h"

namespace tarnel::app::look {
namespace {

// How many of a 48 × 48 drawing's pixels the document covers; -1 when
// librsvg refuses it.
int covered(std::string_view svg) {
  // One pointer serves both librsvg calls below: each fills it only when it fails, and that branch
  // frees it before returning.
  GError* error = nullptr;
  // When librsvg returns null, unique_ptr does not run its deleter, so the refusal branch never
  // hands null to g_object_unref.
  std::unique_ptr<RsvgHandle, decltype(&g_object_unref)> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error),
      g_object_unref);
  if (!handle) {
    g_error_free(error);
    return -1;
  }
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 48), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cairo(cairo_create(surface.get()),
                                                           cairo_destroy);
  // Twice the 24-unit grid, so a line of stroke width 2 comes out 4 pixels wide and a thin drawing
  // still covers a countable area.
  const RsvgRectangle viewport{0, 0, 48, 48};
  if (!rsvg_handle_render_document(handle.get(), cairo.get(), &viewport, &error)) {
    g_error_free(error);
    return -1;
  }
  // Cairo may hold drawing back, so it must be flushed before the pixels are read straight from
  // memory.
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  int count = 0;
  for (int y = 0; y < 48; ++y) {
    // A new ARGB32 surface starts wholly transparent, and on a little-endian machine byte 3 of
    // each pixel is its alpha, so even a faint antialiased edge counts. Rows are stepped by the
    // stride, as cairo may pad them: with a stride of 192, pixel x = 5, y = 2 has its alpha at 2 *
    // 192 + 5 * 4 + 3 = 407.
    for (int x = 0; x < 48; ++x) count += data[y * stride + x * 4 + 3] > 0;
  }
  return count;
}

TEST(Assets, EveryIconIsATintableDrawingOnTheGrid) {
  ASSERT_EQ(Picked::paths().size(), 23u);
  for (const auto path : Picked::paths()) {
    SCOPED_TRACE(std::string(path));
    const auto svg = Picked::load(path);
    ASSERT_TRUE(svg);
    for (const char* part : {R"(width="24")", R"(height="24")", R"(viewBox="0 0 24 24")",
                             R"(fill="none")", R"(stroke="currentColor")", R"(stroke-width="2")",
                             R"(stroke-linecap="round")", R"(stroke-linejoin="round")"}) {
      EXPECT_NE(svg->find(part), std::string_view::npos) << part;
    }
    // Drawn, but as lines: no icon is a filled block.
    const int pixels = covered(*svg);
    // Of 2304 pixels, more than 115 and fewer than 1728 must be covered. The -1 for a refused
    // document fails the lower bound, so it needs no check of its own.
    EXPECT_GT(pixels, 48 * 48 / 20);
    EXPECT_LT(pixels, 48 * 48 * 3 / 4);
  }
}

TEST(Assets, TheLogoIsABlackMarkOnAClearGround) {
  const auto logo = Assets::load("tarnel.svg");
  ASSERT_TRUE(logo);
  EXPECT_NE(logo->find(R"(viewBox="0 0 24 24")"), std::string_view::npos);
  // Only the text up to the first '>' is searched, so sizes on inner elements do not matter. The
  // space before "width=" keeps "stroke-width=" from matching.
  const std::string_view head = logo->substr(0, logo->find('>'));
  EXPECT_EQ(head.find(" width="), std::string_view::npos) << "no size of its own";
  EXPECT_EQ(head.find(" height="), std::string_view::npos) << "no size of its own";
  EXPECT_NE(logo->find("<mask"), std::string_view::npos);
  EXPECT_NE(logo->find("transform="), std::string_view::npos);
  EXPECT_GT(covered(*logo), 48 * 48 / 20);
}

TEST(Assets, OnlyExactPathsAreFound) {
  EXPECT_EQ(Assets::load("icons/lock.svg"), Picked::load("icons/lock.svg"));
  // Near misses in letter case, leading slash, extension, folder and "..": a path is compared as
  // it stands, never tidied first.
  for (const char* path : {"TARNEL.SVG", "Tarnel.svg", "/tarnel.svg", "icons/Lock.svg",
                           "icons/lock", "lock.svg", "icons/../tarnel.svg", ""}) {
    EXPECT_FALSE(Assets::load(path)) << path;
  }
  EXPECT_FALSE(Picked::load("tarnel.svg")) << "the logo is not one of the icons";
}

TEST(Assets, ListingGivesTheSetsOrderThenTheLogo) {
  const auto all = Assets::list("");
  ASSERT_EQ(all.size(), 24u);
  EXPECT_EQ(all.front(), "icons/rocket.svg");
  // The 23 icons fill places 0 to 22, and the logo follows at 23.
  EXPECT_EQ(all[22], "icons/users-round.svg");
  EXPECT_EQ(all.back(), "tarnel.svg");
  // The prefix may end inside a name. Sorting would put log-in before log-out, so this also shows
  // that a filtered listing keeps the set's order.
  EXPECT_EQ(Assets::list("icons/lo"),
            (std::vector<std::string_view>{"icons/lock.svg", "icons/lock-open.svg",
                                           "icons/log-out.svg", "icons/log-in.svg"}));
  EXPECT_EQ(Assets::list("tar"), std::vector<std::string_view>{"tarnel.svg"});
  EXPECT_TRUE(Assets::list("nothing/").empty());
}

TEST(Assets, TheStyleSheetsAddressGivesTheDocumentBack) {
  const std::string_view svg = *Assets::load("tarnel.svg");
  const std::string address = data_address(svg);
  const std::string_view head = "data:image/svg+xml,";
  ASSERT_TRUE(address.starts_with(head));
  // Nothing that would end the CSS string or the url() early.
  EXPECT_EQ(address.find_first_of("\"'()\\<>#\n", head.size()), std::string::npos) << address;
  EXPECT_EQ(text::percent_decoded(std::string_view(address).substr(head.size())), svg);
}

}  // namespace
}  // namespace tarnel::app::look
