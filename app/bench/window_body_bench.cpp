// One frame of the main window at its largest: 500 teammates' works, 1,000
// recent ships and a clash of 200 files, drawn again and compared with the
// last frame after one list was opened. The budget is one frame at 60 Hz
// (16 ms): the counters give it and the ratio of ours to it.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/ui/screen.h"
#include "app/window/companion.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::app;

work::Outcome crowded() {
  work::Outcome outcome;
  verbs::Status look;
  for (int i = 0; i < 500; ++i) {
    verbs::TeamWork work;
    work.branch = "mate-" + std::to_string(i) + "/level";
    work.title = "Level " + std::to_string(i);
    work.author = "Mate " + std::to_string(i);
    for (int f = 0; f < 6; ++f) work.files.push_back("levels/" + std::to_string(i) + "/part-" + std::to_string(f) + ".tscn");
    look.team.push_back(std::move(work));
  }
  for (int i = 0; i < 1000; ++i) {
    verbs::Ship ship;
    ship.id = std::to_string(i);
    ship.subject = "Ship number " + std::to_string(i);
    ship.author = "Mate " + std::to_string(i % 500);
    ship.parents = {"p"};
    look.ships.push_back(std::move(ship));
  }
  for (int i = 0; i < 200; ++i) look.clashes.push_back({.path = "levels/clash-" + std::to_string(i) + ".tscn"});
  // A work in progress, so that the work panel lists this folder's files.
  look.branch = "ada/walls";
  look.title = "Walls";
  for (int i = 0; i < 40; ++i) look.unsaved.push_back("art/unsaved-" + std::to_string(i) + ".png");
  look.changed = look.unsaved;
  outcome.look = std::move(look);
  outcome.connected = true;
  return outcome;
}

std::size_t count(const ui::Element& element) {
  std::size_t all = 1;
  for (const auto& child : element.children) all += count(child);
  return all;
}

void DrawBodyDiffAndPatch(benchmark::State& state) {
  ui::ManualExecutor executor;
  ui::ManualClock clock;
  window::Services services{.executor = executor, .clock = clock};
  services.run = [](const fs::path&, const work::Action&, const work::Follow&) { return crowded(); };
  services.on_ossel = [](const fs::path&) { return false; };
  services.watch = false;
  window::Companion view(fs::temp_directory_path(), {}, {}, std::move(services));
  executor.settle();
  view.set_width(1200);
  ui::Screen screen;
  screen.show(view.render());
  const auto started = std::chrono::steady_clock::now();
  std::size_t patches = 0;
  for (auto _ : state) {
    // Each frame opens or closes the work panel's list.
    view.handle(ui::Event{ui::Event::Type::Click, "more-mine", "", false});
    auto changed = screen.show(view.render());
    patches += changed ? changed->size() : 0;
    benchmark::DoNotOptimize(changed);
  }
  const double took_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
  constexpr double budget_us = 16000;
  state.counters["budget_us"] = budget_us;
  state.counters["ours_over_budget"] = took_us / static_cast<double>(state.iterations()) / budget_us;
  state.counters["patches"] = static_cast<double>(patches) / static_cast<double>(state.iterations());
  state.counters["elements"] = static_cast<double>(count(*screen.shown()));
}
BENCHMARK(DrawBodyDiffAndPatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
