// Fetching a version of a hosted game into an empty home over HTTPS: 20,000
// files, 1 GiB in all, made and sent by one computer and fetched whole
// (tree blocks, file maps, chunks, each checked and kept) by another. The
// reference is the curl program making the same ranges requests our fetch
// made, to the same server, with their answers thrown away.
// Prints both times and ours / reference (at most 1: ours costs no more
// than moving the bytes).
//
// TARNEL_BENCH_MIB makes the version smaller while trying things out;
// TARNEL_BENCH_ROUNDS sets the rounds (3), of which the medians count;
// TARNEL_BENCH_PLAIN runs both over plain HTTP.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ossel/blocks.h"
#include "ossel/commit.h"
#include "ossel/content.h"
#include "ossel/ossel.h"
#include "support/tolva_server/hosted_team.h"
#include "tree/prolly_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using Clock = std::chrono::steady_clock;
using testing::tolva_server::HostedTeam;

constexpr std::size_t kFiles = 20000;

std::size_t env_number(const char* name, std::size_t otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

const std::size_t kTotal = env_number("TARNEL_BENCH_MIB", 1024) << 20;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void fail(const TarnelError& error, const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, error.message().c_str());
  std::exit(1);
}

template <typename T>
T must(TarnelResult<T> result, const char* what) {
  if (!result) fail(result.error(), what);
  return std::move(*result);
}

void must(TarnelResult<void> result, const char* what) {
  if (!result) fail(result.error(), what);
}

// Files of varied sizes averaging kTotal / kFiles, of bytes that do not
// compress, as most of a game's bulk (textures, audio) does not.
std::vector<std::string> write_files(const fs::path& folder) {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::size_t average = kTotal / kFiles;
  std::vector<std::string> paths;
  std::vector<std::uint8_t> bytes;
  std::size_t written = 0;
  for (std::size_t i = 0; i < kFiles; ++i) {
    std::size_t size = average / 4 + next() % (average * 3 / 2);
    if (i + 1 == kFiles) size = kTotal > written ? kTotal - written : 0;
    bytes.resize(size + 8);
    for (std::size_t at = 0; at < size; at += 8) {
      const std::uint64_t word = next();
      std::memcpy(bytes.data() + at, &word, 8);
    }
    std::string path = "assets/" + std::to_string(i % 100) + "/file-" + std::to_string(i) + ".bin";
    fs::create_directories(folder / fs::path(path).parent_path());
    std::ofstream(folder / path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    written += size;
    paths.push_back(std::move(path));
  }
  return paths;
}

// A's version of the files, sent to the server.
cas::Hash32 make_and_send(HostedTeam& team) {
  HostedTeam::use(team.a);
  ossel::Ossel a =
      must(ossel::Ossel::open_shared_store(team.a.folder, team.address()), "opening A");
  const std::vector<std::string> paths = write_files(team.a.folder);
  std::map<std::string, std::optional<cas::FileSpec>> specs;
  for (auto& file : must(ossel::content::store_files(a, paths), "storing"))
    specs[file.path] = file.spec;
  ossel::Blocks blocks(a);
  const cas::Hash32 empty = tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();
  ossel::Commit commit;
  commit.tree_root = must(ossel::content::write_entries(a, empty, specs, {}), "writing the tree");
  commit.message = "All the assets";
  const cas::Hash32 id = must(ossel::Commit::store(a, commit), "keeping the commit");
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
  std::vector<cas::FileSpec> specs;
  for (auto& [path, entry] : must(ossel::content::files_under(on_b, root), "listing"))
    specs.push_back(entry.as_file());
  must(on_b.bring_maps(specs, {}), "fetching the chunks");
  const double taken = seconds_since(begun);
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
  const fs::path folder =
      fs::temp_directory_path() / ("tarnel-ossel-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ::setenv("TMPDIR", folder.c_str(), 1);
  ::unsetenv("TARNEL_TOLVA_LINK");
  const bool tls = std::getenv("TARNEL_BENCH_PLAIN") == nullptr;
  HostedTeam team(folder, tls);
  if (!team.ready()) {
    std::fprintf(stderr, "the test server did not start (openssl?)\n");
    return 1;
  }
  if (team.ca_bundle()) ::setenv("CURL_CA_BUNDLE", team.ca_bundle()->c_str(), 1);
  const cas::Hash32 commit = make_and_send(team);
  team.server().forget_seen();

  std::vector<double> ours;
  std::vector<double> reference;
  for (std::size_t round = 0; round < env_number("TARNEL_BENCH_ROUNDS", 3); ++round) {
    ours.push_back(fetch_on_b(team, commit, round));
    reference.push_back(curl_same_ranges(team, ranges_bodies(team), folder));
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "fetching %zu MiB in %zu files over %s: ours %.2f s, curl of the same ranges %.2f s, "
      "ours/curl %.2f\n",
      kTotal >> 20, kFiles, tls ? "HTTPS" : "plain HTTP", median(ours), median(reference),
      median(ours) / median(reference));
  fs::remove_all(folder);
  return 0;
}
