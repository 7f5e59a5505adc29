// Each format the raster decoder reads, made by ImageMagick or byte by
// byte, against what ImageMagick and Pillow decode from the same file.
#include "app/preview/picture/decode.h"

#include <gtest/gtest.h>

#include "app/preview/picture/fit.h"
#include "app/preview/picture/read.h"
#include "preview/picture_oracle.h"

namespace tarnel::app::preview::picture {
namespace {

namespace oracle = preview::testing;
using tarnel::testing::ScratchFolder;

class PictureDecoders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!oracle::have_convert()) GTEST_SKIP() << "ImageMagick is not installed";
    // A 61 x 37 picture with gradients, hard edges and a soft alpha, so
    // that rows, channels and alpha are all told apart.
    ASSERT_TRUE(oracle::run(folder, "convert -size 61x37 gradient:red-blue -fill lime -draw 'rectangle 5,5 20,30' "
                                    "\\( -size 61x37 gradient:white-gray40 \\) -alpha off -compose copy_opacity "
                                    "-composite source.png"));
    ASSERT_TRUE(oracle::run(folder, "convert source.png -alpha off opaque.png"));
  }
  std::optional<Decoded> decoded(const std::string& file, std::string_view extension) {
    const auto bytes = folder.read(file);
    return decode(extension, bytes);
  }
  ScratchFolder folder;
};

struct FormatCase {
  const char* file;
  const char* make;  // a shell line that makes it from source.png or opaque.png
  const char* extension;
  unsigned channels;
  int tolerance;  // lossy formats decode within the codec's own error
};

TEST_F(PictureDecoders, EachFormatMatchesImageMagick) {
  const FormatCase cases[] = {
      {"a.png", "cp source.png a.png", "png", 4, 1},
      {"grey.png", "convert opaque.png -colorspace gray -type grayscale grey.png", "png", 1, 1},
      {"grey-alpha.png", "convert source.png -colorspace gray -type grayscalealpha grey-alpha.png", "png", 2, 1},
      {"deep.png", "convert source.png -depth 16 deep.png", "png", 4, 1},
      {"palette.png", "convert opaque.png -colors 16 -type palette PNG8:palette.png", "png", 3, 1},
      {"a.jpg", "convert opaque.png -quality 95 a.jpg", "jpg", 3, 1},
      {"grey.jpeg", "convert opaque.png -colorspace gray grey.jpeg", "jpeg", 1, 1},
      {"a.gif", "convert opaque.png -colors 64 a.gif", "gif", 4, 1},
      {"lossless.webp", "convert source.png -define webp:lossless=true lossless.webp", "webp", 4, 1},
      {"a.tif", "convert source.png -compress zip a.tif", "tif", 4, 1},
      {"lzw.tiff", "convert opaque.png -compress lzw lzw.tiff", "tiff", 4, 1},
      {"a.bmp", "convert opaque.png -type truecolor BMP3:a.bmp", "bmp", 4, 1},
      {"alpha.bmp", "convert source.png -define bmp:format=bmp4 alpha.bmp", "bmp", 4, 1},
      {"a.ico", "convert opaque.png -resize 32x32! a.ico", "ico", 4, 1},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(oracle::run(folder, c.make));
    const auto d = decoded(c.file, c.extension);
    ASSERT_TRUE(d);
    const Image ours = fit(*d, std::max(d->width, d->height));
    const auto theirs = oracle::magick_rgba(folder, c.file, "", ours.width, ours.height);
    ASSERT_TRUE(theirs);
    EXPECT_LE(oracle::largest_difference(ours, *theirs), c.tolerance);
  }
}

TEST_F(PictureDecoders, PicturesMatchPillow) {
  if (!oracle::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  const FormatCase cases[] = {
      {"p.png", "cp source.png p.png", "png", 4, 1},
      {"p.webp", "convert source.png -quality 90 p.webp", "webp", 4, 3},
      // ImageMagick reads its own TGA files upside down; Pillow agrees with
      // the files' origin bit.
      {"p.tga", "convert source.png p.tga", "tga", 4, 1},
      {"rle.tga", "convert opaque.png -compress rle rle.tga", "tga", 4, 1},
      {"p.gif", "convert opaque.png -colors 32 p.gif", "gif", 4, 1},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(oracle::run(folder, c.make));
    const auto d = decoded(c.file, c.extension);
    ASSERT_TRUE(d);
    const Image ours = fit(*d, std::max(d->width, d->height));
    const auto theirs = oracle::pillow_rgba(folder, c.file, ours.width, ours.height);
    ASSERT_TRUE(theirs);
    EXPECT_LE(oracle::largest_difference(ours, *theirs), c.tolerance);
  }
}

TEST_F(PictureDecoders, HighDynamicRangeFormatsGiveFloats) {
  // EXR and Radiance HDR come out as float pictures.
  ASSERT_TRUE(oracle::run(folder, "convert -size 8x4 xc:'rgb(50%,25%,100%)' -define quantum:format=floating-point "
                                  "-depth 32 a.exr && convert -size 8x4 xc:'rgb(50%,25%,100%)' a.hdr"));
  for (const auto& [file, extension] : {std::pair{"a.exr", "exr"}, std::pair{"a.hdr", "hdr"}}) {
    SCOPED_TRACE(file);
    const auto d = decoded(file, extension);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->is_float());
    EXPECT_EQ(d->width, 8u);
    EXPECT_EQ(d->height, 4u);
    const auto& f = std::get<std::vector<float>>(d->samples);
    // Both writers store the values they are given, unconverted.
    EXPECT_NEAR(f[0], 0.5f, 0.01f);
    EXPECT_NEAR(f[1], 0.25f, 0.01f);
    EXPECT_NEAR(f[2], 1.0f, 0.01f);
  }
}

std::vector<std::uint8_t> qoi_of(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out = {'q', 'o', 'i', 'f'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  out.push_back(4);
  out.push_back(0);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    out.push_back(0xff);  // one full RGBA chunk a pixel
    out.insert(out.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i), rgba.begin() + static_cast<std::ptrdiff_t>(i) + 4);
  }
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

TEST(PictureQoi, PixelsComeBackAndAClaimedSizeBeyondTheBytesIsRefused) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 6; ++i) rgba.insert(rgba.end(), {std::uint8_t(i * 40), 7, std::uint8_t(255 - i), std::uint8_t(i * 50)});
  const auto file = qoi_of(3, 2, rgba);
  const auto d = decode("qoi", file);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(d->samples), rgba);
  // 40000 x 40000 from 28 bytes: no file this short can hold it.
  auto huge = qoi_of(40000, 40000, {});
  EXPECT_FALSE(decode("qoi", huge));
  // Cut anywhere before its last pixel, with or without the end marker
  // after the cut, it gives nothing rather than its last pixel repeated.
  const std::vector<std::uint8_t> marker = {0, 0, 0, 0, 0, 0, 0, 1};
  for (std::size_t cut = 14; cut < file.size() - marker.size(); ++cut) {
    std::vector<std::uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(decode("qoi", part)) << cut;
    part.insert(part.end(), marker.begin(), marker.end());
    EXPECT_FALSE(decode("qoi", part)) << cut << " with the end marker";
  }
  // A run covers several pixels: one chunk and a run of five make 3 x 2.
  std::vector<std::uint8_t> run = {'q', 'o', 'i', 'f', 0,    0, 0, 3, 0,   0,
                                   0,   2,   4,   0,   0xff, 9, 8, 7, 255, 0xc0 | 4};
  run.insert(run.end(), marker.begin(), marker.end());
  const auto runs = decode("qoi", run);
  ASSERT_TRUE(runs);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(runs->samples)[5 * 4], 9);
}

TEST_F(PictureDecoders, TheExtensionChoosesTheFormatAndUnknownOnesAreGuessed) {
  ASSERT_TRUE(oracle::run(folder, "convert opaque.png photo.jpg"));
  EXPECT_FALSE(decoded("photo.jpg", "png")) << "a JPEG named .png is read as PNG";
  EXPECT_TRUE(decoded("photo.jpg", "jpg"));
  EXPECT_TRUE(decoded("photo.jpg", "")) << "the portrait's empty extension guesses";
  EXPECT_TRUE(decoded("photo.jpg", "jfif"));
  ASSERT_TRUE(oracle::run(folder, "cp source.png portrait"));
  EXPECT_TRUE(decoded("portrait", ""));
  EXPECT_FALSE(decode("", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

// Every cut of every format gives nothing, never the rows before the cut
// with the rest made up; under the address sanitizer this also shows that
// no reader looks past the bytes. Only the last byte may go: some formats
// end with bytes that hold no pixels.
TEST_F(PictureDecoders, CutFilesGiveNoPictureAndNeverReadPastTheirEnd) {
  const std::pair<const char*, const char*> files[] = {
      {"cut.png", "png"}, {"cut.jpg", "jpg"}, {"cut.gif", "gif"},        {"cut.webp", "webp"},
      {"cut.tif", "tif"}, {"cut.tga", "tga"}, {"cut.bmp", "bmp"},        {"cut.ico", "ico"},
      {"cut.exr", "exr"}, {"cut.hdr", "hdr"}, {"interlaced.png", "png"}, {"progressive.jpg", "jpg"},
  };
  // Without the text chunks ImageMagick writes after the pixels, so that
  // each cut but the last lands in pixel data.
  ASSERT_TRUE(oracle::run(folder, "convert source.png -strip -interlace png interlaced.png"));
  ASSERT_TRUE(oracle::run(folder, "convert opaque.png -strip -interlace jpeg progressive.jpg"));
  for (const auto& [file, extension] : files) {
    if (!std::filesystem::exists(folder / file)) {
      ASSERT_TRUE(oracle::run(folder, std::string("convert source.png -strip ") + file));
    }
    const auto whole = folder.read(file);
    ASSERT_TRUE(read(extension, whole, 192)) << file;
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{18}, whole.size() / 3,
          whole.size() / 2, whole.size() * 9 / 10, whole.size() - 1}) {
      if (cut > whole.size()) continue;
      const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      const auto d = read(extension, part, 192);
      if (cut + 1 < whole.size()) {
        EXPECT_FALSE(d) << file << " cut at " << cut << " of " << whole.size();
      }
    }
  }
}

struct ClaimCase {
  const char* name;
  const char* extension;
  std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> le(std::initializer_list<std::pair<std::uint32_t, int>> fields) {
  std::vector<std::uint8_t> out;
  for (auto [v, n] : fields)
    for (int i = 0; i < n; ++i) out.push_back(i < 4 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
  return out;
}

TEST(PictureClaims, HeadersClaimingMoreThanTheirBytesAreRefused) {
  ClaimCase cases[] = {
      // BMP: 30000 x 30000 at 24 bits, no rows.
      {"bmp", "bmp", le({{'B' | 'M' << 8, 2}, {54, 4}, {0, 4}, {54, 4}, {40, 4}, {30000, 4}, {30000, 4}, {1, 2}, {24, 2}, {0, 4}, {0, 16}})},
      // TGA: 65535 x 65535 true colour, no pixels.
      {"tga", "tga", le({{0, 1}, {0, 1}, {2, 1}, {0, 5}, {0, 4}, {65535, 2}, {65535, 2}, {32, 1}, {0, 1}})},
      // TGA: run-length, 20000 x 20000 from a few bytes.
      {"tga rle", "tga", le({{0, 1}, {0, 1}, {10, 1}, {0, 5}, {0, 4}, {20000, 2}, {20000, 2}, {24, 1}, {0, 1}, {0xff, 4}})},
  };
  for (const ClaimCase& c : cases) EXPECT_FALSE(decode(c.extension, c.bytes)) << c.name;
}

TEST_F(PictureDecoders, ReadGivesTheSourceSizeBesideTheFittedPicture) {
  ASSERT_TRUE(oracle::run(folder, "convert -size 400x300 xc:orange big.png"));
  const auto bytes = folder.read("big.png");
  const auto drawn = read("png", bytes, 192);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->source_width, 400u);
  EXPECT_EQ(drawn->source_height, 300u);
  EXPECT_EQ(drawn->image.width, 192u);
  EXPECT_EQ(drawn->image.height, 144u);
  EXPECT_EQ(drawn->image.rgba[0], 255);
  EXPECT_EQ(drawn->image.rgba[1], 165);
}

}  // namespace
}  // namespace tarnel::app::preview::picture
