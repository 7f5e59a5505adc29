// Publishing a build of a hosted game (`tarnel ship --release` through the
// library: the output folder walked, checked, stored and made a version,
// then sent to a loopback server and the channel moved to it), first whole
// and then with 1% of its files changed, next to `curl -T` of the same
// bytes to the same server, in the same run: a tar of the whole build, then
// a tar of the changed files alone, in uploads of 64 MiB. The target has
// no build command, so only publishing is timed. Ratios are ours / curl's.
//
// TARNEL_BENCH_MIB sets the build's size (256; 1024 for 1 GiB), in 20,000
// files; TARNEL_BENCH_PLAIN sends over plain HTTP. One round: a second
// whole release would find the server holding the build already.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hosted_begin_bench.h"
#include "hosted_work_bench.h"
#include "verbs/ossel/release/release.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;
using hosted::must;

constexpr std::size_t kChangedEvery = 100;

std::size_t build_bytes() { return bench_bytes(256); }

double release_ours(const fs::path& folder, const std::string& channel) {
  context::Context context = hosted::open_context(folder);
  verbs::ossel::release::ReleaseArgs args;
  args.channel = channel;
  args.looked = true;
  const auto start = hosted::Clock::now();
  must(verbs::ossel::release::release(context, args), "releasing");
  return hosted::seconds_since(start);
}

double curl_upload(hosted::HostedTeam& team, const fs::path& folder, const std::string& list) {
  // The same server, a route that takes the bytes and keeps none of them.
  const std::string url = team.server().base() + "/v1/projects/team/game/reference";
  // In uploads of 64 MiB, as ours are: the server takes no larger body.
  const std::string line = "cd '" + folder.string() + "' && tar -cf - " + list +
                           " | split -b 64M --filter=\"curl -q -s -o /dev/null -H 'Authorization: Bearer " +
                           team.key() + "' -T - " + url + "\"";
  const auto start = hosted::Clock::now();
  if (std::system(line.c_str()) != 0) hosted::fail(TarnelError("tar or curl failed"), "uploading");
  return hosted::seconds_since(start);
}

// Every kChangedEvery-th file of the build gets new bytes of its own size;
// the changed paths, as tar names them.
std::string change_some(const fs::path& out, const std::vector<std::string>& paths) {
  std::string list;
  std::uint64_t state = 0xD1B54A32D192ED03u;
  for (std::size_t i = 0; i < paths.size(); i += kChangedEvery) {
    const fs::path file = out / paths[i];
    std::vector<char> bytes(fs::file_size(file));
    for (char& byte : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<char>(state);
    }
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    list += " 'out/" + paths[i] + "'";
  }
  return list;
}

}  // namespace

int main() {
  const fs::path scratch = hosted::bench_folder("tarnel-ossel-release-bench");
  setenv("TARNEL_NAME", "Bench", 1);
  auto team = hosted::started_team(scratch / "team", false);
  const std::string session = hosted::add_bench_person(*team);
  const fs::path folder = scratch / "game";
  hosted::write_released_game(folder, "any", "start.bin");
  hosted::make_empty_game(*team, "game");
  hosted::use_signed_in_home(*team, scratch / "home", session);
  hosted::begin_game(*team, folder, "game");
  const std::vector<std::string> paths = hosted::write_files(folder / "out", build_bytes());
  std::ofstream(folder / "out" / "start.bin") << "start\n";

  const double ours_whole = release_ours(folder, "beta");
  const double curl_whole = curl_upload(*team, folder, "out");
  const std::string changed = change_some(folder / "out", paths);
  const double ours_changed = release_ours(folder, "beta");
  const double curl_changed = curl_upload(*team, folder, changed);

  std::printf("publishing a build of %zu files, %zu MiB, over %s\n", paths.size() + 1, build_bytes() >> 20,
              hosted::over_tls() ? "HTTPS" : "HTTP");
  std::printf("  whole       ours %8.2f s   curl -T %8.2f s   ratio %5.2f\n", ours_whole, curl_whole,
              ours_whole / curl_whole);
  std::printf("  1%% changed  ours %8.2f s   curl -T %8.2f s   ratio %5.2f\n", ours_changed, curl_changed,
              ours_changed / curl_changed);
  std::fflush(stdout);
  team.reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
