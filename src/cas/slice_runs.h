#pragma once
// A Bao slice as the runs it is made of, for a sender that writes the blob's
// bytes from where they lie instead of copying them into the slice first.

#include <cstdint>
#include <vector>

namespace tarnel::cas::bao {

// `len` bytes at `at` of the blob (from_blob) or of its outboard (which
// includes the outboard's 8-byte length header in its offsets).
struct SliceRun {
  bool from_blob = false;
  std::uint64_t at = 0;
  std::uint64_t len = 0;
};

// The runs after the slice's 8-byte length header, in the order the slice
// holds them, replacing what `runs` held: written one after another they
// give exactly extract_slice's bytes past the header, given an outboard that
// fits the blob. The range is first limited to the blob.
void slice_runs(std::uint64_t offset, std::uint64_t length, std::uint64_t blob_len,
                std::vector<SliceRun>& runs);

}  // namespace tarnel::cas::bao
