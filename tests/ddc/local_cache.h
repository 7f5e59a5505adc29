#pragma once
// A cache on this computer alone, in a folder of the test's: a store and a
// ledger of its own, and no server to ask.

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "ddc/cache.h"

namespace tarnel::ddc {

// Null, with the test failed, when any part cannot be opened.
inline std::shared_ptr<Cache> local_cache(const std::filesystem::path& folder) {
  auto store = workspace::store::Store::open_without_sync(folder / "cas");
  EXPECT_TRUE(store) << store.error();
  auto ledger = Ledger::open(folder / "ddc" / "no-game");
  EXPECT_TRUE(ledger) << (ledger ? "" : ledger.error().to_string());
  if (!store || !ledger) return nullptr;
  auto cache = Cache::make(std::move(*store), std::move(*ledger), std::make_shared<Far>(nullptr, std::chrono::seconds(3)));
  EXPECT_TRUE(cache) << cache.error();
  return cache ? *cache : nullptr;
}

}  // namespace tarnel::ddc
