#pragma once
// The checks that make a fetched tree block trustworthy, shared with the
// local-network fetch and the fetch of released builds.

#include <functional>
#include <optional>
#include <span>

#include "cas/hash32.h"
#include "cas/packframe.h"
#include "platform/bytes_pool.h"
#include "tolva_client/tolva.h"

namespace tarnel::tolva_client {

// Whether `bytes` are the tree block (leaf, inner node or file-map node)
// whose id is `id`.
bool is_node(const cas::Hash32& id, std::span<const std::uint8_t> bytes);

// A tree block from its stored bytes: at most 1 MiB, stored as it is or
// with zstd, exactly its raw length, and its own id; else nothing.
std::optional<Bytes> unpack_block(const cas::packframe::Entry& entry,
                                  std::span<const std::uint8_t> bytes);

// The ids one question of Tolva::find_at carries at most.
inline constexpr std::size_t kIdsAQuestion = 8192;

// Tolva::in_order of `ids`, each listed once, with its questions asked at
// once rather than one after another: the same list, and the same
// questions.
TolvaResult<std::vector<Stored>> in_order_at_once(const Tolva& client,
                                                  std::span<const cas::Hash32> ids);

// Told that a group's parts are all handed over and its last answer judged,
// or of the failure that ended the series within it; gives whether to go
// on with the next group.
using GroupDone = std::function<bool(std::size_t group, TolvaResult<void> outcome)>;

// Tolva::each_stored for several lists at once: each group is cut into
// requests as each_stored cuts one list, no request spans two groups, and
// the requests of all groups go as one series, so that a carrier may make
// them all over one connection. `done` hears of the groups in order, the
// last one it hears of being the one a failure ended; the series' outcome
// is given back.
TolvaResult<void> each_stored_in_groups(const Tolva& client,
                                        std::span<const std::span<const Stored>> groups,
                                        const Tolva::StoredHandler& handler, const GroupDone& done,
                                        platform::BytesPool* room);

}  // namespace tarnel::tolva_client
