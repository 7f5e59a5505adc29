#pragma once
// The answer of a ranges request (POST "/packs/ranges"), read while it
// arrives. Little-endian:
//
//   count    u32, the number of parts; must be the number of ranges asked
//   per range asked, in order:
//     pack id  32 bytes   (these three must be exactly the range asked)
//     offset   u64
//     length   u32
//     bytes    `length` bytes, the part's stored bytes

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tolva_client/tolva.h"

namespace tarnel::tolva_client {

inline constexpr std::size_t kRangeHeaderLen = 44;

class RangesReader {
 public:
  // `asked` must outlive the reader.
  RangesReader(std::span<const Stored> asked, const Tolva::StoredHandler& handler)
      : asked_(asked), handler_(handler) {}

  // Called with every growing prefix of the body (and once with the whole);
  // hands over each part as soon as all of it is there.
  void feed(std::span<const std::uint8_t> body);

  bool mismatch() const { return mismatch_; }
  std::size_t parts() const { return handed_; }
  bool complete() const { return handed_ == asked_.size(); }

 private:
  std::span<const Stored> asked_;
  const Tolva::StoredHandler& handler_;
  std::size_t position_ = 0;
  std::size_t handed_ = 0;
  bool counted_ = false;
  bool mismatch_ = false;
};

// The ranges of `list` cut into batches: each starts with the next Stored,
// takes the next while the batch's stored bytes stay at most 16 MiB and it
// holds fewer than 1,024; gives the end index of each batch.
std::vector<std::size_t> range_batches(std::span<const Stored> list);

}  // namespace tarnel::tolva_client
