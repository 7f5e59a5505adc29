#include "verbs/remote_host.h"

#include <gtest/gtest.h>

namespace tarnel::verbs {
namespace {

TEST(RemotePlace, GitHubOnlyWhenTheAddressIsOnGitHub) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://github.com/acme/town.git", "GitHub"},
      {"https://ana:s3cret@GitHub.com/acme/town.git", "GitHub"},
      {"git@github.com:acme/town.git", "GitHub"},
      {"ssh://git@ssh.github.com:443/acme/town.git", "GitHub"},
      {"https://gitlab.com/acme/town.git", "gitlab.com"},
      {"git@git.example.com:games/town.git", "git.example.com"},
      {"ssh://ana@[::1]:2222/town.git", "::1"},
      {"https://notgithub.com/acme/town.git", "notgithub.com"},
      {"/srv/git/town.git", "the shared repository"},
      {"../remote.git", "the shared repository"},
      {"file:///srv/git/town.git", "the shared repository"},
      {"./c:/odd", "the shared repository"},
  };
  for (const auto& [address, place] : cases) EXPECT_EQ(remote_place(address), place) << address;
}

}  // namespace
}  // namespace tarnel::verbs
