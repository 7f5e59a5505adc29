/*
 * Turns the bytes of a column into numbers and back. A Reader moves one cursor through a payload;
 * each read checks what is left before it advances, and too little data gives nullopt, not an
 * error. The plural reads gather big-endian planes into integers, then undo zigzag, float rotation
 * or differencing on top. The put_ functions run the same steps in reverse and append to the
 * caller's buffer. Type lookup and the numbering of axis-aligned rotations stand apart from the
 * cursor.
 */
#include <bit>
#include <cstring>

#include "platform/byte_order.h"
#include "scene/roblox/columns.h"

namespace tarnel::scene::roblox::columns {

// Answers a pointer into the constant table, so it stays valid for the whole run; an id in a gap,
// such as 0x0F, gives null.
const PropType* find_type(std::uint8_t type_id) {
  for (const PropType& t : kPropTypes) {
    if (t.id == type_id) return &t;
  }
  return nullptr;
}

const PropType* find_type(std::string_view name) {
  // The plain types have empty names, so an empty name would otherwise match the first row, 0x01.
  if (name.empty()) return nullptr;
  for (const PropType& t : kPropTypes) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

namespace {

using Axis = std::array<float, 3>;

// +X, +Y, +Z, -X, -Y, -Z.
Axis axis(int n) {
  Axis a{0.0f, 0.0f, 0.0f};
  a[static_cast<std::size_t>(n % 3)] = n < 3 ? 1.0f : -1.0f;
  return a;
}

// Entries are exactly 0, 1 or -1; a product of zeros must not leave -0.
float clean(float v) { return v == 0.0f ? 0.0f : v; }

}  // namespace

// The id packs two axis choices as 6 * a + b + 1, and the third column is their cross product, so
// each result is right-handed. For id 20, a = 3 and b = 1: x is -X, y is +Y and z comes out as -Z.
std::optional<Rotation> rotation_of(std::uint8_t id) {
  if (id < 2 || id > 35) return std::nullopt;
  const int a = (id - 1) / 6;
  const int b = (id - 1) % 6;
  // Equal or opposite axes span no plane and their cross product would be zero: id 4 pairs +X with
  // -X.
  if (a % 3 == b % 3) return std::nullopt;
  const Axis x = axis(a);
  const Axis y = axis(b);
  // For id 25 (x = -Y, y = +X) the first term is -0 - 0 = -0, which would defeat the bytewise
  // comparison in rotation_id.
  const Axis z = {clean(x[1] * y[2] - x[2] * y[1]), clean(x[2] * y[0] - x[0] * y[2]), clean(x[0] * y[1] - x[1] * y[0])};
  Rotation r{};
  for (std::size_t row = 0; row < 3; ++row) {
    r[row * 3 + 0] = x[row];
    r[row * 3 + 1] = y[row];
    r[row * 3 + 2] = z[row];
  }
  return r;
}

// Tries each id by building its matrix. The comparison is of bytes, so an input holding -0 or a
// slightly inexact 1 has no id.
std::optional<std::uint8_t> rotation_id(std::span<const float, 9> rotation) {
  for (std::uint8_t id = 1; id <= 36; ++id) {
    const auto r = rotation_of(id);
    if (r && std::memcmp(r->data(), rotation.data(), sizeof(float) * 9) == 0) return id;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> Reader::u8() {
  if (left() < 1) return std::nullopt;
  return bytes_[pos_++];
}

std::optional<std::uint16_t> Reader::u16() {
  if (left() < 2) return std::nullopt;
  const std::uint16_t v = platform::le::load16(bytes_.data() + pos_);
  pos_ += 2;
  return v;
}

std::optional<std::uint32_t> Reader::u32() {
  if (left() < 4) return std::nullopt;
  const std::uint32_t v = platform::le::load32(bytes_.data() + pos_);
  pos_ += 4;
  return v;
}

std::optional<float> Reader::f32() {
  auto bits = u32();
  if (!bits) return std::nullopt;
  return std::bit_cast<float>(*bits);
}

std::optional<double> Reader::f64() {
  if (left() < 8) return std::nullopt;
  const std::uint64_t v = platform::le::load64(bytes_.data() + pos_);
  pos_ += 8;
  return std::bit_cast<double>(v);
}

std::optional<std::span<const std::uint8_t>> Reader::take(std::size_t n) {
  // Compared before anything is added to pos_, so a huge n cannot wrap the position. The span
  // returned views the payload and copies nothing.
  if (left() < n) return std::nullopt;
  auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

// A length beyond the end gives nothing, but the cursor has by then passed the four length bytes.
std::optional<std::span<const std::uint8_t>> Reader::string() {
  auto n = u32();
  if (!n) return std::nullopt;
  return take(*n);
}

namespace {

// The w bytes of value j, most significant first, from w planes of n bytes.
template <typename T>
T gather(std::span<const std::uint8_t> planes, std::size_t n, std::size_t j) {
  T v = 0;
  for (std::size_t k = 0; k < sizeof(T); ++k) v = static_cast<T>((v << 8) | planes[k * n + j]);
  return v;
}

template <typename T>
std::optional<std::vector<T>> spread(Reader& r, std::size_t n) {
  // Dividing what is left, not multiplying n, keeps a huge n from overflowing. It also bounds the
  // allocation below by the payload's size and guarantees that the take succeeds.
  if (n > r.left() / sizeof(T)) return std::nullopt;
  const auto planes = *r.take(n * sizeof(T));
  std::vector<T> out(n);
  for (std::size_t j = 0; j < n; ++j) out[j] = gather<T>(planes, n, j);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> Reader::u32s(std::size_t n) { return spread<std::uint32_t>(*this, n); }

std::optional<std::vector<std::int32_t>> Reader::i32s(std::size_t n) {
  auto raw = u32s(n);
  if (!raw) return std::nullopt;
  std::vector<std::int32_t> out(n);
  // Odd numbers are the negative ones: 3 becomes 1 ^ 0xFFFFFFFF, which is -2.
  for (std::size_t j = 0; j < n; ++j) out[j] = unzigzag32((*raw)[j]);
  return out;
}

std::optional<std::vector<std::int64_t>> Reader::i64s(std::size_t n) {
  auto raw = spread<std::uint64_t>(*this, n);
  if (!raw) return std::nullopt;
  std::vector<std::int64_t> out(n);
  for (std::size_t j = 0; j < n; ++j) out[j] = unzigzag64((*raw)[j]);
  return out;
}

std::optional<std::vector<float>> Reader::f32s(std::size_t n) {
  auto raw = u32s(n);
  if (!raw) return std::nullopt;
  std::vector<float> out(n);
  for (std::size_t j = 0; j < n; ++j) out[j] = std::bit_cast<float>(unrotate_float((*raw)[j]));
  return out;
}

std::optional<std::vector<std::int32_t>> Reader::referents(std::size_t n) {
  auto out = i32s(n);
  if (!out) return std::nullopt;
  // Summed unsigned because signed overflow is undefined, while these sums may wrap. Differences
  // 5, 1, -3 give 5, 6, 3.
  std::uint32_t sum = 0;
  for (std::int32_t& v : *out) {
    sum += static_cast<std::uint32_t>(v);
    v = static_cast<std::int32_t>(sum);
  }
  return out;
}

// Like spread, but the 16 bytes stay in plane order as an array, with no integer made of them.
std::optional<std::vector<std::array<std::uint8_t, 16>>> Reader::spread16(std::size_t n) {
  if (n > left() / 16) return std::nullopt;
  const auto planes = *take(n * 16);
  std::vector<std::array<std::uint8_t, 16>> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < 16; ++k) out[j][k] = planes[k * n + j];
  }
  return out;
}

// Width must not be zero and must divide the size of values. With width 2, the bytes a0 a1 b0 b1
// are appended as a0 b0 a1 b1.
void put_spread(Bytes& out, std::span<const std::uint8_t> values, std::size_t width) {
  const std::size_t n = values.size() / width;
  // The planes start after what out already holds, so columns can be appended one after another.
  const std::size_t at = out.size();
  out.resize(at + values.size());
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < width; ++k) out[at + k * n + j] = values[j * width + k];
  }
}

void put_u32s(Bytes& out, std::span<const std::uint32_t> values) {
  Bytes big;
  big.reserve(values.size() * 4);
  for (std::uint32_t v : values) {
    // put_spread moves bytes without reordering them within a value, so the most significant must
    // come first here.
    for (int shift = 24; shift >= 0; shift -= 8) big.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  put_spread(out, big, 4);
}

void put_f32s(Bytes& out, std::span<const float> values) {
  std::vector<std::uint32_t> bits(values.size());
  for (std::size_t j = 0; j < values.size(); ++j) bits[j] = rotate_float(std::bit_cast<std::uint32_t>(values[j]));
  put_u32s(out, bits);
}

// Inverse of Reader::referents: 5, 6, 3 has the differences 5, 1, -3, stored as zigzag 10, 2, 5.
// The unsigned subtraction wraps just as the reader's sum does.
void put_referents(Bytes& out, std::span<const std::int32_t> numbers) {
  std::vector<std::uint32_t> diffs(numbers.size());
  std::uint32_t previous = 0;
  for (std::size_t j = 0; j < numbers.size(); ++j) {
    const std::uint32_t v = static_cast<std::uint32_t>(numbers[j]);
    diffs[j] = zigzag32(static_cast<std::int32_t>(v - previous));
    previous = v;
  }
  put_u32s(out, diffs);
}

}  // namespace tarnel::scene::roblox::columns
