#pragma once
// Which BLAKE3 kernel hash_many uses. Tests force each in turn so every path
// is exercised on one machine and shown to agree.

namespace tarnel::cas::blake3 {

// Avx512Vl is a processor with AVX-512VL as well. It runs the Avx512
// kernels: none of them gains from VL now that five to eight inputs go to
// two row-wise chains, which are quicker than eight lanes of 256 bits.
enum class Kernel { Portable, Sse41, Avx2, Avx512, Avx512Vl };

// The widest kernel the processor supports (detected once, cached).
Kernel best_kernel();
// Caps the kernels used from now on at the given one (never wider than the
// processor allows); reset_kernel() goes back to best_kernel().
void force_kernel(Kernel kernel);
void reset_kernel();
Kernel active_kernel();

}  // namespace tarnel::cas::blake3
