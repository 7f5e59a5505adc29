// The driver's flags: libFuzzer's names and meanings, so that the smoke run
// and scripts/fuzz pass the same ones to either engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::fuzz::driver {

struct Options {
  std::uint64_t seed = 0;
  bool seed_given = false;
  double max_total_time = 0;  // seconds; 0: until runs
  std::int64_t runs = -1;     // -1: no limit
  double timeout = 1200;      // seconds per input, as libFuzzer's default; 0: none
  std::size_t rss_limit_mb = 2048;
  std::optional<std::size_t> malloc_limit_mb;
  std::size_t max_len = 0;  // 0: from the seeds
  bool print_final_stats = false;
  bool detect_leaks = true;
  std::string artifact_prefix = "./";
  std::vector<std::string> paths;
};

// False when the run should stop at once (help asked for, or a bad value,
// which it names on stderr). A flag it does not know is named and ignored,
// as libFuzzer's own flags it does not implement must not stop a run.
bool parse_flags(int argc, char** argv, Options& options);

// A seed for a run given none: 32 bits, as libFuzzer's, so that it is short
// to pass back with -seed; never 0, which -seed reads as "pick one".
std::uint64_t pick_seed();

}  // namespace tarnel::fuzz::driver
