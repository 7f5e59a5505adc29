/*
 * Checks how glTF bytes become a Document and are written back, both as plain JSON text and as
 * .glb. Inputs are built in memory, handed to parse(), and judged by the exact error text, by the
 * parts the Document holds or by the bytes write() returns. The writing tests turn on whether the
 * Document still has its source: with it, unchanged values come back byte for byte; without it,
 * the output is laid out from style.
 */
#include "scene/gltf/document.h"

#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "scene/gltf/glb_format.h"

namespace tarnel::scene::gltf {
namespace {

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A .glb of the given chunks (type, data), with the length field right
// unless told otherwise.
Bytes glb_of(std::vector<std::pair<std::uint32_t, std::string>> chunks, std::optional<std::uint32_t> length = {},
             std::uint32_t version = 2) {
  Bytes out(glb::kMagic, glb::kMagic + 4);
  platform::le::append32(out, version);
  // The total length sits at offset 8, after magic and version. It goes in as 0 and is filled in
  // below, once the chunks have given the file its size.
  platform::le::append32(out, 0);
  for (const auto& [type, data] : chunks) put_glb_chunk(out, type, text_bytes(data), false, 0);
  platform::le::store32(out.data() + 8, length.value_or(static_cast<std::uint32_t>(out.size())));
  return out;
}

// JSON whose values lie `depth` levels deep, for a depth of 2 or more. The object and the number
// inside count as one level each and lists make up the rest, so 48 gives 46 lists.
std::string nested(std::size_t depth) {
  std::string s = "{\"a\":";
  for (std::size_t i = 2; i < depth; ++i) s += "[";
  s += "1";
  for (std::size_t i = 2; i < depth; ++i) s += "]";
  return s + "}";
}

TEST(GltfParse, RefusesBrokenFilesWithTheirTexts) {
  // The good file is 12 + 8 + 2 = 22 bytes. With a 23rd byte the length field disagrees; once the
  // field says 23 too, parsing goes on and finds one byte where an 8-byte chunk header is due.
  Bytes stray = glb_of({{glb::kJsonChunk, "{}"}});
  stray.push_back(0);
  Bytes stray_counted = stray;
  platform::le::store32(stray_counted.data() + 8, static_cast<std::uint32_t>(stray_counted.size()));
  struct Case {
    const char* what;
    Bytes bytes;
    std::string text;
  };
  const Case cases[] = {
      {"7 bytes of glTF", text_bytes("glTF\x02\x00\x00"), "Tarnel cannot read this yet: a .glb that is not version 2."},
      {"version 1", glb_of({{glb::kJsonChunk, "{}"}}, {}, 1), "Tarnel cannot read this yet: a .glb that is not version 2."},
      {"length field", glb_of({{glb::kJsonChunk, "{}"}}, 99), "The scene cannot be read: the .glb is not as long as it says it is."},
      {"stray byte not counted", stray, "The scene cannot be read: the .glb is not as long as it says it is."},
      {"stray byte counted", stray_counted, "The scene cannot be read: a chunk says it is longer than the file."},
      {"BIN first", glb_of({{glb::kBinChunk, "{}"}}), "The scene cannot be read: the first chunk of the .glb is not its JSON."},
      {"not text", text_bytes("{\"a\":\"\xff\"}"), "The scene cannot be read: it is not text."},
      {"a list", text_bytes("[1]"), "The scene cannot be read: it is not a glTF object."},
      {"too deep", text_bytes(nested(49)), "The scene has more than Tarnel will read: values inside each other."},
  };
  for (const Case& c : cases) {
    auto doc = parse(c.bytes);
    ASSERT_FALSE(doc) << c.what;
    EXPECT_EQ(doc.error().to_string(), c.text) << c.what;
  }
  // One level less than the refused case above, which pins the limit from both sides.
  EXPECT_TRUE(parse(text_bytes(nested(48))));
  auto empty = parse(Bytes{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), SceneError::Kind::Unreadable);
  // A chunk header that claims more than the file holds is refused before
  // anything is taken from it.
  Bytes huge = glb_of({{glb::kJsonChunk, "{}"}});
  // Offset 12 is the length of the first chunk. Added to the 20 bytes before its data, this value
  // would wrap round to 4 in 32 bits and seem to fit.
  platform::le::store32(huge.data() + 12, 0xFFFFFFF0u);
  EXPECT_EQ(parse(huge).error().to_string(), "The scene cannot be read: a chunk says it is longer than the file.");
}

TEST(GltfParse, TheBytesDecideTheForm) {
  auto glb = parse(glb_of({{glb::kJsonChunk, "{}  "}}));
  ASSERT_TRUE(glb);
  ASSERT_TRUE(glb->glb);
  EXPECT_FALSE(glb->glb->bin);
  EXPECT_TRUE(glb->glb->rest.empty());
  EXPECT_EQ(glb->style.tail, "  ");
  EXPECT_FALSE(parse(text_bytes("{}"))->glb);

  // BIN counts only as the second chunk. Here another type comes between, so both later chunks
  // stay in rest with their headers: 8 + 4 and 8 + 1 bytes.
  auto unknown = parse(glb_of({{glb::kJsonChunk, "{}"}, {0x12345678, "abcd"}, {glb::kBinChunk, "x"}}));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->glb->bin);
  EXPECT_EQ(unknown->glb->rest.size(), 8u + 4 + 8 + 1);

  auto third = parse(glb_of({{glb::kJsonChunk, "{}"}, {glb::kBinChunk, "abc"}, {7, "zz"}}));
  ASSERT_TRUE(third);
  EXPECT_EQ(*third->glb->bin, text_bytes("abc"));
  EXPECT_EQ(third->glb->rest.size(), 10u);
}

TEST(GltfStyle, ReadsTheLayout) {
  Style minified = Style::of("{\"a\":1,\"b\":[1,2]}");
  EXPECT_FALSE(minified.indent);
  EXPECT_EQ(minified.newline, "\n");
  EXPECT_EQ(minified.colon, ":");
  EXPECT_EQ(minified.comma, ",");

  Style crlf = Style::of("{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}\r\n");
  EXPECT_EQ(crlf.indent, "  ");
  EXPECT_EQ(crlf.newline, "\r\n");
  EXPECT_EQ(crlf.colon, ": ");
  EXPECT_EQ(crlf.tail, "\r\n");

  // The colon and comma inside the string must not be taken for separators. No real comma is left,
  // so comma falls back to its default.
  Style tricky = Style::of("{\"a:b, c\" : 1}");
  EXPECT_EQ(tricky.colon, " : ");
  EXPECT_EQ(tricky.comma, ",");
  EXPECT_FALSE(Style::of("{\"name\":\"\xC3\xA9\"}").ascii);
}

TEST(GltfWrite, StylesAndEscapes) {
  // No source is set, so write() has only style to go by. The escapes cover a two-byte character,
  // a surrogate pair, 0x7F, which is written raw, and 0x01, which stays escaped in either mode.
  Document doc{*Json::parse("{\"a\":[1,{}],\"s\":\"\\u00e9\\ud834\\udd1e/\\u007f\\u0001\"}"), {}, {}, {}};
  doc.style.comma = ", ";
  doc.style.colon = ": ";
  const Bytes ascii = doc.write();
  EXPECT_EQ(std::string(ascii.begin(), ascii.end()),
            "{\"a\": [1, {}], \"s\": \"\\u00e9\\ud834\\udd1e/\x7f\\u0001\"}");
  doc.style.ascii = false;
  const Bytes utf8 = doc.write();
  EXPECT_EQ(std::string(utf8.begin(), utf8.end()), "{\"a\": [1, {}], \"s\": \"\xC3\xA9\xF0\x9D\x84\x9E/\x7f\\u0001\"}");
  doc.style.indent = "\t";
  const Bytes indented = doc.write();
  EXPECT_EQ(std::string(indented.begin(), indented.end()).substr(0, 15), "{\n\t\"a\": [\n\t\t1, ");
}

TEST(GltfWrite, ParsedGlbIsNeverRepadded) {
  const Bytes odd = glb_of({{glb::kJsonChunk, "{\"a\":1} "}, {glb::kBinChunk, "abcde"}, {9, "q"}});
  auto doc = parse(odd);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->write(), odd);

  // Dropping source makes write() build the file anew, and only then does pad matter: the 5 bytes
  // of BIN grow to 8.
  Document combined = *doc;
  combined.source.reset();
  combined.glb->pad = true;
  const Bytes padded = combined.write();
  EXPECT_EQ(platform::le::load32(padded.data() + 8), padded.size());
  EXPECT_EQ(platform::le::load32(padded.data() + 12) % 4, 0u);
  // 20 is the file header plus the header of the JSON chunk. Past BIN's own 8-byte header and 5
  // data bytes comes the first byte of padding.
  const std::size_t bin_at = 20 + platform::le::load32(padded.data() + 12);
  EXPECT_EQ(platform::le::load32(padded.data() + bin_at), 8u);
  EXPECT_EQ(padded[bin_at + 8 + 5], 0);
}

TEST(GltfWrite, UnchangedValuesKeepTheirOwnLayout) {
  const std::string text = "{\n  \"a\" : [ 1,2 ],\n\n  \"b\" : {\"x\":1.50}, \"c\": 1\n}\n";
  auto doc = parse(text_bytes(text));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->write(), text_bytes(text));
  // Changing c lays out the outer object again, so the blank line goes and c gets its own line,
  // while a and b keep their inner spacing and 1.50 its last zero.
  doc->json.set("c", Json::number("2"));
  const Bytes changed = doc->write();
  EXPECT_EQ(std::string(changed.begin(), changed.end()),
            "{\n  \"a\" : [ 1,2 ],\n  \"b\" : {\"x\":1.50},\n  \"c\" : 2\n}\n");
}

}  // namespace
}  // namespace tarnel::scene::gltf
