#!/usr/bin/env bash
# Configures and builds the clang tree whose fuzz targets run under
# libFuzzer (coverage-guided), in build/fuzz of the root given: the library
# compiled again with the fuzzer's instrumentation, then every target of
# fuzz/ and app/fuzz. Jobs as the second argument (every core by default).
set -euo pipefail
root="$1"
jobs="${2:-$(nproc)}"
fuzz_build="$root/build/fuzz"
# With the application: its readers of outside bytes (previews) are
# fuzzed too; only their modules are built.
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DTARNEL_FUZZ=ON -DTARNEL_TESTS=OFF -DTARNEL_APP=ON -DTARNEL_UNITY=ON >/dev/null
cmake --build "$fuzz_build" -j "$jobs" --target fuzz_targets app_fuzz_targets
