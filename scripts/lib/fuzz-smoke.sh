#!/usr/bin/env bash
# Runs every fuzz target in a folder for a few seconds, as many at once as
# the third argument says (one by default), under libFuzzer or the driver
# of fuzz/driver, which take the same flags. A target whose name has a
# corpus in the shared test data, or seeds in fuzz/seeds, starts from them
# (read only; new inputs go to a fresh folder of the run's own), so that the
# run reaches deep paths at once instead of rediscovering the format.
set -euo pipefail
dir="$1"
seconds="$2"
parallel="${3:-1}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
data="${TARNEL_TEST_DATA:-$root/../shared/data}"

# Each target runs on one core; its log is shown only when it fails.
smoke_one() {
  local target="$1"
  local name seeds corpus
  name="$(basename "$target")"
  seeds=()
  [[ -d "$data/fuzz-corpus/${name%_fuzz}" ]] && seeds=("$data/fuzz-corpus/${name%_fuzz}")
  [[ -d "$root/fuzz/seeds/${name%_fuzz}" ]] && seeds+=("$root/fuzz/seeds/${name%_fuzz}")
  echo "fuzz smoke: $name for ${seconds}s${seeds:+ from its shared corpus}"
  corpus="$(mktemp -d)"
  # An input that takes a minute is a hang, not a slow input: it fails the
  # run at once instead of holding it for libFuzzer's default 20 minutes.
  # No small input needs one allocation of 64 MB: a reader that makes one
  # has allocated what a header claims before checking it.
  if ! "$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=0 \
    "$corpus" "${seeds[@]}" \
    >"$corpus.log" 2>&1; then
    echo "fuzz smoke: $name failed"
    tail -50 "$corpus.log"
    rm -rf "$corpus" "$corpus.log"
    return 1
  fi
  rm -rf "$corpus" "$corpus.log"
}
export -f smoke_one
export seconds data root

shopt -s nullglob
targets=()
for target in "$dir"/*_fuzz; do
  [[ -x "$target" ]] && targets+=("$target")
done
((${#targets[@]})) || exit 0
printf '%s\0' "${targets[@]}" | xargs -0 -n 1 -P "$parallel" bash -c 'smoke_one "$1"' _
