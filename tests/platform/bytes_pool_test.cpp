// Handing large buffers from one piece of work to the next.

#include "platform/bytes_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tarnel::platform {
namespace {

TEST(BytesPool, GivesBackTheMemoryHandedToItEmptyAndKeepsNoMoreThanItsMost) {
  BytesPool pool(2);
  EXPECT_EQ(pool.take().capacity(), 0u) << "an empty pool has no room to give";

  std::vector<const std::uint8_t*> given;
  for (std::size_t i = 0; i < 3; ++i) {
    Bytes bytes(1000 + i, 7);
    given.push_back(bytes.data());
    pool.give(std::move(bytes));
  }
  pool.give(Bytes());  // no room: not worth keeping

  // The third was dropped past the most; the first two come back
  // empty, with their memory.
  std::vector<const std::uint8_t*> taken;
  for (std::size_t i = 0; i < 2; ++i) {
    Bytes bytes = pool.take();
    EXPECT_TRUE(bytes.empty());
    EXPECT_GE(bytes.capacity(), 1000u);
    taken.push_back(bytes.data());
  }
  EXPECT_EQ(pool.take().capacity(), 0u);
  EXPECT_TRUE(std::find(taken.begin(), taken.end(), given[0]) != taken.end());
  EXPECT_TRUE(std::find(taken.begin(), taken.end(), given[1]) != taken.end());
}

}  // namespace
}  // namespace tarnel::platform
