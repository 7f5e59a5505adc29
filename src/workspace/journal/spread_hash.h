#pragma once
// The journal's check over a large journal on several threads at once. The
// check is a hash of the whole file before it, so on one thread it costs a
// large game's folder look more than any other part of reading the journal.

#include <cstdint>
#include <span>
#include <string_view>

#include "cas/hash32.h"

namespace tarnel::workspace::journal {

// The BLAKE3 derive-key hash of `input` under `context`, the same as
// cas::blake3::domain_hash gives, its chunks shared among at most `threads`
// threads (the caller's among them). Small inputs take one thread, and so
// does any part no thread could be started for.
cas::Hash32 spread_domain_hash(std::string_view context, std::span<const std::uint8_t> input,
                               unsigned threads);

}  // namespace tarnel::workspace::journal
