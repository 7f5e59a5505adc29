#pragma once
// Fetching many chunks from the server: where the server keeps them is
// asked for all of them at once, then their bytes in requests of at most
// kChunksPerRequest chunks, several in flight at once, each chunk checked
// against its id and kept in the unsynced store as it arrives.
//
// Each request waits mostly on the server and on the program that carries
// it, so asking fewer and a few at a time fetches a version several times
// faster than a question and a fetch per batch, one after the other. The
// requests run on helper threads that touch only the client and the store,
// both made for use from several threads; the handle's offline rule and the
// progress callback run on the calling thread, in batch order.

#include <span>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/ossel.h"

namespace tarnel::ossel {

// Requests of one fetch in flight at once.
inline constexpr std::size_t kRequestsInFlight = 4;

// Fetches the chunks of `ids` into `quick`. The first failing batch, in
// order, ends the call with its error once the requests in flight are done;
// what other batches kept stays in the store.
TarnelResult<void> fetch_chunk_batches(Ossel& handle, const Tolva& client, Store& quick,
                                       std::span<const cas::Hash32> ids,
                                       const FetchProgress& progress);

}  // namespace tarnel::ossel
