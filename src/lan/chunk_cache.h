#pragma once
// What a peer connection keeps between stretches: the last chunk it loaded
// and its Bao outboard, so a large chunk asked piece by piece is read and
// hashed once per connection, and the room of its outgoing answer. The
// buffers keep their room from chunk to chunk and answer to answer: memory
// given back and faulted in again for every chunk costs more than the
// transfer itself.

#include <optional>
#include <vector>

#include "cas/bao.h"
#include "cas/hash32.h"
#include "cas/slice_runs.h"
#include "platform/bytes.h"

namespace tarnel::lan {

struct ChunkCache {
  // The chunk `bytes` and `outboard` hold, when they hold one.
  std::optional<cas::Hash32> held;
  platform::Bytes bytes;
  cas::bao::Outboard outboard;
  // What of an answer waits to be written, and the runs of the slice being
  // written.
  platform::Bytes out;
  std::vector<cas::bao::SliceRun> runs;

  bool holds(const cas::Hash32& id) const { return held && *held == id; }
};

// The mode chunk ids are hashed in.
const cas::blake3::HashMode& chunk_mode();

}  // namespace tarnel::lan
