#pragma once
// Range: the entries of one tree between two key bounds, in ascending key
// order, read lazily one leaf at a time. Owns its reader and walks once; it
// ends for good after its last entry, at the end bound, or after giving an
// error.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "tree/prolly_reader.h"

namespace tarnel::tree {

// An owned copy of one entry.
struct Entry {
  Bytes key;
  Bytes value;

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Bound {
  enum class Kind { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  Bytes key;

  static Bound included(ByteView key) { return {Kind::Included, to_bytes(key)}; }
  static Bound excluded(ByteView key) { return {Kind::Excluded, to_bytes(key)}; }
  static Bound unbounded() { return {}; }
};

class Range {
 public:
  // Positions at the first entry not before `start`; a load error met on
  // the way is kept and given as the only item.
  Range(Reader reader, const cas::Hash32& root, const Bound& start, Bound end);

  // The next entry, a read error (after which the range is over), or
  // nothing at the end.
  std::optional<TreeResult<Entry>> next();

 private:
  void descend_to_start(NodePtr node, const Bound& start);
  bool beyond_end(ByteView key) const;

  Reader reader_;
  Bound end_;
  std::vector<std::pair<NodePtr, std::size_t>> stack_;
  std::optional<TreeError> held_error_;
};

}  // namespace tarnel::tree
