// The target the benchmarks' precompiled header is made for: it is compiled
// with the benchmarks' own flags, so every benchmark can use it.
