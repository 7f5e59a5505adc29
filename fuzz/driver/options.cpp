/*
 * Turns the command line into Options and supplies a seed when none was given. parse_flags()
 * splits each flag at its equals sign, apply_flag() stores the value, and the Parsed result
 * decides whether to go on, warn or stop. Arguments without a leading dash are collected as paths,
 * unchecked here. A later flag overwrites an earlier one of the same name, and a stop can leave
 * the options partly filled.
 */
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <type_traits>

#include <unistd.h>

#include "clock.h"

namespace tarnel::fuzz::driver {
namespace {

bool parse_number(std::string_view text, double& out) {
  char* end = nullptr;
  std::string copy(text);
  errno = 0;
  double value = std::strtod(copy.c_str(), &end);
  // strtod stops at the first character it cannot use, so the s in 10s refuses the whole value.
  // Forms such as 1e3 are accepted.
  if (copy.empty() || *end != '\0' || errno != 0 || value < 0) return false;
  out = value;
  return true;
}

// Read as an integer: a double would round a long seed.
bool parse_seed(std::string_view value, Options& options) {
  std::string digits(value);
  char* end = nullptr;
  errno = 0;
  options.seed = std::strtoull(digits.c_str(), &end, 10);
  // strtoull accepts a minus sign and wraps the number, so -1 would pass as a huge seed without
  // the check on the first character.
  if (digits.empty() || digits[0] == '-' || *end != '\0' || errno != 0) return false;
  options.seed_given = options.seed != 0;  // libFuzzer's 0 means "pick one"
  return true;
}

void print_usage(const char* argv0) {
  std::fprintf(stderr,
               "Usage: %s [-flag=value ...] [folder ... | file ...]\n"
               "Folders hold seeds (every file in them is replayed, then mutated);\n"
               "files alone are replayed once each, nothing else is run.\n"
               "  -max_total_time=S   stop fuzzing after S seconds (0: no limit)\n"
               "  -runs=N             stop after N inputs (-1: no limit)\n"
               "  -seed=N             the mutations' seed (printed when not given)\n"
               "  -timeout=S          an input taking longer is a hang (default 1200, 0: none)\n"
               "  -rss_limit_mb=M     memory of the run past which it fails (default 2048, 0: none)\n"
               "  -malloc_limit_mb=M  largest single allocation (default: the memory limit)\n"
               "  -max_len=N          longest input made (default: max(4096, 2 x largest seed), at most 1 MiB)\n"
               "  -artifact_prefix=P  where the input that failed is written (default ./)\n"
               "  -detect_leaks=0     no leak check after an input that kept memory\n"
               "  -print_final_stats=1\n",
               argv0);
}

enum class Parsed { kKnown, kUnknown, kBad };

// One -name=value into the options.
Parsed apply_flag(std::string_view name, std::string_view value, Options& options) {
  double number = 0;
  // Tried for every flag, but a failure matters only to those that go through numeric_into.
  const bool numeric = parse_number(value, number);
  auto numeric_into = [&](auto& field) {
    if (!numeric) return Parsed::kBad;
    // Integer fields drop the fraction: 2.7 is stored as 2 in max_len but stays 2.7 in timeout.
    field = static_cast<std::remove_reference_t<decltype(field)>>(number);
    return Parsed::kKnown;
  };
  if (name == "seed") return parse_seed(value, options) ? Parsed::kKnown : Parsed::kBad;
  if (name == "max_total_time") return numeric_into(options.max_total_time);
  if (name == "runs") {
    // parse_number refuses negatives, so the one that means no limit is matched as text; -runs=-2
    // is a bad value.
    if (value != "-1") return numeric_into(options.runs);
    options.runs = -1;
    return Parsed::kKnown;
  }
  if (name == "timeout") return numeric_into(options.timeout);
  if (name == "rss_limit_mb") return numeric_into(options.rss_limit_mb);
  if (name == "malloc_limit_mb") {
    // Read into a local so that a bad value leaves the optional unset; a given 0 stays distinct
    // from a flag not given.
    std::size_t limit = 0;
    if (numeric_into(limit) == Parsed::kBad) return Parsed::kBad;
    options.malloc_limit_mb = limit;
    return Parsed::kKnown;
  }
  if (name == "max_len") return numeric_into(options.max_len);
  if (name == "detect_leaks") {
    // Anything but 0 turns the check on, while print_final_stats below takes only 1 as on.
    options.detect_leaks = value != "0";
    return Parsed::kKnown;
  }
  if (name == "print_final_stats") {
    options.print_final_stats = value == "1";
    return Parsed::kKnown;
  }
  if (name == "artifact_prefix") {
    options.artifact_prefix = std::string(value);
    return Parsed::kKnown;
  }
  return Parsed::kUnknown;
}

}  // namespace

bool parse_flags(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.empty() || arg[0] != '-') {
      options.paths.emplace_back(arg);
      continue;
    }
    std::string_view flag = arg.substr(arg.find_first_not_of('-'));
    auto eq = flag.find('=');
    std::string_view name = flag.substr(0, eq);
    // A flag without an equals sign gets an empty value, which the numeric flags refuse as bad.
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : flag.substr(eq + 1);
    if (name == "help") {
      print_usage(argv[0]);
      return false;
    }
    switch (apply_flag(name, value, options)) {
      case Parsed::kKnown: break;
      case Parsed::kUnknown:
        std::fprintf(stderr, "fuzz driver: ignoring the flag %s, which it does not know\n", argv[i]);
        break;
      case Parsed::kBad: std::fprintf(stderr, "fuzz driver: bad value in %s\n", argv[i]); return false;
    }
  }
  return true;
}

std::uint64_t pick_seed() {
  // The clock and the process id are mixed in, so the seed does not rest on random_device alone.
  // The mask can leave 0, which is then replaced by 1.
  std::uint64_t seed = (std::random_device{}() ^ now_ns() ^ static_cast<unsigned>(getpid())) & 0xffffffffu;
  return seed == 0 ? 1 : seed;
}

}  // namespace tarnel::fuzz::driver
