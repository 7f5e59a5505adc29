#!/usr/bin/env bash
# The fuzz driver's own checks, one case a call: driver_test.sh TARGET CASE.
# Each case runs the planted target in a folder of its own and checks the
# status, the saved input and what the driver said.
set -euo pipefail
target="$1"
case_name="$2"
smoke="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib" && pwd)/fuzz-smoke.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL ($case_name): $*"
  [[ -f log ]] && tail -40 log
  exit 1
}

# Runs the target with the arguments given; the status goes to $status.
run() {
  status=0
  "$target" "$@" >log 2>&1 || status=$?
}

# expect_saved KIND: exactly one saved input of that kind, and its name.
expect_saved() {
  local found=("$1"-*)
  [[ -f "${found[0]}" && ${#found[@]} == 1 ]] || fail "no $1- input saved: $(ls)"
  saved="${found[0]}"
}

# A replayed input that ends the target in each way: the status is not 0,
# the input is saved under its kind, and the driver says how to replay it.
replay_case() {
  local head="$1" kind="$2" said="$3"
  shift 3
  printf '%s-payload' "$head" >input
  run "$@" input
  ((status != 0)) || fail "$head: the run passed"
  grep -q -- "$said" log || fail "$head: no '$said' in the log"
  expect_saved "$kind"
  cmp -s "$saved" input || fail "$head: the saved input is not the one that failed"
  grep -q "replay it with: $target ./$saved" log || fail "$head: no replay line"
}

case "$case_name" in
  heap_overflow) replay_case READ crash "heap-buffer-overflow" ;;
  undefined_behaviour) replay_case OVER crash "signed integer overflow" ;;
  trap) replay_case TRAP crash "the target failed" ;;
  exit) replay_case EXIT crash "the target failed (status 3)" ;;
  hang) replay_case HANG timeout "timeout after 1 seconds" -timeout=1 ;;
  malloc_limit) replay_case HOGS oom "out-of-memory (malloc(268435456))" -malloc_limit_mb=64 ;;
  rss_limit) replay_case FILL oom "out-of-memory (used: " -rss_limit_mb=150 -malloc_limit_mb=1024 ;;
  leak) replay_case LEAK leak "detected memory leaks" ;;
  leak_at_exit)
    # Without the check after each input the leak still fails the run, at
    # its end.
    printf 'LEAK-payload' >input
    run -detect_leaks=0 input
    ((status != 0)) || fail "a leak passed"
    grep -q "detected memory leaks" log || fail "no leak report"
    grep -q "after its last input" log || fail "the leak is not said to come after the inputs"
    ;;
  smoke_uses_seeds)
    # The smoke starts a target from its folder in fuzz/seeds: a fault that
    # only a seed reaches, behind a magic that random bytes do not guess,
    # fails the smoke. The smoke finds fuzz/seeds beside its own folder.
    mkdir -p tree/scripts/lib tree/fuzz/seeds/planted bin
    cp "$smoke" tree/scripts/lib/
    ln -s "$target" bin/planted_fuzz
    printf 'READ-payload' >tree/fuzz/seeds/planted/one
    status=0
    TARNEL_TEST_DATA="$work/no-data" tree/scripts/lib/fuzz-smoke.sh "$work/bin" 1 >log 2>&1 || status=$?
    ((status != 0)) || fail "the smoke passed: it did not start from the seeds"
    grep -q "planted_fuzz failed" log || fail "the smoke does not name the target that failed"
    grep -q "heap-buffer-overflow" log || fail "not failed by the seed's read past the input"
    ;;
  finds_by_mutation)
    # Only a mutation of the length byte reaches the fault; a few seconds
    # find it, and the saved input replays it.
    mkdir seeds corpus
    printf 'LENG\001ab' >seeds/one
    run -seed=11 -max_total_time=30 -rss_limit_mb=2048 -print_final_stats=0 corpus seeds
    ((status != 0)) || fail "the planted fault was not found"
    grep -q "heap-buffer-overflow" log || fail "not found as a read past the input"
    grep -q "repeat this run with -seed=11" log || fail "no seed line"
    expect_saved crash
    first="$saved"
    run "$first"
    ((status != 0)) || fail "the saved input does not replay the fault"
    # The same seed makes the same inputs, so the same one fails first.
    rm -f crash-*
    run -seed=11 -max_total_time=30 corpus seeds
    expect_saved crash
    [[ "$saved" == "$first" ]] || fail "-seed=11 found $saved, then $first"
    # A seed the driver picked and printed repeats its run too, long as it is.
    rm -f crash-*
    run -max_total_time=30 corpus seeds
    expect_saved crash
    first="$saved"
    picked="$(sed -n 's/^INFO: Seed: //p' log)"
    rm -f crash-*
    run -seed="$picked" -max_total_time=30 corpus seeds
    expect_saved crash
    [[ "$saved" == "$first" ]] || fail "-seed=$picked found $saved, then $first"
    ;;
  clean_run)
    # A run that finds nothing passes, replays its seeds, counts its runs,
    # names a flag it does not know and goes on.
    mkdir seeds
    printf 'plain' >seeds/one
    printf 'words' >seeds/two
    run -runs=3000 -seed=5 -unknown_flag=1 -print_final_stats=1 seeds
    ((status == 0)) || fail "a harmless run failed"
    grep -q "Done 3000 runs" log || fail "not 3000 runs"
    grep -q "INFO: Seed: 5" log || fail "no seed"
    grep -q "ignoring the flag -unknown_flag=1" log || fail "the unknown flag is not named"
    grep -q "stat::number_of_executed_units: 3000" log || fail "no final stats"
    [[ -z "$(ls -A seeds | grep -v -x -e one -e two)" ]] || fail "the seed folder was written to"
    ;;
  bad_flag)
    run -max_total_time=soon
    ((status != 0)) || fail "a bad value was taken"
    grep -q "bad value in -max_total_time=soon" log || fail "the bad value is not named"
    ;;
  *) fail "no such case" ;;
esac
echo "ok ($case_name)"
