// SVG previews: drawn at the preview size as rsvg-convert draws them, and
// refused at once when the document would cost too much.
#include "app/preview/picture/svg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/preview/picture/decode.h"
#include "app/preview/picture/fit.h"
#include "app/preview/picture/read.h"
#include "preview/picture_oracle.h"

namespace tarnel::app::preview::picture {
namespace {

namespace oracle = preview::testing;

// Passes the text's bytes and exact length to svg(), so an empty, cut or badly encoded document
// arrives as it stands. The default of 192 is the small preview's longer side: on the 10 x 10
// documents used below one unit covers 19.2 pixels, which is where the pixel positions in the
// checks come from.
std::optional<Drawn> drawn(const std::string& text, std::uint32_t wanted = 192) {
  return svg(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), wanted);
}

// Both arguments go in unescaped: size may carry a viewBox, and body may be broken on purpose. The
// xlink prefix is declared because xlink:href would otherwise be a namespace error. There is no
// XML declaration, so a test can put its own and a DOCTYPE in front.
std::string document(const std::string& size, const std::string& body) {
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " + size + ">" + body +
         "</svg>";
}

// Rows are packed without padding, four bytes to a pixel: (96, 96) on a canvas 192 wide starts at
// byte (96 * 192 + 96) * 4 = 74112. Nothing checks the range, and the pointer is into d's own
// buffer, so d has to outlive it.
const std::uint8_t* pixel(const Drawn& d, std::uint32_t x, std::uint32_t y) {
  return d.image.rgba.data() + (std::size_t{y} * d.image.width + x) * 4;
}

struct SizeCase {
  const char* size;
  std::uint32_t width, height, source_width, source_height;
};

TEST(PictureSvg, DrawsAtThePreviewSizeWhateverItsOwn) {
  // The longer side becomes 192 and the other follows: 50 * 192 / 100 = 96. A side of 0.4 is
  // reported as a source size of 0 yet still fills the canvas, so the scale cannot come from the
  // whole-number size. Without width and height, the viewBox gives the size.
  const SizeCase cases[] = {
      {"width='100' height='50'", 192, 96, 100, 50},
      {"width='0.4' height='0.4'", 192, 192, 0, 0},
      {"width='16' height='16'", 192, 192, 16, 16},
      {"viewBox='0 0 30 60'", 96, 192, 30, 60},
  };
  for (const SizeCase& c : cases) {
    const auto d = drawn(document(c.size, "<rect width='100%' height='100%' fill='blue'/>"));
    ASSERT_TRUE(d) << c.size;
    EXPECT_EQ(d->image.width, c.width) << c.size;
    EXPECT_EQ(d->image.height, c.height) << c.size;
    EXPECT_EQ(d->source_width, c.source_width) << c.size;
    EXPECT_EQ(d->source_height, c.source_height) << c.size;
  }
}

TEST(PictureSvg, MatchesRsvgConvert) {
  if (!std::filesystem::exists("/usr/bin/rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
  tarnel::testing::ScratchFolder folder;
  // The view box and the outer size are both 2:1, so no bars appear at the sides. The rect and the
  // circle reach below the box's 60 units, which brings clipping into the comparison along with
  // the gradient, the stroke and the opacity.
  const std::string text = document(
      "width='160' height='80' viewBox='0 0 120 60'",
      "<defs><linearGradient id='g'><stop offset='0' stop-color='#f80'/><stop offset='1' stop-color='#08f'/>"
      "</linearGradient></defs><rect width='120' height='80' fill='url(#g)'/>"
      "<circle cx='40' cy='40' r='25' fill='white' stroke='black' stroke-width='4'/>"
      "<path d='M70 10 L110 70 L70 70 Z' fill='green' opacity='0.5'/>");
  folder.write("a.svg", text);
  for (std::uint32_t wanted : {192u, 1280u}) {
    const auto ours = drawn(text, wanted);
    ASSERT_TRUE(ours);
    // The reference is asked for exactly the size our picture came out at, since pictures of
    // different sizes compare as 256 and would fail.
    const std::string size = "-w " + std::to_string(ours->image.width) + " -h " + std::to_string(ours->image.height);
    ASSERT_TRUE(folder.run("/usr/bin/rsvg-convert " + size + " a.svg -o a.png"));
    const auto png = folder.read("a.png");
    const auto theirs = decode("png", png);
    ASSERT_TRUE(theirs);
    // fit() is given the decoded picture's own longer side, so no scaling is asked for and it only
    // yields the Image the comparison takes. One step of difference per channel is allowed.
    EXPECT_LE(oracle::largest_difference(ours->image, fit(*theirs, std::max(theirs->width, theirs->height))), 1)
        << wanted;
  }
}

TEST(PictureSvg, EntityBombsGiveNoPictureAtOnce) {
  std::string laughs = "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY l0 'lol'>";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    // Each level names the one before it ten times, so l9 stands for 10^9 copies of three letters,
    // about 3 GB, from a document of less than a kilobyte.
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  laughs += "]>" + document("width='10' height='10'", "<text>&l9;</text>");
  EXPECT_FALSE(drawn(laughs));

  // One large entity used many times: 100 KB times 50,000 is 5 GB of text.
  std::string quadratic = "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a '" + std::string(100000, 'A') + "'>]>";
  std::string uses;
  // Nothing is nested here, so a limit on depth alone would not catch it. The document itself is
  // only about 250 KB: one entity of 100 KB and 50,000 references of three bytes.
  for (int k = 0; k < 50000; ++k) uses += "&a;";
  quadratic += document("width='10' height='10'", "<text>" + uses + "</text>");
  EXPECT_FALSE(drawn(quadratic));
}

TEST(PictureSvg, ADocumentTypeThatDeclaresTheNamespacesStillRenders) {
  // Written without document(), which would put xmlns on the root itself. Here the namespace comes
  // only from the ATTLIST default, so the picture appears only if the parser applies defaults from
  // the internal subset.
  const std::string text =
      "<?xml version='1.0'?><!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' "
      "'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd' [<!ATTLIST svg xmlns CDATA #FIXED "
      "'http://www.w3.org/2000/svg'><!ENTITY red 'rgb(255,0,0)'>]>"
      "<svg width='10' height='10'><rect width='10' height='10' fill='&red;'/></svg>";
  const auto d = drawn(text);
  ASSERT_TRUE(d);
  // The middle of a 192 x 192 canvas. Full red with no green shows that the entity inside the fill
  // attribute was replaced as well.
  EXPECT_EQ(pixel(*d, 96, 96)[0], 255);
  EXPECT_EQ(pixel(*d, 96, 96)[1], 0);
  EXPECT_EQ(pixel(*d, 96, 96)[3], 255);
}

TEST(PictureSvg, OutsideEntitiesAreNeverLoaded) {
  // A file that exists on every such system; its text must not turn up.
  const std::string text =
      "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY x SYSTEM 'file:///etc/hostname'>]>" +
      document("width='10' height='10'",
               "<rect width='10' height='10' fill='blue'/><text>&x;</text>");
  // Using the entity refuses the whole document; it is not drawn with the text left out, even
  // though the blue rect alone would be drawable.
  EXPECT_FALSE(drawn(text));
  // Declared but never used, it asks for nothing.
  const std::string unused =
      "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY x SYSTEM 'file:///etc/hostname'>]>" +
      document("width='10' height='10'", "<rect width='10' height='10' fill='blue'/>");
  EXPECT_TRUE(drawn(unused));
}

// The document's own entities are part of the drawing, and of its cost.
TEST(PictureSvg, InsideEntitiesAreDrawnAndCountedAsIfWrittenOut) {
  // One entity holds markup that refers to another, so replacement has to go on inside the
  // replaced text. The inner attributes use double quotes because the entity's value is in single
  // quotes.
  const std::string shapes =
      "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY colour 'rgb(0,0,255)'>"
      "<!ENTITY half '<rect width=\"5\" height=\"10\" fill=\"&colour;\"/>'>]>" +
      document("width='10' height='10'", "<rect width='10' height='10' fill='white'/>&half;");
  const auto d = drawn(shapes);
  ASSERT_TRUE(d);
  // x = 40 is about 2.1 units, inside the entity's rect of 5 units, and x = 150 is about 7.8,
  // outside it. Blue over white is told apart by the red channel, 0 against 255.
  EXPECT_EQ(pixel(*d, 40, 96)[2], 255);  // the left half, drawn from the entity
  EXPECT_EQ(pixel(*d, 40, 96)[0], 0);
  EXPECT_EQ(pixel(*d, 150, 96)[0], 255);  // the right half stays white

  // A filter that costs too much, hidden inside an entity, is refused as
  // it is when written out.
  const std::string costly =
      "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY f '<filter id=\"f\"><feTurbulence "
      "numOctaves=\"100000\"/>"
      "</filter>'>]>" +
      document("width='10' height='10'", "&f;<rect width='10' height='10' filter='url(#f)'/>");
  EXPECT_FALSE(drawn(costly));
}

// A 1 x 1 red PNG.
const char* const red_png =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";

// shown tells whether the red picture is expected to cover the white rect beneath it.
struct ImageCase {
  const char* name;
  std::string href;
  bool shown;
};

TEST(PictureSvg, OnlyEmbeddedPngJpegGifAndWebpPicturesAreDrawn) {
  const ImageCase cases[] = {
      {"embedded PNG", std::string("data:image/png;base64,") + red_png, true},
      {"embedded text", "data:text/plain;base64,aGVsbG8gd29ybGQ=", false},
      {"a file", "red.png", false},
      {"an address", "https://example.invalid/red.png", false},
  };
  for (const ImageCase& c : cases) {
    const auto d = drawn(document("width='10' height='10'",
                                  "<rect width='10' height='10' fill='white'/><image width='10' height='10' "
                                  "preserveAspectRatio='none' xlink:href='" + c.href + "'/>"));
    // A picture that may not be loaded does not refuse the document; only the image element is
    // missing from the drawing.
    ASSERT_TRUE(d) << c.name;
    const std::uint8_t* p = pixel(*d, 96, 96);
    // Red has no green and white has full green, so this one channel tells whether the picture was
    // drawn. The casts make the bytes print as numbers, not as characters.
    EXPECT_EQ(p[1] == 0, c.shown) << c.name << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
  }
}

// Declared ahead because the next test needs it before its definition.
std::string base64(const std::vector<std::uint8_t>& bytes);

// A picture cut short is left out, not drawn as far as its rows go.
TEST(PictureSvg, AnEmbeddedPictureCutShortIsLeftOut) {
  tarnel::testing::ScratchFolder folder;
  if (!folder.run("command -v convert")) GTEST_SKIP() << "ImageMagick is not installed";
  // Without compression the PNG's data follows its rows, so half the file still gives a lenient
  // decoder top rows to draw.
  ASSERT_TRUE(
      folder.run("convert -size 40x40 xc:red -strip -define png:compression-level=0 red.png"));
  ASSERT_TRUE(folder.run("convert -size 40x40 xc:red -strip -quality 90 red.jpg"));
  for (const auto& [file, type] : {std::pair{"red.png", "png"}, std::pair{"red.jpg", "jpeg"}}) {
    SCOPED_TRACE(file);
    const auto whole = folder.read(file);
    const std::vector<std::uint8_t> part(
        whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const auto with = [type](const std::vector<std::uint8_t>& picture) {
      return drawn(document("width='10' height='10'",
                            std::string("<rect width='10' height='10' fill='white'/><image "
                                        "width='10' height='10' href='data:image/") +
                                type + ";base64," + base64(picture) + "'/>"));
    };
    const auto shown = with(std::vector<std::uint8_t>(whole.begin(), whole.end()));
    ASSERT_TRUE(shown);
    // A bound and not zero, because JPEG is lossy. Row 10 of 192 falls in row 2 of the picture's
    // 40, near the top, where a partly decoded picture would show.
    EXPECT_LT(pixel(*shown, 96, 10)[1], 30);  // red, from the top rows
    const auto cut = with(part);
    ASSERT_TRUE(cut);
    EXPECT_EQ(pixel(*cut, 96, 10)[1], 255);  // white: the rect beneath
  }
}

TEST(PictureSvg, LayersHeldAtOnceAreBoundedByTheCanvasTheyAreDrawnOn) {
  // A hundred nested half-opaque groups hold a hundred canvas-sized layers:
  // 3.7 million pixels at 192, over the limit at 1280.
  std::string body;
  // An opacity below one makes a group be drawn on its own layer before it is blended, so the
  // nesting keeps all hundred layers alive together.
  for (int i = 0; i < 100; ++i) body += "<g opacity='0.99'>";
  body += "<rect width='10' height='10' fill='red'/>";
  for (int i = 0; i < 100; ++i) body += "</g>";
  const std::string text = document("width='10' height='10'", body);
  // The same text passes at one size and fails at the other: 100 * 192 * 192 is 3.7 million
  // pixels, 100 * 1280 * 1280 is 164 million.
  EXPECT_TRUE(drawn(text, 192));
  EXPECT_FALSE(drawn(text, 1280));
}

// Packs three bytes, high byte first, into 24 bits and writes them as four digits of six bits.
// Missing bytes at the end count as zero and their digits become '=': the single byte 0x4d gives
// 19 and 16, then padding, so "TQ==". Empty input gives an empty string.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

TEST(PictureSvg, PicturesAndPatternsAreCountedAtTheSizeTheyWouldBeDrawn) {
  // A PNG header claiming 20000 x 20000 pixels: decoding it would hold
  // 400 million, over the layer limit, whatever size it is shown at.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 6, 0, 0, 0};
  const std::string huge = document("width='10' height='10'", "<image width='1' height='1' href='data:image/png;base64," +
                                                                  base64(png) + "'/>");
  // The bytes stop inside the header chunk, where 0x4e20 is 20000. A picture that is merely cut
  // short is left out and its document still drawn, so a refusal here shows that the claimed size
  // was counted first.
  EXPECT_FALSE(drawn(huge));
  // One unit is 19.2 pixels, so a side of 2 makes a tile about 38 pixels square. The tile counts
  // in full, though the rect it fills is only 10 units wide.
  const auto pattern = [](int side) {
    return document("width='10' height='10'",
                    "<pattern id='p' patternUnits='userSpaceOnUse' width='" + std::to_string(side) + "' height='" +
                        std::to_string(side) + "'><rect width='1' height='1' fill='red'/></pattern>"
                        "<rect width='10' height='10' fill='url(#p)'/>");
  };
  EXPECT_TRUE(drawn(pattern(2)));
  EXPECT_FALSE(drawn(pattern(100000)));  // a tile of 1.9 million pixels square
}

TEST(PictureSvg, CostlyFiltersAreRefused) {
  // The two filters differ only in numOctaves, so that number alone decides.
  const std::string cheap = "<filter id='f'><feTurbulence numOctaves='2'/></filter><rect width='10' height='10' filter='url(#f)'/>";
  const std::string costly = "<filter id='f'><feTurbulence numOctaves='100000'/></filter><rect width='10' height='10' filter='url(#f)'/>";
  EXPECT_TRUE(drawn(document("width='10' height='10'", cheap)));
  EXPECT_FALSE(drawn(document("width='10' height='10'", costly)));
}

TEST(PictureSvg, BrokenDocumentsGiveNoPicture) {
  // In turn: nothing, a cut tag, plain text, bytes that cannot occur in UTF-8, and a group left
  // open when document() adds the closing svg tag.
  const std::string cases[] = {
      "", "<svg", "not xml at all", std::string("<svg xmlns='http://www.w3.org/2000/svg'>\xff\xfe</svg>"),
      document("width='10' height='10'", "<g>"),
  };
  for (const std::string& text : cases) EXPECT_FALSE(drawn(text)) << text;
}

TEST(PictureSvg, ReadSendsSvgFilesHereUnfitted) {
  const std::string text = document("width='20' height='10'", "<rect width='20' height='10' fill='blue'/>");
  // Goes through read() and not drawn(), to check that the "svg" type leads to svg() and that the
  // result is not passed through fit() afterwards.
  const auto d = read("svg", Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 1280);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->image.width, 1280u);  // fitting would have stopped at 16 x 20
}

TEST(PictureSvg, WorkersDrawAtTheSameTime) {
  // The preview worker runs one picture per thread; nothing is shared.
  const std::string text = document("width='40' height='20'", "<rect width='40' height='20' fill='#0a0'/>");
  std::vector<std::thread> workers;
  // The threads only count, and the check comes after the joins. A missing or wrong picture
  // therefore shows as a total under 4 * 10 = 40.
  std::atomic<int> drawn_right{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        const auto d = drawn(text);
        // The colour #0a0 is short for #00aa00, and 0xaa is 170.
        if (d && d->image.width == 192 && pixel(*d, 10, 10)[1] == 170) ++drawn_right;
      }
    });
  }
  // The workers hold text and drawn_right by reference, so they must end before the total is read
  // and before those go out of scope.
  for (auto& w : workers) w.join();
  EXPECT_EQ(drawn_right.load(), 40);
}

}  // namespace
}  // namespace tarnel::app::preview::picture
