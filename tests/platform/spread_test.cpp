#include "platform/spread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace tarnel::platform {
namespace {

// Every item is done exactly once whatever the count, on the calling thread
// alone when the list is short, and the items a thread does lie together.
TEST(Spread, EveryItemOnceAndShortListsOnTheCallingThread) {
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, kSpreadShare - 1, kSpreadShare, kSpreadShare + 1,
                            3 * kSpreadShare + 7, std::size_t{10'000}}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> done(count);
    std::vector<std::thread::id> by(count);
    spread(count, [&](std::size_t i) {
      done[i].fetch_add(1);
      by[i] = std::this_thread::get_id();
    });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(done[i].load(), 1) << i;
    std::set<std::thread::id> threads(by.begin(), by.end());
    if (count <= kSpreadShare) {
      EXPECT_TRUE(count == 0 || threads == std::set<std::thread::id>{std::this_thread::get_id()});
    }
    EXPECT_LE(threads.size(), kSpreadThreads);
    // A thread's items are one run: the thread changes at most once per thread.
    std::size_t changes = 0;
    for (std::size_t i = 1; i < count; ++i) changes += by[i] != by[i - 1];
    EXPECT_LT(changes, std::max<std::size_t>(threads.size(), 1));
  }
}

}  // namespace
}  // namespace tarnel::platform
