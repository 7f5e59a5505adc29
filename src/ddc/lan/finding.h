#pragma once
// Asking every peer of the game that may be asked, at once, for the records
// of some keys, until the deadline or until every key is answered; and
// holding back the peers that were slow or wrong.

#include <chrono>
#include <map>
#include <span>

#include "ddc/counters.h"
#include "ddc/lan/peers.h"

namespace tarnel::ddc::lan {

inline constexpr std::chrono::seconds kSlowButDelivering{2};
inline constexpr std::chrono::seconds kFailed{30};

// The records' bytes as the peers sent them, the first answer for a key
// winning; the caller decodes and checks them. Without a key, nobody is
// asked. Only the first 256 keys are asked.
std::map<cas::Hash32, RecordBytes> find(Peers& peers, std::span<const cas::Hash32> keys, Clock::time_point deadline,
                                        Counters& counters);

}  // namespace tarnel::ddc::lan
