/*
 * Reads and writes just enough of two byte forms to handle hashes. named walks an object with a
 * Cursor limited to each container's payload and a Walk that collects attachments and counts
 * fields, then removes repeats; list_of_hashes builds an object from the inside out. Checking
 * takes a buffer in pieces through see, judges the header once 64 bytes are there, and gives its
 * answer in is_one after the last piece.
 */
#include "ddc/compact.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

namespace tarnel::ddc::compact {
namespace {

// Reads forward within [pos, end); every read fails rather than pass end.
struct Cursor {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  std::size_t end = 0;

  // pos never passes end, so this cannot wrap; the tests below compare against it instead of
  // adding to pos, which could overflow.
  std::size_t left() const { return end - pos; }

  std::optional<std::uint8_t> byte() {
    if (pos >= end) return std::nullopt;
    return bytes[pos++];
  }

  std::optional<std::uint64_t> number() {
    auto first = byte();
    if (!first) return std::nullopt;
    // The leading one bits of the first byte say how many bytes follow, and the bits after the
    // next zero begin the value. 0x81 0x2C has one leading one, so 1 is followed by 0x2C: 256 + 44
    // = 300.
    const int further = std::countl_one(*first);
    if (static_cast<std::size_t>(further) > left()) return std::nullopt;
    // With seven or eight leading ones the first byte has no room for value bits.
    std::uint64_t value = further >= 7 ? 0 : (*first & (0xFFu >> (further + 1)));
    for (int i = 0; i < further; ++i) value = (value << 8) | bytes[pos++];
    return value;
  }

  bool skip(std::uint64_t count) {
    if (count > left()) return false;
    pos += static_cast<std::size_t>(count);
    return true;
  }

  std::optional<std::span<const std::uint8_t>> take(std::size_t count) {
    if (count > left()) return std::nullopt;
    auto taken = bytes.subspan(pos, count);
    pos += count;
    return taken;
  }

  bool skip_sized() {
    auto size = number();
    return size && skip(*size);
  }
};

class Walk {
 public:
  explicit Walk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool value(Cursor& at, std::uint8_t type, int depth) {
    // depth bounds the recursion, while fields_ counts over the whole walk, not per container.
    if (depth > kMostDepth || fields_ >= kMostFields) return false;
    if (found_.objects.size() + found_.binaries.size() > kMostAttachments) return false;
    ++fields_;
    switch (type) {
      // These types have no payload, so such a field moves the cursor by nothing.
      case 1: case 12: case 13: return true;
      case 2: case 3: case 4: case 5: return container(at, type, depth);
      case 6: case 7: case 30: case 31: return at.skip_sized();
      case 8: case 9: return at.number().has_value();
      case 10: return at.skip(4);
      case 11: case 18: case 19: return at.skip(8);
      case 14: return attachment(at, found_.objects);
      case 15: return attachment(at, found_.binaries);
      case 16: return at.skip(20);
      case 17: return at.skip(16);
      case 20: return at.skip(12);
      default: return false;
    }
  }

  Attachments take() { return std::move(found_); }

 private:
  static bool attachment(Cursor& at, std::vector<IoHash>& list) {
    auto hash = at.take(20);
    if (!hash) return false;
    IoHash copy;
    std::memcpy(copy.data(), hash->data(), copy.size());
    list.push_back(copy);
    return true;
  }

  bool container(Cursor& at, std::uint8_t type, int depth) {
    auto size = at.number();
    if (!size || *size > at.left()) return false;
    // The inner cursor ends with this container, so a field inside cannot read into what follows.
    // The outer one moves past the payload at once and is right however the inside is read.
    Cursor inside{bytes_, at.pos, at.pos + static_cast<std::size_t>(*size)};
    at.pos = inside.end;
    const bool is_object = type == 2 || type == 3;
    const bool shared = type == 3 || type == 5;
    std::optional<std::uint64_t> count;
    if (!is_object) {
      // An empty payload is an empty array.
      count = inside.left() == 0 ? 0 : inside.number();
      if (!count) return false;
    }
    std::optional<std::uint8_t> shared_type;
    if (shared && inside.left() > 0) {
      // In the shared forms one type byte stands before all the fields and none of them repeats
      // it.
      shared_type = inside.byte();
      if (!names_match(*shared_type, is_object)) return false;
    }
    // A payload that ends before the type byte is acceptable only when there are no fields to give
    // a type to.
    if (shared && !shared_type && count.value_or(0) > 0) return false;
    auto field = [&] {
      std::optional<std::uint8_t> field_type = shared ? shared_type : inside.byte();
      if (!field_type || !names_match(*field_type, is_object)) return false;
      if (is_object && !inside.skip_sized()) return false;
      // The mask removes the flag bits, among them the 0x80 that marks a name, and leaves the type
      // number.
      return value(inside, *field_type & 0x3F, depth + 1);
    };
    if (is_object) {
      while (inside.left() > 0) {
        if (!field()) return false;
      }
      return true;
    }
    // The count may be far larger than the payload, because fields of a shared type without
    // payload take no bytes; the limit on fields is what ends such a loop.
    for (std::uint64_t i = 0; i < *count; ++i) {
      if (!field()) return false;
    }
    // An object runs until its payload is used up, but an array has a count, so bytes left after
    // the last field make it malformed.
    return inside.left() == 0;
  }

  static bool names_match(std::uint8_t type, bool in_object) { return ((type & 0x80) != 0) == in_object; }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t fields_ = 0;
  Attachments found_;
};

void without_repeats(std::vector<IoHash>& list) {
  struct Hash {
    std::size_t operator()(const IoHash& h) const {
      std::size_t out;
      // The values are hashes already, so their first bytes spread well enough to pick a bucket;
      // equality still compares all 20.
      std::memcpy(&out, h.data(), sizeof out);
      return out;
    }
  };
  std::unordered_set<IoHash, Hash> seen;
  std::erase_if(list, [&](const IoHash& h) { return !seen.insert(h).second; });
}

void put_number(std::vector<std::uint8_t>& out, std::uint64_t value) {
  const int p = value == 0 ? 0 : 63 - std::countl_zero(value);
  // From bit 56 up the first byte is all ones and eight full bytes follow. The general path would
  // shift a 64-bit value by 64 here, which is undefined.
  if (p >= 56) {
    out.push_back(0xFF);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    return;
  }
  // Each further byte adds seven bits of room. For 300 the highest bit is 8, so one byte follows:
  // the lead is 0x80, joined with 300 >> 8 = 1 to 0x81, and then comes 0x2C.
  const int further = p / 7;
  const auto lead = static_cast<std::uint8_t>(0xFF00u >> further);
  out.push_back(static_cast<std::uint8_t>(lead | (value >> (8 * further))));
  for (int shift = 8 * (further - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint64_t big_endian(std::span<const std::uint8_t, 8> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

}  // namespace

std::optional<Attachments> named(std::span<const std::uint8_t> bytes) {
  // The mask ignores the lowest type bit and the two top flags, so both object types, 2 and 3,
  // pass and nothing else does.
  if (bytes.empty() || (bytes[0] & 0x3E) != 2) return std::nullopt;
  Cursor at{bytes, 1, bytes.size()};
  if ((bytes[0] & 0x80) && !at.skip_sized()) return std::nullopt;
  Walk walk(bytes);
  // Bytes after the object are refused too, so the input must be exactly one object.
  if (!walk.value(at, bytes[0] & 0x3F, 0) || at.left() != 0) return std::nullopt;
  Attachments found = walk.take();
  without_repeats(found.objects);
  without_repeats(found.binaries);
  return found;
}

std::vector<std::uint8_t> list_of_hashes(std::string_view name, std::span<const IoHash> hashes) {
  // Each size stands before its content, so the innermost part is built first. One hash under a
  // two-letter name gives a list of 1 + 1 + 20 = 22 bytes, a field of 1 + 1 + 2 + 1 + 22 = 27 and
  // an object of 29.
  std::vector<std::uint8_t> list;
  put_number(list, hashes.size());
  list.push_back(0x10);
  for (const IoHash& hash : hashes) list.insert(list.end(), hash.begin(), hash.end());
  std::vector<std::uint8_t> field{0x85};
  put_number(field, name.size());
  field.insert(field.end(), name.begin(), name.end());
  put_number(field, list.size());
  field.insert(field.end(), list.begin(), list.end());
  std::vector<std::uint8_t> object{0x02};
  put_number(object, field.size());
  object.insert(object.end(), field.begin(), field.end());
  return object;
}

std::optional<IoHash> io_hash(std::string_view text) {
  if (text.size() != 40) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  IoHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    hash[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return hash;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

void Checking::see(std::span<const std::uint8_t> piece) {
  // Stops at the maximum instead of wrapping, so an overlong stream cannot come round to the
  // expected length.
  seen_ = piece.size() > UINT64_MAX - seen_ ? UINT64_MAX : seen_ + piece.size();
  // The header may arrive in parts: after pieces of 40 and 100 bytes it has taken 40 and then 24,
  // and the other 76 are content.
  const std::size_t into_header = std::min(piece.size(), kHeaderSize - header_filled_);
  std::memcpy(header_.data() + header_filled_, piece.data(), into_header);
  header_filled_ += into_header;
  if (!recognised_ && !failed_ && header_filled_ == kHeaderSize) judge_header();
  // Until the header is full each piece goes into it whole, so no content has been missed when
  // hashing begins. Only method 0 is hashed, where the content follows the header as it is.
  if (recognised_ && method_ == 0) hasher_.update(piece.subspan(into_header));
}

void Checking::judge_header() {
  // The magic is in bytes 0 to 3 and the hash in bytes 32 to 51. A mismatch is final: no later
  // piece is judged again.
  if (!std::equal(kMagic.begin(), kMagic.end(), header_.begin()) ||
      !std::equal(expected_.begin(), expected_.end(), header_.begin() + 32)) {
    failed_ = true;
    return;
  }
  recognised_ = true;
  method_ = header_[8];
  content_size_ = big_endian(std::span<const std::uint8_t, 8>(header_.data() + 16, 8));
  buffer_size_ = big_endian(std::span<const std::uint8_t, 8>(header_.data() + 24, 8));
}

bool Checking::is_one() const {
  if (!recognised_ || seen_ != buffer_size_) return false;
  // For other methods the hash in the header and the total length decide; the content itself is
  // not compared.
  if (method_ != 0) return true;
  // The first test keeps the sum from wrapping. 100 bytes of content need a buffer of exactly 164.
  if (content_size_ >= UINT64_MAX - kHeaderSize || buffer_size_ != content_size_ + kHeaderSize) return false;
  const cas::blake3::Digest digest = hasher_.finalize();
  // Compares only the first 20 bytes of the digest, the length of an IoHash.
  return std::equal(expected_.begin(), expected_.end(), digest.begin());
}

}  // namespace tarnel::ddc::compact
