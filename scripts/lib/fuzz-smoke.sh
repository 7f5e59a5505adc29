#!/usr/bin/env bash
# Runs every fuzz target in a folder for a few seconds from an empty corpus.
set -euo pipefail
dir="$1"
seconds="$2"
shopt -s nullglob
for target in "$dir"/*_fuzz; do
  [[ -x "$target" ]] || continue
  echo "fuzz smoke: $(basename "$target") for ${seconds}s"
  corpus="$(mktemp -d)"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1 || {
    tail -50 "$corpus.log"; rm -rf "$corpus" "$corpus.log"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done
