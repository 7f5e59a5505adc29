#include "platform/live_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace tarnel::platform {
namespace {

using namespace std::chrono_literals;

std::vector<int> values_of(const LiveSet<int>& set) {
  std::vector<int> values;
  set.for_each([&](int value) { values.push_back(value); });
  std::sort(values.begin(), values.end());
  return values;
}

// More values than one block holds, added and removed from several threads
// at once: each thread's values are there until it removes them.
TEST(LiveSet, HoldsWhatThreadsAddUntilTheyRemoveIt) {
  LiveSet<int> set;
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&set, t] {
      for (int i = 1; i <= kEach; ++i) {
        LiveSet<int>::Change change(set);
        ASSERT_TRUE(change.open());
        ASSERT_TRUE(set.add(t * kEach + i));
      }
      // Every odd value goes again.
      for (int i = 1; i <= kEach; i += 2) {
        LiveSet<int>::Change change(set);
        set.remove(t * kEach + i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<int> expected;
  for (int value = 2; value <= kThreads * kEach; value += 2) expected.push_back(value);
  EXPECT_EQ(values_of(set), expected);

  LiveSet<int>::Change change(set);
  set.remove(12345);  // not there: no harm
  ASSERT_TRUE(set.add(1));
  EXPECT_EQ(values_of(set).front(), 1);
}

// A closed set changes no more, and its closing waits for a change that
// was under way: a value listed a moment after its thing began counts.
TEST(LiveSet, ClosingWaitsForTheChangeUnderWayAndRefusesLaterOnes) {
  LiveSet<int> set;
  std::vector<int> seen;
  std::thread closer;
  {
    LiveSet<int>::Change change(set);
    ASSERT_TRUE(change.open());
    closer = std::thread([&] {
      set.close();
      seen = values_of(set);
    });
    while (!set.closed()) std::this_thread::yield();
    // A closer that did not wait would read the set during this pause.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(set.add(7));
  }
  closer.join();
  EXPECT_EQ(seen, std::vector<int>{7});

  LiveSet<int>::Change late(set);
  EXPECT_FALSE(late.open());
}

}  // namespace
}  // namespace tarnel::platform
