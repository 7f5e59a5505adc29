/* One-shot hashing through one width-limited build of the BLAKE3 reference
   library. Compiled once per width with TARNEL_BLAKE3_REF_WIDTH set and
   blake3_reference_names.h forced in, which gives each build's entry points
   names of their own. */
#include "blake3.h"

#define TARNEL_JOIN2(a, b) a##b
#define TARNEL_JOIN(a, b) TARNEL_JOIN2(a, b)

void TARNEL_JOIN(tarnel_blake3_ref_, TARNEL_BLAKE3_REF_WIDTH)(const void* input, size_t size, uint8_t out[32]) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, input, size);
  blake3_hasher_finalize(&hasher, out, 32);
}
