/*
 * Asks for huge pages over just those 2 MiB pages that lie wholly inside a buffer.
 */
#include "workspace/journal/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tarnel::workspace::journal {
namespace {

constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;

}  // namespace

void advise_large_pages(void* data, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
  // A buffer from 1 MiB to 3 MiB rounds to 2 MiB at both ends, leaving nothing to advise.
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tarnel::workspace::journal
