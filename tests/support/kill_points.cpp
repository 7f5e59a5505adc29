/*
 * Builds the environment for running a command with the killing library preloaded; nothing is
 * started here. Each builder takes the command by value, adds its variables and returns it,
 * cut_off_at building on killed_at and that on with_library. A counting run gives the highest `at`
 * worth trying.
 */
#include "support/kill_points.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/built_paths.h"

namespace tarnel::testing {
namespace {

process::Command with_library(process::Command command, const std::filesystem::path& under) {
  // The sanitizers' runtime wants to be the first library of the program;
  // the killing library is loaded ahead of it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set for the test process stay in front: "detect_leaks=0" becomes
  // "detect_leaks=0:verify_asan_link_order=0".
  std::string options = asan ? std::string(asan) + ":" : std::string();
  command.set_env("ASAN_OPTIONS", options + "verify_asan_link_order=0");
  command.set_env("LD_PRELOAD", kill_at_library().string());
  // Absolute, so that it holds in another working directory; the normalising is textual and leaves
  // symbolic links unresolved.
  command.set_env("TARNEL_KILL_UNDER",
                  std::filesystem::absolute(under).lexically_normal().string());
  return command;
}

}  // namespace

process::Command killed_at(process::Command command, const std::filesystem::path& under, long at) {
  command = with_library(std::move(command), under);
  command.set_env("TARNEL_KILL_AT", std::to_string(at));
  return command;
}

process::Command cut_off_at(process::Command command, const std::filesystem::path& under, long at,
                            const std::filesystem::path& losing) {
  command = killed_at(std::move(command), under, at);
  command.set_env("TARNEL_LOSE_UNDER",
                  std::filesystem::absolute(losing).lexically_normal().string());
  return command;
}

process::Command counting_changes(process::Command command, const std::filesystem::path& under,
                                  const std::filesystem::path& count_file) {
  command = with_library(std::move(command), under);
  command.set_env("TARNEL_KILL_COUNT", count_file.string());
  return command;
}

std::optional<long> changes_counted(const std::filesystem::path& count_file) {
  std::ifstream in(count_file);
  long count = 0;
  // A missing, empty or non-numeric file gives nothing, which stays distinct from a counted 0.
  if (!(in >> count)) return std::nullopt;
  return count;
}

}  // namespace tarnel::testing
