/*
 * Checks a content-defined chunker at three levels: the score of one position, the portable and
 * AVX2 routines that scan spans of scores, and the Cutter that splits a stream into chunks. Most
 * cutter tests go through chunk_lengths, which plays the caller: it offers the bytes from the
 * current chunk start, moves on by the length returned, and refills by a ReadPolicy when there is
 * no chunk yet. The resulting lengths are compared across feeding policies, scorers and edited
 * data, or with cuts computed straight from the definition. A Cutter keeps its place between
 * calls, so one Cutter serves one stream.
 */
#include "cas/cdc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <vector>

#include "platform/bytes.h"
#include "support/sample_data.h"

namespace tarnel::cas::cdc {
namespace {

using testing::SampleKind;
using testing::TestRng;
using Bytes = platform::Bytes;

// How a caller refills: given the chunk start and the bytes fed so far,
// how many bytes of the stream it has after the refill.
using ReadPolicy = std::function<std::size_t(std::size_t start, std::size_t fed)>;

ReadPolicy whole_stream() {
  return [](std::size_t, std::size_t) { return SIZE_MAX; };
}
// Tops the buffer up to exactly the smallest feed a call may have.
ReadPolicy minimum_feed() {
  return [](std::size_t start, std::size_t) { return start + kMinFeed; };
}
ReadPolicy fixed_reads(std::size_t size) {
  return [size](std::size_t, std::size_t fed) { return fed + size; };
}
ReadPolicy random_reads(std::uint64_t seed) {
  // The generator sits behind a shared_ptr because the lambda's call operator is const and a
  // std::function can be copied; copies go on drawing from the same sequence.
  auto rng = std::make_shared<TestRng>(seed);
  return [rng](std::size_t, std::size_t fed) { return fed + 1 + rng->below(400000); };
}

// Runs one Cutter over the data and returns the chunk lengths in order. Bytes fed but not yet cut
// are offered again from the new chunk start, so a refill happens only after nullopt. Nullopt at
// the end of the stream finishes the loop, which for empty data is the very first call.
std::vector<std::size_t> chunk_lengths(const Bytes& data, const ReadPolicy& read,
                                       ScorerKernel kernel = active_scorer()) {
  Cutter cutter(scorer_for(kernel));
  std::vector<std::size_t> lengths;
  std::size_t start = 0;
  std::size_t fed = std::min(read(0, 0), data.size());
  for (;;) {
    bool at_end = fed == data.size();
    auto n = cutter.cut(std::span(data).subspan(start, fed - start), at_end);
    if (n) {
      EXPECT_GE(*n, 1u);
      EXPECT_LE(*n, fed - start);
      // A failed EXPECT does not leave the function. Without this break a length of 0 would loop
      // for ever, and one longer than the feed would make fed - start wrap around.
      if (*n == 0 || *n > fed - start) break;
      lengths.push_back(*n);
      start += *n;
      continue;
    }
    if (at_end) break;
    EXPECT_LT(fed - start, kMinFeed) << "a full feed must give a chunk";
    // At least one byte is added whatever the policy answers, so the loop makes progress; the
    // outer min brings whole_stream's SIZE_MAX down to the data size.
    fed = std::min(std::max(read(start, fed), fed + 1), data.size());
  }
  return lengths;
}

// Running totals of the lengths: 3 and 5 give cuts at 3 and 8. The last cut is therefore the end
// of the stream, which some tests have to leave out.
std::vector<std::uint64_t> cut_positions(const std::vector<std::size_t>& lengths) {
  std::vector<std::uint64_t> cuts;
  std::uint64_t at = 0;
  for (std::size_t n : lengths) cuts.push_back(at += n);
  return cuts;
}

Bytes mixed_stream(std::size_t size, std::uint64_t seed) {
  Bytes out;
  TestRng rng(seed);
  const SampleKind kinds[] = {SampleKind::Text, SampleKind::Binary, SampleKind::Random, SampleKind::Runs};
  while (out.size() < size) {
    // Parts start at 1 byte, so the loop gets nearer to size on each pass, and the seams between
    // kinds fall at irregular places.
    Bytes part = testing::sample_bytes(kinds[rng.below(4)], 1 + rng.below(300000), rng.next());
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(size);
  return out;
}

bool has_avx2() { return best_scorer() == ScorerKernel::Avx2; }

// ---- Scores and scorers ----------------------------------------------------

TEST(CdcScore, FollowsTheWordFormula) {
  Bytes window(kWindowLen, 0);
  EXPECT_EQ(position_score(window.data()), 0u);  // equal words, zero product
  // Words that differ set the top bit, so such a position outranks every position whose words are
  // equal.
  window[0] = 1;                                 // a = 1, b = 0
  EXPECT_EQ(position_score(window.data()), (0x9E3779B9u >> 1) | 0x80000000u);
  window[48] = 1;  // a = b = 1: 3 × multiplier, top bit clear
  EXPECT_EQ(position_score(window.data()), static_cast<std::uint32_t>(3u * 0x9E3779B9u) >> 1);
  // Byte 51 is the top byte of the little-endian word at 48. Now 2 * b wraps to 2 in 32 bits and a
  // + 2 * b is 3 once more, so only the top bit, set because the words differ, tells this score
  // from the previous one.
  window[51] = 0x80;  // b = 0x80000001
  std::uint32_t a = 1, b = 0x80000001u;
  EXPECT_EQ(position_score(window.data()), (((a + 2 * b) * 0x9E3779B9u) >> 1) | 0x80000000u);
}

TEST(CdcScorer, PortableAndAvx2AgreeOnEverySpan) {
  if (!has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  TestRng rng(7);
  for (int round = 0; round < 400; ++round) {
    // The first 100 rounds take 0 to 99 positions in turn, so the empty span and each short length
    // are met; later rounds draw longer spans.
    std::size_t positions = round < 100 ? round : rng.below(5000);
    Bytes bytes;
    switch (round % 4) {
      case 0: bytes = testing::sample_bytes(SampleKind::Random, positions + kWindowTail, rng.next()); break;
      case 1: bytes = testing::sample_bytes(SampleKind::Runs, positions + kWindowTail, rng.next()); break;
      case 2: bytes = testing::sample_bytes(SampleKind::Binary, positions + kWindowTail, rng.next()); break;
      default:  // repeats every 48 bytes: every window has equal words
        bytes.resize(positions + kWindowTail);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 48 * 37);
    }
    std::uint32_t max = span_maximum_portable(bytes.data(), positions);
    ASSERT_EQ(span_maximum_avx2(bytes.data(), positions), max) << positions;
    // In a span with positions, the maximum and the score added below do occur, while 0 and the
    // random value need not, so searches without a match can be compared as well.
    std::vector<std::uint32_t> targets = {max, 0, static_cast<std::uint32_t>(rng.next())};
    if (positions) targets.push_back(position_score(bytes.data() + rng.below(positions)));
    for (std::uint32_t t : targets) {
      ASSERT_EQ(span_search_avx2(bytes.data(), positions, t), span_search_portable(bytes.data(), positions, t))
          << positions << " " << t;
    }
  }
}

TEST(CdcScorer, ForcingCapsTheScorerThatCuttersTake) {
  // The forced scorer outlives this test, and chunk_lengths picks it up through its default
  // argument, so the reset has to run. EXPECT instead of ASSERT lets the test reach it after a
  // failure.
  force_scorer(ScorerKernel::Portable);
  EXPECT_EQ(active_scorer(), ScorerKernel::Portable);
  reset_scorer();
  EXPECT_EQ(active_scorer(), best_scorer());
}

// ---- Cutting ----------------------------------------------------------------

TEST(CdcCutter, EmptyStreamGivesNoChunk) {
  Cutter cutter;
  EXPECT_EQ(cutter.cut({}, true), std::nullopt);
}

TEST(CdcCutter, ShortStreamsAreOneChunk) {
  // No position can be a cut before 16,384 or within 16,384 of the end.
  for (std::size_t size : {1u, 51u, 52u, 1000u, 32819u}) {
    Bytes data = testing::sample_bytes(SampleKind::Random, size, size);
    EXPECT_EQ(chunk_lengths(data, whole_stream()), std::vector<std::size_t>{size}) << size;
  }
  Bytes zeros(kMaxChunkLen, 0);
  EXPECT_EQ(chunk_lengths(zeros, whole_stream()), std::vector<std::size_t>{kMaxChunkLen});
}

TEST(CdcCutter, AsksForMoreUntilTheMinimumFeed) {
  Bytes data = testing::sample_bytes(SampleKind::Random, kMinFeed, 3);
  Cutter short_fed;
  EXPECT_EQ(short_fed.cut(std::span(data).first(kMinFeed - 1), false), std::nullopt);
  // base() is the stream offset where the current chunk starts: it stays at 0 when more bytes are
  // asked for, and moves on by the length once a chunk is given.
  EXPECT_EQ(short_fed.base(), 0u);
  Cutter fed;
  auto n = fed.cut(data, false);
  ASSERT_TRUE(n.has_value());
  EXPECT_GE(*n, kGapFirst);
  EXPECT_LE(*n, kMaxChunkLen);
  EXPECT_EQ(fed.base(), *n);
}

TEST(CdcCutter, ZerosAreCutByTheFallbackAtItsFarEnd) {
  // After two cuts 134,464 bytes are left, more than the 131,072 a chunk may have, so a third cut
  // follows; the last 101,696 fit in one chunk.
  Bytes zeros(200000, 0);
  // Cut until the rest fits in one chunk of at most 128 KiB.
  EXPECT_EQ(chunk_lengths(zeros, whole_stream()),
            (std::vector<std::size_t>{32768, 32768, 32768, 200000 - 3 * 32768}));
  Bytes more(300000, 0);
  EXPECT_EQ(chunk_lengths(more, minimum_feed()),
            (std::vector<std::size_t>{32768, 32768, 32768, 32768, 32768, 32768, 300000 - 6 * 32768}));
}

// Data repeating with a short period has equal block scores everywhere, so
// only fallback cuts; ties go first when words differ, last when they agree.
TEST(CdcCutter, FallbackTiesGoFirstWhenWordsDifferAndLastWhenEqual) {
  struct Case {
    std::size_t period;
    std::size_t min_len;
    std::size_t max_len;
  };
  // With period 48 the words 48 bytes apart agree, and the best phase returns every 48 positions,
  // so its last occurrence lies among the last 48 allowed: 32,721 to 32,768. Period 64 makes the
  // words differ, and the first occurrence lies among the first 64: 8,192 to 8,255.
  for (const Case& c : {Case{48, kGapLast - 47, kGapLast}, Case{64, kGapFirst, kGapFirst + 63}}) {
    Bytes pattern = testing::sample_bytes(SampleKind::Random, c.period, c.period);
    Bytes data(600000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = pattern[i % c.period];
    auto lengths = chunk_lengths(data, whole_stream());
    ASSERT_GT(lengths.size(), 3u);
    // The last chunk is whatever the stream has left, so the lower bound does not hold for it.
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
      EXPECT_GE(lengths[i], c.min_len) << "period " << c.period << " chunk " << i;
      EXPECT_LE(lengths[i], c.max_len) << "period " << c.period << " chunk " << i;
    }
  }
}

TEST(CdcCutter, ChunksStayWithinTheirBoundsAndCoverTheStream) {
  for (std::uint64_t seed : {1, 2, 3}) {
    Bytes data = mixed_stream(1500000, seed);
    auto lengths = chunk_lengths(data, whole_stream());
    std::size_t total = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      total += lengths[i];
      EXPECT_LE(lengths[i], kMaxChunkLen);
      if (i + 1 < lengths.size()) {
        EXPECT_GE(lengths[i], kGapFirst) << i;
      }
    }
    EXPECT_EQ(total, data.size());
  }
}

TEST(CdcCutter, CutsDoNotDependOnHowTheStreamIsFed) {
  const std::pair<const char*, ReadPolicy> policies[] = {
      {"minimum feed", minimum_feed()},
      {"4 KiB reads", fixed_reads(4096)},
      {"odd reads", fixed_reads(150001)},
      {"random reads", random_reads(9)},
  };
  for (std::uint64_t seed : {4, 5}) {
    Bytes data = mixed_stream(1200000 + seed * 777, seed);
    auto expected = chunk_lengths(data, whole_stream());
    ASSERT_GT(expected.size(), 10u);
    for (const auto& [name, policy] : policies) {
      EXPECT_EQ(chunk_lengths(data, policy), expected) << name << " seed " << seed;
    }
  }
}

TEST(CdcCutter, PortableAndAvx2ScorersCutAlike) {
  if (!has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  for (std::uint64_t seed : {6, 7, 8}) {
    Bytes data = mixed_stream(900000 + seed * 1234, seed);
    EXPECT_EQ(chunk_lengths(data, minimum_feed(), ScorerKernel::Portable),
              chunk_lengths(data, minimum_feed(), ScorerKernel::Avx2))
        << seed;
  }
}

TEST(CdcCutter, AnInsertionNearTheStartLeavesLaterChunksAlone) {
  Bytes data = testing::sample_bytes(SampleKind::Random, 3000000, 11);
  Bytes edited = data;
  Bytes inserted = testing::sample_bytes(SampleKind::Text, 37, 12);
  edited.insert(edited.begin() + 20000, inserted.begin(), inserted.end());

  auto before = cut_positions(chunk_lengths(data, minimum_feed()));
  auto after = cut_positions(chunk_lengths(edited, minimum_feed()));
  std::set<std::uint64_t> moved_back;
  for (std::uint64_t c : after) {
    // Cuts behind the insertion are shifted back by its 37 bytes to compare them with the unedited
    // stream: 250,037 becomes 250,000.
    if (c > 20000) moved_back.insert(c - inserted.size());
  }
  std::size_t kept = 0;
  for (std::uint64_t c : before) {
    // Chunks close to the insertion may change until the cuts fall into step again, so only cuts
    // well past it are held to their places.
    if (c > 200000) {
      EXPECT_TRUE(moved_back.count(c)) << "cut at " << c << " moved";
      ++kept;
    }
  }
  // Guards against passing because hardly any cuts were compared.
  EXPECT_GT(kept, 40u);
}

// Every position that outranks all within 16 KiB before it and is not
// outranked within 16 KiB after it must be a cut: computed here directly
// from the definition, with sliding maxima over the whole stream.
std::vector<std::uint64_t> local_maxima(const Bytes& data) {
  std::size_t n = data.size() > kWindowTail ? data.size() - kWindowTail : 0;
  std::vector<std::uint32_t> score(n);
  for (std::size_t p = 0; p < n; ++p) score[p] = position_score(data.data() + p);
  auto window_max = [&](bool before) {
    // out[p]: max score over (p - reach .. p - 1) or (p + 1 .. p + reach).
    std::vector<std::uint32_t> out(n, 0);
    // Holds positions within reach whose scores strictly fall from front to back, so the front is
    // the maximum. Each position enters and leaves once, which keeps the scan linear in the stream
    // length.
    std::deque<std::size_t> q;
    for (std::size_t step = 0; step < n; ++step) {
      std::size_t p = before ? step : n - 1 - step;
      while (!q.empty() && (before ? q.front() + kReach < p : q.front() > p + kReach)) q.pop_front();
      // Read before p itself is pushed, so a position is not compared with its own score.
      out[p] = q.empty() ? 0 : score[q.front()];
      while (!q.empty() && score[q.back()] <= score[p]) q.pop_back();
      q.push_back(p);
    }
    return out;
  };
  auto left = window_max(true);
  auto right = window_max(false);
  std::vector<std::uint64_t> maxima;
  // Only positions with a full reach on both sides count. Writing p + kReach < n instead of
  // subtracting keeps a short stream from wrapping below zero.
  for (std::size_t p = kReach; p + kReach < n; ++p) {
    // Strict on the left and not on the right: of equal scores within reach of each other, only
    // the earliest can be a maximum.
    if (left[p] < score[p] && right[p] <= score[p]) maxima.push_back(p);
  }
  return maxima;
}

TEST(CdcCutter, EveryLocalMaximumIsACut) {
  Bytes data = mixed_stream(2000000, 21);
  auto cuts = cut_positions(chunk_lengths(data, minimum_feed()));
  std::set<std::uint64_t> cut_set(cuts.begin(), cuts.end());
  auto maxima = local_maxima(data);
  ASSERT_GT(maxima.size(), 10u);
  for (std::uint64_t m : maxima) EXPECT_TRUE(cut_set.count(m)) << "local maximum " << m << " not cut";
  // Every other cut is a fallback cut, whose chunk is 8 to 32 KiB.
  std::set<std::uint64_t> maxima_set(maxima.begin(), maxima.end());
  std::uint64_t start = 0;
  // The last cut is the end of the stream, neither a maximum nor a fallback, so it is left out.
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    if (!maxima_set.count(cuts[i])) {
      EXPECT_GE(cuts[i] - start, kGapFirst);
      EXPECT_LE(cuts[i] - start, kGapLast);
    }
    start = cuts[i];
  }
}

}  // namespace
}  // namespace tarnel::cas::cdc
