#include "cas/bao.h"
#include "cas/bao_check.h"
#include "cas/slice_runs.h"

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

// Walks the tree as the slice lays it out, handing each run of it to
// `put(from_blob, at, len)`: `len` bytes at `at` of the blob (true) or of
// the outboard (false). Writing a slice and sizing one share it, so the size
// promised ahead of a slice is the size written.
template <typename Put>
void walk_slice(std::uint64_t blob_len, ChunkRange range, std::uint64_t first, std::uint64_t n,
                std::uint64_t pos, Put& put) {
  if (n == 1) {
    put(true, first * kChunkLen, chunk_len(first, blob_len));
    return;
  }
  // A subtree the range covers whole carries no chaining values, only its
  // chunks one after another: one run, instead of a walk down to each of
  // them, which would cost a sender and a receiver a call per KiB.
  if (range.first <= first && range.last >= first + n - 1) {
    put(true, first * kChunkLen, std::min(n * kChunkLen, blob_len - first * kChunkLen));
    return;
  }
  std::uint64_t left_n = left_chunks(n);
  bool left = range.holds_any(first, left_n);
  bool right = range.holds_any(first + left_n, n - left_n);
  if (!right) put(false, pos + kCvLen, kCvLen);
  if (!left) put(false, pos, kCvLen);
  if (left) walk_slice(blob_len, range, first, left_n, pos + kNodeLen, put);
  if (right) walk_slice(blob_len, range, first + left_n, n - left_n, pos + kNodeLen * left_n, put);
}

// A slice as one run of bytes, front to back: its chaining values and its
// chunks' bytes interleaved, as it travels.
class WholeSlice {
 public:
  explicit WholeSlice(std::span<const std::uint8_t> proof) : proof_(proof) {}

  std::optional<std::span<const std::uint8_t>> values(std::uint64_t len) { return next(len); }
  std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t len) { return next(len); }
  bool used_everything() const { return pos_ == proof_.size(); }

 private:
  std::optional<std::span<const std::uint8_t>> next(std::uint64_t len) {
    if (proof_.size() - pos_ < len) return std::nullopt;
    auto run = proof_.subspan(pos_, len);
    pos_ += len;
    return run;
  }

  std::span<const std::uint8_t> proof_;
  std::size_t pos_ = 0;
};

// A slice taken apart as it arrived: its chaining values in one room, the
// bytes of its chunks in another (where the blob is put together), each in
// the slice's order.
class PartedSlice {
 public:
  PartedSlice(std::span<const std::uint8_t> values, std::span<const std::uint8_t> bytes)
      : values_(values), bytes_(bytes) {}

  std::optional<std::span<const std::uint8_t>> values(std::uint64_t len) { return next(values_, values_pos_, len); }
  std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t len) { return next(bytes_, bytes_pos_, len); }
  bool used_everything() const { return values_pos_ == values_.size() && bytes_pos_ == bytes_.size(); }

 private:
  static std::optional<std::span<const std::uint8_t>> next(std::span<const std::uint8_t> from, std::size_t& pos,
                                                           std::uint64_t len) {
    if (from.size() - pos < len) return std::nullopt;
    auto run = from.subspan(pos, len);
    pos += len;
    return run;
  }

  std::span<const std::uint8_t> values_;
  std::span<const std::uint8_t> bytes_;
  std::size_t values_pos_ = 0;
  std::size_t bytes_pos_ = 0;
};

// Recomputes the root from a slice, reading it in the slice's order; gives
// nothing when the slice runs out.
template <typename Source>
class SliceReader {
 public:
  // With no `out`, the slice is only checked.
  SliceReader(const HashMode& mode, Source& source, std::uint64_t offset, std::uint64_t length,
              std::uint64_t blob_len, platform::Bytes* out)
      : mode_(mode),
        source_(source),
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

 private:
  std::optional<Digest> read_cv() {
    auto run = source_.values(kCvLen);
    if (!run) return std::nullopt;
    Digest cv;
    std::memcpy(cv.data(), run->data(), kCvLen);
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
    auto bytes = source_.bytes(len);
    if (!bytes) return std::nullopt;
    std::uint64_t start = index * kChunkLen;
    std::uint64_t from = std::max(start, offset_);
    std::uint64_t to = std::min(start + len, end_);
    if (out_ && from < to) {
      out_->insert(out_->end(), bytes->begin() + (from - start), bytes->begin() + (to - start));
    }
    return bytes;
  }

  const HashMode& mode_;
  Source& source_;
  std::uint64_t offset_;
  std::uint64_t end_;
  std::uint64_t blob_len_;
  ChunkRange range_;
  platform::Bytes* out_;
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

void outboard_into(const HashMode& mode, std::span<const std::uint8_t> blob, Outboard& out) {
  out.bytes.assign(outboard_size(blob.size()), 0);
  platform::le::store64(out.bytes.data(), blob.size());
  if (blob.size() <= kChunkLen) {
    out.root = blake3::hash_with_key(mode.key, mode.flags, blob);
    return;
  }
  SubtreeValues values(mode, blob);
  out.root = OutboardWriter(mode, values, out.bytes).subtree(0, chunk_count(blob.size()), kHeaderLen, true);
}

Outboard outboard(const HashMode& mode, std::span<const std::uint8_t> blob) {
  Outboard result;
  outboard_into(mode, blob, result);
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

std::uint64_t slice_size(std::uint64_t offset, std::uint64_t length, std::uint64_t blob_len) {
  auto [start, len] = clamp_range(offset, length, blob_len);
  std::uint64_t size = kHeaderLen;
  auto count = [&](bool, std::uint64_t, std::uint64_t run) { size += run; };
  walk_slice(blob_len, slice_chunks(start, len, blob_len), 0, chunk_count(blob_len), kHeaderLen, count);
  return size;
}

void slice_runs(std::uint64_t offset, std::uint64_t length, std::uint64_t blob_len,
                std::vector<SliceRun>& runs) {
  runs.clear();
  auto [start, len] = clamp_range(offset, length, blob_len);
  auto put = [&](bool from_blob, std::uint64_t at, std::uint64_t run) {
    // Neighbouring chunks of the blob are one run.
    if (from_blob && !runs.empty() && runs.back().from_blob && runs.back().at + runs.back().len == at) {
      runs.back().len += run;
      return;
    }
    runs.push_back(SliceRun{from_blob, at, run});
  };
  walk_slice(blob_len, slice_chunks(start, len, blob_len), 0, chunk_count(blob_len), kHeaderLen, put);
}

void extract_slice_into(const HashMode& mode, std::span<const std::uint8_t> blob,
                        std::span<const std::uint8_t> outboard_bytes, std::uint64_t offset,
                        std::uint64_t length, platform::Bytes& out) {
  auto [start, len] = clamp_range(offset, length, blob.size());
  platform::Bytes rebuilt;
  if (!outboard_fits(outboard_bytes, blob.size())) {
    rebuilt = outboard(mode, blob).bytes;
    outboard_bytes = rebuilt;
  }
  out.reserve(out.size() + slice_size(start, len, blob.size()));
  std::uint8_t header[kHeaderLen];
  platform::le::store64(header, blob.size());
  out.insert(out.end(), header, header + kHeaderLen);
  auto copy = [&](bool from_blob, std::uint64_t at, std::uint64_t run) {
    const std::uint8_t* p = (from_blob ? blob.data() : outboard_bytes.data()) + at;
    out.insert(out.end(), p, p + run);
  };
  walk_slice(blob.size(), slice_chunks(start, len, blob.size()), 0, chunk_count(blob.size()), kHeaderLen,
             copy);
}

platform::Bytes extract_slice(const HashMode& mode, std::span<const std::uint8_t> blob,
                              std::span<const std::uint8_t> outboard_bytes,
                              std::uint64_t offset, std::uint64_t length) {
  platform::Bytes slice;
  extract_slice_into(mode, blob, outboard_bytes, offset, length, slice);
  return slice;
}

namespace {

// The checks every slice goes through, on its length header and range,
// before its tree is walked.
BaoResult<void> check_frame(std::span<const std::uint8_t> header, std::uint64_t offset, std::uint64_t length,
                            std::uint64_t blob_len) {
  if (header.size() < kHeaderLen) return std::unexpected(BaoError::ProofEndedEarly);
  if (platform::le::load64(header.data()) != blob_len) return std::unexpected(BaoError::HeaderLengthMismatch);
  if (offset > blob_len || length > blob_len - offset) {
    return std::unexpected(BaoError::RangeOutsideBlob);
  }
  return {};
}

template <typename Source>
BaoResult<void> read_tree(const HashMode& mode, const Hash32& expected_root, Source& source, std::uint64_t offset,
                          std::uint64_t length, std::uint64_t blob_len, platform::Bytes* out) {
  std::size_t kept = out ? out->size() : 0;
  if (out) out->reserve(kept + length);
  SliceReader<Source> reader(mode, source, offset, length, blob_len, out);
  std::optional<Digest> root = reader.subtree(0, chunk_count(blob_len), true);
  std::optional<BaoError> refused;
  if (!root) {
    refused = BaoError::ProofEndedEarly;
  } else if (!source.used_everything()) {
    refused = BaoError::TrailingBytes;
  } else if (!same_id(Hash32(*root), expected_root)) {
    refused = BaoError::RootMismatch;
  }
  if (refused) {
    if (out) out->resize(kept);
    return std::unexpected(*refused);
  }
  return {};
}

BaoResult<void> read_slice(const HashMode& mode, const Hash32& expected_root, std::span<const std::uint8_t> slice,
                           std::uint64_t offset, std::uint64_t length, std::uint64_t blob_len,
                           platform::Bytes* out) {
  if (auto framed = check_frame(slice, offset, length, blob_len); !framed) return framed;
  auto proof = slice.subspan(kHeaderLen);
  if (proof.size() < length) return std::unexpected(BaoError::ProofEndedEarly);
  WholeSlice source(proof);
  return read_tree(mode, expected_root, source, offset, length, blob_len, out);
}

}  // namespace

BaoResult<void> verify_into(const HashMode& mode, const Hash32& expected_root,
                            std::span<const std::uint8_t> slice, std::uint64_t offset,
                            std::uint64_t length, std::uint64_t blob_len, platform::Bytes& out) {
  return read_slice(mode, expected_root, slice, offset, length, blob_len, &out);
}

BaoResult<void> check(const HashMode& mode, const Hash32& expected_root, std::span<const std::uint8_t> slice,
                      std::uint64_t offset, std::uint64_t length, std::uint64_t blob_len) {
  return read_slice(mode, expected_root, slice, offset, length, blob_len, nullptr);
}

BaoResult<void> check_parted(const HashMode& mode, const Hash32& expected_root,
                             std::span<const std::uint8_t> values, std::span<const std::uint8_t> bytes,
                             std::uint64_t offset, std::uint64_t length, std::uint64_t blob_len) {
  if (auto framed = check_frame(values, offset, length, blob_len); !framed) return framed;
  if (bytes.size() < length) return std::unexpected(BaoError::ProofEndedEarly);
  PartedSlice source(values.subspan(kHeaderLen), bytes);
  return read_tree(mode, expected_root, source, offset, length, blob_len, nullptr);
}

void checked_bytes_to(std::span<const std::uint8_t> slice, std::uint64_t offset, std::uint64_t length,
                      std::uint64_t blob_len, std::span<std::uint8_t> into) {
  const std::uint64_t end = offset + length;
  std::uint64_t at_in_slice = kHeaderLen;
  auto copy = [&](bool from_blob, std::uint64_t at, std::uint64_t run) {
    if (from_blob) {
      std::uint64_t from = std::max(at, offset);
      std::uint64_t to = std::min(at + run, end);
      if (from < to) std::memcpy(into.data() + (from - offset), slice.data() + at_in_slice + (from - at), to - from);
    }
    at_in_slice += run;
  };
  walk_slice(blob_len, slice_chunks(offset, length, blob_len), 0, chunk_count(blob_len), kHeaderLen, copy);
}

BaoResult<platform::Bytes> verify(const HashMode& mode, const Hash32& expected_root,
                                  std::span<const std::uint8_t> slice,
                                  std::uint64_t offset, std::uint64_t length,
                                  std::uint64_t blob_len) {
  platform::Bytes bytes;
  if (auto proven = verify_into(mode, expected_root, slice, offset, length, blob_len, bytes); !proven) {
    return std::unexpected(proven.error());
  }
  return bytes;
}

}  // namespace tarnel::cas::bao
