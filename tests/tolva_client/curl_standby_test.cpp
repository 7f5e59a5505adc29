// The curl that waits for the next request: taken by it when nothing that
// curl takes in at its start has changed, never alongside a request under
// way, and never when it is gone. The curl on PATH is the real one behind a
// script that notes the id of every curl started.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/processes.h"
#include "tolva_client/game_fixture.h"
#include "tolva_client/send.h"
#include "tools/tools.h"

namespace tarnel::tolva_client::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool runs(int pid) {
  return tarnel::testing::group_of(pid).has_value();
}

class WaitingCurl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tools::find("curl")) GTEST_SKIP() << "curl is not installed";
    ASSERT_TRUE(game.ready()) << "the test server did not start";
    const fs::path bin = game.scratch / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "curl") << "#!/bin/sh\necho $$ >> '" << started.string() << "'\nexec '"
                                << tools::find("curl")->string() << "' \"$@\"\n";
    fs::permissions(bin / "curl", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    game.env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  // The ids of the curls started so far, in order, once `count` have noted
  // theirs (a curl that waits may not have come to it yet), or after 10 s.
  std::vector<int> curls(std::size_t count) const {
    std::vector<int> ids;
    for (int tries = 0; tries < 1000; ++tries) {
      ids.clear();
      std::ifstream in(started);
      for (int id = 0; in >> id;) ids.push_back(id);
      if (ids.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return ids;
  }

  TolvaResult<Reply> ask() const { return request_at(client, "GET", "/state", {}, std::nullopt); }

  GameServer game{true};
  Tolva client = game.tolva();
  fs::path started = game.scratch / "started";
};

TEST_F(WaitingCurl, TheNextRequestTakesItAndAnotherWaitsAfter) {
  auto first = ask();
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::vector<int> after_first = curls(2);
  ASSERT_EQ(after_first.size(), 2u) << "one curl for the request and one that waits";
  EXPECT_FALSE(tarnel::testing::process_still_running(after_first[0]));
  EXPECT_TRUE(runs(after_first[1]));
  // Waiting, it has asked the server nothing.
  EXPECT_EQ(game.server->seen().size(), 1u);

  auto second = ask();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->body, first->body);
  const std::vector<int> after_second = curls(3);
  ASSERT_EQ(after_second.size(), 3u);
  EXPECT_FALSE(tarnel::testing::process_still_running(after_second[1]))
      << "the curl that waited did not carry the request";
  EXPECT_TRUE(runs(after_second[2]));
  EXPECT_EQ(game.server->seen().size(), 2u);
}

// A caller about to ask readies the first request's curl as well.
TEST_F(WaitingCurl, AReadiedCurlCarriesTheFirstRequest) {
  ready_curl();
  const std::vector<int> readied = curls(1);
  ASSERT_EQ(readied.size(), 1u);
  ready_curl();
  EXPECT_EQ(game.server->seen().size(), 0u);
  auto reply = ask();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const std::vector<int> after = curls(2);
  ASSERT_EQ(after.size(), 2u) << "readying twice started two curls";
  EXPECT_EQ(after[0], readied[0]);
  EXPECT_FALSE(tarnel::testing::process_still_running(after[0]))
      << "the readied curl did not carry the request";
}

// An answer that breaks off, or whose length lies, reads the same through
// the curl that waited as through a fresh one; the request after it is
// carried whole.
TEST_F(WaitingCurl, ABrokenAnswerReadsAsItDoesThroughAFreshCurl) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  std::vector<Fault> faults(3);
  faults[0].delivery.cut_after = 10;
  faults[1].delivery.raw = ok + "Content-Length: 100\r\n\r\nshort";
  faults[2].delivery.raw = ok + "Content-Length: 5\r\nContent-Length: 3\r\n\r\nhello";
  std::size_t started = 0;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    SCOPED_TRACE(i);
    faults[i].path_contains = "/state";
    faults[i].times = 2;
    game.server->fail_next(faults[i]);
    // Another environment: the first of the two is carried by a fresh curl.
    game.env.set("TARNEL_TEST_ROUND", std::to_string(i));
    auto fresh = ask();
    started += 2;
    const int waiting = curls(started).back();
    auto waited = ask();
    ++started;
    ASSERT_FALSE(fresh.has_value());
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error(), fresh.error());
    EXPECT_EQ(curls(started).size(), started);
    EXPECT_FALSE(tarnel::testing::process_still_running(waiting));
    auto whole = ask();
    ++started;
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(whole->status, 200);
  }
}

// curl reads its environment when it starts: one that started with the
// server's authority trusted must not carry a request once another is.
TEST_F(WaitingCurl, AChangedEnvironmentStartsAFreshCurl) {
  ASSERT_TRUE(ask().has_value());
  const auto other = tarnel::testing::tolva_server::make_test_ca(
      (fs::create_directories(game.scratch / "other-ca"), game.scratch / "other-ca"));
  ASSERT_TRUE(other.has_value());
  const std::string trusted = game.ca->ca_cert.string();

  game.env.set("CURL_CA_BUNDLE", other->ca_cert.string());
  auto refused = ask();
  ASSERT_FALSE(refused.has_value()) << "a curl that trusts the server's authority carried it";
  EXPECT_EQ(refused.error().kind, TolvaErrorKind::Unreachable) << refused.error();

  game.env.set("CURL_CA_BUNDLE", trusted);
  auto again = ask();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(curls(6).size(), 6u)
      << "each request's curl started fresh, each with one waiting after";
}

TEST_F(WaitingCurl, OneThatEndedWhileWaitingIsPassedOver) {
  ASSERT_TRUE(ask().has_value());
  const int waiting = curls(2).back();
  ASSERT_EQ(::kill(waiting, SIGKILL), 0);
  for (int i = 0; i < 500 && runs(waiting); ++i) std::this_thread::sleep_for(10ms);
  auto reply = ask();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(curls(4).size(), 4u);
}

// While a request runs its curl is the only one: the next waits only once
// it has ended.
TEST_F(WaitingCurl, NoneWaitsWhileARequestRuns) {
  ASSERT_TRUE(ask().has_value());
  Fault drip;
  drip.path_contains = "/state";
  drip.delivery.drip_piece = 16;
  drip.delivery.drip_pause = 20ms;
  game.server->fail_next(drip);
  // Counted from beside the request, every few milliseconds while it runs.
  std::atomic<bool> asking = true;
  std::size_t most = 0;
  std::thread counter([&] {
    while (asking) {
      most = std::max(most, tarnel::testing::children_of(::getpid()).size());
      std::this_thread::sleep_for(2ms);
    }
  });
  auto reply = ask();
  asking = false;
  counter.join();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(most, 1u);
}

}  // namespace
}  // namespace tarnel::tolva_client::testing
