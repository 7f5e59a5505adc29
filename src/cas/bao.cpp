#include "cas/bao.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "platform/byte_order.h"
#include "platform/bytes.h"

namespace tarnel::cas::bao {
namespace {

using blake3::Digest;
using blake3::HashMode;
using blake3::kChunkLen;

std::uint64_t chunk_count(std::uint64_t blob_len) {
  if (blob_len == 0) return 1;
  return blob_len / kChunkLen + (blob_len % kChunkLen != 0 ? 1 : 0);
}

// Chunks of a subtree of n > 1 chunks that go to its left child.
std::uint64_t left_chunks(std::uint64_t n) { return std::bit_floor(n - 1); }

std::uint64_t chunk_len(std::uint64_t index, std::uint64_t blob_len) {
  return std::min<std::uint64_t>(kChunkLen, blob_len - index * kChunkLen);
}

// First and last chunk a slice of an in-blob range proves.
struct ChunkRange {
  std::uint64_t first;
  std::uint64_t last;

  bool holds_any(std::uint64_t from, std::uint64_t count) const {
    return first < from + count && last >= from;
  }
};

ChunkRange slice_chunks(std::uint64_t offset, std::uint64_t length, std::uint64_t blob_len) {
  if (blob_len == 0) return {0, 0};
  if (length == 0) {
    std::uint64_t c = std::min(offset, blob_len - 1) / kChunkLen;
    return {c, c};
  }
  return {offset / kChunkLen, (offset + length - 1) / kChunkLen};
}

// Limits [offset, offset + length) to the blob; the sum saturates.
std::pair<std::uint64_t, std::uint64_t> clamp_range(std::uint64_t offset, std::uint64_t length,
                                                    std::uint64_t blob_len) {
  std::uint64_t start = std::min(offset, blob_len);
  return {start, std::min(length, blob_len - start)};
}

// The chaining values of every aligned whole subtree of 2^k chunks, level by
// level, each level compressed many parents at a time. The blob's tree holds
// all of these as subtrees; only the nodes on its right edge are not among
// them.
class SubtreeValues {
 public:
  SubtreeValues(const HashMode& mode, std::span<const std::uint8_t> blob) {
    std::uint64_t chunks = chunk_count(blob.size());
    std::uint64_t whole = blob.size() / kChunkLen;
    platform::Bytes cvs(chunks * kCvLen);
    blake3::whole_chunk_chaining_values(mode, blob.first(whole * kChunkLen), 0, cvs);
    if (whole < chunks) {
      Digest last = blake3::chunk_chaining_value(mode, blob.subspan(whole * kChunkLen), whole);
      std::memcpy(cvs.data() + whole * kCvLen, last.data(), kCvLen);
    }
    levels_.push_back(std::move(cvs));
    while (levels_.back().size() >= 2 * kCvLen) {
      const platform::Bytes& below = levels_.back();
      std::size_t parents = below.size() / (2 * kCvLen);
      platform::Bytes level(parents * kCvLen);
      blake3::parent_chaining_values(mode, std::span(below).first(parents * 2 * kCvLen), level);
      levels_.push_back(std::move(level));
    }
  }

  // The value of the subtree of 2^level chunks starting at chunk `first`.
  const std::uint8_t* at(int level, std::uint64_t first) const {
    return levels_[static_cast<std::size_t>(level)].data() + (first >> level) * kCvLen;
  }

 private:
  std::vector<platform::Bytes> levels_;
};

// Writes the parent nodes of a blob's tree into an outboard, taking whole
// subtrees' values from SubtreeValues and computing only the right edge.
class OutboardWriter {
 public:
  OutboardWriter(const HashMode& mode, const SubtreeValues& values,
                 platform::Bytes& outboard)
      : mode_(mode), values_(values), outboard_(outboard) {}

  Digest subtree(std::uint64_t first, std::uint64_t n, std::uint64_t pos, bool is_root) {
    if (std::has_single_bit(n) && !is_root) {
      write_whole(first, n, pos);
      Digest cv;
      std::memcpy(cv.data(), values_.at(std::countr_zero(n), first), kCvLen);
      return cv;
    }
    std::uint64_t left_n = left_chunks(n);
    Digest left = subtree(first, left_n, pos + kNodeLen, false);
    Digest right = subtree(first + left_n, n - left_n, pos + kNodeLen * left_n, false);
    std::memcpy(outboard_.data() + pos, left.data(), kCvLen);
    std::memcpy(outboard_.data() + pos + kCvLen, right.data(), kCvLen);
    return blake3::parent_value(mode_, left, right, is_root);
  }

 private:
  // The nodes of a whole subtree of n = 2^k chunks, copied, nothing hashed.
  void write_whole(std::uint64_t first, std::uint64_t n, std::uint64_t pos) {
    if (n == 1) return;
    std::uint64_t half = n / 2;
    int level = std::countr_zero(half);
    std::memcpy(outboard_.data() + pos, values_.at(level, first), kCvLen);
    std::memcpy(outboard_.data() + pos + kCvLen, values_.at(level, first + half), kCvLen);
    write_whole(first, half, pos + kNodeLen);
    write_whole(first + half, half, pos + kNodeLen * half);
  }

  const HashMode& mode_;
  const SubtreeValues& values_;
  platform::Bytes& outboard_;
};

// Walks the tree as the slice lays it out, copying chaining values from the
// outboard and chunk bytes from the blob.
class SliceWriter {
 public:
  SliceWriter(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> outboard,
              ChunkRange range, platform::Bytes& out)
      : blob_(blob), outboard_(outboard), range_(range), out_(out) {}

  void subtree(std::uint64_t first, std::uint64_t n, std::uint64_t pos) {
    if (n == 1) {
      std::uint64_t start = first * kChunkLen;
      append(blob_.data() + start, chunk_len(first, blob_.size()));
      return;
    }
    std::uint64_t left_n = left_chunks(n);
    bool left = range_.holds_any(first, left_n);
    bool right = range_.holds_any(first + left_n, n - left_n);
    if (!right) append(outboard_.data() + pos + kCvLen, kCvLen);
    if (!left) append(outboard_.data() + pos, kCvLen);
    if (left) subtree(first, left_n, pos + kNodeLen);
    if (right) subtree(first + left_n, n - left_n, pos + kNodeLen * left_n);
  }

 private:
  void append(const std::uint8_t* p, std::size_t len) { out_.insert(out_.end(), p, p + len); }

  std::span<const std::uint8_t> blob_;
  std::span<const std::uint8_t> outboard_;
  ChunkRange range_;
  platform::Bytes& out_;
};

// Recomputes the root from a slice, reading it front to back; gives nothing
// when the slice runs out.
class SliceReader {
 public:
  SliceReader(const HashMode& mode, std::span<const std::uint8_t> proof, std::uint64_t offset,
              std::uint64_t length, std::uint64_t blob_len, platform::Bytes& out)
      : mode_(mode),
        proof_(proof),
        offset_(offset),
        end_(offset + length),
        blob_len_(blob_len),
        range_(slice_chunks(offset, length, blob_len)),
        out_(out) {}

  std::optional<Digest> subtree(std::uint64_t first, std::uint64_t n, bool is_root) {
    if (n == 1) return chunk(first, is_root);
    if (!is_root && whole_and_covered(first, n)) return whole_subtree(first, n);
    std::uint64_t left_n = left_chunks(n);
    bool left = range_.holds_any(first, left_n);
    bool right = range_.holds_any(first + left_n, n - left_n);
    // A one-sided parent carries the other child's value ahead of the part.
    std::optional<Digest> left_cv = left ? std::nullopt : read_cv();
    std::optional<Digest> right_cv = right ? std::nullopt : read_cv();
    if (!left && !left_cv) return std::nullopt;
    if (!right && !right_cv) return std::nullopt;
    if (left && !(left_cv = subtree(first, left_n, false))) return std::nullopt;
    if (right && !(right_cv = subtree(first + left_n, n - left_n, false))) return std::nullopt;
    return blake3::parent_value(mode_, *left_cv, *right_cv, is_root);
  }

  bool used_everything() const { return pos_ == proof_.size(); }

 private:
  std::optional<Digest> read_cv() {
    if (proof_.size() - pos_ < kCvLen) return std::nullopt;
    Digest cv;
    std::memcpy(cv.data(), proof_.data() + pos_, kCvLen);
    pos_ += kCvLen;
    return cv;
  }

  std::optional<Digest> chunk(std::uint64_t index, bool is_root) {
    std::uint64_t len = blob_len_ == 0 ? 0 : chunk_len(index, blob_len_);
    auto bytes = take(index, len);
    if (!bytes) return std::nullopt;
    if (is_root) return blake3::hash_with_key(mode_.key, mode_.flags, *bytes);
    return blake3::chunk_chaining_value(mode_, *bytes, index);
  }

  // A subtree of 2^k whole chunks that all belong to the slice stands in it
  // as one run of bytes, which is hashed many chunks and parents at a time.
  bool whole_and_covered(std::uint64_t first, std::uint64_t n) const {
    return std::has_single_bit(n) && range_.first <= first && range_.last >= first + n - 1 &&
           first + n <= blob_len_ / kChunkLen;
  }

  std::optional<Digest> whole_subtree(std::uint64_t first, std::uint64_t n) {
    auto bytes = take(first, n * kChunkLen);
    if (!bytes) return std::nullopt;
    platform::Bytes level(n * kCvLen);
    platform::Bytes above;
    blake3::whole_chunk_chaining_values(mode_, *bytes, first, level);
    for (; n > 1; n /= 2) {
      above.resize(n / 2 * kCvLen);
      blake3::parent_chaining_values(mode_, level, above);
      level.swap(above);
    }
    Digest cv;
    std::memcpy(cv.data(), level.data(), kCvLen);
    return cv;
  }

  // The next len bytes of the slice, which hold the blob from chunk `index`
  // on; the part inside the requested range goes to the output.
  std::optional<std::span<const std::uint8_t>> take(std::uint64_t index, std::uint64_t len) {
    if (proof_.size() - pos_ < len) return std::nullopt;
    auto bytes = proof_.subspan(pos_, len);
    pos_ += len;
    std::uint64_t start = index * kChunkLen;
    std::uint64_t from = std::max(start, offset_);
    std::uint64_t to = std::min(start + len, end_);
    if (from < to) {
      out_.insert(out_.end(), bytes.begin() + (from - start), bytes.begin() + (to - start));
    }
    return bytes;
  }

  const HashMode& mode_;
  std::span<const std::uint8_t> proof_;
  std::size_t pos_ = 0;
  std::uint64_t offset_;
  std::uint64_t end_;
  std::uint64_t blob_len_;
  ChunkRange range_;
  platform::Bytes& out_;
};

bool outboard_fits(std::span<const std::uint8_t> outboard_bytes, std::uint64_t blob_len) {
  return outboard_bytes.size() == outboard_size(blob_len) &&
         platform::le::load64(outboard_bytes.data()) == blob_len;
}

}  // namespace

std::uint64_t outboard_size(std::uint64_t blob_len) {
  if (blob_len <= kChunkLen) return kHeaderLen;
  return kHeaderLen + kNodeLen * ((blob_len - 1) / kChunkLen);
}

Outboard outboard(const HashMode& mode, std::span<const std::uint8_t> blob) {
  Outboard result;
  result.bytes.assign(outboard_size(blob.size()), 0);
  platform::le::store64(result.bytes.data(), blob.size());
  if (blob.size() <= kChunkLen) {
    result.root = blake3::hash_with_key(mode.key, mode.flags, blob);
    return result;
  }
  SubtreeValues values(mode, blob);
  result.root = OutboardWriter(mode, values, result.bytes)
                    .subtree(0, chunk_count(blob.size()), kHeaderLen, true);
  return result;
}

std::pair<std::uint64_t, std::uint64_t> slice_window(std::uint64_t offset, std::uint64_t length,
                                                     std::uint64_t blob_len) {
  if (blob_len == 0) return {0, 0};
  auto [start, len] = clamp_range(offset, length, blob_len);
  ChunkRange range = slice_chunks(start, len, blob_len);
  std::uint64_t last_start = range.last * kChunkLen;
  return {range.first * kChunkLen, last_start + chunk_len(range.last, blob_len)};
}

platform::Bytes extract_slice(const HashMode& mode, std::span<const std::uint8_t> blob,
                              std::span<const std::uint8_t> outboard_bytes,
                              std::uint64_t offset, std::uint64_t length) {
  auto [start, len] = clamp_range(offset, length, blob.size());
  platform::Bytes rebuilt;
  if (!outboard_fits(outboard_bytes, blob.size())) {
    rebuilt = outboard(mode, blob).bytes;
    outboard_bytes = rebuilt;
  }
  ChunkRange range = slice_chunks(start, len, blob.size());
  platform::Bytes slice(kHeaderLen);
  platform::le::store64(slice.data(), blob.size());
  auto [window_start, window_end] = slice_window(start, len, blob.size());
  slice.reserve(kHeaderLen + (window_end - window_start) + 2 * 64 * kCvLen);
  SliceWriter(blob, outboard_bytes, range, slice).subtree(0, chunk_count(blob.size()), kHeaderLen);
  return slice;
}

BaoResult<platform::Bytes> verify(const HashMode& mode, const Hash32& expected_root,
                                  std::span<const std::uint8_t> slice,
                                  std::uint64_t offset, std::uint64_t length,
                                  std::uint64_t blob_len) {
  if (slice.size() < kHeaderLen) return std::unexpected(BaoError::ProofEndedEarly);
  if (platform::le::load64(slice.data()) != blob_len) return std::unexpected(BaoError::HeaderLengthMismatch);
  if (offset > blob_len || length > blob_len - offset) {
    return std::unexpected(BaoError::RangeOutsideBlob);
  }
  auto proof = slice.subspan(kHeaderLen);
  if (proof.size() < length) return std::unexpected(BaoError::ProofEndedEarly);
  platform::Bytes bytes;
  bytes.reserve(length);
  SliceReader reader(mode, proof, offset, length, blob_len, bytes);
  std::optional<Digest> root = reader.subtree(0, chunk_count(blob_len), true);
  if (!root) return std::unexpected(BaoError::ProofEndedEarly);
  if (!reader.used_everything()) return std::unexpected(BaoError::TrailingBytes);
  if (!same_id(Hash32(*root), expected_root)) return std::unexpected(BaoError::RootMismatch);
  return bytes;
}

}  // namespace tarnel::cas::bao
