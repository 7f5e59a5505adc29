#pragma once
// Which BLAKE3 kernel hash_many uses. Tests force each in turn so every path
// is exercised on one machine and shown to agree.

namespace tarnel::cas::blake3 {

// Avx512Vl is Avx512 plus the 8-lane kernel on 256-bit vectors with
// AVX-512 rotations, for batches that would leave sixteen lanes half empty.
enum class Kernel { Portable, Sse41, Avx2, Avx512, Avx512Vl };

// The widest kernel the processor supports (detected once, cached).
Kernel best_kernel();
// Caps the kernels used from now on at the given one (never wider than the
// processor allows); reset_kernel() goes back to best_kernel().
void force_kernel(Kernel kernel);
void reset_kernel();
Kernel active_kernel();

}  // namespace tarnel::cas::blake3
