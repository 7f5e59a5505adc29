#pragma once
// Asking the system to back a large buffer with large pages. A folder look
// in a new process fills a journal's worth of new memory twice (the bytes
// read and the entries made from them); in small pages each first touch
// is a fault of its own, which costs more than the reading itself.

#include <cstddef>

namespace tarnel::workspace::journal {

// Advice only, for memory not yet touched: the whole large pages that lie
// inside [data, data + size). Nothing happens where the system declines.
void advise_large_pages(void* data, std::size_t size);

}  // namespace tarnel::workspace::journal
