/*
 * Runs the target over fixed inputs and then over mutated ones until a limit is met. One Runner
 * executes the inputs and keeps the count; Budget compares that count and the clock with the
 * options, and the loops ask it whether to go on. Files named alone are replayed and end the run
 * there. Otherwise the seeds are replayed first, then serve both as bases for mutation and as
 * material to splice in.
 */
#include "fuzz_loop.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "clock.h"
#include "mutator.h"
#include "runner.h"

namespace tarnel::fuzz::driver {
namespace {

constexpr int kStackedMutations = 5;
constexpr std::size_t kMadeKept = 512;

// Counts the time and the runs of one fuzzing run against its limits.
class Budget {
 public:
  Budget(const Options& options, const Runner& runner) : options_(options), runner_(runner), start_(now_ns()) {}

  double elapsed() const { return static_cast<double>(now_ns() - start_) / 1e9; }
  bool out_of_runs() const {
    // A limit of 0 is met before the first check passes; a negative one is no limit.
    return options_.runs >= 0 && runner_.execs() >= static_cast<std::uint64_t>(options_.runs);
  }
  bool spent() const {
    return out_of_runs() || (options_.max_total_time > 0 && elapsed() >= options_.max_total_time);
  }

 private:
  const Options& options_;
  const Runner& runner_;
  std::uint64_t start_;
};

// `replay[i]` names the file that `seeds[i]` was read from, so the two lists must keep the same
// order. Only the run count can stop this loop; the time limit is not consulted.
int replay_files(const Inputs& inputs, Runner& runner, const Budget& budget) {
  for (std::size_t i = 0; i < inputs.seeds.size() && !budget.out_of_runs(); ++i) {
    std::fprintf(stderr, "Running: %s\n", inputs.replay[i].c_str());
    std::uint64_t began = now_ns();
    runner.run(inputs.seeds[i]);
    std::fprintf(stderr, "Executed %s in %" PRIu64 " ms\n", inputs.replay[i].c_str(), (now_ns() - began) / 1'000'000);
  }
  std::fprintf(stderr, "*** NOTE: fuzzing was not performed, you have only\n***       executed the target code on a fixed set of inputs.\n");
  return 0;
}

void replay_seeds(const Inputs& inputs, Runner& runner, const Budget& budget) {
  // Runs before the budget is asked, so the empty input is tried even with -runs=0.
  runner.run(Bytes{});
  for (const auto& seed : inputs.seeds) {
    if (budget.out_of_runs()) break;
    runner.run(seed);
  }
  std::fprintf(stderr, "#%" PRIu64 "\tINITED exec/s: %.0f rss: %zuMb\n", runner.execs(),
               runner.execs() / std::max(budget.elapsed(), 1e-3), peak_rss_mb());
}

// Each round stacks mutations on one base and runs the input after each;
// the last is kept, so later rounds build on what earlier ones made.
void mutate_until_spent(const Options& options, std::vector<Bytes>& seeds, std::size_t max_len, Runner& runner,
                        const Budget& budget) {
  // Must come before the pointers below are taken: growing `seeds` afterwards could move its
  // elements and leave `others` dangling.
  if (seeds.empty()) seeds.emplace_back();
  std::vector<Bytes> made;
  std::vector<const Bytes*> others;
  for (const auto& seed : seeds) others.push_back(&seed);
  Rng rng(options.seed);
  Mutator mutator(rng, others);
  // Reserved once, so that `others` can point into it.
  made.reserve(kMadeKept);
  Bytes input;
  while (!budget.spent()) {
    // Half the time from a seed, half from what was made, so the run both
    // stays near the formats and wanders from them.
    const Bytes& base = made.empty() || rng.coin() ? seeds[rng.below(seeds.size())] : made[rng.below(made.size())];
    input = base;
    // A base longer than max_len keeps its own length as the limit: with max_len 4096 and a base
    // of 5000 bytes, the input may hold 5000.
    const std::size_t limit = std::max(max_len, base.size());
    // The clock is read only between rounds, so up to five inputs may run after the time is up;
    // the run count is checked before each one.
    for (int level = 0; level < kStackedMutations && !budget.out_of_runs(); ++level) {
      mutator.mutate(input, limit);
      runner.run(input);
    }
    if (made.size() < kMadeKept) {
      made.push_back(input);
      others.push_back(&made.back());
    } else {
      // Assigned in place, so the pointer already in `others` stays valid and shows the new
      // content.
      made[rng.below(kMadeKept)] = input;
    }
  }
}

void print_end(const Options& options, const Runner& runner, double seconds) {
  std::fprintf(stderr, "Done %" PRIu64 " runs in %.0f second(s)\n", runner.execs(), seconds);
  if (!options.print_final_stats) return;
  std::fprintf(stderr, "stat::number_of_executed_units: %" PRIu64 "\n", runner.execs());
  std::fprintf(stderr, "stat::average_exec_per_sec:     %.0f\n", runner.execs() / std::max(seconds, 1e-3));
  std::fprintf(stderr, "stat::peak_rss_mb:              %zu\n", peak_rss_mb());
}

}  // namespace

int fuzz(const Options& options, Inputs& inputs, Shared& shared) {
  Runner runner(shared, options.detect_leaks);
  // The clock starts here, so the replay of the seeds counts against -max_total_time.
  const Budget budget(options, runner);
  if (!inputs.replay.empty()) return replay_files(inputs, runner, budget);

  const std::size_t max_len = options.max_len ? options.max_len : default_max_len(inputs.seeds);
  std::fprintf(stderr, "INFO: Seed: %" PRIu64 "\n", options.seed);
  std::fprintf(stderr, "INFO: fuzz driver without coverage guidance: %zu seeds, -max_len=%zu\n", inputs.seeds.size(),
               max_len);
  replay_seeds(inputs, runner, budget);
  mutate_until_spent(options, inputs.seeds, max_len, runner, budget);
  print_end(options, runner, budget.elapsed());
  return 0;
}

}  // namespace tarnel::fuzz::driver
