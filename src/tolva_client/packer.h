#pragma once
// Packer: one pack being built in memory for upload, from chunks and tree
// blocks as they come, choosing for each piece whether and how to compress
// it. The layout is the Packframe's (cas/packframe_format.h), without
// outboards. Belongs to one thread.

#include <cstdint>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "cas/packframe.h"
#include "platform/bytes.h"

namespace tarnel::tolva_client {

using StoredForm = std::pair<std::uint8_t, platform::Bytes>;

class Packer {
 public:
  Packer();
  Packer(Packer&&) = default;
  Packer& operator=(Packer&&) = default;
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  // True: the piece is in the pack now, or there is nothing to add (already
  // there, empty, or over 16 MiB). False: it does not fit and nothing
  // changed; finish this pack and add the piece to a new one.
  bool add(const cas::Hash32& id, std::span<const std::uint8_t> data);
  // The same with the piece's stored form made beforehand (by stored_form,
  // perhaps on another thread): `raw` is the piece's own length.
  bool add_stored(const cas::Hash32& id, std::size_t raw, const StoredForm& form);
  // Whether a pack takes a piece of this length at all (not empty, not
  // over 16 MiB).
  static bool may_hold(std::size_t raw);

  // The pack's id (its check) and bytes.
  std::pair<cas::Hash32, platform::Bytes> finish() &&;

  std::size_t entries() const { return entries_.size(); }
  std::size_t size() const { return buffer_.size(); }

  // The stored form the Packer chooses for a piece: (transform, bytes).
  // Depends on the piece alone, so it may be made on any thread.
  static StoredForm stored_form(const cas::Hash32& id, std::span<const std::uint8_t> data);

 private:
  platform::Bytes buffer_;
  std::vector<cas::packframe::Entry> entries_;
  std::unordered_set<cas::Hash32> ids_;
  std::uint64_t raw_total_ = 0;
};

}  // namespace tarnel::tolva_client
