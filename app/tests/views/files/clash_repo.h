#pragma once
// A clash made by two clones of one game: Ana and Ben change the same
// text, picture and sound bank; Ana's work then takes in main and clashes.
// The clash dialog's rows: 0 notes.txt, 1 pics/logo.png, 2 sounds.bank.

#include <filesystem>
#include <string>

#include "support/game_team.h"
#include "verbs/clash_note.h"

namespace tarnel::app::views::files::testing {

inline std::filesystem::path clashing(tarnel::testing::GameTeam& team) {
  const std::filesystem::path ana = team.clone("ana", "Ana");
  const std::filesystem::path ben = team.clone("ben", "Ben");
  auto write_all = [&](const std::filesystem::path& repo, const std::string& who) {
    team.write(repo, "notes.txt", "first\n" + who + "\nlast\n");
    team.write(repo, "pics/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + who);
    team.write(repo, "sounds.bank", std::string("BANK\0", 5) + who);
  };
  write_all(ana, "base");
  team.sh(ana, "git add -A && git commit -q -m Base && git push -q origin main");
  team.sh(ben, "git pull -q");
  write_all(ben, "ben");
  team.sh(ben, "git add -A && git commit -q -m Ben && git push -q origin main");
  team.sh(ana, "git checkout -q -b ana/edits");
  write_all(ana, "ana");
  team.sh(ana, "git add -A && git commit -q -m Ana && git fetch -q && (git merge -q origin/main >/dev/null 2>&1 || true)");
  context::Context context = team.open(ana);
  verbs::note_clash(context, {"notes.txt", "pics/logo.png", "sounds.bank"});
  return ana;
}

}  // namespace tarnel::app::views::files::testing
