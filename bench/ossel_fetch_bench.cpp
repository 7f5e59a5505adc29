// Fetching a version of a hosted game into an empty home over HTTPS: 20,000
// files, 1 GiB in all, made and sent by one computer and fetched whole
// (tree blocks, file maps, chunks, each checked and kept) by another. The
// reference is the curl program making the same ranges requests our fetch
// made, to the same server, with their answers thrown away.
// Prints both times and ours / reference (at most 1: ours costs no more
// than moving the bytes).
//
// TARNEL_BENCH_MIB and TARNEL_BENCH_ROUNDS as in hosted_bench.h;
// TARNEL_BENCH_PLAIN runs both over plain HTTP.

#include "hosted_bench.h"

namespace {

using namespace tarnel;
using namespace tarnel::bench::hosted;

// A's version, sent to the server.
cas::Hash32 make_and_send(HostedTeam& team) {
  const cas::Hash32 id = make_version_on_a(team);
  ossel::Ossel a =
      must(ossel::Ossel::open_shared_store(team.a.folder, team.address()), "opening A");
  if (!HostedTeam::upload(a, id)) {
    std::fprintf(stderr, "sending the version failed\n");
    std::exit(1);
  }
  return id;
}

// Every block and chunk of the version into an empty home of B's: a new
// one each round, as the process keeps the store of a home it opened.
double fetch_on_b(HostedTeam& team, const cas::Hash32& commit, std::size_t round) {
  const fs::path keys = team.b.home / "tolva.json";
  testing::tolva_server::Computer b{team.b.home.string() + "-" + std::to_string(round),
                                    team.b.folder};
  fs::create_directories(b.home);
  fs::copy_file(keys, b.home / "tolva.json");
  HostedTeam::use(b);
  team.server().forget_seen();
  const auto begun = Clock::now();
  ossel::Ossel on_b = must(ossel::Ossel::open_shared_store(b.folder, team.address()), "opening B");
  const cas::Hash32 root = must(on_b.tree_root_of(commit), "reading the commit");
  must(on_b.bring_under_one(root), "fetching the tree");
  const double tree = seconds_since(begun);
  std::vector<cas::FileSpec> specs;
  for (auto& [path, entry] : must(ossel::content::files_under(on_b, root), "listing"))
    specs.push_back(entry.as_file());
  must(on_b.bring_maps(specs, {}), "fetching the chunks");
  const double taken = seconds_since(begun);
  std::size_t ranges = 0;
  const std::size_t requests = team.server().seen().size();
  for (const auto& request : team.server().seen())
    ranges += request.path.ends_with("/packs/ranges");
  std::printf("  round %zu: %.2f s, the tree %.2f s; %zu requests, %zu of them ranges\n", round,
              taken, tree, requests, ranges);
  fs::remove_all(b.home);
  return taken;
}

// The ranges requests of our fetch, made again by curl one after another.
double curl_same_ranges(HostedTeam& team, const std::vector<std::string>& bodies,
                        const fs::path& folder) {
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    std::ofstream(folder / ("ranges" + std::to_string(i))) << bodies[i];
  }
  const std::string url = team.server().base() + "/v1/projects/team/game/packs/ranges";
  const auto begun = Clock::now();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::string line = "curl -q -s -f -o /dev/null -H 'Authorization: Bearer " + team.key() +
                             "' -H 'Content-Type: application/json' --data-binary @" +
                             (folder / ("ranges" + std::to_string(i))).string() + " " + url;
    if (std::system(line.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      std::exit(1);
    }
  }
  return seconds_since(begun);
}

std::vector<std::string> ranges_bodies(HostedTeam& team) {
  std::vector<std::string> bodies;
  for (const auto& request : team.server().seen()) {
    if (request.path.ends_with("/packs/ranges")) bodies.push_back(request.body_text());
  }
  team.server().forget_seen();
  return bodies;
}

}  // namespace

int main() {
  const fs::path folder = bench_folder("tarnel-ossel-bench");
  const bool tls = over_tls();
  std::unique_ptr<HostedTeam> started = started_team(folder);
  HostedTeam& team = *started;
  const cas::Hash32 commit = make_and_send(team);
  team.server().forget_seen();

  std::vector<double> ours;
  std::vector<double> reference;
  for (std::size_t round = 0; round < rounds(); ++round) {
    ours.push_back(fetch_on_b(team, commit, round));
    reference.push_back(curl_same_ranges(team, ranges_bodies(team), folder));
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "fetching %zu MiB in %zu files over %s: ours %.2f s, curl of the same ranges %.2f s, "
      "ours/curl %.2f\n",
      total_bytes() >> 20, kFiles, tls ? "HTTPS" : "plain HTTP", median(ours), median(reference),
      median(ours) / median(reference));
  fs::remove_all(folder);
  return 0;
}
