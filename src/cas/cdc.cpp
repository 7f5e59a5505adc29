#include "cas/cdc.h"

#include <algorithm>

namespace tarnel::cas::cdc {

// The bytes of one call in stream positions: `bytes` starts at position
// `base`; positions exist from base up to (not including) `end`.
struct Cutter::View {
  const std::uint8_t* bytes;
  std::size_t len;
  std::uint64_t base;
  std::uint64_t end;

  const std::uint8_t* at(std::uint64_t position) const { return bytes + (position - base); }
};

namespace {

std::uint64_t block_start(std::uint64_t block) { return block * kBlockLen; }

}  // namespace

// Searches from the end backwards; only fallback gaps without differing words
// need it, so the portable walk is enough.
std::optional<std::uint64_t> Cutter::last_position_with(const View& view, std::uint64_t first,
                                                        std::uint64_t last, std::uint32_t score) {
  for (std::uint64_t p = last; p > first; --p) {
    if (position_score(view.at(p - 1)) == score) return p - 1;
  }
  return std::nullopt;
}

Cutter::Cutter() : Cutter(scorer_for(active_scorer())) {}

Cutter::Cutter(const Scorer& scorer) : scorer_(scorer) {}

std::optional<std::size_t> Cutter::cut(std::span<const std::uint8_t> buffer, bool at_end) {
  if (buffer.empty() || (buffer.size() < kMinFeed && !at_end)) return std::nullopt;
  std::uint64_t end = buffer.size() > kWindowTail ? base_ + buffer.size() - kWindowTail : base_;
  View view{buffer.data(), buffer.size(), base_, end};
  if (!pending_) {
    if (auto c = find_cut(view)) {
      pending_ = true;
      pending_at_ = *c;
    }
  }
  if (pending_) return give_out(view);
  if (buffer.size() <= kMaxChunkLen) return advance(base_ + buffer.size());
  return cut_gap(view);
}

std::optional<std::uint64_t> Cutter::find_cut(const View& view) {
  std::uint64_t limit = base_ + kMaxChunkLen;
  for (std::uint64_t i = candidate_; block_start(i) <= limit && block_start(i) < view.end; ++i) {
    candidate_ = i + 1;
    score_ahead(view, i);
    std::uint64_t c = 0;
    if (is_cut(view, i, c)) return c;
  }
  return std::nullopt;
}

void Cutter::score_ahead(const View& view, std::uint64_t block) {
  while (scored_ <= block + kReachBlocks && block_start(scored_) < view.end) {
    std::uint64_t first = std::max(block_start(scored_), base_);
    std::uint64_t last = std::min(block_start(scored_ + 1), view.end);
    block_scores_[scored_ % kRingLen] =
        first < last ? scorer_.span_maximum(view.at(first), last - first) : 0;
    ++scored_;
  }
}

std::uint32_t Cutter::stored_score(std::uint64_t block) const {
  return block < scored_ ? block_scores_[block % kRingLen] : 0;
}

// Block i must be the strict first maximum of blocks i - 15 .. i + 15.
bool Cutter::is_block_peak(std::uint64_t block, std::uint32_t score) const {
  for (std::uint64_t d = 1; d < kReachBlocks; ++d) {
    if (stored_score(block - d) >= score) return false;
    if (stored_score(block + d) > score) return false;
  }
  return true;
}

bool Cutter::is_cut(const View& view, std::uint64_t i, std::uint64_t& cut_at) const {
  std::uint32_t f = stored_score(i);
  if (!is_block_peak(i, f)) return false;

  std::uint64_t first = std::max(block_start(i), base_);
  std::uint64_t last = std::min(block_start(i + 1), view.end);
  if (first >= last) return false;
  auto offset = scorer_.span_search(view.at(first), last - first, f);
  if (!offset) return false;
  std::uint64_t c = first + *offset;
  if (c < kReach || c + kReach >= view.end) return false;

  // The block test saw whole blocks down to i - 15; block i - 16 is only
  // partly within reach, so its positions are rescored when it could matter.
  // Positions before base are gone from the buffer and do not count.
  if (stored_score(i - kReachBlocks) >= f) {
    std::uint64_t from = std::max(c - kReach, base_);
    std::uint64_t to = block_start(i - kReachBlocks + 1);
    if (from < to && scorer_.span_maximum(view.at(from), to - from) >= f) return false;
  }
  if (stored_score(i + kReachBlocks) > f) {
    std::uint64_t from = block_start(i + kReachBlocks);
    std::uint64_t to = c + kReach + 1;
    if (scorer_.span_maximum(view.at(from), to - from) > f) return false;
  }
  cut_at = c;
  return true;
}

std::size_t Cutter::give_out(const View& view) {
  if (pending_at_ - base_ > kMaxChunkLen) return cut_gap(view);
  if (pending_at_ > base_ + view.len) return cut_gap(view);  // a caller that broke the contract
  pending_ = false;
  return advance(pending_at_);
}

// The fallback cut in base + 8 KiB .. base + 32 KiB: the first highest
// position when some words differ, else (runs, repeats) the last one, so that
// runs of zero bytes are cut into the longest chunks allowed.
std::size_t Cutter::cut_gap(const View& view) {
  // Only a caller that handed over fewer bytes than before gets here without
  // the whole gap at hand; it gets what it gave rather than a read past it.
  if (base_ + kGapLast >= view.end) return advance(base_ + std::min<std::uint64_t>(view.len, kMaxChunkLen));
  struct Range {
    std::uint64_t first;
    std::uint64_t last;  // exclusive
    std::uint32_t score;
  };
  std::uint64_t gap_first = base_ + kGapFirst;
  std::uint64_t gap_end = base_ + kGapLast + 1;
  std::array<Range, (kGapLast - kGapFirst) / kBlockLen + 2> ranges{};
  std::size_t count = 0;
  std::uint32_t g = 0;
  for (std::uint64_t k = gap_first / kBlockLen; block_start(k) < gap_end; ++k) {
    Range r{std::max(block_start(k), gap_first), std::min(block_start(k + 1), gap_end), 0};
    bool whole = r.first == block_start(k) && r.last == block_start(k + 1);
    r.score = whole && k < scored_ ? block_scores_[k % kRingLen]
                                   : scorer_.span_maximum(view.at(r.first), r.last - r.first);
    g = std::max(g, r.score);
    ranges[count++] = r;
  }

  std::uint64_t at = base_ + kGapLast;
  if (g & kWordsDifferBit) {
    for (std::size_t j = 0; j < count; ++j) {
      if (ranges[j].score != g) continue;
      if (auto offset = scorer_.span_search(view.at(ranges[j].first), ranges[j].last - ranges[j].first, g)) {
        at = ranges[j].first + *offset;
        break;
      }
    }
  } else {
    for (std::size_t j = count; j-- > 0;) {
      if (ranges[j].score != g) continue;
      if (auto p = last_position_with(view, ranges[j].first, ranges[j].last, g)) {
        at = *p;
        break;
      }
    }
  }
  return advance(at);
}

std::size_t Cutter::advance(std::uint64_t position) {
  std::size_t len = static_cast<std::size_t>(position - base_);
  base_ = position;
  return len;
}

}  // namespace tarnel::cas::cdc
