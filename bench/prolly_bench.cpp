// Prolly trees of 1,000,000 entries: building, changing and comparing, with
// the node loads and stores each operation makes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "tree/memory_block_store.h"
#include "tree/prolly_tree.h"

namespace {

using namespace tarnel::tree;
using tarnel::cas::Hash32;

// Times operations on a tree whose keys and values are computed from an index, so the data is the
// same in each run. Building starts from an empty store; changing, comparing and looking up share
// one tree, made on first use and kept for the whole process. Each benchmark puts a counting
// wrapper between tree and store, and its tallies become the counters shown beside the times.
constexpr int kEntries = 1000000;

// Forwards to a store it does not own, which must outlive it. Calls to has pass through uncounted.
class CountingStore final : public BlockStore {
 public:
  explicit CountingStore(BlockStore& inner) : inner_(inner) {}
  TreeResult<std::optional<SharedBytes>> get(const Hash32& id) override {
    ++gets;
    return inner_.get(id);
  }
  TreeResult<bool> has(const Hash32& id) override { return inner_.has(id); }
  TreeResult<void> put(const Hash32& id, ByteView bytes) override {
    ++puts;
    return inner_.put(id, bytes);
  }
  std::size_t gets = 0, puts = 0;

 private:
  BlockStore& inner_;
};

// Index 7919 gives Assets/Level419/Props/prop_0007919.fbx. Keys here are 38 characters, so 48
// bytes hold one with its terminator, which is left out of the result.
Bytes path_key(int i) {
  char text[48];
  std::snprintf(text, sizeof text, "Assets/Level%03d/Props/prop_%07d.fbx", i % 500, i);
  return Bytes(text, text + std::char_traits<char>::length(text));
}

// Byte 0 stays 0 and the others wrap modulo 256: for i = 2 and version 1, byte 1 is 262 + 7 + 17 =
// 286, stored as 30.
Bytes file_value(int i, int version) {
  Bytes value(45, 0);
  for (std::size_t j = 1; j < value.size(); ++j) value[j] = static_cast<std::uint8_t>(i * 131 + j * 7 + version * 17);
  return value;
}

std::vector<Entry> sorted_entries() {
  std::vector<Entry> entries;
  entries.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) entries.push_back({path_key(i), file_value(i, 0)});
  // Index order is not key order, since the level comes first: 500 (Level000) sorts before 1
  // (Level001).
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return entries;
}

// splitmix64's finaliser: changed keys land all over the tree.
std::uint64_t scatter(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::vector<Change> spread_changes(int how_many, int version) {
  std::vector<Change> batch;
  for (int n = 0; n < how_many; ++n) {
    // The version fills the high half and n the low half, so no two pairs share an input. Two can
    // still land on one index, which puts the same key and value in the batch twice.
    int i = static_cast<int>(scatter(std::uint64_t(version) << 32 | std::uint64_t(n)) % kEntries);
    batch.push_back({path_key(i), file_value(i, version)});
  }
  return batch;
}

struct Shared {
  MemoryBlockStore store;
  Hash32 root;
};

Shared& shared() {
  // Callers reach this before their timed loop, so the one build is not measured.
  static Shared* tree = [] {
    auto* made = new Shared;
    made->root = *ProllyTree(made->store, kTreeLayout).build(sorted_entries());
    return made;
  }();
  return *tree;
}

void report(benchmark::State& state, const CountingStore& counting) {
  state.counters["loads/op"] = benchmark::Counter(double(counting.gets), benchmark::Counter::kAvgIterations);
  state.counters["stores/op"] = benchmark::Counter(double(counting.puts), benchmark::Counter::kAvgIterations);
}

void BM_Build(benchmark::State& state) {
  const auto entries = sorted_entries();
  std::size_t nodes = 0;
  for (auto _ : state) {
    MemoryBlockStore store;
    CountingStore counting(store);
    benchmark::DoNotOptimize(ProllyTree(counting, kTreeLayout).build(entries));
    nodes = store.size();
    state.counters["stores/op"] = double(counting.puts);
  }
  state.counters["entries"] = kEntries;
  state.counters["nodes"] = double(nodes);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Mutate(benchmark::State& state) {
  Shared& base = shared();
  CountingStore counting(base.store);
  ProllyTree tree(counting, kTreeLayout);
  int version = 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = spread_changes(static_cast<int>(state.range(0)), version++);
    state.ResumeTiming();
    // Each batch is applied to the same base root, not to the previous result.
    benchmark::DoNotOptimize(tree.mutate(base.root, std::move(batch)));
  }
  report(state, counting);
}
BENCHMARK(BM_Mutate)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Diff(benchmark::State& state) {
  Shared& base = shared();
  // Made directly on the shared store, so its loads and stores stay out of the counters.
  auto other = *ProllyTree(base.store, kTreeLayout).mutate(base.root, spread_changes(static_cast<int>(state.range(0)), 99));
  CountingStore counting(base.store);
  ProllyTree tree(counting, kTreeLayout);
  std::size_t found = 0;
  for (auto _ : state) {
    auto diff = tree.diff(base.root, other);
    found = diff->size();
    benchmark::DoNotOptimize(diff);
  }
  report(state, counting);
  state.counters["differences"] = double(found);
}
BENCHMARK(BM_Diff)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Get(benchmark::State& state) {
  Shared& base = shared();
  CountingStore counting(base.store);
  ProllyTree tree(counting, kTreeLayout);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(tree.get(base.root, path_key(i++ * 7919 % kEntries)));
  report(state, counting);
}
BENCHMARK(BM_Get)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
