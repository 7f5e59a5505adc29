#pragma once
// The intrinsics for kernel files built for AVX-512, included before any
// other header. GCC 12's AVX-512 intrinsics start from a deliberately
// undefined vector, which its uninitialised-value warnings report once
// inlined into a kernel; the warnings are silenced for the rest of the file.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>
