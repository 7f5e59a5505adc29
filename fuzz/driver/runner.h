// Runs the target on one input at a time in the child, and tells a leak or
// an allocation past the limit from memory a target keeps on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inputs.h"
#include "shared_state.h"

namespace tarnel::fuzz::driver {

// Counts allocations during each input and fails one larger than
// malloc_limit bytes (0: none), through the sanitizer's hooks. Once, in
// the child, before the first input.
void install_malloc_hooks(Shared& shared, std::size_t malloc_limit);

std::size_t peak_rss_mb();

class Runner {
 public:
  Runner(Shared& shared, bool detect_leaks);

  // Ends the process (status not 0) when the target leaks on the input.
  void run(const Bytes& input);

  std::uint64_t execs() const { return execs_; }

 private:
  bool counted_run(const std::uint8_t* data, std::size_t size);
  void check_for_leak(const std::uint8_t* data, std::size_t size);

  Shared& shared_;
  bool detect_leaks_;
  std::uint64_t execs_ = 0;
  std::uint64_t leak_checks_ = 0;
};

}  // namespace tarnel::fuzz::driver
