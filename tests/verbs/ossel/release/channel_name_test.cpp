// What a release channel may be called, and the command that plays it.

#include <gtest/gtest.h>

#include "verbs/ossel/release/channel_name.h"

namespace tarnel::verbs::ossel::release {
namespace {

// Only the names are filled in, as the tests here vary nothing else about a target.
project::ReleaseSetting with_targets(std::initializer_list<std::string> names) {
  project::ReleaseSetting setting;
  for (const std::string& name : names) {
    project::ReleaseTarget target;
    target.name = name;
    setting.targets.push_back(target);
  }
  return setting;
}

// The fourth field of the address is left empty.
tolva_client::Address game_at(std::string server, std::string team, std::string game) {
  return {std::move(server), std::move(team), std::move(game), std::nullopt};
}

TEST(ChannelNames, ABuildForBrowsersLeavesTheChannelWhatTheAddressLabelSpares) {
  // 10 + 20 + 4 leaves 29 of the label's 63 characters.
  const auto game = game_at("https://tolva.example", "abcdefghij", "abcdefghijklmnopqrst");
  const auto web = with_targets({"windows", "web"});
  // An empty result means the name fits. 29 letters fill the label exactly, and one more is
  // refused.
  EXPECT_FALSE(channel_name_too_long(game, web, std::string(29, 'c')));
  auto refused = channel_name_too_long(game, web, std::string(30, 'c'));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "Nothing was released: \"" + std::string(30, 'c') +
                                    "\" is too long a name for a channel with a build for browsers.");
  // The hint works out the limit for this very game and team, so the number changes with their
  // lengths.
  EXPECT_EQ(refused->hints(), std::vector<std::string>{"Its address is made of the channel, the game and the team. "
                                                       "For this game a channel of 29 letters or fewer has one."});
  EXPECT_EQ(refused->kind(), ErrorKind::Ordinary);

  EXPECT_FALSE(channel_name_too_long(game, with_targets({"windows", "Web"}), std::string(200, 'c')))
      << "only a target named web makes a build for browsers";
  // Without an address there are no team and game lengths to count, so even 200 letters pass.
  EXPECT_FALSE(channel_name_too_long(std::nullopt, web, std::string(200, 'c')));
}

TEST(ChannelNames, ATeamAndGameThatFillTheLabelLeaveNoLetters) {
  // 24 + 24 + 4 is 52, which leaves 11 of 63, so a channel of 12 letters is one too many.
  const auto game = game_at("https://tolva.example", std::string(24, 't'), std::string(24, 'g'));
  auto refused = channel_name_too_long(game, with_targets({"web"}), std::string(12, 'c'));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->hints().back(),
            "Its address is made of the channel, the game and the team. For this game a channel of 11 letters or "
            "fewer has one.");
  // 30 + 30 + 4 is 64, already one over the label. The room left would be -1, and the hint must
  // say 0, neither a negative number nor a huge unsigned one. Even a channel of one letter is
  // refused.
  const auto longer = game_at("https://tolva.example", std::string(30, 't'), std::string(30, 'g'));
  EXPECT_NE(channel_name_too_long(longer, with_targets({"web"}), "a")->hints().back().find("of 0 letters"),
            std::string::npos);
}

// The server is left out when it is the default one, and the channel when it is exactly "live".
// Case counts, so "Live" has to be named. The two choices are independent: the last case needs
// both, and the port stays in the address.
TEST(ChannelNames, PlayCommandsNameTheServerAndChannelOnlyWhenNeeded) {
  struct Case {
    tolva_client::Address game;
    std::string channel;
    std::string command;
  };
  const Case cases[] = {
      {game_at(std::string(tolva_client::kDefaultServer), "acme", "town"), "live", "tarnel play acme/town"},
      {game_at(std::string(tolva_client::kDefaultServer), "acme", "town"), "Live", "tarnel play acme/town --channel Live"},
      {game_at(std::string(tolva_client::kDefaultServer), "acme", "town"), "beta", "tarnel play acme/town --channel beta"},
      {game_at("https://tolva.example:8443", "acme", "town"), "live", "tarnel play https://tolva.example:8443/acme/town"},
      {game_at("http://127.0.0.1:9000", "acme", "town"), "qa", "tarnel play http://127.0.0.1:9000/acme/town --channel qa"},
  };
  for (const Case& c : cases) EXPECT_EQ(play_command(c.game, c.channel), c.command);
}

}  // namespace
}  // namespace tarnel::verbs::ossel::release
