/*
 * Computes SHA-256 over memory, files or bytes arriving in pieces, and also provides unpadded
 * URL-safe base64 and random bytes. The hashing entry points go through Hasher, which compresses
 * full 64-byte blocks as they arrive and holds back the remainder. Its finish step pads that
 * remainder and gives the digest.
 */
#include "sha256/sha256.h"

#include <bit>
#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/bytes.h"
#include "platform/digest_blocks.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "platform/byte_order.h"

namespace tarnel::sha256 {
namespace {

using State = std::array<std::uint32_t, 8>;

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Mixes one 64-byte block into `h` in place. Unsigned sums wrap modulo 2^32, which the algorithm
// relies on.
void compress(State& h, const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = platform::be::load32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }

  // The eighth working word is called `k` because `h` is already the state.
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    std::uint32_t choose = (e & f) ^ (~e & g);
    std::uint32_t t1 = k + s1 + choose + kRound[i] + w[i];
    std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    std::uint32_t t2 = s0 + majority;
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

}  // namespace

Digest hash(std::span<const std::uint8_t> bytes) {
  Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

// Between calls fewer than 64 bytes are pending, and `state_` covers all earlier full blocks. With
// pieces of 100 and 50 bytes, the first call compresses 64 and keeps 36; the second adds 28 to
// fill the block, compresses it and keeps 22.
void Hasher::update(std::span<const std::uint8_t> bytes) {
  total_ += bytes.size();
  if (pending_size_ > 0) {
    const std::size_t taken = std::min(bytes.size(), pending_.size() - pending_size_);
    std::copy_n(bytes.begin(), taken, pending_.begin() + pending_size_);
    pending_size_ += taken;
    bytes = bytes.subspan(taken);
    // Without this return, the copy at the end would reset `pending_size_` to 0 and drop the bytes
    // just gathered.
    if (pending_size_ < pending_.size()) return;
    compress(state_, pending_.data());
    pending_size_ = 0;
  }
  // Full blocks are compressed straight from the input, without a copy through `pending_`.
  for (; bytes.size() >= pending_.size(); bytes = bytes.subspan(pending_.size()))
    compress(state_, bytes.data());
  std::copy(bytes.begin(), bytes.end(), pending_.begin());
  pending_size_ = bytes.size();
}

// Pads a copy of the state, so the hasher is unchanged and can take more bytes afterwards.
Digest Hasher::finish() const {
  State h = state_;
  // Only the held-back bytes are passed, so `total_` must supply the whole message's length for
  // the padding.
  platform::digest_blocks::for_each_padded_block(
      std::span(pending_.data(), pending_size_),
      [&](const std::uint8_t* block) { compress(h, block); }, total_);
  Digest out;
  for (std::size_t i = 0; i < h.size(); ++i) platform::be::store32(out.data() + 4 * i, h[i]);
  return out;
}

std::expected<Digest, std::error_code> hash_file(const std::filesystem::path& path) {
  // The descriptor is owned by `fd`, so every return below closes it.
  platform::UniqueFd fd(platform::open_retrying(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::last_error());
  Hasher hasher;
  std::vector<std::uint8_t> piece(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
    // A read interrupted by a signal has taken nothing and is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(platform::last_error());
    // Zero means the end of the file; an empty file gives the digest of no bytes. Short reads are
    // fine, as only `got` bytes are hashed.
    if (got == 0) return hasher.finish();
    hasher.update(std::span(piece.data(), static_cast<std::size_t>(got)));
  }
}

Digest hash(std::string_view text) {
  return hash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string base64url(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  // Rounds up to the exact unpadded length: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    std::uint32_t group = (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) |
                          std::uint32_t{bytes[at + 2]};
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kAlphabet[(group >> shift) & 63]);
  }
  std::size_t rest = bytes.size() - at;
  if (rest == 0) return text;
  // Left-over bytes fill the group from the top, with zero bits below. A single 0xff gives
  // 0xff0000, whose top two sixes are 63 and 48: "_w".
  std::uint32_t group = std::uint32_t{bytes[at]} << 16;
  if (rest == 2) group |= std::uint32_t{bytes[at + 1]} << 8;
  // One byte carries 8 bits, so two characters; two bytes need three.
  for (std::size_t i = 0; i <= rest; ++i) text.push_back(kAlphabet[(group >> (18 - 6 * i)) & 63]);
  return text;
}

// Reads into a buffer of its own first, so `out` stays unchanged on failure.
std::expected<void, std::error_code> fill_random(std::span<std::uint8_t> out) {
  platform::UniqueFd fd(platform::open_retrying("/dev/urandom", O_RDONLY));
  if (!fd.valid()) return std::unexpected(platform::last_error());
  platform::Bytes got;
  if (auto ec = platform::read_up_to(fd.get(), out.size(), got)) return std::unexpected(ec);
  // Fewer bytes than asked for count as an error, so a partly filled result is never reported as
  // success.
  if (got.size() != out.size()) return std::unexpected(std::make_error_code(std::errc::io_error));
  std::copy(got.begin(), got.end(), out.begin());
  return {};
}

}  // namespace tarnel::sha256
