/* Renames what blake3.c and blake3_dispatch.c define, so that the four
   width-limited builds link into one benchmark. The kernels they call are
   built once and keep their names. */
#define TARNEL_REF_NAME2(width, name) tarnel_ref_##width##_##name
#define TARNEL_REF_NAME(width, name) TARNEL_REF_NAME2(width, name)
#define TARNEL_REF(name) TARNEL_REF_NAME(TARNEL_BLAKE3_REF_WIDTH, name)
#define blake3_compress_subtree_wide TARNEL_REF(blake3_compress_subtree_wide)
#define blake3_hasher_finalize TARNEL_REF(blake3_hasher_finalize)
#define blake3_hasher_finalize_seek TARNEL_REF(blake3_hasher_finalize_seek)
#define blake3_hasher_init TARNEL_REF(blake3_hasher_init)
#define blake3_hasher_init_derive_key TARNEL_REF(blake3_hasher_init_derive_key)
#define blake3_hasher_init_derive_key_raw TARNEL_REF(blake3_hasher_init_derive_key_raw)
#define blake3_hasher_init_keyed TARNEL_REF(blake3_hasher_init_keyed)
#define blake3_hasher_reset TARNEL_REF(blake3_hasher_reset)
#define blake3_hasher_update TARNEL_REF(blake3_hasher_update)
#define blake3_version TARNEL_REF(blake3_version)
#define blake3_compress_in_place TARNEL_REF(blake3_compress_in_place)
#define blake3_compress_xof TARNEL_REF(blake3_compress_xof)
#define blake3_hash_many TARNEL_REF(blake3_hash_many)
#define blake3_simd_degree TARNEL_REF(blake3_simd_degree)
#define blake3_xof_many TARNEL_REF(blake3_xof_many)
