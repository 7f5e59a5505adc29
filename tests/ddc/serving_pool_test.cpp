#include "ddc/serving_pool.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/tcp.h"

namespace tarnel::ddc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pool of one thread answering each line with "ok"; the line "hold"
// keeps the thread until let go, so that what comes meanwhile is all
// ready at its next wait.
class OneThreadPool : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = platform::TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(bound);
    listener_.emplace(std::move(*bound));
    pool_ = ServingPool::start([hold = hold_](http::WireReader& reader) { return answer(reader, *hold); },
                               [](platform::TcpStream&) {}, stop_, threads_, narrowing_);
    ASSERT_TRUE(pool_);
  }
  void TearDown() override {
    hold_->go.store(true);
    stop_->store(true);
    // The pool's threads hold it until they have seen the stop.
    for (int i = 0; i < 2000 && pool_.use_count() > 1; ++i) std::this_thread::sleep_for(5ms);
  }

  struct Hold {
    std::atomic<bool> holding{false};
    std::atomic<bool> go{false};
  };

  static IoResult<http::Served> answer(http::WireReader& reader, Hold& hold) {
    while (reader.pending() > 0) {
      auto line = reader.read_until("\n", 64, Clock::now() + 10s);
      if (!line) return std::unexpected(line.error());
      if (std::string(line->begin(), line->end()) == "hold\n") {
        hold.holding.store(true);
        while (!hold.go.load()) std::this_thread::sleep_for(1ms);
      }
      static constexpr std::string_view kOk = "ok\n";
      const std::span<const std::uint8_t> ok(reinterpret_cast<const std::uint8_t*>(kOk.data()), kOk.size());
      if (auto wrote = http::write_by(reader.wire(), ok, Clock::now() + 10s); !wrote) {
        return std::unexpected(wrote.error());
      }
    }
    return http::Served::Idle;
  }

  // A client connection, adopted by the pool.
  platform::TcpStream connect() {
    auto client = platform::TcpStream::connect("127.0.0.1", listener_->port(), 5000ms);
    EXPECT_TRUE(client);
    auto accepted = listener_->accept();
    EXPECT_TRUE(accepted);
    // Room for all a test sends while the pool's thread is held.
    const int room = 1 << 20;
    (void)::setsockopt(accepted->fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    pool_->adopt(std::move(*accepted), [] {});
    (void)client->set_read_timeout(20000ms);
    return std::move(*client);
  }

  static std::string read_answer(const platform::TcpStream& client, std::size_t length = 3) {
    std::string said(length, '\0');
    std::size_t have = 0;
    while (have < length) {
      auto got = client.read(std::span(reinterpret_cast<std::uint8_t*>(said.data()) + have, length - have));
      if (!got || *got == 0) break;
      have += *got;
    }
    said.resize(have);
    return said;
  }

  // What a fixture built on this one starts instead.
  std::size_t threads_ = 1;
  std::optional<ServingPool::Narrowing> narrowing_;
  std::optional<platform::TcpListener> listener_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ServingPool> pool_;
  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
};

// The set tells of a connection once: when the first of one wait's ready
// connections makes the thread leave the pool (its line comes in two
// parts), the others it took must still reach the thread that takes its
// place.
TEST_F(OneThreadPool, ConnectionsReadyBesideOneThatMakesItsThreadLeaveAreServed) {
  platform::TcpStream holder = connect();
  ASSERT_FALSE(holder.write_all(std::string_view("hold\n")));
  for (int i = 0; i < 2000 && !hold_->holding.load(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(hold_->holding.load());

  platform::TcpStream slow = connect();
  std::vector<platform::TcpStream> others;
  for (int i = 0; i < 8; ++i) others.push_back(connect());
  ASSERT_FALSE(slow.write_all(std::string_view("par")));
  for (const platform::TcpStream& other : others) ASSERT_FALSE(other.write_all(std::string_view("x\n")));
  hold_->go.store(true);
  EXPECT_EQ(read_answer(holder), "ok\n");

  for (std::size_t i = 0; i < others.size(); ++i) EXPECT_EQ(read_answer(others[i]), "ok\n") << "connection " << i;
  ASSERT_FALSE(slow.write_all(std::string_view("tial\n")));
  EXPECT_EQ(read_answer(slow), "ok\n");
  // Pipelined lines past one read's room, all there before the thread is
  // told of them, are all answered.
  hold_->holding.store(false);
  hold_->go.store(false);
  ASSERT_FALSE(holder.write_all(std::string_view("hold\n")));
  for (int i = 0; i < 2000 && !hold_->holding.load(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(hold_->holding.load());
  constexpr std::size_t kLines = 40000;
  std::string many;
  std::string all_ok;
  for (std::size_t i = 0; i < kLines; ++i) {
    many += "y\n";
    all_ok += "ok\n";
  }
  std::string answered;
  std::thread reading([&] { answered = read_answer(others[0], all_ok.size()); });
  EXPECT_FALSE(others[0].write_all(many));
  hold_->go.store(true);
  EXPECT_EQ(read_answer(holder), "ok\n");
  reading.join();
  EXPECT_EQ(answered.size(), all_ok.size());
  EXPECT_TRUE(answered == all_ok);
}

// Two threads, narrowed to the first while the load stays below 1.
class NarrowedPool : public OneThreadPool, public ::testing::WithParamInterface<std::optional<double>> {
 protected:
  NarrowedPool() {
    threads_ = 2;
    narrowing_ = ServingPool::Narrowing{1, 1.0, [load = GetParam()] { return load; }};
  }
  // Whether the pool shares one thread between two connections: the second
  // is answered only once the first lets its thread go.
  bool one_thread_for_two() {
    platform::TcpStream holder = connect();
    EXPECT_FALSE(holder.write_all(std::string_view("hold\n")));
    for (int i = 0; i < 2000 && !hold_->holding.load(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(hold_->holding.load());
    platform::TcpStream second = connect();
    EXPECT_FALSE(second.write_all(std::string_view("x\n")));
    (void)second.set_read_timeout(300ms);
    const std::string meanwhile = read_answer(second);
    hold_->go.store(true);
    EXPECT_EQ(read_answer(holder), "ok\n");
    if (!meanwhile.empty()) {
      EXPECT_EQ(meanwhile, "ok\n");
      return false;
    }
    (void)second.set_read_timeout(20000ms);
    EXPECT_EQ(read_answer(second), "ok\n");
    return true;
  }
};

TEST_P(NarrowedPool, SharesThreadsOnlyWhileTheComputerIsKnownToBeQuiet) {
  const std::optional<double> load = GetParam();
  EXPECT_EQ(one_thread_for_two(), load && *load < 1.0);
}

INSTANTIATE_TEST_SUITE_P(Loads, NarrowedPool,
                         ::testing::Values(std::optional<double>(0.25), std::optional<double>(1.0),
                                           std::optional<double>(3.5), std::optional<double>()));

// Narrowed to the first of two threads, with connections that bring 1 KiB
// or more between two waits served from their place in the whole pool.
struct InputCase {
  const char* name;
  std::size_t lines;  // pipelined before the test asks whether it shares
  bool shares;
};

void PrintTo(const InputCase& input, std::ostream* out) { *out << input.name; }

class NarrowedPoolInput : public OneThreadPool, public ::testing::WithParamInterface<InputCase> {
 protected:
  NarrowedPoolInput() {
    threads_ = 2;
    narrowing_ = ServingPool::Narrowing{1, 1.0, [] { return 0.25; }, 1024};
  }
};

TEST_P(NarrowedPoolInput, AConnectionThatBringsMuchInputNoLongerWaitsBehindTheNarrowedThread) {
  // Adopted first: narrowed into the first set, its place in the whole pool
  // is the second.
  platform::TcpStream sender = connect();
  std::string lines;
  std::string oks;
  for (std::size_t i = 0; i < GetParam().lines; ++i) {
    lines += "x\n";
    oks += "ok\n";
  }
  ASSERT_FALSE(sender.write_all(lines));
  ASSERT_EQ(read_answer(sender, oks.size()), oks);

  platform::TcpStream holder = connect();
  ASSERT_FALSE(holder.write_all(std::string_view("hold\n")));
  for (int i = 0; i < 2000 && !hold_->holding.load(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(hold_->holding.load());
  ASSERT_FALSE(sender.write_all(std::string_view("x\n")));
  (void)sender.set_read_timeout(1000ms);
  const std::string meanwhile = read_answer(sender);
  hold_->go.store(true);
  EXPECT_EQ(read_answer(holder), "ok\n");
  EXPECT_EQ(meanwhile.empty(), GetParam().shares);
  if (meanwhile.empty()) {
    (void)sender.set_read_timeout(20000ms);
    EXPECT_EQ(read_answer(sender), "ok\n");
  } else {
    EXPECT_EQ(meanwhile, "ok\n");
  }
  // Wherever it waits now, it is still answered there.
  ASSERT_FALSE(sender.write_all(std::string_view("x\n")));
  EXPECT_EQ(read_answer(sender), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(Inputs, NarrowedPoolInput,
                         ::testing::Values(InputCase{"SmallRequestsShare", 8, true},
                                           InputCase{"MuchInputIsServedApart", 4000, false}),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarnel::ddc
