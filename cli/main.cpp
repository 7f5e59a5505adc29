/*
 * Sets up signal handling before any command runs, then hands the arguments, without the program's
 * name, to run.
 */
#include <string>
#include <vector>

#include "cli/run.h"
#include "process/signals.h"

int main(int argc, char** argv) {
  tarnel::process::say_when_ended(
      "! Stopped before it finished: what was under way may be half done. tarnel who shows where things stand.");
  tarnel::process::clean_up_on_signals();
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarnel::cli::run(args);
}
