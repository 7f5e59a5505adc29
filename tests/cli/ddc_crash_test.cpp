// The cache server killed with SIGKILL while it takes content, while it
// writes, and at random in a run of puts: it opens again every time, what a
// flush said it kept is there byte for byte, and nothing is ever answered
// with bytes other than those put under the key. Only those properties are
// checked, never how much got done before a kill: on a busy machine that is
// anything from nothing to everything.

#include <gtest/gtest.h>

#include "support/built_paths.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"

namespace tarnel::cli {
namespace {

using tarnel::testing::Ran;
using tarnel::testing::ScratchFolder;

// Shell functions every script below uses. Each key is put once, with bytes
// of its own, and noted with its file in `maybe`; once a flush asked after
// its put came back says "kept":true, it is noted in `kept` too.
constexpr std::string_view kPrelude = R"sh(
set -u
: > kept
: > maybe
start() {
  : > out
  "$TARNEL" ddc --port 0 --unity-port 0 > out 2> err &
  pid=$!
  for i in $(seq 1 600); do grep -q m_CacheServerEndpoint out 2>/dev/null && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  PORT=$(sed -n 's|^  Unreal: http://localhost:||p' out)
  if [ -z "$PORT" ]; then echo "it did not open again: $(cat err)"; exit 1; fi
}
crash() {
  kill -9 $pid
  wait $pid 2>/dev/null
}
url() { echo "http://localhost:$PORT/api/v1/ddc/$1"; }
# put KEY FILE [CURL OPTIONS...]: the status of the put.
put() {
  key=$1 file=$2
  shift 2
  echo "$key $file" >> maybe
  curl -s -o /dev/null -w '%{http_code}' "$@" -X PUT --data-binary @"$file" "$(url "$key")"
}
# flush LIST: when the flush says kept, what LIST names is kept, and LIST
# begins again.
flush() {
  answer=$(curl -s -X POST "http://localhost:$PORT/tarnel/flush")
  case $answer in *'"kept":true'*) cat "$1" >> kept; : > "$1" ;; esac
}
# Every key noted kept answers its own bytes; every other key put answers
# them too or is not there.
check() {
  while read -r key file; do
    curl -s -o got "$(url "$key")"
    cmp -s got "$file" || echo "$key was said to be kept and is not"
  done < kept
  while read -r key file; do
    status=$(curl -s -o got -w '%{http_code}' "$(url "$key")")
    case $status in
      200) cmp -s got "$file" || echo "$key answered other bytes" ;;
      404) ;;
      *) echo "$key answered $status" ;;
    esac
  done < maybe
}
)sh";

Ran run_script(const ScratchFolder& scratch, std::string_view body) {
  process::Command command = process::shell(std::string(kPrelude) + std::string(body) + "\necho done\n");
  command.in_folder(scratch.path())
      .set_env("TARNEL", tarnel::testing::tarnel_program().string())
      .set_env("TARNEL_HOME", (scratch / "home").string());
  return tarnel::testing::run_captured(command, std::nullopt, std::chrono::seconds(240));
}

// Another process holding the ledger past the wait leaves a flush's records
// only in memory: the flush must not say they are kept.
TEST(DdcCrash, AFlushWhileTheLedgerIsHeldElsewhereDoesNotSayKept) {
  ScratchFolder scratch;
  Ran ran = run_script(scratch, R"sh(
start
for n in 1 2 3; do head -c 70000 /dev/urandom > "before-$n"; put "before/$n" "before-$n" > /dev/null; echo "before/$n before-$n"; done > list
flush list
( exec 9>> home/ddc/no-game/lock; flock -x 9; : > held; exec sleep 60 ) &
holder=$!
for i in $(seq 1 200); do [ -e held ] && break; sleep 0.05; done
head -c 50000 /dev/urandom > held-1
put held/1 held-1 > /dev/null
echo "held/1 held-1" > list
answer=$(curl -s -w ' %{http_code}' -X POST "http://localhost:$PORT/tarnel/flush")
echo "while held: $answer"
case $answer in *'"kept":true'*) cat list >> kept ;; esac
crash
kill $holder
wait $holder 2>/dev/null
start
check
head -c 40000 /dev/urandom > after-1
put after/1 after-1 > /dev/null
echo "after/1 after-1" > list
flush list
crash
start
check
grep -c . kept
crash
)sh");
  EXPECT_EQ(ran.out, "while held: {\"kept\":false,\"left\":0,\"given_up\":0}\n 503\n4\ndone\n") << ran.err;
}

TEST(DdcCrash, AKillDuringA200MebibytePutLosesNothingKept) {
  ScratchFolder scratch;
  Ran ran = run_script(scratch, R"sh(
for round in 1 2 3; do
  start
  : > list
  for n in 1 2 3 4; do
    head -c $((n * 30000)) /dev/urandom > "small-$round-$n"
    [ "$(put "small/$round/$n" "small-$round-$n")" = 200 ] && echo "small/$round/$n small-$round-$n" >> list
  done
  flush list
  head -c 200M /dev/urandom > "big-$round"
  # At most 100 MB/s, the put lasts two seconds at least: the kill falls inside it.
  put "big/$round" "big-$round" --limit-rate 100M > /dev/null &
  putter=$!
  sleep 0.$((RANDOM % 9 + 1))
  crash
  wait $putter
  start
  check
  crash
  # Checked: later rounds need not read it again.
  grep -v "^big/$round " maybe > rest; mv rest maybe
  rm "big-$round"
done
)sh");
  EXPECT_EQ(ran.out, "done\n") << ran.err;
}

// Puts go on while the flush runs, and more than a flush's worth is pending,
// so kills fall while packs and the ledger are being written. A flush covers
// the puts answered before it was asked: `list` is copied then.
TEST(DdcCrash, AKillDuringAFlushLosesNothingKept) {
  ScratchFolder scratch;
  Ran ran = run_script(scratch, R"sh(
# put_all ROUND FIRST LAST SIZE: puts at once, each noted in list when answered.
put_all() {
  putters=""
  for n in $(seq $2 $3); do
    head -c $(($4 + n)) /dev/urandom > "f-$1-$n"
    ( [ "$(put "f/$1/$n" "f-$1-$n")" = 200 ] && echo "f/$1/$n f-$1-$n" >> list ) &
    putters="$putters $!"
  done
}
for round in 1 2 3 4; do
  start
  : > list
  put_all $round 1 8 1000000
  wait $putters
  put_all $round 9 16 1500000
  sleep 0.0$((RANDOM % 10))
  cp list asked
  flush asked &
  flusher=$!
  sleep 0.$((RANDOM % 3))$((RANDOM % 10))
  crash
  wait $putters $flusher
  start
  check
  crash
done
)sh");
  EXPECT_EQ(ran.out, "done\n") << ran.err;
}

TEST(DdcCrash, KillsAtRandomInARunOfPutsLoseNothingKept) {
  ScratchFolder scratch;
  Ran ran = run_script(scratch, R"sh(
# One writer: puts one key after another, reads each back at once, and asks
# for a flush every few puts; it ends when the server is gone.
writer() {
  : > "acked-$1"
  n=0
  while :; do
    n=$((n + 1))
    key="w/$1/$n"
    head -c $((RANDOM * 2 + 64)) /dev/urandom > "w-$1-$n"
    status=$(put "$key" "w-$1-$n")
    [ "$status" = 200 ] || break
    echo "$key w-$1-$n" >> "acked-$1"
    status=$(curl -s -o "got-$1" -w '%{http_code}' "$(url "$key")")
    if [ "$status" = 200 ]; then cmp -s "got-$1" "w-$1-$n" || echo "$key answered other bytes at once"; fi
    [ $((n % 4)) = 0 ] && flush "acked-$1"
  done
}
for round in 1 2 3 4; do
  start
  writer "$round-a" &
  a=$!
  writer "$round-b" &
  b=$!
  sleep 0.$((RANDOM % 9 + 1)) $((RANDOM % 2))
  crash
  wait $a $b
  start
  check
  crash
done
)sh");
  EXPECT_EQ(ran.out, "done\n") << ran.err;
}

}  // namespace
}  // namespace tarnel::cli
