// SHA-1, SHA-256, base64url and random bytes against published vectors and
// against the system's sha1sum and sha256sum on many lengths.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "sha1/sha1.h"
#include "sha256/sha256.h"
#include "support/sample_data.h"
#include "support/scratch_folder.h"

namespace tarnel {
namespace {

// Writes the high four bits of each byte first, so 0xfb becomes "fb". The digits are lowercase to
// match the expected strings and the output of the system tools.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

struct Vector {
  std::string input;
  const char* sha1;
  const char* sha256;
};

// FIPS 180 examples (the one-block, the 448-bit two-block and the
// one-million-"a" message) and the empty message.
const std::vector<Vector>& fips_vectors() {
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid and the million-character input is not made again.
  static const std::vector<Vector> vectors = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return vectors;
}

TEST(Digest, PublishedVectors) {
  for (const Vector& v : fips_vectors()) {
    // Traces the length, not the input, which would put a million characters into a failure
    // message.
    SCOPED_TRACE(v.input.size());
    EXPECT_EQ(sha1::hex(v.input), v.sha1);
    EXPECT_EQ(hex_of(sha256::hash(v.input)), v.sha256);
  }
}

// Runs `tool` once over files of many lengths and keeps its digests by length.
std::map<std::size_t, std::string> system_digests(const std::string& tool,
                                                  const std::vector<std::size_t>& lengths,
                                                  const platform::Bytes& data) {
  // The files live only as long as this folder object, so the command must finish before the
  // function returns. Each file is named after its length in decimal, which needs no shell quoting
  // and serves as the key when the output is read back.
  testing::ScratchFolder dir;
  std::string command = "cd " + testing::shell_quote(dir.path().string()) + " && " + tool;
  for (std::size_t n : lengths) {
    // Takes the first n bytes, so data must be at least as long as the largest length.
    dir.write(std::to_string(n), std::span(data).first(n));
    command += " " + std::to_string(n);
  }
  std::map<std::size_t, std::string> digests;
  // If the command cannot be started the map stays empty, which the caller notices by comparing
  // sizes.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // The longest line expected here is 64 digits, two separators, a six-digit name and a newline,
    // well within the buffer.
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
      std::istringstream fields(line);
      std::string digest, name;
      fields >> digest >> name;
      digests[std::stoul(name)] = digest;
    }
    ::pclose(pipe);
  }
  return digests;
}

TEST(Digest, AgreesWithSystemToolsAroundBlockEdges) {
  std::vector<std::size_t> lengths;
  // Covers several 64-byte blocks and the padding edge in each: 55 bytes plus the 0x80 byte and
  // the 8-byte length fill one block exactly, while 56 bytes need a second.
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t edge : {511, 1023, 4095, 65535}) {
    // Nine on either side takes in both the block edge and the padding edge: around 511 the
    // lengths run from 502 to 520, which includes 503 and 512. The ranges do not overlap, so every
    // length is distinct and the map sizes can be compared with the list below.
    for (std::size_t n = edge - 9; n <= edge + 9; ++n) lengths.push_back(n);
  }
  lengths.push_back(300001);
  auto data = testing::sample_bytes(testing::SampleKind::Random, 300001, 7);

  auto sha1_expected = system_digests("sha1sum", lengths, data);
  auto sha256_expected = system_digests("sha256sum", lengths, data);
  // Stops the test when a tool is absent or skipped a file. Otherwise the lookups below would
  // insert empty digests for the lengths that are missing.
  ASSERT_EQ(sha1_expected.size(), lengths.size());
  ASSERT_EQ(sha256_expected.size(), lengths.size());
  for (std::size_t n : lengths) {
    std::span<const std::uint8_t> input(data.data(), n);
    EXPECT_EQ(sha1::hex(input), sha1_expected[n]) << n;
    EXPECT_EQ(hex_of(sha256::hash(input)), sha256_expected[n]) << n;
  }

  // In pieces that end inside, on and across block edges, and from a file.
  for (std::size_t piece : {1, 7, 63, 64, 65, 4096}) {
    // Each of these lengths is also in the list above, so its expected digest exists. With length
    // 0 the loop never calls update, and finish alone must give the digest of empty input.
    for (std::size_t n : {std::size_t{0}, std::size_t{55}, std::size_t{64}, std::size_t{4095}, std::size_t{300001}}) {
      sha256::Hasher hasher;
      // The last piece is cut to what remains: 55 bytes in pieces of 7 are seven full pieces and
      // one of 6.
      for (std::size_t at = 0; at < n; at += piece)
        hasher.update(std::span<const std::uint8_t>(data.data() + at, std::min(piece, n - at)));
      EXPECT_EQ(hex_of(hasher.finish()), sha256_expected[n]) << n << " in pieces of " << piece;
    }
  }
  testing::ScratchFolder scratch;
  scratch.write("whole", std::span<const std::uint8_t>(data.data(), data.size()));
  auto from_file = sha256::hash_file(scratch.path() / "whole");
  ASSERT_TRUE(from_file);
  EXPECT_EQ(hex_of(*from_file), sha256_expected[300001]);
  // A file that is not there must give an error, not the digest of empty input.
  EXPECT_FALSE(sha256::hash_file(scratch.path() / "missing"));
}

TEST(Base64Url, UrlSafeAlphabetWithoutPadding) {
  struct Case {
    platform::Bytes bytes;
    const char* text;
  };
  // The byte 0xfb splits into the six-bit values 62 and 48, written as "-" and "w", with no "="
  // after them. The inputs leave 0, 1 and 2 bytes over after groups of three.
  const Case cases[] = {
      {{}, ""},
      {{0xfb}, "-w"},
      {{0xff, 0xff}, "__8"},
      {{0xfb, 0xff, 0xbf}, "-_-_"},
      {{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE"},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256::base64url(c.bytes), c.text);
}

// RFC 7636 appendix B: the S256 challenge of the example verifier.
TEST(Base64Url, PkceS256Challenge) {
  std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  // The hash runs over the 43 characters of the verifier text, not over the 32 octets it encodes,
  // which are checked separately below.
  EXPECT_EQ(sha256::base64url(sha256::hash(verifier)),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  const platform::Bytes octets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                            125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                            191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  EXPECT_EQ(sha256::base64url(octets), verifier);
}

TEST(Random, DrawsFreshBytesOfTheTwoSizes) {
  auto verifier = sha256::random<32>();
  auto state = sha256::random<24>();
  ASSERT_TRUE(verifier.has_value());
  ASSERT_TRUE(state.has_value());
  // 32 bytes are 256 bits, which need 43 characters of six bits, the last only partly used. 24
  // bytes are 192 bits and fill 32 characters exactly.
  EXPECT_EQ(sha256::base64url(*verifier).size(), 43u);
  EXPECT_EQ(sha256::base64url(*state).size(), 32u);

  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) seen.insert(hex_of(*sha256::random<32>()));
  // The set drops duplicates, so 16 entries mean that no draw repeated an earlier one.
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace tarnel
