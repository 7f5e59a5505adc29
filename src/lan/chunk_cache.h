#pragma once
// The one chunk a peer connection keeps between stretches: its bytes and its
// Bao outboard, so a large chunk asked piece by piece is read and hashed once
// per connection.

#include <optional>

#include "cas/bao.h"
#include "cas/hash32.h"
#include "platform/bytes.h"

namespace tarnel::lan {

struct ChunkCache {
  struct Held {
    cas::Hash32 id;
    platform::Bytes bytes;
    cas::bao::Outboard outboard;
  };
  std::optional<Held> held;

  bool holds(const cas::Hash32& id) const { return held && held->id == id; }
};

// The mode chunk ids are hashed in.
const cas::blake3::HashMode& chunk_mode();

}  // namespace tarnel::lan
