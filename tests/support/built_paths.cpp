#include "support/built_paths.h"

namespace tarnel::testing {

std::filesystem::path source_dir() {
  return TARNEL_SOURCE_DIR;
}

std::filesystem::path tarnel_program() {
  return TARNEL_PROGRAM;
}

std::filesystem::path signal_probe_program() {
  return TARNEL_SIGNAL_PROBE;
}

}  // namespace tarnel::testing
