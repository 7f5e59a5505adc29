// How chunk batches are sized and chosen, and how a batch's chunks are put
// back: the budgets, the choice among the entries being brought, and what
// a batch that came short leaves behind.

#include <gtest/gtest.h>

#include "ddc/ask.h"
#include "ddc/budget.h"

namespace tarnel::ddc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With three seconds of patience, an eighth is 375 ms and a third is one second. The times in the
// cases below fall on either side of these two limits.
constexpr auto kPatience = std::chrono::duration_cast<Clock::duration>(3s);
constexpr std::uint32_t k64KiB = 65536;

// Spreads the number over the first three bytes of the id, lowest byte first, so numbers below
// 2^24 give distinct ids. The length has no part in the id.
cas::ChunkRef chunk(std::uint32_t n, std::uint32_t length = k64KiB) {
  cas::ChunkRef ref;
  ref.id.bytes[0] = static_cast<std::uint8_t>(n);
  ref.id.bytes[1] = static_cast<std::uint8_t>(n >> 8);
  ref.id.bytes[2] = static_cast<std::uint8_t>(n >> 16);
  ref.length = length;
  return ref;
}

// The time taken is compared with the patience, and an empty time means the request failed. Growth
// also needs a request that was large enough to tell something about the speed.
TEST(DdcChunkBudget, GrowsWhenFastShrinksWhenSlowOrFailedWithinItsBounds) {
  struct Case {
    const char* what;
    std::uint64_t budget;
    std::uint64_t asked;
    std::optional<Clock::duration> took;
    std::uint64_t after;
  };
  // Asking for half the budget is enough to double it, an eighth is not. A failure divides by
  // four, so 262,144 would become 65,536 and is raised to the lower bound of 131,072.
  const Case cases[] = {
      {"fast and full doubles", 524288, 524288, 100ms, 1048576},
      {"fast with half asked doubles", 524288, 262144, 100ms, 1048576},
      {"fast but small stays", 524288, 65536, 100ms, 524288},
      {"doubling stops at 8 MiB", 8388608, 8388608, 100ms, 8388608},
      {"between an eighth and a third stays", 524288, 524288, 600ms, 524288},
      {"slower than a third halves", 524288, 524288, 1500ms, 262144},
      {"a failure quarters", 4194304, 4194304, std::nullopt, 1048576},
      {"never below 128 KiB", 262144, 262144, std::nullopt, 131072},
      {"halving stops at 128 KiB", 131072, 131072, 2s, 131072},
  };
  for (const Case& c : cases) {
    std::atomic<std::uint64_t> budget{c.budget};
    // The return value is the budget before the change, while the new one is left in the atomic.
    EXPECT_EQ(adapt_budget(budget, c.asked, c.took, kPatience), c.budget) << c.what;
    EXPECT_EQ(budget.load(), c.after) << c.what;
  }
}

TEST(DdcChunkBudget, APrefixEndsWithTheChunkThatReachesTheBudget) {
  // The running totals are 100, 300 and 600. A budget of 101 is not reached by the first chunk, so
  // the second is taken as well and the prefix goes over to 300.
  const std::vector<cas::ChunkRef> chunks = {chunk(1, 100), chunk(2, 200), chunk(3, 300)};
  struct Case {
    std::uint64_t budget;
    std::size_t count;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{100, 1}, Case{101, 2}, Case{300, 2}, Case{301, 3},
                        Case{600, 3}, Case{100000, 3}}) {
    EXPECT_EQ(prefix_within(chunks, c.budget), c.count) << c.budget;
  }
  EXPECT_EQ(prefix_within({}, 100), 0u);
}

// If only one side can be asked, its own budget counts, and with nobody to ask there is none. With
// both, a good network decides once its budget is large enough; a network that is not good gives
// way to the larger of the two.
TEST(DdcChunkBudget, TheTurnsBudgetFollowsWhoCanBeAsked) {
  struct Case {
    const char* what;
    bool server_ok, peers, lan_good;
    std::uint64_t server, lan;
    std::optional<std::uint64_t> budget;
  };
  // The good network's 524,288 is used although the server would allow 8 MiB, but its 262,144 is
  // too small and the server's budget is taken instead.
  const Case cases[] = {
      {"server alone", true, false, true, 1048576, 4194304, 1048576},
      {"network alone", false, true, false, 1048576, 262144, 262144},
      {"nobody", false, false, true, 1048576, 1048576, std::nullopt},
      {"both, the network good and large", true, true, true, 8388608, 524288, 524288},
      {"both, the network good but small", true, true, true, 8388608, 262144, 8388608},
      {"both, the network not good", true, true, false, 1048576, 4194304, 4194304},
      {"both, the network not good and small", true, true, false, 2097152, 524288, 2097152},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(turn_budget(c.server_ok, c.peers, c.server, c.lan, c.lan_good), c.budget) << c.what;
  }
}

// A few entries of the asking machinery's list, with nothing here.
class DdcChunkBatch : public ::testing::Test {
 protected:
  // Adds an entry that wants count chunks in a row from first and is due at once. The key comes
  // from the number of entries so far, which keeps up to 255 of them apart. Tests hold the
  // returned reference while adding more, so the container of active entries must keep references
  // valid when it grows at the end.
  Active& entry(std::uint32_t first, std::uint32_t count, Clock::duration taken_ago = 0s, bool waited = false) {
    cas::Hash32 key;
    key.bytes[0] = static_cast<std::uint8_t>(jobs_.active.size() + 1);
    Active a;
    a.job = std::make_shared<Job>(key, true, std::nullopt);
    if (waited) a.job->waiters = 1;
    for (std::uint32_t i = 0; i < count; ++i) a.wanted.push_back(chunk(first + i));
    a.last_taken = now_ - taken_ago;
    a.due = now_;
    jobs_.active.push_back(std::move(a));
    return jobs_.active.back();
  }

  // Hands over the fixed now_ in place of the real time, so due times and the wait since the last
  // take do not depend on how fast a test runs.
  std::vector<Group> take(std::uint64_t per_batch) { return jobs_.take(now_, per_batch, kPatience, here_); }

  static std::size_t count(const std::vector<Group>& groups) {
    std::size_t n = 0;
    for (const Group& g : groups) n += g.chunks.size();
    return n;
  }

  Jobs jobs_;
  const Clock::time_point now_ = Clock::now();
  std::unordered_set<cas::Hash32> present_;
  // Looks into present_ at the moment of the call, so a test can let chunks arrive between take
  // and settle.
  ChunkHere here_ = [this](const cas::Hash32& id) { return present_.contains(id); };
};

TEST_F(DdcChunkBatch, ABatchTakesChunksUntilTheyReachItsBytesAndMarksThemInFlight) {
  Active& big = entry(0, 10000);
  const std::vector<Group> groups = take(524288);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].job, big.job);
  ASSERT_EQ(groups[0].chunks.size(), 8u) << "the eighth 64 KiB chunk reaches 512 KiB";
  EXPECT_EQ(groups[0].chunks[0].id, chunk(0).id);
  EXPECT_EQ(big.in_flight, 8u);
  EXPECT_EQ(big.wanted.size(), 9992u);
  EXPECT_EQ(jobs_.in_flight.size(), 8u);
  EXPECT_EQ(big.last_taken, now_);
  // Never more than 1,024 chunks, however large the budget.
  EXPECT_EQ(count(take(1ULL << 40)), kMostChunksInBatch);
}

TEST_F(DdcChunkBatch, ChunksHereAreDroppedAndChunksInFlightGoToTheBack) {
  Active& a = entry(0, 3);
  present_.insert(chunk(0).id);
  // Marked in the shared set but not counted on the entry, as if the batch of another entry were
  // fetching it.
  jobs_.in_flight.insert(chunk(1).id);
  const std::vector<Group> groups = take(524288);
  ASSERT_EQ(count(groups), 1u);
  EXPECT_EQ(groups[0].chunks[0].id, chunk(2).id);
  ASSERT_EQ(a.wanted.size(), 1u);
  EXPECT_EQ(a.wanted.front().id, chunk(1).id) << "another batch fetches it";
  // Counts the chunk this batch took, not the one already on its way elsewhere.
  EXPECT_EQ(a.in_flight, 1u);
}

TEST_F(DdcChunkBatch, AnEntrySomebodyWaitsForGetsAChunkEvenWhenOthersFillTheBatch) {
  entry(0, 100);
  // Made a moment ago: its last take is set a patience back.
  Active& waited = entry(1000, 100, kPatience, true);
  Active& not_due = entry(2000, 100, kPatience, true);
  not_due.due = now_ + 500ms;
  // The budget is two chunks of 64 KiB. The first pass gives one to the urgent entry, and the
  // second pass starts with that entry again and gives it the other, so the plain entry gets none.
  const std::vector<Group> groups = take(131072);
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups[0].job, waited.job) << "the urgent one comes first";
  EXPECT_EQ(waited.in_flight, 2u) << "one urgent chunk, then it leads the second pass as well";
  for (const Group& g : groups) EXPECT_NE(g.job, not_due.job);

  // An entry waited for but taken from lately is not urgent: it still comes
  // before the others, though only in the second pass.
  Jobs later;
  // The old entries move into later and live on there, so the references above stay valid while
  // the test goes on with an empty list.
  std::swap(later, jobs_);
  Active& quiet = entry(0, 100);
  Active& recent = entry(1000, 100, 0s, true);
  const std::vector<Group> second = take(131072);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].job, recent.job);
  EXPECT_EQ(quiet.in_flight, 0u);
}

// Each round takes chunks 0 to 2 of four and then brings only 0 and 1. What happens to chunk 2
// depends on whether a final answer was given, whether the server put it off, and whether the
// network was asked for it.
TEST_F(DdcChunkBatch, WhatABatchDidNotBringGoesBackOrFailsItsEntry) {
  struct Case {
    const char* what;
    bool definitive;
    bool deferred;
    bool lan_asked;
    // Afterwards:
    bool failed;
    std::size_t wanted;
    bool due_later;
    bool lan_lacks;
  };
  // Without a final answer the entry is tried again later. With one, a chunk that was not put off
  // fails the entry. A chunk put off by the server goes back at once, and is noted as lacking on
  // the network if the network was asked.
  const Case cases[] = {
      {"nobody gave a final answer", false, false, true, false, 3, true, false},
      {"the server left it out", true, false, true, true, 1, false, false},
      {"over the server's budget, the network lacked it", true, true, true, false, 3, false, true},
      {"over the server's budget, the network not asked", true, true, false, false, 3, false, false},
  };
  for (const Case& c : cases) {
    Jobs jobs;
    // Starts each round with an empty list; the entries of the round before go away with the local
    // jobs.
    std::swap(jobs, jobs_);
    Active& a = entry(0, 4);
    const std::vector<Group> groups = take(3 * k64KiB);
    ASSERT_EQ(count(groups), 3u) << c.what;
    // The first chunk came from the network, the second from the server.
    present_ = {chunk(0).id, chunk(1).id};
    Fetch fetch;
    // Lists what the network brought. Chunk 1 is present without being listed here, which is how
    // settle can tell that it came from the server.
    fetch.got = {chunk(0).id};
    fetch.definitive = c.definitive;
    if (c.deferred) fetch.deferred = {chunk(2).id};
    if (c.lan_asked) fetch.lan_asked = {chunk(0).id, chunk(1).id, chunk(2).id};
    jobs_.settle(groups, fetch, now_, here_);
    EXPECT_EQ(a.place, Place::Tolva) << c.what;
    EXPECT_EQ(a.in_flight, 0u) << c.what;
    EXPECT_TRUE(jobs_.in_flight.empty()) << c.what;
    EXPECT_EQ(a.failed, c.failed) << c.what;
    // An entry that goes on has chunks 2 and 3 left, 3 - 1 = 2. A failed one does not get chunk 2
    // back and keeps the one chunk that was not taken, 1 - 0 = 1.
    ASSERT_EQ(a.wanted.size(), c.wanted - (c.failed ? 0 : 1)) << c.what;
    if (!c.failed) {
      EXPECT_EQ(a.wanted.front().id, chunk(2).id) << c.what << ": back at the front";
      EXPECT_EQ(a.wanted.back().id, chunk(3).id) << c.what;
    }
    EXPECT_EQ(a.due > now_, c.due_later) << c.what;
    EXPECT_EQ(jobs_.lan_lacks.contains(chunk(2).id), c.lan_lacks) << c.what;
    // Otherwise the next round's take would drop chunks 0 and 1 as already here, and its batch
    // would come out too small.
    present_.clear();
  }
}

TEST_F(DdcChunkBatch, AllFromTheNetworkIsTheNetworksAndTheServerNeverGivesItBack) {
  Active& a = entry(0, 2);
  std::vector<Group> groups = take(k64KiB);
  present_ = {chunk(0).id};
  Fetch fetch;
  fetch.got = {chunk(0).id};
  fetch.definitive = true;
  jobs_.settle(groups, fetch, now_, here_);
  EXPECT_EQ(a.place, Place::Lan);
  // Set by hand, as if an earlier batch had needed the server. The second batch again comes wholly
  // from the network and must not turn this back.
  a.place = Place::Tolva;
  groups = take(k64KiB);
  present_.insert(chunk(1).id);
  fetch.got = {chunk(1).id};
  jobs_.settle(groups, fetch, now_, here_);
  EXPECT_EQ(a.place, Place::Tolva) << "the place only grows";
  EXPECT_TRUE(a.wanted.empty());
}

}  // namespace
}  // namespace tarnel::ddc
