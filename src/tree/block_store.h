#pragma once
// BlockStore: byte blocks named by their 32-byte id. Every tree operation
// reads and writes through it.
//
// A store never checks that a block's bytes hash to its id; the tree reader
// does. A block the store does not hold is not an error here: `get` gives
// nothing and the reader turns that into TreeError::Missing. Whether one
// store may be used from several threads is the implementation's to say.

#include <optional>

#include "cas/hash32.h"
#include "tree/bytes.h"
#include "tree/error.h"

namespace tarnel::tree {

class BlockStore {
 public:
  virtual ~BlockStore() = default;

  virtual TreeResult<std::optional<SharedBytes>> get(const cas::Hash32& id) = 0;
  virtual TreeResult<bool> has(const cas::Hash32& id) = 0;
  // Afterwards the store holds a block under `id`.
  virtual TreeResult<void> put(const cas::Hash32& id, ByteView bytes) = 0;
};

}  // namespace tarnel::tree
