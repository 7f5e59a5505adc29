#pragma once
// Small helpers shared by the prolly tree tests.

#include <cstddef>
#include <map>
#include <string_view>
#include <vector>

#include "tree/block_store.h"
#include "tree/prolly_range.h"

namespace tarnel::tree::testing {

inline Bytes b(std::string_view text) { return to_bytes(view_of(text)); }

// Counts the blocks read from and written to the store it wraps.
class CountingStore final : public BlockStore {
 public:
  explicit CountingStore(BlockStore& inner) : inner_(inner) {}

  TreeResult<std::optional<SharedBytes>> get(const cas::Hash32& id) override {
    ++gets;
    return inner_.get(id);
  }
  TreeResult<bool> has(const cas::Hash32& id) override { return inner_.has(id); }
  TreeResult<void> put(const cas::Hash32& id, ByteView bytes) override {
    ++puts;
    return inner_.put(id, bytes);
  }
  void reset() { gets = puts = 0; }

  std::size_t gets = 0;
  std::size_t puts = 0;

 private:
  BlockStore& inner_;
};

inline std::vector<Entry> entries_of(const std::map<Bytes, Bytes>& model) {
  std::vector<Entry> entries;
  entries.reserve(model.size());
  for (const auto& [key, value] : model) entries.push_back(Entry{key, value});
  return entries;
}

// Every item of a range; an error item ends the list.
inline TreeResult<std::vector<Entry>> collect(Range range) {
  std::vector<Entry> entries;
  while (auto item = range.next()) {
    if (!*item) return std::unexpected(item->error());
    entries.push_back(std::move(**item));
  }
  return entries;
}

}  // namespace tarnel::tree::testing
