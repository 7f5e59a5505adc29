// A frame of 2,000 elements: the view builds its tree again and it is
// compared with the last one, with a few rows changed as a look would
// change them. The aim is well under 2 ms a frame: the counters give that
// reference and the ratio of ours to it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "app/ui/screen.h"

namespace {

using namespace tarnel::app::ui;

Element file_rows(int rows, int changed_every, int frame) {
  Element list = scroll("files");
  for (int i = 0; i < rows; ++i) {
    const bool changed = changed_every > 0 && i % changed_every == 0;
    list.child(row("row-" + std::to_string(i),
                   {text("name-" + std::to_string(i), "levels/part-" + std::to_string(i) + ".tscn"),
                    text("state-" + std::to_string(i), changed ? "changed " + std::to_string(frame) : "saved")}));
  }
  return column("root", {std::move(list)});
}

void RebuildAndDiff(benchmark::State& state) {
  // 1 + 1 + 666 rows of 3 elements: about 2,000 elements.
  constexpr int rows = 666;
  Screen screen;
  screen.show(file_rows(rows, 50, 0));
  int frame = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto patches = screen.show(file_rows(rows, 50, ++frame));
    benchmark::DoNotOptimize(patches);
  }
  const double took_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
  constexpr double reference_us = 2000;
  state.counters["reference_us"] = reference_us;
  state.counters["ratio"] = state.iterations() ? took_us / static_cast<double>(state.iterations()) / reference_us : 0;
}
BENCHMARK(RebuildAndDiff)->Unit(benchmark::kMicrosecond);

void DiffAReorderedList(benchmark::State& state) {
  constexpr int rows = 666;
  Element before = file_rows(rows, 0, 0);
  Element after = before;
  auto& kids = after.children[0].children;
  std::rotate(kids.begin(), kids.begin() + 1, kids.end());
  for (auto _ : state) benchmark::DoNotOptimize(diff(&before, after));
}
BENCHMARK(DiffAReorderedList)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
