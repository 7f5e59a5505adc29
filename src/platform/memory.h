#pragma once
// How the process's allocator treats memory given back to it.

#include <cstddef>

namespace tarnel::platform {

// Keeps freed memory up to `kept` bytes per allocator arena for reuse, and
// serves blocks below `mapped_from` from the arenas, where the allocator
// would otherwise hand each large block back to the system (a page-table
// flush on every core) and fault it in again on the next request.
void reuse_freed_memory(std::size_t kept, std::size_t mapped_from);

// Hands the free memory of every allocator arena back to the system. A step
// that frees much on one thread while others go on allocating in arenas of
// their own otherwise leaves the process holding both.
void give_back_freed_memory();

}  // namespace tarnel::platform
