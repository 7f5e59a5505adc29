// A request that a signal interrupts: curl ends with the program, and the
// request's private folder goes. The program is the signal probe, which
// cleans up as tarnel does; the server drips its answer for ten minutes.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/conn.h"
#include "support/tolva_server/http.h"
#include "support/tolva_server/test_ca.h"

namespace tarnel::tolva_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tarnel::testing::tolva_server;

// The 100,000 bytes go out in pieces of 16 with 100 ms between them: 6,250 pieces take about 625
// seconds, so curl is still receiving when the signal comes.
Response dripping_answer(const Request&) {
  Response answer = Response::bytes(200, Bytes(100'000, 'x'), "application/octet-stream");
  answer.delivery.drip_piece = 16;
  answer.delivery.drip_pause = 100ms;
  return answer;
}

// Polls the server's running total of requests every 20 ms. False means that 60 seconds passed
// without the total reaching the count.
bool wait_for_requests(const HttpServer& server, std::size_t count) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (server.requests() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(InterruptedRequest, CurlEndsAndTheRequestsFolderGoesWithTheProgram) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_TOOL("openssl");
  testing::ScratchFolder scratch;
  testing::ScopedEnv env;
  fs::create_directories(scratch / "tmp");
  fs::create_directories(scratch / "ca");
  // The certificates go to a sibling folder, so whatever appears in tmp comes from the program
  // under test.
  env.set("TMPDIR", (scratch / "tmp").string());
  auto ca = make_test_ca(scratch / "ca");
  ASSERT_TRUE(ca.has_value());
  env.set("CURL_CA_BUNDLE", ca->ca_cert.string());
  auto tls = tls_context(ca->server_cert.string(), ca->server_key.string());
  ASSERT_TRUE(tls.has_value()) << tls.error();
  HttpServer server(dripping_answer, *tls);
  ASSERT_NE(server.port(), 0);

  process::Command probe;
  probe.program = TARNEL_SIGNAL_PROBE;
  probe.args = {"get", "https://localhost:" + std::to_string(server.port()) + "/slow"};
  // One server serves the three rounds and its total keeps growing, so round two waits for 2
  // requests and round three for 3.
  std::size_t asked = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    testing::BackgroundProgram program(probe, scratch / "said");
    ASSERT_TRUE(wait_for_requests(server, ++asked));
    // The child has to be looked up now: once the program has ended, curl can no longer be found
    // through its parent.
    std::vector<int> curl = testing::children_of(program.pid());
    ASSERT_EQ(curl.size(), 1u);
    // Without this check, a folder that was empty from the start would pass the last check of the
    // round too.
    ASSERT_FALSE(fs::is_empty(scratch / "tmp"));

    program.signal(signal);
    auto ended = program.wait();
    ASSERT_TRUE(ended.has_value()) << "the program did not end";
    // The program is expected to die of the signal itself, not to exit with a status of its own
    // after the cleanup.
    EXPECT_EQ(ended->signal(), signal);
    EXPECT_FALSE(testing::process_still_running(curl[0]));
    EXPECT_TRUE(fs::is_empty(scratch / "tmp"));
  }
}

}  // namespace
}  // namespace tarnel::tolva_client
