#pragma once
// What one answerer of whole answers (answer_stretches) keeps between
// stretches: the last chunk it loaded and its Bao outboard, so a large chunk
// asked piece by piece is read and hashed once. The buffers keep their room
// from chunk to chunk: memory given back and faulted in again for every
// chunk costs more than the transfer itself.

#include <optional>

#include "cas/bao.h"
#include "cas/hash32.h"
#include "platform/bytes.h"

namespace tarnel::lan {

struct ChunkCache {
  // The chunk `bytes` and `outboard` hold, when they hold one.
  std::optional<cas::Hash32> held;
  platform::Bytes bytes;
  cas::bao::Outboard outboard;

  bool holds(const cas::Hash32& id) const { return held && *held == id; }
};

// The mode chunk ids are hashed in.
const cas::blake3::HashMode& chunk_mode();

}  // namespace tarnel::lan
