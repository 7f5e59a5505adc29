// Unreal packages and Blender files built byte by byte, plain and packed
// with gzip and zstd, with thumbnails encoded by libpng.
#include "app/preview/kept/kept.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
// Frame headers are read to show the window a test file asks for.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "app/preview/kept/blender.h"
#include "app/preview/kept/unreal.h"
#include "support/scratch_folder.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own hook on every allocation; gcc ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*,
                                                                           std::size_t),
                                                         void (*on_free)(const volatile void*));
#endif

namespace tarnel::app::preview::kept {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t value, bool big = false) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * (big ? 3 - i : i))));
}
void put64(Bytes& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}
void put(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void ascii(Bytes& out, std::string_view text) {
  put32(out, static_cast<std::uint32_t>(text.size() + 1));
  put(out, text);
  out.push_back(0);
}

// A picture whose pixel (x, y) is (x, y, x + y) in RGB, as PNG.
Bytes png_of(std::uint32_t width, std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  Bytes pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      pixels.insert(pixels.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y)});
    }
  }
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

struct Thumb {
  std::string class_name;
  Bytes data;
};

// Tag, a field, the table's offset at 8, the blocks back to back from 16,
// then the table that lists them.
Bytes package(const std::vector<Thumb>& thumbs) {
  Bytes out = {0xC1, 0x83, 0x2A, 0x9E};
  put32(out, 0);
  put32(out, 0);  // the table's offset, filled in below
  put32(out, 0);
  std::vector<std::uint32_t> blocks;
  for (const auto& thumb : thumbs) {
    blocks.push_back(static_cast<std::uint32_t>(out.size()));
    put32(out, 64);
    put32(out, 64);
    put32(out, static_cast<std::uint32_t>(thumb.data.size()));
    out.insert(out.end(), thumb.data.begin(), thumb.data.end());
  }
  const auto table = static_cast<std::uint32_t>(out.size());
  std::memcpy(out.data() + 8, &table, 4);
  put32(out, static_cast<std::uint32_t>(thumbs.size()));
  for (std::size_t i = 0; i < thumbs.size(); ++i) {
    ascii(out, thumbs[i].class_name);
    ascii(out, "Object" + std::to_string(i));
    put32(out, blocks[i]);
  }
  return out;
}

TEST(UnrealThumbnail, TheFirstDecodableEntryGivesThePictureAndTheFirstClassTheCaption) {
  const Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  for (bool broken_first : {false, true}) {
    SCOPED_TRACE(broken_first);
    auto bytes = package({{"/Script/Engine.Texture2D", broken_first ? junk : png_of(20, 10)},
                          {"/Script/Engine.Material", png_of(30, 40)}});
    auto found = read("uasset", bytes);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->caption, "Texture 2D");
    ASSERT_TRUE(found->image);
    EXPECT_EQ(found->image->width, broken_first ? 30u : 20u);
    EXPECT_EQ(found->image->channels, 3u);
    // Red and blue change places: pixel (5, 3) was (5, 3, 8).
    const std::size_t at = (3 * found->image->width + 5) * 3;
    EXPECT_EQ(found->image->pixels[at], 8);
    EXPECT_EQ(found->image->pixels[at + 1], 3);
    EXPECT_EQ(found->image->pixels[at + 2], 5);
  }
}

// A thumbnail cut short is not shown as far as it goes: the next entry's
// picture is.
TEST(UnrealThumbnail, ACutThumbnailIsPassedOverForTheNextWholeOne) {
  tarnel::testing::ScratchFolder folder;
  if (!folder.run("command -v convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ASSERT_TRUE(folder.run("convert -size 64x48 gradient:red-blue -strip -quality 90 a.jpg"));
  const auto jpeg = folder.read("a.jpg");
  const Bytes pictures[] = {png_of(64, 48), Bytes(jpeg.begin(), jpeg.end())};
  for (const Bytes& whole : pictures) {
    for (std::size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() * 9 / 10}) {
      SCOPED_TRACE(cut);
      const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      auto found = read("uasset", package({{"/Script/Engine.Texture2D", part},
                                           {"/Script/Engine.Material", png_of(30, 40)}}));
      ASSERT_TRUE(found && found->image);
      EXPECT_EQ(found->image->width, 30u);
    }
    auto found = read("uasset", package({{"/Script/Engine.Texture2D", whole}}));
    ASSERT_TRUE(found && found->image);
    EXPECT_EQ(found->image->width, 64u);
  }
}

TEST(UnrealThumbnail, CaptionsSpellTheClassOut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Script/Engine.StaticMesh", "Static Mesh"}, {"Texture2D", "Texture 2D"}, {"SoundWave", "Sound Wave"},
      {"BP_Door", "BP_Door"},                        {"/Script/Engine.World", "Level"}, {"/Game/Thing.Class.", "Class"},
  };
  for (const auto& [name, caption] : cases) EXPECT_EQ(unreal::caption(name), caption) << name;
}

TEST(UnrealThumbnail, PackagesWithoutALinedUpTableGiveNothing) {
  auto good = package({{"Texture2D", png_of(4, 4)}});
  auto wrong_tag = good;
  wrong_tag[0] = 0;
  // A pointer at a count of 3 whose entries do not end where the table is.
  auto misaligned = good;
  put32(misaligned, 3);
  const auto fake = static_cast<std::uint32_t>(misaligned.size() - 4);
  std::memcpy(misaligned.data() + 8, &fake, 4);
  for (const auto& bytes : {wrong_tag, misaligned, Bytes(good.begin(), good.begin() + 20)}) {
    EXPECT_FALSE(read("uasset", bytes));
  }
  // Pictures that do not decode leave the caption alone; a 2049-wide one too.
  auto captioned = read("umap", package({{"/Script/Engine.World", {0xFF, 0xD8, 0xFF, 0}}, {"X", png_of(2049, 1)}}));
  ASSERT_TRUE(captioned);
  EXPECT_EQ(captioned->caption, "Level");
  EXPECT_FALSE(captioned->image);
}

TEST(UnrealThumbnail, TextsAreCheckedAsciiOrUtf16) {
  struct Case {
    Bytes bytes;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {{0xFD, 0xFF, 0xFF, 0xFF, 'a', 0, 'b', 0, 0, 0}, "ab"},
      {{3, 0, 0, 0, 'a', 7, 0}, std::nullopt},
      {{3, 0, 0, 0, 'a', 'b', 0}, "ab"},
      {{3, 0, 0, 0, 'a', 'b', 'c'}, std::nullopt},
      {{0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0xDC, 0, 0}, std::nullopt},  // a lone low surrogate
      {{0xFD, 0xFF, 0xFF, 0xFF, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "\xF0\x9F\x98\x80"},
      {{0x01, 0x04, 0, 0, 'a'}, std::nullopt},  // longer than 1024
      {{9, 0, 0, 0, 'a', 0}, std::nullopt},     // past the end
  };
  for (const auto& c : cases) {
    auto text = unreal::text_at(c.bytes, 0);
    EXPECT_EQ(text ? std::optional(text->text) : std::nullopt, c.text);
  }
}

// A Blender file: header, `render` REND blocks, then a block of `code`
// (TEST holding a w x h thumbnail whose rows are stored bottom up).
struct Blend {
  std::string header = "BLENDER-v402";
  int render = 2;
  std::string code = "TEST";
  std::int32_t width = 3, height = 2;
};

Bytes blend(const Blend& b) {
  const bool big = b.header.size() == 12 && b.header[8] == 'V';
  const bool long_form = b.header.size() == 17;
  const bool small_pointers = b.header.size() == 12 && b.header[7] == '_';
  Bytes out;
  put(out, b.header);
  auto block = [&](std::string_view code, const Bytes& data) {
    put(out, code);
    if (long_form) {
      put32(out, 0);
      put64(out, 0x1234);
      put64(out, data.size());
      put64(out, 1);
    } else {
      put32(out, static_cast<std::uint32_t>(data.size()), big);
      put32(out, 0x1234);
      if (!small_pointers) put32(out, 0);
      put32(out, 0, big);
      put32(out, 1, big);
    }
    out.insert(out.end(), data.begin(), data.end());
  };
  for (int i = 0; i < b.render; ++i) block("REND", Bytes(72, std::uint8_t(i)));
  Bytes test;
  put32(test, static_cast<std::uint32_t>(b.width), big);
  put32(test, static_cast<std::uint32_t>(b.height), big);
  for (std::int32_t y = 0; y < b.height; ++y) {
    for (std::int32_t x = 0; x < b.width; ++x) test.insert(test.end(), {std::uint8_t(x), std::uint8_t(y), 9, 255});
  }
  block(b.code, test);
  block("GLOB", Bytes(16, 0));
  return out;
}

TEST(BlenderThumbnail, HeadersOfEveryFormGiveTheirVersionAndTheThumbnailRightSideUp) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BLENDER-v402", "Blender 4.2"}, {"BLENDER_v279", "Blender 2.79"}, {"BLENDER-V205", "Blender 2.05"},
      {"BLENDER17-01v0500", "Blender 5.0"},
  };
  for (const auto& [header, caption] : cases) {
    SCOPED_TRACE(header);
    auto found = read("blend", blend({.header = header}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->caption, caption);
    ASSERT_TRUE(found->image);
    EXPECT_EQ(found->image->width, 3u);
    EXPECT_EQ(found->image->height, 2u);
    // The stored last row (y = 1) is the top one.
    EXPECT_EQ(found->image->pixels[1], 1);
    EXPECT_EQ(found->image->pixels[3 * 4 + 1], 0);
  }
}

TEST(BlenderThumbnail, WhatEndsTheWalkLeavesTheCaptionWithoutAPicture) {
  const std::vector<std::pair<std::string, Blend>> cases = {
      {"another block first", {.code = "DATA"}},
      {"too wide", {.width = 2049}},
      {"no height", {.height = 0}},
      {"256 render blocks", {.render = 256}},
  };
  for (const auto& [name, b] : cases) {
    auto found = read("blend", blend(b));
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->caption, "Blender 4.2") << name;
    EXPECT_FALSE(found->image) << name;
  }
  EXPECT_TRUE(read("blend", blend({.render = 255}))->image);
  auto cut = blend({});
  cut.resize(cut.size() - 41);  // the thumbnail runs past the end
  EXPECT_FALSE(read("blend", cut)->image);
}

TEST(BlenderThumbnail, BrokenHeadersGiveNothing) {
  for (std::string header : {"BLENDER-x402", "BLENDER*v402", "BLENDER-v4a2", "BLENDER17-02v0500", "BLENDER17-01v05x0",
                             "BLENDEX-v402"}) {
    EXPECT_FALSE(read("blend", blend({.header = header}))) << header;
  }
  EXPECT_FALSE(read("txt", blend({})));
}

Bytes gzip_of(const Bytes& plain, bool with_name) {
  Bytes out = {0x1F, 0x8B, 8, std::uint8_t(with_name ? 8 : 0), 0, 0, 0, 0, 0, 3};
  if (with_name) put(out, std::string_view("scene.blend\0", 12));
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes body(deflateBound(&stream, plain.size()));
  stream.next_in = const_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = body.data();
  stream.avail_out = static_cast<uInt>(body.size());
  deflate(&stream, Z_FINISH);
  body.resize(stream.total_out);
  deflateEnd(&stream);
  out.insert(out.end(), body.begin(), body.end());
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(plain.size()));
  return out;
}

Bytes zstd_of(const Bytes& plain) {
  Bytes out(ZSTD_compressBound(plain.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3));
  return out;
}

TEST(BlenderThumbnail, PackedFilesAreUnwrappedFirst) {
  auto plain = blend({});
  for (bool with_name : {false, true}) {
    auto found = read("blend", gzip_of(plain, with_name));
    ASSERT_TRUE(found) << with_name;
    EXPECT_TRUE(found->image);
  }
  // Frames one after another: the file split in two.
  const std::size_t half = plain.size() / 2;
  auto frames = zstd_of(Bytes(plain.begin(), plain.begin() + half));
  auto second = zstd_of(Bytes(plain.begin() + half, plain.end()));
  frames.insert(frames.end(), second.begin(), second.end());
  auto found = read("blend", frames);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->image);

  auto broken = zstd_of(plain);
  broken[4] = 0xFF;  // the frame header's reserved bits
  EXPECT_FALSE(read("blend", broken));
  auto not_deflate = gzip_of(plain, false);
  not_deflate[2] = 7;
  EXPECT_FALSE(read("blend", not_deflate));
}

// Forty megabytes, of which only the first 2 MiB come out.
TEST(BlenderThumbnail, ALargeZstdFileIsUnwrappedOnlyAsFarAsItsStart) {
  auto plain = blend({});
  plain.resize(40'000'000, 7);
  auto unwrapped = blender::unwrapped(zstd_of(plain));
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(unwrapped->size(), blender::kUnwrapLimit);
  EXPECT_TRUE(read("blend", zstd_of(plain))->image);
  auto gunzipped = blender::unwrapped(gzip_of(plain, true));
  ASSERT_TRUE(gunzipped);
  EXPECT_EQ(gunzipped->size(), blender::kUnwrapLimit);
}

#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

void on_allocation(const volatile void*, std::size_t size) {
  if (!watching) return;
  std::size_t seen = largest;
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}
void on_release(const volatile void*) {}
#endif

// The largest single allocation, libraries' own included, that `step` makes.
std::optional<std::size_t> largest_allocation(const std::function<void()>& step) {
#if defined(__SANITIZE_ADDRESS__)
  static const bool hooked =
      __sanitizer_install_malloc_and_free_hooks(on_allocation, on_release) != 0;
  if (!hooked) return std::nullopt;
  largest = 0;
  watching = true;
  step();
  watching = false;
  return largest.load();
#else
  (void)step;
  return std::nullopt;
#endif
}

// A frame's header names the window its matches may reach back over; that
// is no reason to allocate it before a single block has shown it is used.
TEST(BlenderThumbnail, AZstdFrameHeaderClaimingAHugeWindowAllocatesNothingOfIt) {
  constexpr std::size_t kAllowed =
      4 * 1024 * 1024;  // the 2 MiB buffer and the decoder's own tables
  const Bytes headers[] = {
      {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x81},  // a 72 MiB window
      {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x88},  // 128 MiB
      {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xF8},  // 2 GiB, over any decoder's limit
  };
  for (const Bytes& header : headers) {
    SCOPED_TRACE(int(header[5]));
    std::optional<Found> found;
    const auto most = largest_allocation([&] { found = read("blend", header); });
    EXPECT_FALSE(found);
    if (most) {
      EXPECT_LE(*most, kAllowed);
    }
  }
  // A file made with a 128 MiB window still shows its thumbnail, within
  // the same room.
  auto plain = blend({});
  plain.resize(8'000'000, 7);
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> compressor(ZSTD_createCCtx(),
                                                                  &ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(compressor.get(), ZSTD_c_windowLog, 27);
  // Streamed without its size, so that the header keeps the whole window.
  Bytes packed(ZSTD_compressBound(plain.size()));
  ZSTD_inBuffer in{plain.data(), plain.size(), 0};
  ZSTD_outBuffer out{packed.data(), packed.size(), 0};
  ASSERT_FALSE(ZSTD_isError(ZSTD_compressStream2(compressor.get(), &out, &in, ZSTD_e_continue)));
  std::size_t left = 1;
  while (left != 0) {
    left = ZSTD_compressStream2(compressor.get(), &out, &in, ZSTD_e_end);
    ASSERT_FALSE(ZSTD_isError(left));
  }
  packed.resize(out.pos);
  ZSTD_frameHeader frame{};
  ASSERT_EQ(ZSTD_getFrameHeader(&frame, packed.data(), packed.size()), 0u);
  ASSERT_EQ(frame.windowSize, 1ull << 27);
  std::optional<Found> found;
  const auto most = largest_allocation([&] { found = read("blend", packed); });
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->image);
  if (most) {
    EXPECT_LE(*most, kAllowed);
  }
  if (!most) GTEST_SKIP() << "allocations are seen only under the address sanitizer";
}

TEST(KeptFit, OnlyTinyAndOversizedThumbnailsAreFitted) {
  int fits = 0;
  const Fit fit = [&fits](const Picture& rgba, std::uint32_t side) {
    ++fits;
    return Picture{side, side, 4, Bytes(std::size_t(side) * side * 4, rgba.pixels[0])};
  };
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, int>> cases = {
      // side of the thumbnail, preview size, side given, fitted
      {128, 192, 128, 0}, {128, 1280, 128, 0}, {256, 192, 192, 1}, {256, 1280, 256, 0}, {16, 1280, 1280, 1},
  };
  for (const auto& [thumb, wanted, given, fitted_count] : cases) {
    fits = 0;
    Picture rgb{thumb, thumb, 3, Bytes(std::size_t(thumb) * thumb * 3, 40)};
    auto result = fitted(rgb, wanted, fit);
    EXPECT_EQ(result.width, given) << thumb << " at " << wanted;
    EXPECT_EQ(result.channels, 4u);
    EXPECT_EQ(result.pixels.size(), std::size_t(given) * given * 4);
    EXPECT_EQ(fits, fitted_count);
    EXPECT_EQ(result.pixels[3], fitted_count ? 40 : 255);
  }
}

}  // namespace
}  // namespace tarnel::app::preview::kept
