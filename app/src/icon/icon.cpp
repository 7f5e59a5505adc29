/*
 * Draws the application icon with librsvg and cairo, then hands it to GTK as a themed icon. draw
 * renders the gradient square and the logo on separate surfaces, whitens the logo, lays it over
 * the square and copies the result into a Canvas. png turns a Canvas back into a surface and
 * encodes it. show_in_dock runs both, writes the file and only then tells GTK about it, giving up
 * at the first step that fails. Pixels stay premultiplied from cairo to Canvas and back.
 */
#include "app/icon/icon.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <librsvg/rsvg.h>

#include <array>
#include <charconv>
#include <fstream>
#include <memory>

#include "app/look/logo.h"
#include "platform/processes.h"

namespace tarnel::app::icon {
namespace {

// With a margin of 100 on each side, 1024 leaves a square of 824.
constexpr std::uint32_t kDockSize = 1024;
constexpr std::uint32_t kDockMargin = 100;

// The shortest decimal text that reads back as the same float.
std::string number(float value) {
  // The shortest form of a float fits well within 32 characters. to_chars also ignores the locale,
  // so the SVG never gets a decimal comma.
  std::array<char, 32> text{};
  auto [end, failed] = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), end);
}

struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoFree {
  void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// Cairo starts an image surface fully transparent, which leaves the margin and the rounded corners
// clear.
Surface empty_surface(std::uint32_t size) {
  const int side = static_cast<int>(size);
  return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
}

// Draws the document with its own width scaled to `width`, its top left at
// (offset, offset).
std::expected<void, std::string> render_svg(cairo_surface_t* surface, std::string_view svg, float offset,
                                            float width) {
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, decltype(&g_object_unref)> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error),
      &g_object_unref);
  // Callers get one fixed message, so GLib's error is released at once, whatever the outcome.
  if (error) g_error_free(error);
  if (!handle) return std::unexpected("the icon's pictures are SVG");
  // Square documents only: the view port keeps the document's proportions.
  RsvgRectangle viewport{offset, offset, width, width};
  std::unique_ptr<cairo_t, CairoFree> cairo(cairo_create(surface));
  GError* render_error = nullptr;
  const bool drawn = rsvg_handle_render_document(handle.get(), cairo.get(), &viewport, &render_error);
  if (render_error) g_error_free(render_error);
  if (!drawn) return std::unexpected("the icon's pictures are SVG");
  return {};
}

// Premultiplied white with the logo's coverage.
void whiten(cairo_surface_t* surface) {
  // Cairo must finish pending drawing before its pixels are touched directly, and be told
  // afterwards that they changed.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int side = cairo_image_surface_get_width(surface);
  for (int y = 0; y < side; ++y) {
    // The stride is in bytes and may exceed the row's pixels, so the row is found on the byte
    // pointer before the cast.
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < side; ++x) {
      const std::uint32_t alpha = row[x] >> 24;
      // Premultiplied white has every channel equal to its alpha: a half-covered pixel with alpha
      // 0x80 becomes 0x80808080.
      row[x] = (alpha << 24) | (alpha << 16) | (alpha << 8) | alpha;
    }
  }
  cairo_surface_mark_dirty(surface);
}

// Cairo keeps a pixel as one native 32-bit word, alpha highest.
Canvas canvas_of(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  Canvas canvas;
  canvas.size = static_cast<std::uint32_t>(cairo_image_surface_get_width(surface));
  canvas.rgba.reserve(static_cast<std::size_t>(canvas.size) * canvas.size * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < canvas.size; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (std::uint32_t x = 0; x < canvas.size; ++x) {
      const std::uint32_t word = row[x];
      // The shifts pick red, green, blue, then alpha: 0xFF7B6CF0 is stored as 7B, 6C, F0, FF.
      for (int shift : {16, 8, 0, 24}) canvas.rgba.push_back(static_cast<std::uint8_t>(word >> shift));
    }
  }
  return canvas;
}

// The reverse of canvas_of: the channels go back into one word without any scaling, as both sides
// are premultiplied. The canvas must hold size * size * 4 bytes.
Surface surface_of(const Canvas& canvas) {
  Surface surface = empty_surface(canvas.size);
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (std::uint32_t y = 0; y < canvas.size; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (std::uint32_t x = 0; x < canvas.size; ++x) {
      Canvas::Pixel p = canvas.at(x, y);
      row[x] = (std::uint32_t{p.a} << 24) | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b;
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// Cairo delivers the PNG in several pieces, so each call appends to the string passed as the
// closure.
cairo_status_t append_to(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Worked out in double and then rounded once: 824 gives 238.96, where the
// product of two floats would come out as 238.95999.
float corner_radius(float inner) { return static_cast<float>(0.29 * static_cast<double>(inner)); }

// GTK finds icons only inside a theme's folders: the PNG goes where the
// hicolor theme, which every theme falls back to, looks for large icons.
// The theme's index is written too, for systems that have none.
bool write_into_theme(const std::filesystem::path& folder, const std::string& bytes) {
  const std::filesystem::path theme = folder / "hicolor";
  const std::filesystem::path apps = theme / "256x256" / "apps";
  std::error_code error;
  std::filesystem::create_directories(apps, error);
  if (error) return false;
  // The folder listed here must match the one created above, as GTK searches only the folders a
  // theme's index names.
  std::ofstream(theme / "index.theme", std::ios::trunc)
      << "[Icon Theme]\nName=Hicolor\nDirectories=256x256/apps\n\n[256x256/apps]\nSize=256\nType=Threshold\n";
  // GTK looks an icon up by its file name without the extension, so this has to be kIconName.
  std::ofstream out(apps / (std::string(kIconName) + ".png"), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

// Coordinates aren't checked and must be below size. In a canvas of 1024, pixel (2, 1) starts at
// byte (1024 + 2) * 4 = 4104.
Canvas::Pixel Canvas::at(std::uint32_t x, std::uint32_t y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * size + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

std::string_view logo() {
  return look::logo();
}

std::string background(float inner) {
  const std::string s = number(inner);
  // Gradient coordinates from 0 to 1 are relative to the rectangle, so the colours run corner to
  // corner at any size. The last literal needs its own delimiter because the text after url
  // contains a bracket and a quote, which would end a plain raw string.
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + s + R"(" height=")" + s + R"(">)" +
         R"(<linearGradient id="colour" x1="0" y1="0" x2="1" y2="1">)" +
         R"(<stop offset="0" stop-color=")" + std::string(kGradientStart) + R"("/>)" +
         R"(<stop offset="1" stop-color=")" + std::string(kGradientEnd) + R"("/>)" +
         R"(</linearGradient><rect width=")" + s + R"(" height=")" + s + R"(" rx=")" + number(corner_radius(inner)) +
         R"svg(" fill="url(#colour)"/></svg>)svg";
}

std::expected<Canvas, std::string> draw(std::uint32_t size, std::uint32_t margin) {
  // Margins that meet leave no square to draw: as refused as no canvas.
  if (size == 0 || std::uint64_t{margin} * 2 >= size) return std::unexpected("an icon is at least a pixel");
  // The check above keeps this subtraction from wrapping. It doubles the margin in 64 bits because
  // 2^31 doubled in 32 bits would be 0 and pass.
  const float inner = static_cast<float>(size - 2 * margin);
  Surface ground = empty_surface(size);
  // The result holds a value when the drawing worked, so despite the variable's name, !failed is
  // the error branch.
  if (auto failed = render_svg(ground.get(), background(inner), static_cast<float>(margin), inner); !failed) {
    return std::unexpected(failed.error());
  }
  // For an inner size of 824 the logo is 560.32 wide and starts at 100 + 263.68 / 2 = 231.84,
  // which centres it.
  const float logo_width = 0.68f * inner;
  const float logo_offset = static_cast<float>(margin) + (inner - logo_width) * 0.5f;
  // The logo needs a surface of its own, since whiten recolours every pixel it finds and would
  // turn the gradient white too.
  Surface mark = empty_surface(size);
  if (auto failed = render_svg(mark.get(), logo(), logo_offset, logo_width); !failed) {
    return std::unexpected(failed.error());
  }
  whiten(mark.get());
  std::unique_ptr<cairo_t, CairoFree> cairo(cairo_create(ground.get()));
  cairo_set_operator(cairo.get(), CAIRO_OPERATOR_OVER);
  cairo_set_source_surface(cairo.get(), mark.get(), 0, 0);
  cairo_paint(cairo.get());
  // The context is released before the pixels are read.
  cairo.reset();
  return canvas_of(ground.get());
}

std::expected<std::string, std::string> png(const Canvas& canvas) {
  Surface surface = surface_of(canvas);
  std::string bytes;
  // PNG stores plain alpha, and cairo undoes the premultiplying as it writes.
  if (cairo_surface_write_to_png_stream(surface.get(), append_to, &bytes) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected("the icon could not be written as PNG");
  }
  return bytes;
}

std::filesystem::path icon_folder() {
  return std::filesystem::path(g_get_user_cache_dir()) / "tarnel" / "icons";
}

void show_in_dock() {
  // GTK may only be called from the main thread, so the test comes before any work is done.
  if (!platform::is_main_thread()) return;
  auto canvas = draw(kDockSize, kDockMargin);
  if (!canvas) return;
  auto bytes = png(*canvas);
  if (!bytes) return;
  const std::filesystem::path folder = icon_folder();
  if (!write_into_theme(folder, *bytes)) return;
  // Checked after the file is written: without a display the PNG stays in the cache folder, but
  // GTK is told nothing.
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  // The search path is the folder that contains "hicolor", not the theme folder itself.
  gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), folder.c_str());
  // The name is copied into a string because a string_view doesn't promise the closing zero that
  // GTK needs.
  gtk_window_set_default_icon_name(std::string(kIconName).c_str());
}

}  // namespace tarnel::app::icon
