// The cache server as a person runs it: started from the command line,
// pointed at by the lines it prints, stopped with ctrl-c.

#include <gtest/gtest.h>

#include "support/built_paths.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"

namespace tarnel::cli {
namespace {

using tarnel::testing::Ran;
using tarnel::testing::ScratchFolder;
using tarnel::testing::shell_quote;

// Starts `tarnel ddc` in the background, waits for its lines, runs `then`
// with $PORT and $UNITY set, and stops it with SIGTERM (a shell without job
// control starts background programs with SIGINT ignored, as ctrl-c reaches
// only the foreground); prints what `then`
// printed, "--", what the server printed, and its exit status.
Ran run_server(const ScratchFolder& scratch, const std::string& args, const std::string& then) {
  const std::string script = R"(
set -u
"$TARNEL" ddc )" + args + R"( > out 2> err &
pid=$!
for i in $(seq 1 300); do grep -q m_CacheServerEndpoint out 2>/dev/null && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
PORT=$(sed -n 's|^  Unreal: http://localhost:||p' out)
UNITY=$(sed -n 's|^  Unity: 127.0.0.1:||p' out)
)" + then + R"(
kill -TERM $pid 2>/dev/null
wait $pid
status=$?
echo --
cat out err
echo "status $status"
)";
  process::Command command = process::shell(script);
  // The folder is where `out` and `err` land. Handing the program over in TARNEL lets the script
  // quote it as one word, and a TARNEL_HOME inside the scratch folder gives each test a cache of
  // its own.
  command.in_folder(scratch.path())
      .set_env("TARNEL", tarnel::testing::tarnel_program().string())
      .set_env("TARNEL_HOME", (scratch / "home").string());
  return tarnel::testing::run_captured(command, std::nullopt, std::chrono::seconds(120));
}

// Both options are 0, which lets the server pick free ports, so tests can run side by side and the
// real numbers have to be read from the output. One option is written with a space and the other
// with an equals sign, so both spellings are covered.
TEST(DdcCommand, ServesUntilCtrlCAndStopsInOrder) {
  ScratchFolder scratch;
  Ran ran = run_server(scratch, "--port 0 --unity-port=0",
                       "printf abc | curl -s -X PUT --data-binary @- "
                       "http://localhost:$PORT/api/v1/blobs/ns/6437b3ac38465133ffb63b75273a8db548c55846; echo; "
                       "curl -s -X POST http://localhost:$PORT/tarnel/flush");
  // This is the status of the script, whose last command is an echo, so it is 0 even after a
  // server failed. The server's own status is the "status 0" that the last expectation looks for.
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  const std::string out = ran.out;
  EXPECT_NE(out.find("{\"kept\":true,\"left\":0,\"given_up\":0}"), std::string::npos) << out;
  EXPECT_NE(out.find("--\n✓ Serving what Unreal and Unity make of the game's files, until you press ctrl-c.\n"
                     "  This folder is not a game on Tarnel Ossel, so what is kept stays on this computer.\n"
                     "  Unreal: http://localhost:"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("      m_CacheServerEndpoint: 127.0.0.1:" +
                            out.substr(out.find("  Unity: 127.0.0.1:") + 19,
                                       out.find('\n', out.find("  Unity: 127.0.0.1:")) - out.find("  Unity: 127.0.0.1:") - 19) +
                            "\nStopping.\nstatus 0\n"))
      << out;
}

TEST(DdcCommand, WrongOptionsAreRefusedWithTheirHint) {
  ScratchFolder scratch;
  process::Command command;
  command.program = tarnel::testing::tarnel_program();
  command.arg("ddc").arg("--ports=1").in_folder(scratch.path()).set_env("TARNEL_HOME", (scratch / "home").string());
  Ran ran = tarnel::testing::run_captured(command);
  EXPECT_EQ(ran.status, 2);
  EXPECT_NE(ran.err.find("Tarnel does not know what to do with --ports=1."), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("See: tarnel ddc --help"), std::string::npos) << ran.err;
}

// The second server runs inside `then`, while the first still holds $PORT. Its Unity port is 0, so
// the Unreal port is the one thing they collide on. Its errors are joined to standard output to
// land in ran.out, and the closing "status 0" shows the first server still stopped in order.
TEST(DdcCommand, ASecondServerOnTheSamePortNamesTheOption) {
  ScratchFolder scratch;
  Ran ran = run_server(scratch, "--port 0 --unity-port 0",
                       "\"$TARNEL\" ddc --port $PORT --unity-port 0 2>&1; echo \"second $?\"");
  EXPECT_NE(ran.out.find("Something is using port "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("If that is not another tarnel ddc, choose a port: tarnel ddc --port 0"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("second 1"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("status 0"), std::string::npos) << ran.out;
}

// A server killed at any moment opens again; what a flush said it kept is
// there byte for byte, and nothing is ever answered with other bytes.
TEST(DdcCommand, WhatAFlushKeptSurvivesAKillAndNothingIsAnsweredWrong) {
  ScratchFolder scratch;
  // Each round stores 20 values of 9000 to 180000 bytes and flushes, then sends 20 loose ones in
  // the background and kills the server 0.0 to 0.3 seconds later, so the kill can land in the
  // middle of a write. The servers share one home, so each start opens what the last kill left. A
  // kept value must come back equal; a loose one may be missing, but a 200 must carry its exact
  // bytes.
  const std::string script = R"(
set -u
start() {
  # Emptied before the server starts: the background shell that starts it
  # may empty it only after the wait below has read the last server's port.
  : > out
  "$TARNEL" ddc --port 0 --unity-port 0 > out 2> err &
  pid=$!
  for i in $(seq 1 300); do grep -q m_CacheServerEndpoint out 2>/dev/null && break; sleep 0.05; done
  PORT=$(sed -n 's|^  Unreal: http://localhost:||p' out)
}
for round in 1 2 3 4 5; do
  start
  for n in $(seq 1 20); do
    head -c $((n * 9000)) /dev/urandom > "kept-$round-$n"
    curl -s -o /dev/null -X PUT --data-binary @"kept-$round-$n" http://localhost:$PORT/api/v1/ddc/r$round/k$n
  done
  curl -s -X POST http://localhost:$PORT/tarnel/flush | grep -q '"kept":true' || echo "round $round: flush not kept"
  for n in $(seq 1 20); do
    head -c 5000 /dev/urandom > "loose-$round-$n"
    curl -s -o /dev/null -X PUT --data-binary @"loose-$round-$n" http://localhost:$PORT/api/v1/ddc/l$round/k$n &
  done
  sleep 0.$((RANDOM % 4))
  kill -9 $pid
  wait $pid 2>/dev/null
  wait
done
start
for round in 1 2 3 4 5; do
  for n in $(seq 1 20); do
    curl -s -o got http://localhost:$PORT/api/v1/ddc/r$round/k$n
    cmp -s got "kept-$round-$n" || echo "round $round: kept $n lost"
    status=$(curl -s -o got -w '%{http_code}' http://localhost:$PORT/api/v1/ddc/l$round/k$n)
    if [ "$status" = 200 ]; then cmp -s got "loose-$round-$n" || echo "round $round: loose $n wrong"; fi
  done
done
kill -TERM $pid
wait $pid
echo "done $?"
)";
  process::Command command = process::shell(script);
  command.in_folder(scratch.path())
      .set_env("TARNEL", tarnel::testing::tarnel_program().string())
      .set_env("TARNEL_HOME", (scratch / "home").string());
  Ran ran = tarnel::testing::run_captured(command, std::nullopt, std::chrono::seconds(300));
  // The script prints a line for each failure and is silent otherwise, so this one comparison
  // covers the 100 kept values, the 100 loose ones, the five flushes and the last server's exit
  // status.
  EXPECT_EQ(ran.out, "done 0\n") << ran.err;
}

}  // namespace
}  // namespace tarnel::cli
