/*
 * Matches a growing answer body against the ranges asked, in order, and hands each part to the
 * handler once its header and bytes are all there. The cursor and the count of parts last between
 * calls to feed, so each call must pass the body from its start, not only the new bytes. A wrong
 * count or header sets a mismatch that ends the handing over for good. range_batches cuts a list
 * into runs by size and number.
 */
#include "tolva_client/ranges.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace tarnel::tolva_client {
namespace {

constexpr std::uint64_t kBatchBytes = 16777216;
constexpr std::size_t kBatchRanges = 1024;

bool header_is(std::span<const std::uint8_t> header, const Stored& stored) {
  return std::memcmp(header.data(), stored.pack_id.data(), 32) == 0 &&
         platform::le::load64(header.data() + 32) == stored.offset &&
         platform::le::load32(header.data() + 40) == stored.stored_len;
}

}  // namespace

void RangesReader::feed(std::span<const std::uint8_t> body) {
  if (!counted_) {
    if (body.size() < 4) return;
    counted_ = true;
    position_ = 4;
    if (platform::le::load32(body.data()) != asked_.size()) mismatch_ = true;
  }
  while (!mismatch_ && handed_ < asked_.size()) {
    const Stored& next = asked_[handed_];
    std::size_t rest = body.size() - std::min(body.size(), position_);
    // With 4 bytes read and a part of 100 stored bytes next, nothing is handed over until the body
    // holds 148.
    if (rest < kRangeHeaderLen + next.stored_len) return;
    auto header = body.subspan(position_, kRangeHeaderLen);
    if (!header_is(header, next)) {
      mismatch_ = true;
      return;
    }
    handler_(next, body.subspan(position_ + kRangeHeaderLen, next.stored_len));
    position_ += kRangeHeaderLen + next.stored_len;
    ++handed_;
  }
}

std::vector<std::size_t> range_batches(std::span<const Stored> list) {
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  while (at < list.size()) {
    // The first entry is taken whatever its size, so one above the limit forms a batch alone and
    // the loop still advances.
    std::uint64_t bytes = list[at].stored_len;
    std::size_t end = at + 1;
    while (end < list.size() && end - at < kBatchRanges && bytes + list[end].stored_len <= kBatchBytes) {
      bytes += list[end].stored_len;
      ++end;
    }
    ends.push_back(end);
    at = end;
  }
  return ends;
}

}  // namespace tarnel::tolva_client
