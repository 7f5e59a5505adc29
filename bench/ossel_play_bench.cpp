// Playing a released build (`tarnel play` through the library) from the
// loopback server: installing it on a computer that has none of it, next to
// curl fetching the same stored bytes from the same server into files; then
// an update whose pieces are all on this computer already (every file moved
// to another folder), next to `cp -a` and `rsync -a` of the build into a new
// folder. Ratios are ours / the reference's; the target is 1.0 or less.
//
// TARNEL_BENCH_MIB sets the build's size (256; 2048 for the 2 GiB build the
// target is set for), in 20,000 files; TARNEL_BENCH_PLAIN plays over plain
// HTTP. One round: a second install would find everything on this computer.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hosted_begin_bench.h"
#include "hosted_work_bench.h"
#include "play/play.h"
#include "verbs/ossel/release/release.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;
using hosted::must;

std::size_t build_bytes() { return bench_bytes(256); }

void write_launch(const fs::path& out) {
  std::ofstream(out / "start.sh") << "#!/bin/sh\nexit 0\n";
  fs::permissions(out / "start.sh", fs::perms(0755));
}

void release_live(const fs::path& folder, const fs::path& maker_home) {
  ::setenv("TARNEL_HOME", maker_home.c_str(), 1);
  context::Context context = hosted::open_context(folder);
  verbs::ossel::release::ReleaseArgs args;
  args.channel = "live";
  args.looked = true;
  must(verbs::ossel::release::release(context, args), "releasing");
}

double play_ours(const fs::path& player_home) {
  ::setenv("TARNEL_HOME", player_home.c_str(), 1);
  play::PlayRequest request;
  request.game = "bench/game";
  play::PlayCallbacks callbacks;
  callbacks.say = [](std::string_view) {};
  callbacks.progress = [](const std::optional<context::Progress>&) {};
  callbacks.started = [] {};
  const auto start = hosted::Clock::now();
  const int status = must(play::play_game(request, callbacks), "playing");
  const double seconds = hosted::seconds_since(start);
  if (status != 0) hosted::fail(TarnelError("the build ended with " + std::to_string(status)), "playing");
  return seconds;
}

// Every pack the server keeps for the game, each whole in one request, all
// at once, each into a file of its own.
double curl_fetch(hosted::HostedTeam& team, const fs::path& into) {
  fs::create_directories(into);
  const std::string url = team.server().base() + "/v1/projects/bench/game/packs/ranges";
  const std::string key = team.server().game_key("bench", "game");
  std::ofstream config(into / "curl.config");
  std::size_t n = 0;
  std::uint64_t bytes = 0;
  for (const auto& [id, pack] : team.server().game("bench", "game").packs) {
    const fs::path body = into / ("ranges-" + std::to_string(n));
    std::ofstream(body) << R"({"ranges": [{"pack_id": ")" << id.to_hex() << R"(", "offset": 0, "length": )"
                        << pack.size() << "}]}";
    if (n > 0) config << "next\n";
    config << "url = \"" << url << "\"\n"
           << "header = \"Authorization: Bearer " << key << "\"\n"
           << "header = \"Content-Type: application/json\"\n"
           << "data-binary = \"@" << body.string() << "\"\n"
           << "output = \"" << (into / ("pack-" + std::to_string(n))).string() << "\"\n";
    bytes += pack.size();
    ++n;
  }
  config.close();
  std::printf("  (curl fetches %zu packs, %llu MiB)\n", n, static_cast<unsigned long long>(bytes >> 20));
  const std::string line = "curl -q -s -S -f --no-progress-meter -Z -K '" + (into / "curl.config").string() + "'";
  const auto start = hosted::Clock::now();
  if (std::system(line.c_str()) != 0) hosted::fail(TarnelError("curl failed"), "fetching");
  return hosted::seconds_since(start);
}

double shell_seconds(const std::string& line) {
  const auto start = hosted::Clock::now();
  if (std::system(line.c_str()) != 0) hosted::fail(TarnelError(line + " failed"), "copying");
  return hosted::seconds_since(start);
}

void print_row(const char* what, double ours, const char* reference, double theirs) {
  std::printf("  %-28s ours %8.2f s   %-8s %8.2f s   ratio %5.2f\n", what, ours, reference, theirs, ours / theirs);
}

}  // namespace

int main() {
  const fs::path scratch = hosted::bench_folder("tarnel-play-bench");
  ::setenv("TARNEL_NAME", "Bench", 1);
  auto team = hosted::started_team(scratch / "team", false);
  const std::string session = hosted::add_bench_person(*team);
  const fs::path folder = scratch / "game";
  const fs::path maker = scratch / "maker";
  const fs::path player = scratch / "player";
  hosted::write_released_game(folder, "linux", "start.sh");
  hosted::make_empty_game(*team, "game");
  hosted::use_signed_in_home(*team, maker, session);
  hosted::begin_game(*team, folder, "game");
  const std::vector<std::string> paths = hosted::write_files(folder / "out", build_bytes());
  write_launch(folder / "out");
  release_live(folder, maker);
  ::setenv("TARNEL_TOLVA", team->server().base().c_str(), 1);

  const double ours_install = play_ours(player);
  const double curl_install = curl_fetch(*team, scratch / "fetched");

  // The same bytes under other names: every piece is in the slot in use.
  fs::rename(folder / "out" / "assets", folder / "out" / "moved");
  release_live(folder, maker);
  const double ours_update = play_ours(player);
  const std::string out = "'" + (folder / "out").string() + "'";
  const double cp = shell_seconds("cp -a " + out + " '" + (scratch / "by-cp").string() + "'");
  const double rsync = shell_seconds("rsync -a " + out + "/ '" + (scratch / "by-rsync").string() + "/'");

  std::printf("playing a build of %zu files, %zu MiB, over %s\n", paths.size() + 1, build_bytes() >> 20,
              hosted::over_tls() ? "HTTPS" : "HTTP");
  print_row("install", ours_install, "curl", curl_install);
  print_row("update, all pieces here", ours_update, "cp -a", cp);
  print_row("update, all pieces here", ours_update, "rsync -a", rsync);
  std::fflush(stdout);
  team.reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
