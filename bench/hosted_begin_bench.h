#pragma once
// What the benchmarks that begin a hosted game share: a game folder of
// 20,000 files, 2 GiB of bytes that do not compress, with a project file
// that runs no checks; a person signed in on a home of their own; and the
// game begun from the folder as `tarnel join --create` begins it. Every
// beginning gets a new home, so that nothing of an earlier one is already
// in the store.

#include <filesystem>
#include <string>

#include "hosted_bench.h"
#include "tolva_client/keys.h"
#include "verbs/ossel/join/join.h"

namespace tarnel::bench::hosted {

inline std::size_t begin_bytes() {
  return bench_bytes(2048);
}

// The folder's files; their paths, the project file left out.
inline std::vector<std::string> write_begin_folder(const fs::path& folder) {
  fs::create_directories(folder);
  write_project_file(folder);
  return write_files(folder, begin_bytes());
}

// A person the server knows, owning the team "bench"; their session.
inline std::string add_bench_person(HostedTeam& team) {
  return team.server().add_person({"bench", "Bench", "bench@example.com"});
}

// TARNEL_HOME at a new, empty `home` signed in with `session`.
inline void use_signed_in_home(HostedTeam& team, const fs::path& home, const std::string& session) {
  fs::create_directories(home);
  ::setenv("TARNEL_HOME", home.c_str(), 1);
  auto saved = tolva_client::Keys::update(
      [&](tolva_client::Keys& keys) { keys.set_session_at(team.server().base(), session); });
  if (!saved) {
    std::fprintf(stderr, "signing in failed\n");
    std::exit(1);
  }
}

// The game "bench/{game}", made on the server untimed (a person's own team
// allows it either way), begun from the folder's files.
inline void make_empty_game(HostedTeam& team, const std::string& game) {
  team.server().make_game("bench", game, "bench");
}
inline void begin_game(HostedTeam& team, const fs::path& folder, const std::string& game) {
  verbs::ossel::join::JoinRequest request;
  request.link = team.server().link("bench", game);
  request.folder = folder;
  request.create = true;
  must(verbs::ossel::join::join(request), "beginning the game");
}

}  // namespace tarnel::bench::hosted
