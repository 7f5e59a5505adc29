// The live-line thread against the loopback coordination server, its waits
// on a clock the test moves by hand.

#include "app/live/live.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/dial/dial.h"
#include "tolva_client/game_fixture.h"

namespace tarnel::app::live {
namespace {

using namespace std::chrono_literals;
using tolva_client::testing::GameServer;
using Duration = std::chrono::steady_clock::duration;

constexpr auto kPatience = 10s;

// Time that moves only when the test says. The thread's waits are noted as
// it starts them, so the test reads each wait's length.
class HandClock final : public Clock {
 public:
  Instant now() const override {
    std::lock_guard hold(lock_);
    return now_;
  }
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& held,
                  Instant deadline) override {
    {
      std::lock_guard hold(lock_);
      if (deadlines_.empty() || deadlines_.back() != deadline) {
        deadlines_.push_back(deadline);
        waits_.push_back(deadline - now_);
        noted_.notify_all();
      }
    }
    // Real time only slices the wait, so that a move of the hands is seen.
    wake.wait_for(held, 2ms);
  }
  void advance(Duration by) {
    std::lock_guard hold(lock_);
    now_ += by;
  }
  // The length of the thread's n-th wait (from 1), once it has begun it.
  std::optional<Duration> wait_number(std::size_t n) {
    std::unique_lock hold(lock_);
    if (!noted_.wait_for(hold, kPatience, [&] { return waits_.size() >= n; })) return std::nullopt;
    return waits_[n - 1];
  }
  std::size_t waits() const {
    std::lock_guard hold(lock_);
    return waits_.size();
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable noted_;
  Instant now_ = Instant{} + 1000h;
  std::vector<Instant> deadlines_;
  std::vector<Duration> waits_;
};

// What the window heard, as words: "up", "down", or "event". Shared with
// the line's threads, which may outlive a test by a moment.
class Ears : public std::enable_shared_from_this<Ears> {
 public:
  Hear hear() {
    return [self = shared_from_this()](Heard heard) { self->note(heard); };
  }
  void note(const Heard& heard) {
    {
      std::lock_guard hold(lock_);
      if (std::holds_alternative<Up>(heard)) {
        said_.push_back("up");
      } else if (std::holds_alternative<Down>(heard)) {
        said_.push_back("down");
      } else {
        said_.push_back("event");
      }
    }
    changed_.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, kPatience, [&] { return said_.size() >= count; });
  }
  std::vector<std::string> said() const {
    std::lock_guard hold(lock_);
    return said_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> said_;
};

Presence presence(std::string path) {
  Presence p;
  p.work = "main";
  p.author = "ana@example.com";
  p.unsaved_paths = {std::move(path)};
  p.updated_ms = 1;
  return p;
}

std::shared_ptr<const tolva_client::Tolva> tolva_of(const GameServer& game) {
  return std::make_shared<const tolva_client::Tolva>(game.address(), game.key,
                                                     tolva_client::testing::kTestTimeLimit);
}

// The server refuses the next `times` attempts to open the line.
tarnel::testing::tolva_server::Fault busy_line(int times) {
  tarnel::testing::tolva_server::Fault fault;
  fault.path_contains = "/ws";
  fault.status = 503;
  fault.code = "busy";
  fault.times = times;
  return fault;
}

// Whether the condition holds within the test's patience.
template <class Check>
bool eventually(Check check) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (!check()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::string> unsaved_told(const GameServer& game) {
  auto state = game.server->game("team", "game");
  auto found = state.presence.find("main");
  if (found == state.presence.end()) return {};
  auto told = Presence::from_json(found->second);
  return told ? told->unsaved_paths : std::vector<std::string>{};
}

class LiveLine : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_SERVER(game); }
  Line open_line() { return Line::open_with(tolva_of(game), ears->hear(), dial::dial, clock); }

  GameServer game;
  std::shared_ptr<Ears> ears = std::make_shared<Ears>();
  std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
};

TEST_F(LiveLine, WaitsLongerAfterEachRefusalUpToAMinute) {
  game.server->fail_next(busy_line(1000));
  Line line = open_line();
  const std::vector<Duration> expected = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  for (std::size_t n = 1; n <= expected.size(); ++n) {
    auto wait = clock->wait_number(n);
    ASSERT_TRUE(wait) << "wait " << n;
    EXPECT_EQ(*wait, expected[n - 1]) << "wait " << n;
    line.tell(Tell{presence("while down " + std::to_string(n))});
    clock->advance(*wait);
  }
  EXPECT_TRUE(ears->said().empty()) << "a failed attempt is never shown";
}

TEST_F(LiveLine, ALineThatLastedStartsTheWaitsAgain) {
  Line line = open_line();
  ASSERT_TRUE(ears->wait_for(1));
  clock->advance(30s);
  // The server counts a line only after its answer went out, which the line
  // may hear first: a drop before that finds no line to drop.
  ASSERT_TRUE(eventually([&] { return game.server->live_lines() == 1; }));
  game.server->drop_live_lines();
  ASSERT_TRUE(ears->wait_for(2));
  EXPECT_EQ(clock->wait_number(1), Duration(1s));
  clock->advance(1s);
  ASSERT_TRUE(ears->wait_for(3));

  clock->advance(5s);  // too short a line: the doubling goes on
  ASSERT_TRUE(eventually([&] { return game.server->live_lines() == 1; }));
  game.server->drop_live_lines();
  ASSERT_TRUE(ears->wait_for(4));
  EXPECT_EQ(clock->wait_number(2), Duration(2s));
  EXPECT_EQ(ears->said(), (std::vector<std::string>{"up", "down", "up", "down"}));
}

TEST_F(LiveLine, TellsOnlyTheLatestPresenceWhenTheLineOpens) {
  // Another computer of the team sees every presence told on the line.
  std::mutex lock;
  std::vector<std::vector<std::string>> seen;
  auto watcher = tolva_client::Live::open(game.tolva(), tolva_client::dial, [&](tolva_client::LiveEvent event) {
    if (auto* told = std::get_if<Presence>(&event.value)) {
      std::lock_guard hold(lock);
      seen.push_back(told->unsaved_paths);
    }
  });
  ASSERT_TRUE(watcher);

  game.server->fail_next(busy_line(1));
  Line line = open_line();
  ASSERT_TRUE(clock->wait_number(1));
  for (const char* path : {"a.txt", "b.txt", "c.txt"}) line.tell(Tell{presence(path)});
  clock->advance(1s);
  ASSERT_TRUE(ears->wait_for(1));
  ASSERT_TRUE(eventually([&] { std::lock_guard hold(lock); return !seen.empty(); }));
  line.tell(Tell{presence("d.txt")});
  ASSERT_TRUE(eventually([&] { std::lock_guard hold(lock); return seen.size() >= 2; }));
  std::lock_guard hold(lock);
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"c.txt"}, {"d.txt"}}));
}

TEST_F(LiveLine, TellsThePresenceAgainAfterReconnecting) {
  Line line = open_line();
  ASSERT_TRUE(ears->wait_for(1));
  line.tell(Tell{presence("scene.tscn")});
  ASSERT_TRUE(eventually([&] { return unsaved_told(game) == std::vector<std::string>{"scene.tscn"}; }));
  game.server->drop_live_lines();
  ASSERT_TRUE(ears->wait_for(2));
  // The server forgets a presence when its line goes.
  ASSERT_TRUE(eventually([&] { return unsaved_told(game).empty(); }));
  ASSERT_EQ(clock->wait_number(1), Duration(1s));
  clock->advance(1s);
  ASSERT_TRUE(ears->wait_for(3));
  EXPECT_TRUE(eventually([&] { return unsaved_told(game) == std::vector<std::string>{"scene.tscn"}; }));
}

TEST_F(LiveLine, PassesEventsAndIgnoresAnOlderLinesEnd) {
  Line line = open_line();
  ASSERT_TRUE(ears->wait_for(1));
  ASSERT_TRUE(eventually([&] { return game.server->live_lines() == 1; }));
  game.server->drop_live_lines();
  ASSERT_TRUE(ears->wait_for(2));
  ASSERT_EQ(clock->wait_number(1), Duration(1s));
  clock->advance(1s);
  ASSERT_TRUE(ears->wait_for(3));
  // The new line may hear its answer before the server counts it, and the
  // server tells an event only to the lines it counts.
  ASSERT_TRUE(eventually([&] { return game.server->live_lines() == 1; }));
  line.tell(Lost{0});  // the first line's end, arriving late
  game.server->tell_live("team", "game", Json::obj({{"type", Json("presence_left")}, {"work", Json("w")}}));
  ASSERT_TRUE(ears->wait_for(4));
  EXPECT_EQ(ears->said(), (std::vector<std::string>{"up", "down", "up", "event"}));
  // The dropped line leaves the server's count when its thread ends.
  EXPECT_TRUE(eventually([&] { return game.server->live_lines() == 1; }));
}

TEST_F(LiveLine, DroppingTheLineClosesItWithoutADown) {
  {
    Line line = open_line();
    ASSERT_TRUE(ears->wait_for(1));
    // The server counts a line only after its answer went out, which the
    // line may hear first.
    ASSERT_TRUE(eventually([&] { return game.server->live_lines() == 1; }));
  }
  EXPECT_TRUE(eventually([&] { return game.server->live_lines() == 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ears->said(), std::vector<std::string>{"up"});
}

TEST_F(LiveLine, DroppingTheLineWhileWaitingEndsTheThread) {
  std::atomic<int> attempts = 0;
  tolva_client::Connector refusing = [&](std::string_view, std::uint16_t, bool) {
    ++attempts;
    return std::expected<tolva_client::Connection, std::error_code>(
        std::unexpected(std::make_error_code(std::errc::connection_refused)));
  };
  {
    Line line = Line::open_with(tolva_of(game), ears->hear(), refusing, clock);
    for (std::size_t n = 1; n <= 7; ++n) {
      auto wait = clock->wait_number(n);
      ASSERT_TRUE(wait);
      if (n < 7) clock->advance(*wait);
    }
    EXPECT_EQ(clock->wait_number(7), Duration(60s));
  }
  const int before = attempts;
  clock->advance(10min);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(attempts, before);
  EXPECT_EQ(clock->waits(), 7u);
}

TEST(InertLine, TakesMessagesAndDropsThem) {
  Line line;
  EXPECT_TRUE(line.inert());
  line.tell(Tell{presence("x")});
  line.tell(Stop{});
}

// The whole road a real server is reached by: the dialler's TLS under the
// live line, trusting the test's authority.
TEST(LiveLineOverTls, OpensAndTellsThroughTheDialler) {
  GameServer game(true, "127.0.0.1");
  TARNEL_REQUIRE_SERVER(game);
  game.env.set(std::string(dial::kTestCaVariable), game.ca->ca_cert.string());
  auto ears = std::make_shared<Ears>();
  Line line = Line::open(tolva_of(game), ears->hear());
  ASSERT_TRUE(ears->wait_for(1));
  EXPECT_EQ(ears->said(), std::vector<std::string>{"up"});
  line.tell(Tell{presence("level.tscn")});
  EXPECT_TRUE(eventually([&] { return unsaved_told(game) == std::vector<std::string>{"level.tscn"}; }));
}

}  // namespace
}  // namespace tarnel::app::live
