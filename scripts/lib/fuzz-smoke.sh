#!/usr/bin/env bash
# Runs every fuzz target in a folder for a few seconds. A target whose name
# has a corpus in the shared test data starts from it (read only; new inputs
# go to a fresh folder of the run's own), so that the run reaches deep paths
# at once instead of rediscovering the format.
set -euo pipefail
dir="$1"
seconds="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
data="${TARNEL_TEST_DATA:-$root/../shared/data}"
shopt -s nullglob
for target in "$dir"/*_fuzz; do
  [[ -x "$target" ]] || continue
  name="$(basename "$target")"
  seeds=()
  [[ -d "$data/fuzz-corpus/${name%_fuzz}" ]] && seeds=("$data/fuzz-corpus/${name%_fuzz}")
  echo "fuzz smoke: $name for ${seconds}s${seeds:+ from its shared corpus}"
  corpus="$(mktemp -d)"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" "${seeds[@]}" \
    >"$corpus.log" 2>&1 || { tail -50 "$corpus.log"; rm -rf "$corpus" "$corpus.log"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done
