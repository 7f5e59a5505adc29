// A comparison of 50,000 lines: how long until its first rows are on
// screen (the core's text read into the view, the rows laid out, the first
// frame drawn and turned into patches for the page), and one frame of
// scrolling it, a screenful at a time. The budget is one frame at 60 Hz
// (16 ms): the counters give it and the ratio of ours to it.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/compare/compare.h"
#include "app/ui/screen.h"

namespace {

using namespace tarnel::app;

constexpr double kBudgetUs = 16000;

// A script rewritten whole: every line removed and a new one added, the
// heaviest case for the side-by-side layout and the colouring.
const compare::Entry& big() {
  static const compare::Entry entry = [] {
    std::string changes = "@@ -1,25000 +1,25000 @@\n";
    for (int i = 0; i < 25000; ++i) changes += "-var speed_" + std::to_string(i) + " = " + std::to_string(i) + "  # old\n";
    for (int i = 0; i < 25000; ++i) changes += "+var speed_" + std::to_string(i) + " = \"" + std::to_string(i * 2) + "\"\n";
    return compare::Entry{"scripts/speeds.gd", std::move(changes)};
  }();
  return entry;
}

void report(benchmark::State& state, std::chrono::steady_clock::time_point started, std::size_t patches) {
  const double took_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
  state.counters["budget_us"] = kBudgetUs;
  state.counters["ours_over_budget"] = took_us / static_cast<double>(state.iterations()) / kBudgetUs;
  state.counters["patches"] = static_cast<double>(patches) / static_cast<double>(state.iterations());
}

void FirstRowsOnScreen(benchmark::State& state) {
  const auto& entry = big();
  std::size_t patches = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    compare::Lines lines;
    lines.diff_shown(entry);
    lines.scrolled(0, 600);
    ui::Screen screen;
    auto shown = screen.show(lines.draw("compare", false));
    patches += shown ? shown->size() : 0;
    benchmark::DoNotOptimize(ui::to_json(*shown).to_string());
  }
  report(state, started, patches);
}
BENCHMARK(FirstRowsOnScreen)->Unit(benchmark::kMillisecond);

void ScrollOneFrame(benchmark::State& state) {
  compare::Lines lines;
  lines.diff_shown(big());
  lines.diff_mode(state.range(0) != 0);
  ui::Screen screen;
  int top = 0;
  lines.scrolled(top, 600);
  screen.show(lines.draw("compare", false));
  std::size_t patches = 0;
  const int end = static_cast<int>(lines.view().row_count()) * ui::DiffView::kRowHeight;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // A quick flick: 300 px a frame, back to the top at the end.
    top = top + 300 < end ? top + 300 : 0;
    lines.scrolled(top, 600);
    auto changed = screen.show(lines.draw("compare", false));
    patches += changed ? changed->size() : 0;
    benchmark::DoNotOptimize(ui::to_json(*changed).to_string());
  }
  report(state, started, patches);
}
BENCHMARK(ScrollOneFrame)->Arg(1)->Arg(0)->ArgName("side_by_side")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
