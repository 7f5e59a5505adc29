#pragma once
// Included last by the AVX-512 BLAKE3 kernel files: their functions keep
// the instruction order the source gives them. A compression is one long
// chain of dependent vector operations; where those take two cycles each
// (as on recent AMD cores) the time is set by how soon each link issues,
// and GCC's scheduling, which spreads each mix's steps apart to hide
// latencies it assumes shorter, cost 2 to 4% per block measured against the
// written order.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-schedule-insns", "no-schedule-insns2")
#endif
