// Working out who is near this user's files, at the bounds the window keeps:
// 500 teammates, each with 500 unsaved paths, against 1,000 unsaved files
// here. It runs on the UI thread at every presence event, so its budget is
// one frame at 60 Hz (16 ms): the counters give it and the ratio of ours to
// it.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/live/team.h"

namespace {

using namespace tarnel::app;

std::string file_name(int file) {
  return "levels/area-" + std::to_string(file % 40) + "/file-" + std::to_string(file) + ".txt";
}

// Each teammate's first `shared` paths are files unsaved here too, spelled
// in other letter case; the rest are files only they change.
live::Team crowded(int shared) {
  live::Team team;
  live::Presence own;
  own.work = "ana/main";
  own.author = "Ana";
  for (int f = 0; f < 1000; ++f) own.unsaved_paths.push_back(file_name(f));
  team.own = std::move(own);
  const auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < 500; ++i) {
    live::Presence mate;
    mate.work = "mate-" + std::to_string(i) + "/level";
    mate.author = "Mate " + std::to_string(i);
    for (int f = 0; f < 500; ++f) {
      std::string path = f < shared ? file_name((i * 7 + f) % 1000) : file_name(1000 + i * 500 + f);
      path[0] = 'L';
      mate.unsaved_paths.push_back(std::move(path));
    }
    team.heard(std::move(mate), now);
  }
  return team;
}

void report(benchmark::State& state, std::chrono::steady_clock::time_point started, const live::Team& team) {
  const double took_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
  constexpr double budget_us = 16000;
  state.counters["budget_us"] = budget_us;
  state.counters["ours_over_budget"] = took_us / static_cast<double>(state.iterations()) / budget_us;
  state.counters["near"] = static_cast<double>(team.near.size());
}

// This computer's own unsaved files changed (its first file is saved, or
// changed again): every teammate is compared again.
void TeamReckon(benchmark::State& state) {
  live::Team team = crowded(static_cast<int>(state.range(0)));
  const std::string first = team.own->unsaved_paths.front();
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ++team.own->updated_ms;
    std::string& changed = team.own->unsaved_paths.front();
    changed = changed == first ? "levels/only-here.txt" : first;
    team.reckon("Ana");
    benchmark::DoNotOptimize(team.near.data());
  }
  report(state, started, team);
}

// One teammate's presence came in over the live line: the window's every
// presence event.
void TeamReckonAfterOnePresence(benchmark::State& state) {
  live::Team team = crowded(static_cast<int>(state.range(0)));
  team.reckon("Ana");
  std::vector<live::Presence> told;
  for (const auto& [_, entry] : team.presence) told.push_back(entry.first);
  const auto now = std::chrono::steady_clock::now();
  std::size_t next = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    live::Presence presence = told[next++ % told.size()];
    ++presence.updated_ms;
    team.heard(std::move(presence), now);
    team.reckon("Ana");
    benchmark::DoNotOptimize(team.near.data());
  }
  report(state, started, team);
}

// How many of each teammate's paths are files unsaved here too.
BENCHMARK(TeamReckon)->Arg(0)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(TeamReckonAfterOnePresence)->Arg(0)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
