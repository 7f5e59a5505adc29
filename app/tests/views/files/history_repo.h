#pragma once
// A game kept in git whose text file and picture each have 30 versions on
// main, one a minute: version i of notes.txt reads "line i".

#include <filesystem>
#include <string>

#include "support/game_team.h"

namespace tarnel::app::views::files::testing {

inline constexpr std::int64_t kFirstVersion = 1'700'000'000;
inline constexpr int kVersions = 30;

inline std::filesystem::path thirty_versions(tarnel::testing::GameTeam& team) {
  const std::filesystem::path ada = team.clone("ada", "Ada");
  team.sh(ada, "mkdir -p art && for i in $(seq 1 " + std::to_string(kVersions) +
                   "); do printf 'first\\nline %s\\nlast\\n' $i > notes.txt; printf '\\211PNG\\r\\n\\032\\n%s' $i > "
                   "art/logo.png; t=$((" + std::to_string(kFirstVersion) +
                   " + i * 60)); GIT_AUTHOR_DATE=\"@$t +0000\" GIT_COMMITTER_DATE=\"@$t +0000\" git add -A; "
                   "GIT_AUTHOR_DATE=\"@$t +0000\" GIT_COMMITTER_DATE=\"@$t +0000\" git commit -q -m \"Version $i\"; done "
                   "&& git push -q origin main");
  return ada;
}

}  // namespace tarnel::app::views::files::testing
