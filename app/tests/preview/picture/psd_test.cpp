// Photoshop documents made byte by byte: the thumbnail resource for small
// previews, the merged image for large ones, and each refusal.
#include "app/preview/picture/psd.h"

#include <gtest/gtest.h>

#include <string>

#include "app/preview/picture/read.h"
#include "preview/picture_oracle.h"

namespace tarnel::app::preview::picture {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

void be(Bytes8& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One image resource block; the name's field is padded to an even size
// with its length byte, the data to an even size.
Bytes8 resource(std::uint16_t id, const std::string& name, const Bytes8& data) {
  Bytes8 out = {'8', 'B', 'I', 'M'};
  be(out, id, 2);
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  if ((name.size() + 1) % 2) out.push_back(0);
  be(out, data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
  return out;
}

Bytes8 thumbnail_resource(const Bytes8& jpeg) {
  Bytes8 data(28, 0);
  data.insert(data.end(), jpeg.begin(), jpeg.end());
  return resource(1036, "", data);
}

struct Psd {
  std::uint16_t channels = 3;
  std::uint32_t width = 2, height = 2;
  std::uint16_t depth = 8, mode = 3;
  Bytes8 resources;
  Bytes8 merged;  // the merged image data, compression code first
};

Bytes8 file_of(const Psd& p) {
  Bytes8 out = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  be(out, p.channels, 2);
  be(out, p.height, 4);
  be(out, p.width, 4);
  be(out, p.depth, 2);
  be(out, p.mode, 2);
  be(out, 0, 4);  // no colour mode data
  be(out, p.resources.size(), 4);
  out.insert(out.end(), p.resources.begin(), p.resources.end());
  be(out, 0, 4);  // no layers
  out.insert(out.end(), p.merged.begin(), p.merged.end());
  return out;
}

// Raw planes, each filled with one value.
Bytes8 raw_planes(std::initializer_list<std::uint8_t> values, std::size_t pixels) {
  Bytes8 out = {0, 0};
  for (std::uint8_t v : values) out.insert(out.end(), pixels, v);
  return out;
}

class PsdFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!preview::testing::have_convert()) GTEST_SKIP() << "ImageMagick is not installed";
    ASSERT_TRUE(preview::testing::run(folder, "convert -size 8x8 xc:red -quality 95 thumb.jpg"));
    const auto bytes = folder.read("thumb.jpg");
    jpeg.assign(bytes.begin(), bytes.end());
  }
  // The preview's first pixel, or nothing.
  std::optional<std::array<std::uint8_t, 4>> first_pixel(const Psd& p, std::uint32_t wanted) {
    const auto drawn = read("psd", file_of(p), wanted);
    if (!drawn) return std::nullopt;
    EXPECT_EQ(drawn->source_width, p.width);
    EXPECT_EQ(drawn->source_height, p.height);
    return std::array<std::uint8_t, 4>{drawn->image.rgba[0], drawn->image.rgba[1], drawn->image.rgba[2],
                                       drawn->image.rgba[3]};
  }
  static bool reddish(const std::optional<std::array<std::uint8_t, 4>>& px) {
    return px && (*px)[0] > 240 && (*px)[1] < 20 && (*px)[2] < 20;
  }
  static bool blue(const std::optional<std::array<std::uint8_t, 4>>& px) {
    return px && *px == std::array<std::uint8_t, 4>{0, 0, 255, 255};
  }
  tarnel::testing::ScratchFolder folder;
  Bytes8 jpeg;
};

TEST_F(PsdFiles, SmallPreviewsShowTheThumbnailAndLargeOnesTheMergedImage) {
  Psd p;
  p.resources = thumbnail_resource(jpeg);
  p.merged = raw_planes({0, 0, 255}, 4);
  EXPECT_TRUE(reddish(first_pixel(p, 192)));
  EXPECT_TRUE(reddish(first_pixel(p, 256)));
  EXPECT_TRUE(blue(first_pixel(p, 257)));
  EXPECT_TRUE(blue(first_pixel(p, 1280)));
}

TEST_F(PsdFiles, DocumentsTheMergedReaderRefusesShowTheirThumbnailAtEitherSize) {
  struct Case {
    const char* name;
    std::uint16_t mode, depth, channels;
  } cases[] = {{"CMYK", 4, 8, 4}, {"16-bit", 3, 16, 3}, {"too few channels", 3, 8, 2}};
  for (const Case& c : cases) {
    Psd p;
    p.mode = c.mode;
    p.depth = c.depth;
    p.channels = c.channels;
    p.merged = raw_planes({0, 0, 255, 0}, 8);
    p.resources = thumbnail_resource(jpeg);
    EXPECT_TRUE(reddish(first_pixel(p, 192))) << c.name;
    EXPECT_TRUE(reddish(first_pixel(p, 1280))) << c.name;
    p.resources.clear();
    EXPECT_FALSE(first_pixel(p, 1280)) << c.name << ": no raster decoder is asked";
  }
}

TEST_F(PsdFiles, ResourceNamesAndDataArePaddedToEvenSizes) {
  // A block before the thumbnail with a name of 0 to 3 bytes (fields of
  // 2, 2, 4, 4 bytes) and odd-sized data.
  for (const std::string name : {"", "a", "ab", "abc"}) {
    Psd p;
    p.resources = resource(1005, name, Bytes8{1, 2, 3});
    const Bytes8 thumb = thumbnail_resource(jpeg);
    p.resources.insert(p.resources.end(), thumb.begin(), thumb.end());
    EXPECT_TRUE(reddish(first_pixel(p, 192))) << "name of " << name.size();
  }
}

TEST_F(PsdFiles, RunLengthRowsAreUnpackedAndARowCountOfZeroRefused) {
  Psd p;
  p.width = 3;
  p.height = 1;
  // Counts for three channel rows, then: R repeats 200 three times; G
  // copies 1, 2, 3; B repeats 9 three times.
  p.merged = {0, 1, 0, 2, 0, 4, 0, 2, 254, 200, 2, 1, 2, 3, 254, 9};
  const auto drawn = read("psd", file_of(p), 1280);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->image.width, 3u * 16);
  EXPECT_EQ(drawn->image.rgba[0], 200);
  EXPECT_EQ(drawn->image.rgba[1], 1);
  EXPECT_EQ(drawn->image.rgba[2], 9);
  EXPECT_EQ(drawn->image.rgba[16 * 4 + 1], 2);  // the second column
  p.merged[3] = 0;  // the first row's count
  EXPECT_FALSE(read("psd", file_of(p), 1280));
  p.merged[3] = 2;
  p.merged[8] = 253;  // a run of four passes the row's width
  EXPECT_FALSE(read("psd", file_of(p), 1280));
}

TEST_F(PsdFiles, AnAlphaPlaneIsNeverRead) {
  Psd p;
  p.channels = 4;
  p.merged = raw_planes({0, 0, 255, 0}, 4);
  EXPECT_TRUE(blue(first_pixel(p, 1280)));
}

TEST_F(PsdFiles, AMergedImageOverTheAllocationLimitFallsBackToTheThumbnail) {
  // 2^28 pixels of RGB is 1.5 GiB of planes and picture: refused before
  // anything is made, whatever the data says.
  Psd p;
  p.width = 16384;
  p.height = 16384;
  p.resources = thumbnail_resource(jpeg);
  p.merged = {0, 0, 1, 2, 3};
  EXPECT_TRUE(reddish(first_pixel(p, 1280)));
  p.resources.clear();
  EXPECT_FALSE(first_pixel(p, 1280));
}

TEST(PsdCuts, CutHeadersGiveNothing) {
  Psd p;
  p.merged = raw_planes({1, 2, 3}, 4);
  const Bytes8 whole = file_of(p);
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const Bytes8 part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(read("psd", part, 1280)) << cut;
  }
  EXPECT_TRUE(read("psd", whole, 1280));
}

}  // namespace
}  // namespace tarnel::app::preview::picture
