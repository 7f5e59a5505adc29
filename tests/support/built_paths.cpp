/*
 * Turns path macros, which the build must define when it compiles this source, into
 * std::filesystem::path values that tests get through plain functions.
 */
#include "support/built_paths.h"

namespace tarnel::testing {

std::filesystem::path source_dir() {
  return TARNEL_SOURCE_DIR;
}

std::filesystem::path tarnel_program() {
  return TARNEL_PROGRAM;
}

std::filesystem::path kill_at_library() {
  return TARNEL_KILL_AT_LIBRARY;
}

std::filesystem::path signal_probe_program() {
  return TARNEL_SIGNAL_PROBE;
}

std::filesystem::path lan_driver_program() {
  return TARNEL_LAN_DRIVER;
}

}  // namespace tarnel::testing
