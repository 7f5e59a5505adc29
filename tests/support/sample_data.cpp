/*
 * Makes test bytes of several kinds from a seed, with small helpers to write and print bytes.
 * `sample_bytes` seeds one generator and passes it to the maker of the kind asked for, which draws
 * from it until the size is reached. The output thus depends on the order and number of draws, and
 * changing either changes the bytes that tests see.
 */
#include "support/sample_data.h"

#include "platform/bytes.h"

namespace tarnel::testing {

// The state moves by a fixed odd step, so it passes through all 64-bit values before repeating;
// the shifts and multiplications then scatter neighbouring states. Overflow wraps, as unsigned
// arithmetic does.
std::uint64_t TestRng::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

const char* const kWords[] = {"the",   "scene", "player", "mesh",  "texture", "level",
                              "light", "door",  "enemy",  "save",  "ship",    "merge",
                              "{",     "}",     "\n",     "    ", "=",       "0.5"};

platform::Bytes text(std::size_t size, TestRng& rng) {
  platform::Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const char* w = kWords[rng.below(std::size(kWords))];
    // The size is checked at each character, so the last word may be cut short to fit exactly.
    for (const char* p = w; *p && out.size() < size; ++p) out.push_back(static_cast<std::uint8_t>(*p));
    if (out.size() < size) out.push_back(' ');
  }
  return out;
}

// Structured binary: little-endian records with slowly changing fields, like
// vertex buffers and tables.
platform::Bytes binary(std::size_t size, TestRng& rng) {
  platform::Bytes out;
  out.reserve(size);
  std::uint32_t a = static_cast<std::uint32_t>(rng.next()), b = 0;
  while (out.size() < size) {
    // `a` grows by 0 to 15 a record from a random start, and `b` by 3 within 16 bits, so
    // neighbouring records differ in few bytes.
    a += static_cast<std::uint32_t>(rng.below(16));
    b = (b + 3) & 0xffff;
    std::uint8_t rec[8] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
                           static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 24),
                           static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8), 0, 0x3f};
    for (auto c : rec) {
      // Drops the tail of the last record when the size is no multiple of 8.
      if (out.size() < size) out.push_back(c);
    }
  }
  return out;
}

platform::Bytes random(std::size_t size, TestRng& rng) {
  platform::Bytes out(size);
  for (auto& c : out) c = static_cast<std::uint8_t>(rng.next());
  return out;
}

// Runs of 1 to 5000 equal bytes with values 0 to 3. Two neighbouring runs may draw the same value
// and so join into a longer one.
platform::Bytes runs(std::size_t size, TestRng& rng) {
  platform::Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    std::uint8_t c = static_cast<std::uint8_t>(rng.below(4));
    std::size_t n = 1 + rng.below(5000);
    for (std::size_t i = 0; i < n && out.size() < size; ++i) out.push_back(c);
  }
  return out;
}

}  // namespace

platform::Bytes sample_bytes(SampleKind kind, std::size_t size, std::uint64_t seed) {
  // Mixes the kind into the seed so that kinds do not share a sequence: seed 1 gives 7920 for Text
  // and 7921 for Binary. Reordering `SampleKind` would therefore change the samples.
  TestRng rng(seed * 7919 + static_cast<std::uint64_t>(kind));
  switch (kind) {
    case SampleKind::Empty:
      return {};
    case SampleKind::Text:
      return text(size, rng);
    case SampleKind::Binary:
      return binary(size, rng);
    case SampleKind::Random:
      return random(size, rng);
    case SampleKind::Runs:
      return runs(size, rng);
    case SampleKind::Mixed: {
      platform::Bytes out;
      const SampleKind parts[] = {SampleKind::Text, SampleKind::Binary, SampleKind::Random,
                                  SampleKind::Runs};
      // For 1000 bytes a piece is 126, giving seven pieces of 126 and a last one of 118, so the
      // four kinds come round twice. The added 1 keeps a piece from being empty for sizes below 8,
      // where the loop would never end.
      std::size_t piece = size / 8 + 1;
      for (std::size_t i = 0; out.size() < size; ++i) {
        // `seed + i` makes the second round differ from the first. The parts never include Mixed,
        // so the recursion is one level deep.
        auto part = sample_bytes(parts[i % 4], std::min(piece, size - out.size()), seed + i);
        out.insert(out.end(), part.begin(), part.end());
      }
      return out;
    }
  }
  return {};
}

std::string sample_kind_name(SampleKind kind) {
  switch (kind) {
    case SampleKind::Empty: return "empty";
    case SampleKind::Text: return "text";
    case SampleKind::Binary: return "binary";
    case SampleKind::Random: return "random";
    case SampleKind::Runs: return "runs";
    case SampleKind::Mixed: return "mixed";
  }
  return "unknown";
}

platform::Bytes bytes_of(std::initializer_list<int> values) {
  platform::Bytes out;
  // Keeps the low eight bits, so 256 becomes 0 and -1 becomes 255.
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    // High digit first and two digits a byte, so 0x0a gives "0a".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace tarnel::testing
