// Signing in with a code typed elsewhere, against the loopback server, on a
// clock of the test's own so that the waits between asks take no time.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "account/code_sign_in.h"
#include "account/computer_name.h"
#include "json/json.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"

namespace tarnel::account {
namespace {

using namespace std::chrono_literals;
using testing::tolva_server::DeviceTiming;
using testing::tolva_server::Fault;
using testing::tolva_server::TolvaServer;

// The fixture gives wait_for_code its clock and its sleep, so a wait only moves now_ forward, and
// on_sleep_ lets a test change the server between two asks.
class CodeSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.listening()) GTEST_SKIP() << "the test server did not start";
    server_.add_person({"ana", "Ana", "ana@example.com"});
    waiting_.now = [this] { return now_; };
    // The hook runs last, when the wait is over and counted. As a sleep comes before every ask,
    // the first included, its number is also that of the ask about to be made.
    waiting_.sleep = [this](std::chrono::seconds time) {
      now_ += time;
      slept_.push_back(time);
      if (on_sleep_) on_sleep_(slept_.size());
    };
  }

  TarnelResult<tolva_client::SignedIn> sign_in(DeviceTiming timing) {
    // Has to come before the code is asked for, as the timing applies to the device made then.
    server_.set_device_timing(std::move(timing));
    auto device = ask_for_code(server_.base());
    if (!device) return std::unexpected(device.error());
    // Kept before the waiting begins, because the hooks read the user code from here while
    // wait_for_code is running.
    device_ = *device;
    return wait_for_code(server_.base(), *device, waiting_);
  }

  std::size_t polls() const {
    std::size_t count = 0;
    for (const auto& request : server_.seen()) count += request.path == "/login/token";
    return count;
  }

  // Before the `nth` ask, the person lets the computer in.
  void approve_before(std::size_t nth) {
    // Copies `nth`, as the hook is called long after this function has returned.
    on_sleep_ = [this, nth](std::size_t sleeps) {
      if (sleeps == nth) server_.approve_device(device_.user_code, "ana");
    };
  }

  TolvaServer server_;
  tolva_client::Device device_;
  Waiting waiting_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::chrono::seconds> slept_;
  std::function<void(std::size_t)> on_sleep_;
};

TEST_F(CodeSignIn, AsksForACodeInThisComputersName) {
  auto device = ask_for_code(server_.base());
  ASSERT_TRUE(device) << device.error();
  EXPECT_FALSE(device->user_code.empty());
  EXPECT_EQ(server_.seen().back().body_text(), Json::obj({{"computer", Json(computer_name())}}).to_string());
}

TEST_F(CodeSignIn, AsksEveryIntervalAndFiveSecondsLongerAfterEachSlowDown) {
  DeviceTiming timing;
  timing.interval = 2;
  // Asks 2 and 3 are told to slow down, each adding 5 s for good: the waits are 2, 2, 2 + 5 = 7
  // and 7 + 5 = 12, and the fourth ask finds the approval.
  timing.slow_down_polls = {2, 3};
  approve_before(4);
  auto session = sign_in(timing);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->person.name, "Ana");
  EXPECT_EQ(slept_, (std::vector<std::chrono::seconds>{2s, 2s, 7s, 12s}));
  EXPECT_EQ(polls(), 4u);
}

TEST_F(CodeSignIn, WaitsThroughAServerThatCannotBeReachedOrIsBusy) {
  Fault busy;
  busy.method = "POST";
  busy.path_contains = "/login/token";
  busy.status = 503;
  // Faults are used up in the order given: the first ask gets the 503, the second loses its
  // answer, the third succeeds. All waits stay at 1 s, so neither failure counts as a request to
  // slow down.
  server_.fail_next(busy);
  Fault cut;
  cut.method = "POST";
  cut.path_contains = "/login/token";
  cut.delivery.raw = "";
  server_.fail_next(cut);
  // The answer cut off comes after the server had looked at the ask: the
  // code must still be waiting then, or the session would be lost with it.
  approve_before(3);
  auto session = sign_in(DeviceTiming{});
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(slept_, (std::vector<std::chrono::seconds>{1s, 1s, 1s}));
}

TEST_F(CodeSignIn, StopsWhenTheCodeRunsOutOrIsRefused) {
  const std::string expired = "The code was not used in time, so this computer was not signed in.";
  struct Case {
    std::string name;
    std::uint64_t interval;
    std::uint64_t expires_in;
    // Called once, after the first wait and so before the first ask, which is why the two cases
    // that have it end after one poll.
    std::function<void(TolvaServer&, const std::string&)> meanwhile;
    std::string message;
    std::size_t polls;
  };
  const Case cases[] = {
      // Ten seconds with an ask every three: the fourth would come too late.
      {"run out here", 3, 10, nullptr, expired, 3},
      {"run out there", 1, 600,
       [](TolvaServer& server, const std::string&) {
         Fault gone;
         gone.method = "POST";
         gone.path_contains = "/login/token";
         gone.status = 400;
         gone.code = "expired_token";
         server.fail_next(gone);
       },
       expired, 1},
      {"refused", 1, 600,
       [](TolvaServer& server, const std::string& user_code) { server.refuse_device(user_code); },
       "This computer was not let in.", 1},
  };
  for (const Case& c : cases) {
    // polls() counts all the server has seen and the hook goes by the length of slept_, so both
    // must start from nothing in each case.
    server_.forget_seen();
    slept_.clear();
    on_sleep_ = [&](std::size_t sleeps) {
      // The first case has no function here, and calling an empty std::function throws.
      if (sleeps == 1 && c.meanwhile) c.meanwhile(server_, device_.user_code);
    };
    DeviceTiming timing;
    timing.interval = c.interval;
    timing.expires_in = c.expires_in;
    auto session = sign_in(timing);
    ASSERT_FALSE(session) << c.name;
    EXPECT_EQ(session.error().message(), c.message) << c.name;
    EXPECT_EQ(polls(), c.polls) << c.name;
  }
}

}  // namespace
}  // namespace tarnel::account
