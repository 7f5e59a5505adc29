#pragma once
// The Unreal editor's two structured byte forms, read only as far as the
// cache needs: a compact-binary object is walked to check its shape and to
// list the hashes it names; a compressed buffer is recognised by its header
// and length without being decompressed.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cas/blake3.h"

namespace tarnel::ddc::compact {

using IoHash = std::array<std::uint8_t, 20>;

struct Attachments {
  std::vector<IoHash> objects;
  std::vector<IoHash> binaries;
};

// The walk's bounds: hostile input costs no more than these.
inline constexpr int kMostDepth = 64;
inline constexpr std::uint64_t kMostFields = 1048576;
inline constexpr std::size_t kMostAttachments = 65536;

// The attachments an object names, each once in order of first appearance;
// nothing when the bytes are not one well-formed object.
std::optional<Attachments> named(std::span<const std::uint8_t> bytes);

// The one object the server writes: a named array of hashes.
std::vector<std::uint8_t> list_of_hashes(std::string_view name, std::span<const IoHash> hashes);

// Exactly 40 hexadecimal digits of either case.
std::optional<IoHash> io_hash(std::string_view text);
std::string hex(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::array<std::uint8_t, 4> kMagic = {0xB7, 0x75, 0x63, 0x62};

// Whether a stream of pieces is a compressed buffer of one IoHash. Keeps
// only the header and a hasher, whatever the buffer's size.
class Checking {
 public:
  explicit Checking(const IoHash& expected) : expected_(expected) {}

  void see(std::span<const std::uint8_t> piece);
  bool failed() const { return failed_; }
  // After the last piece.
  bool is_one() const;

 private:
  void judge_header();

  IoHash expected_;
  std::array<std::uint8_t, kHeaderSize> header_{};
  std::size_t header_filled_ = 0;
  cas::blake3::Hasher hasher_;
  std::uint64_t seen_ = 0;
  std::uint64_t content_size_ = 0;
  std::uint64_t buffer_size_ = 0;
  std::uint8_t method_ = 0;
  bool recognised_ = false;
  bool failed_ = false;
};

}  // namespace tarnel::ddc::compact
