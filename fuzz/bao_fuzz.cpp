// Slice verification reads bytes from other computers: it must refuse any
// slice without crashing or over-reading, accept every slice cut honestly,
// and refuse an honest slice with one byte changed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "cas/bao.h"
#include "cas/bao_check.h"

namespace {

using namespace tarnel::cas;

std::uint64_t read_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// The input as a slice with its own range and claimed blob length.
void verify_untrusted(const blake3::HashMode& mode, std::span<const std::uint8_t> in) {
  std::uint64_t offset = read_u64(in.data());
  std::uint64_t length = read_u64(in.data() + 8);
  // Mostly small numbers, so the walk goes deep into real-looking slices.
  if (in[16] & 1) offset %= 1u << 16;
  if (in[16] & 2) length %= 1u << 14;
  auto slice = in.subspan(17);
  std::uint64_t blob_len = slice.size() >= 8 ? read_u64(slice.data()) : 0;
  Hash32 root;
  std::memcpy(root.bytes.data(), in.data(), 16);
  auto got = bao::verify(mode, root, slice, offset, length, blob_len);
  if (got) require(got->size() == length);
  // The same bytes as a slice read apart, cut where the input says: any cut
  // is refused or checked without reading past either part.
  std::size_t cut = slice.empty() ? 0 : (std::size_t{in[16]} << 4) % (slice.size() + 1);
  (void)bao::check_parted(mode, root, slice.first(cut), slice.subspan(cut), offset, length, blob_len);
}

// The input as a blob: an honest slice verifies, a changed one does not.
void round_trip(const blake3::HashMode& mode, std::span<const std::uint8_t> in) {
  std::uint64_t offset = (std::uint64_t{in[0]} << 8 | in[1]) * 37;
  std::uint64_t length = (std::uint64_t{in[2]} << 8 | in[3]) * 5;
  std::size_t flip = std::size_t{in[4]} << 8 | in[5];
  auto blob = in.subspan(6);
  auto ob = bao::outboard(mode, blob);
  auto slice = bao::extract_slice(mode, blob, ob.bytes, offset, length);
  std::uint64_t start = offset < blob.size() ? offset : blob.size();
  std::uint64_t len = length < blob.size() - start ? length : blob.size() - start;
  auto got = bao::verify(mode, Hash32(ob.root), slice, start, len, blob.size());
  require(got.has_value() && got->size() == len &&
          (len == 0 || std::memcmp(got->data(), blob.data() + start, len) == 0));
  slice[flip % slice.size()] ^= 0x40;
  require(!bao::verify(mode, Hash32(ob.root), slice, start, len, blob.size()).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 18) return 0;
  static const blake3::HashMode kChunkMode = blake3::HashMode::derive_key("dodxxv.srtrp.tzcua.d6");
  const blake3::HashMode& mode = (data[0] & 1) ? kChunkMode : blake3::HashMode::plain();
  std::span<const std::uint8_t> in(data + 1, size - 1);
  if (data[0] & 2) {
    round_trip(mode, in);
  } else {
    verify_untrusted(mode, in);
  }
  return 0;
}
