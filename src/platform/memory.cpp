/*
 * Adjusts the process-wide settings of glibc's malloc and trims its heap on request.
 */
#include "platform/memory.h"

#include <malloc.h>

#include <climits>

namespace tarnel::platform {

void reuse_freed_memory(std::size_t kept, std::size_t mapped_from) {
  // mallopt takes an int, so larger sizes are capped at INT_MAX.
  auto as_int = [](std::size_t n) { return static_cast<int>(n > INT_MAX ? INT_MAX : n); };
  ::mallopt(M_TRIM_THRESHOLD, as_int(kept));
  ::mallopt(M_MMAP_THRESHOLD, as_int(mapped_from));
}

void give_back_freed_memory() { ::malloc_trim(0); }

}  // namespace tarnel::platform
