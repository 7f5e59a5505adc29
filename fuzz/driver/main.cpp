// Runs a fuzz target without libFuzzer, so that the smoke run of every target
// can use the sanitized tree the tests already build instead of a second,
// clang-built copy of the library. It takes the flags and folders libFuzzer
// takes (those it does not know it names and ignores), replays every seed,
// then mutates seeds and inputs it made until the time is up. It has no
// coverage guidance: deep fuzzing stays with libFuzzer (scripts/fuzz).

#include "inputs.h"
#include "options.h"
#include "supervisor.h"

int main(int argc, char** argv) {
  using namespace tarnel::fuzz::driver;
  Options options;
  if (!parse_flags(argc, argv, options)) return 1;
  if (!options.seed_given) options.seed = pick_seed();
  auto inputs = gather(options.paths);
  if (!inputs) return 1;
  return run_supervised(options, *inputs, argc, argv);
}
