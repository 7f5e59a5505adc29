/*
 * Tests the reading and writing of compact binary objects, and the checking of compressed buffers
 * against the hash they are asked for under. Small helpers build the bytes by hand, from a field
 * to a sized payload to a whole object, so that malformed shapes can be made as easily as good
 * ones. These go through named, which either refuses the bytes or lists the attachments they
 * mention, and its limits on depth, fields and attachments are tried right at the edge. The last
 * part feeds buffers to a Checking in pieces and asks at the end whether they were the right one.
 */
#include "ddc/compact.h"

#include <gtest/gtest.h>

#include "cas/blake3.h"

namespace tarnel::ddc::compact {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the left side by value and appends to it, so a chain of additions builds its result from
// left to right and leaves named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
IoHash hash_n(std::uint8_t n) {
  IoHash h;
  h.fill(n);
  return h;
}
Bytes bytes_of(const IoHash& h) { return Bytes(h.begin(), h.end()); }

// A named field: type | 0x80, a one-byte name length, the name, the value.
Bytes field(std::uint8_t type, std::string_view name, const Bytes& value) {
  return Bytes{static_cast<std::uint8_t>(type | 0x80), static_cast<std::uint8_t>(name.size())} + text(name) + value;
}
// A container value: its payload size (short form) and the payload.
Bytes sized(const Bytes& payload) {
  // From 128 on, the high bit of the first byte says that more bytes follow, so a longer payload
  // written this way would be read with a wrong size.
  EXPECT_LT(payload.size(), 128u);
  return Bytes{static_cast<std::uint8_t>(payload.size())} + payload;
}
// The type byte has no 0x80, because the outermost object carries no name.
Bytes object(const Bytes& fields) { return Bytes{0x02} + sized(fields); }

// An IoHash is the first 20 bytes of the BLAKE3 digest.
IoHash io_hash_of(const Bytes& bytes) {
  const auto digest = cas::blake3::hash(bytes);
  IoHash h;
  std::copy_n(digest.begin(), h.size(), h.begin());
  return h;
}

TEST(CompactNamed, ShapesAcceptedAndRefused) {
  const Bytes a = bytes_of(hash_n(0xAA));
  const Bytes b = bytes_of(hash_n(0xBB));
  struct Case {
    const char* what;
    Bytes bytes;
    // Empty where the bytes must be refused, otherwise how many different hashes of each kind are
    // listed.
    std::optional<std::pair<std::size_t, std::size_t>> lists;  // objects, binaries
  };
  // In a number, the leading one bits of the first byte tell how many bytes follow: 0x81 takes one
  // more, and 0xC0 takes two, so 0xC0 0x00 is cut short. Uniform arrays and objects give the type
  // byte once, ahead of the items. Items of an array must not have the name bit, while fields of
  // an object must.
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"no payload size", {0x02}, std::nullopt},
      {"empty object", {0x02, 0x00}, std::pair{0u, 0u}},
      {"not an object first", {0x04, 0x00}, std::nullopt},
      {"uniform object, empty", {0x03, 0x00}, std::pair{0u, 0u}},
      {"named top object", {0x82, 0x01, 'x', 0x00}, std::pair{0u, 0u}},
      {"trailing byte", {0x02, 0x00, 0x00}, std::nullopt},
      {"payload past the end", {0x02, 0x05, 0x81}, std::nullopt},
      {"field without a name bit", object(Bytes{0x01}), std::nullopt},
      {"null and bools", object(field(1, "a", {}) + field(12, "b", {}) + field(13, "c", {})), std::pair{0u, 0u}},
      {"unknown type 0", object(field(0, "a", {})), std::nullopt},
      {"unknown type 21", object(field(21, "a", {})), std::nullopt},
      {"bit 0x40 ignored", object(Bytes{0xC1, 0x01, 'a'}), std::pair{0u, 0u}},
      {"binary twice listed once", object(field(15, "a", a) + field(15, "b", a) + field(15, "c", b)), std::pair{0u, 2u}},
      {"object attachment", object(field(14, "o", a) + field(15, "b", a)), std::pair{1u, 1u}},
      {"plain hash is no attachment", object(field(16, "h", a)), std::pair{0u, 0u}},
      {"hash cut short", object(field(15, "a", Bytes(19, 0))), std::nullopt},
      {"sized bytes", object(field(6, "s", Bytes{0x03, 1, 2, 3}) + field(31, "t", Bytes{0x00})), std::pair{0u, 0u}},
      {"sized bytes too long", object(field(7, "s", Bytes{0x04, 1, 2, 3})), std::nullopt},
      {"fixed sizes", object(field(10, "a", Bytes(4)) + field(11, "b", Bytes(8)) + field(17, "c", Bytes(16)) +
                             field(20, "d", Bytes(12))),
       std::pair{0u, 0u}},
      {"two-byte number", object(field(8, "n", Bytes{0x81, 0x00})), std::pair{0u, 0u}},
      {"number cut short", object(field(9, "n", Bytes{0xC0, 0x00})), std::nullopt},
      {"array of attachments", object(field(4, "l", sized(Bytes{0x02, 0x0F} + a + Bytes{0x0F} + b))), std::pair{0u, 2u}},
      {"array item with a name bit", object(field(4, "l", sized(Bytes{0x01, 0x81}))), std::nullopt},
      {"array with fewer items than counted", object(field(4, "l", sized(Bytes{0x02, 0x01}))), std::nullopt},
      {"array with bytes after its items", object(field(4, "l", sized(Bytes{0x01, 0x01, 0x01}))), std::nullopt},
      {"uniform array of binaries", object(field(5, "l", sized(Bytes{0x02, 0x0F} + a + b))), std::pair{0u, 2u}},
      {"uniform array, shared type with a name bit", object(field(5, "l", sized(Bytes{0x01, 0x8C}))), std::nullopt},
      {"uniform object", object(field(3, "u", sized(Bytes{0x8F, 0x01, 'x'} + a + Bytes{0x01, 'y'} + b))),
       std::pair{0u, 2u}},
      {"uniform object, shared type without a name bit", object(field(3, "u", sized(Bytes{0x0C, 0x01, 'x'}))),
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = named(c.bytes);
    ASSERT_EQ(found.has_value(), c.lists.has_value()) << c.what;
    // A refused shape has no lists to compare, and the assertion above has already confirmed that
    // the refusal was expected.
    if (!found) continue;
    EXPECT_EQ(found->objects.size(), c.lists->first) << c.what;
    EXPECT_EQ(found->binaries.size(), c.lists->second) << c.what;
  }
  // A hash is listed where it is first met, so b, a, b gives b and then a.
  auto ordered = named(object(field(15, "x", b) + field(15, "y", a) + field(15, "z", b)));
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->binaries, (std::vector<IoHash>{hash_n(0xBB), hash_n(0xAA)}));
}

// Objects nested `depth` deep inside the outer one, each the only field of
// its parent; sizes use the long number form where they need it.
Bytes nested(int depth) {
  // A payload size of zero: the innermost object is empty.
  Bytes inner{0x00};
  for (int i = 0; i < depth; ++i) {
    Bytes f = Bytes{0x82, 0x00} + inner;  // a named field with an empty name
    Bytes size;
    // The first 42 levels add three bytes each, so the field is 3, 6 and at last 126 bytes long.
    // The next one has 129 bytes and needs the two-byte size, with the high bits in the first byte
    // after the 0x80 mark.
    if (f.size() < 0x80) {
      size = {static_cast<std::uint8_t>(f.size())};
    } else {
      size = {static_cast<std::uint8_t>(0x80 | (f.size() >> 8)), static_cast<std::uint8_t>(f.size())};
    }
    inner = size + f;
  }
  return Bytes{0x02} + inner;
}

TEST(CompactNamed, DepthIsBoundedAtSixtyFourBelowTheTop) {
  EXPECT_TRUE(named(nested(64)));   // 65 objects in all
  EXPECT_FALSE(named(nested(65)));  // 66
}

TEST(CompactNamed, FieldAndAttachmentCountsAreBounded) {
  // A uniform array of n nulls is n + 2 fields: the object, the array and
  // its items.
  auto nulls = [](std::uint64_t n) {
    // The count always takes three bytes, which holds for n below 2^21. Nulls have no value bytes,
    // so the payload is four bytes whatever n is and the whole object nine. The length of the
    // input therefore says nothing about the number of fields, and the count itself has to be
    // bounded.
    Bytes payload;
    Bytes count;
    // Three-byte count form: 110xxxxx then two bytes.
    count = {static_cast<std::uint8_t>(0xC0 | (n >> 16)), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    payload = count + Bytes{0x01};
    Bytes size{static_cast<std::uint8_t>(payload.size())};
    Bytes f = Bytes{0x85, 0x00} + size + payload;
    return Bytes{0x02, static_cast<std::uint8_t>(f.size())} + f;
  };
  // With kMostFields - 2 nulls the total is exactly kMostFields, which is still accepted; one more
  // null is refused.
  EXPECT_TRUE(named(nulls(kMostFields - 2)));
  EXPECT_FALSE(named(nulls(kMostFields - 1)));

  auto binaries = [](std::size_t n) {
    Bytes payload;
    const std::size_t count = n;
    payload = {static_cast<std::uint8_t>(0xC0 | (count >> 16)), static_cast<std::uint8_t>(count >> 8),
               static_cast<std::uint8_t>(count), 0x0F};
    for (std::size_t i = 0; i < n; ++i) {
      // The index is written into the hash to make each one different. Equal hashes are listed
      // once, so repeats would not bring the list any nearer to its limit.
      IoHash h{};
      h[0] = static_cast<std::uint8_t>(i);
      h[1] = static_cast<std::uint8_t>(i >> 8);
      h[2] = static_cast<std::uint8_t>(i >> 16);
      payload.insert(payload.end(), h.begin(), h.end());
    }
    // Writes a size in the four-byte form, a 0xE0 mark and then 24 bits, which is enough for
    // payloads below 16 MiB.
    auto four = [](std::size_t v) {
      return Bytes{0xE0, static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    };
    Bytes f = Bytes{0x85, 0x00} + four(payload.size()) + payload;
    return Bytes{0x02} + four(f.size()) + f;
  };
  // Before an item is read, the list holds the items ahead of it. Item kMostAttachments + 1 finds
  // the list just full and still goes in; the one after it finds the list over the limit and is
  // refused.
  auto most = named(binaries(kMostAttachments + 1));
  ASSERT_TRUE(most);  // the limit is looked at before each field
  EXPECT_EQ(most->binaries.size(), kMostAttachments + 1);
  EXPECT_FALSE(named(binaries(kMostAttachments + 2)));
}

TEST(CompactListOfHashes, WritesTheShortestFormsAndReadsBack) {
  // The object's payload is 10 bytes: type, name length, five letters, and an array size of 2 for
  // the count 0 and the shared item type 0x10. That type is a plain hash, so the list names no
  // attachments.
  EXPECT_EQ(list_of_hashes("needs", {}),
            (Bytes{0x02, 0x0A, 0x85, 0x05, 'n', 'e', 'e', 'd', 's', 0x02, 0x00, 0x10}));
  std::vector<IoHash> many(300, hash_n(7));
  const Bytes written = list_of_hashes("needs", many);
  // The list's size (6,003) and its count (300) each take a second byte.
  EXPECT_EQ(Bytes(written.begin() + 10, written.begin() + 14), (Bytes{0x97, 0x73, 0x81, 0x2C}));
  EXPECT_TRUE(named(written));
  EXPECT_TRUE(named(list_of_hashes("needs", {})));
}

TEST(CompactIoHash, FortyDigitsOfEitherCase) {
  const std::string lower = "0123456789abcdef0123456789abcdef01234567";
  std::string upper = lower;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(io_hash(lower));
  EXPECT_EQ(io_hash(lower), io_hash(upper));
  // Writing gives lower case whichever case was read, so a hash has one text form.
  EXPECT_EQ(hex(*io_hash(upper)), lower);
  // One digit short, one too many, a letter that is no hex digit, and nothing at all.
  for (const std::string& bad : std::vector<std::string>{lower.substr(0, 39), lower + "0", lower.substr(0, 39) + "g", ""}) {
    EXPECT_FALSE(io_hash(bad)) << bad;
  }
}

// A compressed buffer's 64-byte header followed by `body`.
Bytes buffer(const IoHash& named_hash, std::uint8_t method, std::uint64_t content, std::uint64_t whole, const Bytes& body) {
  Bytes header(64, 0);
  std::copy(kMagic.begin(), kMagic.end(), header.begin());
  header[8] = method;
  for (int i = 0; i < 8; ++i) {
    // The highest byte goes first: a content size of 25 leaves bytes 16 to 22 zero and puts 25 in
    // byte 23.
    header[16 + i] = static_cast<std::uint8_t>(content >> (56 - 8 * i));
    header[24 + i] = static_cast<std::uint8_t>(whole >> (56 - 8 * i));
  }
  std::copy(named_hash.begin(), named_hash.end(), header.begin() + 32);
  return header + body;
}

// Feeds the bytes in pieces of the given size, the last one shorter if need be, and asks for the
// verdict only after all have been seen.
bool checks(const IoHash& expected, const Bytes& bytes, std::size_t piece) {
  Checking checking(expected);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    checking.see(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
  }
  return checking.is_one();
}

// With method 0 the content must have both the stated length and the expected hash. With another
// method the header and the total length are compared, but the hash of the content is not worked
// out.
TEST(CompactChecking, StoredBuffersAreHashedCompressedOnesTrusted) {
  const Bytes content = text("derived bytes of a shader");
  const IoHash hash = io_hash_of(content);
  const std::uint64_t n = content.size();
  const Bytes header_only = buffer(hash, 0, 0, 64, {});
  struct Case {
    const char* what;
    Bytes bytes;
    bool one;
  };
  // The compressed cases state a content size of 999 that nothing contradicts, while the whole
  // size has to match the bytes seen. In the last case the whole size wraps around to 53, so
  // adding 64 to the content size without a guard against overflow would find the two in
  // agreement.
  const std::vector<Case> cases = {
      {"stored", buffer(hash, 0, n, n + 64, content), true},
      {"stored, one byte more", buffer(hash, 0, n, n + 64, content + Bytes{0}), false},
      {"stored, one byte less", buffer(hash, 0, n, n + 64, Bytes(content.begin(), content.end() - 1)), false},
      {"stored, sizes that disagree", buffer(hash, 0, n + 1, n + 64, content), false},
      {"stored, other content", buffer(hash, 0, n, n + 64, text("derived bytes of a shadeR")), false},
      {"compressed", buffer(hash, 3, 999, 64 + 5, text("zzzzz")), true},
      {"compressed, short", buffer(hash, 3, 999, 64 + 6, text("zzzzz")), false},
      {"one byte short of a header", Bytes(header_only.begin(), header_only.end() - 1), false},
      {"content size near the top", buffer(hash, 0, UINT64_MAX - 10, UINT64_MAX - 10 + 64, content), false},
  };
  for (const Case& c : cases) {
    // Pieces of 1 and 7 split the header, 64 ends exactly with it, and 100,000 brings header and
    // content in one go. The verdict must not depend on the split.
    for (std::size_t piece : {1u, 7u, 64u, 100000u}) {
      EXPECT_EQ(checks(hash, c.bytes, piece), c.one) << c.what << " in pieces of " << piece;
    }
  }
}

TEST(CompactChecking, AnotherHashFailsAtTheSixtyFourthByte) {
  const Bytes content = text("abc");
  const Bytes bytes = buffer(hash_n(1), 0, 3, 67, content);
  Checking checking(io_hash_of(content));
  // After 63 bytes the header is incomplete and no verdict is given, even though the differing
  // hash has been seen in full.
  checking.see(std::span(bytes).first(63));
  EXPECT_FALSE(checking.failed());
  // The last byte of the header settles it before any content arrives, so a caller can stop
  // reading a wrong buffer early.
  checking.see(std::span(bytes).subspan(63, 1));
  EXPECT_TRUE(checking.failed());
  Bytes wrong_magic = buffer(io_hash_of(content), 0, 3, 67, content);
  // Here the hash is the expected one and a single bit of the magic differs, so the magic alone
  // causes the failure.
  wrong_magic[3] ^= 1;
  Checking magic(io_hash_of(content));
  magic.see(wrong_magic);
  EXPECT_TRUE(magic.failed());
  EXPECT_FALSE(magic.is_one());
}

}  // namespace
}  // namespace tarnel::ddc::compact
