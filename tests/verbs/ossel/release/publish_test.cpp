// Moving a release channel on the loopback server: what the swap sends,
// what it gives back, and the names that never leave this computer.

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/release/publish.h"

namespace tarnel::verbs::ossel::release {
namespace {

using desk::testing::DeskTeam;
using tarnel::testing::ScopedEnv;
using tarnel::testing::tolva_server::Fault;
using tolva_client::SwapOutcome;

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

class Publishing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    env_.set("TARNEL_NAME", "Ana Lind");
    build_ = team_.ship_on_a({{"game.exe", bytes_of("build one")}});
    team_.join_b(build_);
  }

  TarnelResult<SwapOutcome> publish(context::Context& context, std::string_view channel,
                                    std::optional<cas::Hash32> old, std::optional<cas::Hash32> next,
                                    bool looked = false) {
    auto client = context.ossel->need_server();
    EXPECT_TRUE(client) << client.error();
    if (!client) return std::unexpected(client.error());
    return publish_channel(context, *context.ossel, **client, channel, old, next, looked, {});
  }

  std::optional<cas::Hash32> channel(std::string_view name) {
    auto refs = server().game("team", "game").refs;
    auto found = refs.find(channel_ref(name));
    if (found == refs.end()) return std::nullopt;
    return found->second;
  }

  Json last_swap() {
    for (const auto& request : std::views::reverse(server().seen())) {
      if (request.target.ends_with("/cas-ref")) return *Json::parse(request.body_text());
    }
    return Json();
  }

  tarnel::testing::tolva_server::TolvaServer& server() { return team_.computers.team.server(); }

  DeskTeam team_;
  ScopedEnv env_;
  cas::Hash32 build_;
};

TEST_F(Publishing, PutsABuildOnANewChannelMovesItAndTakesItDown) {
  context::Context context = team_.open_b();
  auto made = publish(context, "beta", std::nullopt, build_);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(std::holds_alternative<SwapOutcome::Swapped>(made->value));
  EXPECT_EQ(channel("beta"), build_);
  Json sent = last_swap();
  EXPECT_EQ(*sent.get("ref_name")->if_string(), "refs/releases/beta");
  EXPECT_EQ(*sent.get("owner")->if_string(), "Ana Lind");
  EXPECT_TRUE(sent.get("expected_old") == nullptr || sent.get("expected_old")->is_null())
      << "a new channel is believed not to be there";

  const cas::Hash32 second = team_.ship_on_a({{"game.exe", bytes_of("build two")}}, build_);
  auto stale = publish(context, "beta", std::nullopt, second);
  ASSERT_TRUE(stale) << stale.error();
  ASSERT_TRUE(std::holds_alternative<SwapOutcome::Mismatch>(stale->value));
  EXPECT_EQ(std::get<SwapOutcome::Mismatch>(stale->value).actual_old, build_);
  EXPECT_EQ(channel("beta"), build_) << "a channel that moved meanwhile is left as it is";

  ASSERT_TRUE(publish(context, "beta", build_, second));
  EXPECT_EQ(channel("beta"), second);
  auto down = publish(context, "beta", second, std::nullopt);
  ASSERT_TRUE(down) << down.error();
  EXPECT_TRUE(std::holds_alternative<SwapOutcome::Swapped>(down->value));
  EXPECT_EQ(channel("beta"), std::nullopt);
  sent = last_swap();
  EXPECT_TRUE(sent.get("new_commit") == nullptr || sent.get("new_commit")->is_null());
}

TEST_F(Publishing, ChannelsThatAreNotPlainNamesAreRefusedAndNothingIsSent) {
  context::Context context = team_.open_b();
  ASSERT_TRUE(publish(context, "live", std::nullopt, build_));
  const std::string too_long(33, 'a');
  for (const std::string name : {"Beta", "-x", "x-", "a--b", "", "live/../main", "play test", "beta\n", too_long.c_str()}) {
    server().forget_seen();
    auto refused = publish(context, name, build_, std::nullopt);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message(), "\"" + name + "\" cannot be the name of a channel.");
    EXPECT_EQ(refused.error().hints(),
              std::vector<std::string>{"Lowercase letters, digits and dashes will do, such as live, beta or playtest-2."});
    EXPECT_TRUE(server().seen().empty()) << name;
  }
  EXPECT_EQ(channel("live"), build_);
  EXPECT_TRUE(publish(context, std::string(32, 'a'), std::nullopt, build_));
}

TEST_F(Publishing, AnAgentsBuildNeedsAPersonsLookThatABuildMachineCannotGive) {
  context::Context context = team_.open_b();
  context.agent = "an agent";
  auto unlooked = publish(context, "beta", std::nullopt, build_);
  ASSERT_TRUE(unlooked) << unlooked.error();
  ASSERT_TRUE(std::holds_alternative<SwapOutcome::LookedRequired>(unlooked->value));
  EXPECT_EQ(std::get<SwapOutcome::LookedRequired>(unlooked->value).agent, "an agent");
  EXPECT_EQ(channel("beta"), std::nullopt);

  tolva_client::Tolva machine(team_.computers.team.address(), server().machine_key("team", "game"));
  auto by_machine = publish_channel(context, *context.ossel, machine, "beta", std::nullopt, build_, true, {});
  ASSERT_TRUE(by_machine) << by_machine.error();
  EXPECT_TRUE(std::holds_alternative<SwapOutcome::LookedRequired>(by_machine->value));

  auto looked = publish(context, "beta", std::nullopt, build_, true);
  ASSERT_TRUE(looked) << looked.error();
  EXPECT_TRUE(std::holds_alternative<SwapOutcome::Swapped>(looked->value));
  EXPECT_EQ(*last_swap().get("agent")->if_string(), "an agent");
}

TEST_F(Publishing, ABuildClearedOutOrAServerOutOfReachIsSaidSo) {
  context::Context context = team_.open_b();
  Fault gone;
  gone.path_contains = "/cas-ref";
  gone.status = 410;
  gone.code = "no_longer_kept";
  server().fail_next(gone);
  auto cleared = publish(context, "beta", std::nullopt, build_);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message(), "That build is no longer kept.");
  EXPECT_EQ(cleared.error().hints(), std::vector<std::string>{"Release it again from the version it was made from."});

  Fault busy = gone;
  busy.status = 503;
  busy.code = "";
  server().fail_next(busy);
  auto client = context.ossel->need_server();
  ASSERT_TRUE(client);
  auto offline = publish_channel(context, *context.ossel, **client, "beta", std::nullopt, build_, false, {});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message(), "Could not reach Tarnel.");
  EXPECT_EQ(offline.error().hints(),
            std::vector<std::string>{"Check your internet connection and try again. Your work is saved on this computer."});
  EXPECT_TRUE(context.ossel->offline());
  EXPECT_EQ(channel("beta"), std::nullopt);
}

}  // namespace
}  // namespace tarnel::verbs::ossel::release
