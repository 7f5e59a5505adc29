#pragma once
// Which path the decoders (inflate, Zstandard, LZ4) take: the fast one,
// which decodes whole words and runs ahead of the checks where the input
// allows, or the careful one, which takes every token with every check.
// Both give the same bytes and the same error on every input; tests and the
// differential fuzz target force each to show it. The checksum kernels
// follow the same choice.

namespace tarnel::dewrap {

enum class DecodePath { Careful, Fast };

void force_decode_path(DecodePath path);
void reset_decode_path();
DecodePath active_decode_path();

}  // namespace tarnel::dewrap
