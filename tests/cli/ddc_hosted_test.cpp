// The cache server on two computers of one hosted game: what one computer
// makes goes to the game's server and is found there by the other.

#include <gtest/gtest.h>


#include "cas/blake3.h"
#include "ddc/record.h"
#include "support/built_paths.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "support/tolva_server/hosted_team.h"

namespace tarnel::cli {
namespace {

using tarnel::testing::Ran;
using tarnel::testing::ScratchFolder;
using tarnel::testing::tolva_server::Computer;
using tarnel::testing::tolva_server::Fault;
using tarnel::testing::tolva_server::HostedTeam;

// A blob of 300 KiB, so that its content spans several chunks and a file
// map.
const std::string kBlob = [] {
  std::string bytes;
  for (std::uint32_t i = 0; bytes.size() < 300 * 1024; ++i) bytes += std::to_string(i * 2654435761U) + ",";
  return bytes;
}();

// Its IoHash, as the Unreal editor names it.
std::string blob_hash() {
  return ddc::io_hash(cas::Hash32(cas::blake3::hash(
      std::span(reinterpret_cast<const std::uint8_t*>(kBlob.data()), kBlob.size()))));
}

// Starts `tarnel ddc --port 0 --unity-port 0` on computer A and on B, each
// in its folder with its home, waits for both to print their lines, runs
// `then` with $A and $B set to their Unreal ports, and stops both; prints
// what `then` printed, then "-- A", A's lines, "-- B", B's lines.
Ran run_two(const HostedTeam& team, const std::string& then) {
  const std::string script = R"(
set -u
start() { # name home folder
  ( cd "$3" && TARNEL_HOME="$2" exec "$TARNEL" ddc --port 0 --unity-port 0 ) > "$1.out" 2> "$1.err" &
}
port_of() {
  for i in $(seq 1 300); do grep -q m_CacheServerEndpoint "$1.out" 2>/dev/null && break; sleep 0.1; done
  sed -n 's|^  Unreal: http://localhost:||p' "$1.out"
}
start a "$A_HOME" "$A_GAME"; pa=$!
start b "$B_HOME" "$B_GAME"; pb=$!
A=$(port_of a)
B=$(port_of b)
)" + then + R"(
kill -TERM $pa $pb 2>/dev/null
wait $pa; wait $pb
echo "-- A"; cat a.out a.err
echo "-- B"; cat b.out b.err
)";
  process::Command command = process::shell(script);
  command.in_folder(team.a.folder.parent_path())
      .set_env("TARNEL", tarnel::testing::tarnel_program().string())
      .set_env("A_HOME", team.a.home.string())
      .set_env("A_GAME", team.a.folder.string())
      .set_env("B_HOME", team.b.home.string())
      .set_env("B_GAME", team.b.folder.string());
  return tarnel::testing::run_captured(command, std::nullopt, std::chrono::seconds(180));
}

// The number a statistic has in the JSON printed after `marker`.
std::uint64_t stat_of(const std::string& out, const std::string& marker, const std::string& name) {
  const std::size_t at = out.find(marker);
  if (at == std::string::npos) return 999999;
  const std::size_t field = out.find("\"" + name + "\":", at);
  if (field == std::string::npos) return 999999;
  return std::stoull(out.substr(field + name.size() + 3));
}

// The server answers the next `times` requests to `path` with `status`.
Fault refusal(const std::string& path, std::uint16_t status, const std::string& code, int times,
              const std::string& method = "PUT") {
  Fault fault;
  fault.method = method;
  fault.path_contains = path;
  fault.status = status;
  fault.code = code;
  fault.times = times;
  return fault;
}

class DdcHosted : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(team_.ready());
    for (const Computer* computer : {&team_.a, &team_.b}) {
      ASSERT_TRUE(team_.make_hosted_folder(computer->folder, cas::Hash32{}, cas::Hash32{}));
    }
    scratch_.write("blob", kBlob);
  }

  // Puts the blob on A and flushes A; asks B for it; prints B's stats
  // after "stats-b".
  static std::string put_on_a_get_on_b() {
    return "curl -s -o /dev/null -X PUT --data-binary @blob http://localhost:$A/api/v1/blobs/ns/" +
           blob_hash() +
           "; echo; echo flush-a; curl -s -X POST http://localhost:$A/tarnel/flush; echo;"
           " curl -s -o got -w 'status-b %{http_code}\\n' http://localhost:$B/api/v1/blobs/ns/" +
           blob_hash() + "; cmp -s blob got && echo same-bytes;"
                                    " echo stats-b; curl -s http://localhost:$B/tarnel/stats; echo";
  }

  ScratchFolder scratch_;
  HostedTeam team_{scratch_.path(), false};
};

TEST_F(DdcHosted, ABlobPutOnOneComputerIsFoundOnTheOtherThroughTheServer) {
  Ran ran = run_two(team_, put_on_a_get_on_b() + "; curl -s -o /dev/null http://localhost:$B/api/v1/blobs/ns/" +
                               blob_hash() + "; echo stats-b-again; curl -s http://localhost:$B/tarnel/stats; echo");
  const std::string& out = ran.out;
  EXPECT_NE(out.find("  Shared with everyone in "), std::string::npos) << out;
  EXPECT_NE(out.find("flush-a\n{\"kept\":true,\"left\":0,\"given_up\":0}"), std::string::npos) << out;
  EXPECT_NE(out.find("status-b 200\nsame-bytes\n"), std::string::npos) << out;
  EXPECT_EQ(stat_of(out, "stats-b", "hits_tolva"), 1U) << out;
  EXPECT_EQ(stat_of(out, "stats-b", "misses"), 0U) << out;
  EXPECT_EQ(team_.server().game("team", "game").cache.at("ddc").size(), 1U);
  // B kept what it brought down: asked again, it answers from here.
  EXPECT_EQ(stat_of(out, "stats-b-again", "hits_here"), 1U) << out;
  EXPECT_EQ(stat_of(out, "stats-b-again", "hits_tolva"), 1U) << out;
}

TEST_F(DdcHosted, ARecordTheServerRefusesIsGivenUpAndNotFoundElsewhere) {
  team_.server().fail_next(refusal("/cache/ddc/", 422, "too_long", 1));
  Ran ran = run_two(team_, put_on_a_get_on_b());
  const std::string& out = ran.out;
  EXPECT_NE(out.find("flush-a\n{\"kept\":true,\"left\":0,\"given_up\":1}"), std::string::npos) << out;
  EXPECT_NE(out.find("status-b 404\n"), std::string::npos) << out;
  EXPECT_EQ(stat_of(out, "stats-b", "hits_tolva"), 0U) << out;
  EXPECT_EQ(team_.server().game("team", "game").cache["ddc"].size(), 0U);
}

TEST_F(DdcHosted, RecordsLeftUnsentAreSentByTheNextRun) {
  // The server is down for every record upload of the first run.
  team_.server().fail_next(refusal("/cache/ddc/", 503, "busy", 1000));
  Ran first = run_two(team_, "curl -s -o /dev/null -X PUT --data-binary @blob http://localhost:$A/api/v1/blobs/ns/" +
                                 blob_hash() + "; curl -s -X POST http://localhost:$A/tarnel/flush; echo");
  EXPECT_NE(first.out.find("{\"kept\":true,\"left\":1,\"given_up\":0}"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("! 1 thing is not sent to the game's server yet. The next tarnel ddc in this game sends it."),
            std::string::npos)
      << first.out;
  team_.server().clear_faults();
  Ran second = run_two(team_, "curl -s -X POST http://localhost:$A/tarnel/flush; echo");
  EXPECT_NE(second.out.find("  Sending 1 thing from the last time."), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("{\"kept\":true,\"left\":0,\"given_up\":0}"), std::string::npos) << second.out;
}

// Stopping while the game's server hangs on a record (its answer takes
// half a minute to trickle in) does not wait it out: once the patience
// passes without a record sent, the stop says what was not sent.
TEST_F(DdcHosted, AStopWhileTheServerHangsSaysWhatWasNotSent) {
  Fault hang;
  hang.method = "PUT";
  hang.path_contains = "/cache/ddc/";
  hang.delivery.drip_piece = 1;
  hang.delivery.drip_pause = std::chrono::milliseconds(12000);
  team_.server().fail_next(hang);
  // The record is taken in a batch after 2 s of quiet; then A is stopped.
  Ran ran = run_two(team_, "curl -s -o /dev/null -X PUT --data-binary @blob http://localhost:$A/api/v1/blobs/ns/" +
                               blob_hash() + "; sleep 4");
  const std::string a = ran.out.substr(ran.out.find("-- A"));
  EXPECT_NE(a.find("Stopping.\n"), std::string::npos) << a;
  EXPECT_NE(a.find("! 1 thing is not sent to the game's server yet. The next tarnel ddc in this game sends it."),
            std::string::npos)
      << a;
}

TEST_F(DdcHosted, AServerThatFailsIsLeftAloneAndAsksOfItAreMisses) {
  team_.server().fail_next(refusal("/cache/ddc/find", 503, "busy", 1000, "POST"));
  const std::string get = "curl -s -o /dev/null -w 'status-b %{http_code} %{time_total}\\n' http://localhost:$B/api/v1/blobs/ns/" +
                          blob_hash() + ";";
  Ran ran = run_two(team_, get + get + " echo stats-b; curl -s http://localhost:$B/tarnel/stats; echo");
  const std::string& out = ran.out;
  std::size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    at = out.find("status-b 404 ", at);
    ASSERT_NE(at, std::string::npos) << out;
    at += 13;
    // Well within the patience of 3 s: a failure is not waited out.
    EXPECT_LT(std::stod(out.substr(at)), 2.0) << out;
  }
  EXPECT_NE(out.find("\"server\":\"away\",\"server_said\":"), std::string::npos) << out;
  EXPECT_EQ(stat_of(out, "stats-b", "misses"), 2U) << out;
  // Left alone: the second miss did not ask the server.
  std::size_t finds = 0;
  for (const auto& request : team_.server().seen()) finds += request.path.find("/cache/ddc/find") != std::string::npos;
  EXPECT_EQ(finds, 1U);
}

}  // namespace
}  // namespace tarnel::cli
