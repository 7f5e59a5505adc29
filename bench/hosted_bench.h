#pragma once
// What the hosted backend's transfer benchmarks share: a version of 20,000
// files, 1 GiB in all, of bytes that do not compress (as most of a game's
// bulk, textures and audio, does not), made and kept on computer A of a
// loopback team; and the small helpers of a benchmark that times whole runs.
//
// TARNEL_BENCH_MIB makes the version smaller while trying things out;
// TARNEL_BENCH_ROUNDS sets the rounds (3), of which the medians count.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <string>
#include <string_view>
#include <vector>

#include "bench_env.h"
#include "inspect/inspection.h"
#include "ossel/blocks.h"
#include "ossel/commit.h"
#include "ossel/content.h"
#include "ossel/ossel.h"
#include "support/tolva_server/hosted_team.h"
#include "tree/prolly_tree.h"

namespace tarnel::bench::hosted {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::tolva_server::HostedTeam;

inline constexpr std::size_t kFiles = 20000;

inline std::size_t total_bytes() { return bench_bytes(); }
inline std::size_t rounds() { return static_cast<std::size_t>(bench_rounds()); }

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

[[noreturn]] inline void fail(const TarnelError& error, const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, error.message().c_str());
  std::exit(1);
}

template <typename T>
T must(TarnelResult<T> result, const char* what) {
  if (!result) fail(result.error(), what);
  return std::move(*result);
}

inline void must(TarnelResult<void> result, const char* what) {
  if (!result) fail(result.error(), what);
}

// TARNEL_BENCH_PLAIN runs over plain HTTP.
inline bool over_tls() { return std::getenv("TARNEL_BENCH_PLAIN") == nullptr; }

// A folder of the run's own in the system's temporary folder, which also
// takes the temporary folders of the run's requests.
inline fs::path bench_folder(std::string_view name) {
  const fs::path folder =
      fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ::setenv("TMPDIR", folder.c_str(), 1);
  ::unsetenv("TARNEL_TOLVA_LINK");
  return folder;
}

// A team on a new loopback server, keeping its files in `root`, with curl
// trusting its CA; ends the program when the server does not start.
inline std::unique_ptr<HostedTeam> started_team(const fs::path& root, bool remember = true) {
  fs::create_directories(root);
  auto team = std::make_unique<HostedTeam>(root, over_tls(), remember);
  if (!team->ready()) {
    std::fprintf(stderr, "the test server did not start (openssl?)\n");
    std::exit(1);
  }
  if (team->ca_bundle()) ::setenv("CURL_CA_BUNDLE", team->ca_bundle()->c_str(), 1);
  return team;
}

// A project file with no checks, the built-in inspections skipped too, so
// that a ship times the sending and not the checks.
inline void write_project_file(const fs::path& folder) {
  std::string skip;
  for (const inspect::Inspection& inspection : inspect::project_inspections(folder)) {
    skip += (skip.empty() ? "\"" : ", \"") + inspection.name() + "\"";
  }
  std::ofstream(folder / "tarnel.json") << "{\"checks\": [], \"skip\": [" << skip << "]}\n";
}

// A game whose build is made elsewhere: one release target that takes
// what lies in `out/` and starts `launch`.
inline void write_released_game(const fs::path& folder, std::string_view target, std::string_view launch) {
  fs::create_directories(folder);
  std::ofstream(folder / "tarnel.json") << R"({"checks": [], "release": {"targets": {")" << target
                                        << R"(": {"output": "out", "launch": ")" << launch << R"("}}}})" << "\n";
  std::ofstream(folder / ".gitignore") << "out/\n";
  std::ofstream(folder / "readme.txt") << "A game whose build is made elsewhere.\n";
}

// Files of varied sizes averaging `total` over kFiles, below `folder`.
inline std::vector<std::string> write_files(const fs::path& folder,
                                            std::size_t total = total_bytes()) {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::size_t average = total / kFiles;
  std::vector<std::string> paths;
  std::vector<std::uint8_t> bytes;
  std::size_t written = 0;
  for (std::size_t i = 0; i < kFiles; ++i) {
    std::size_t size = average / 4 + next() % (average * 3 / 2);
    if (i + 1 == kFiles) size = total > written ? total - written : 0;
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

// The files written into A's folder, stored, and kept as a version of A's:
// the id of its commit, in A's commit cache, nothing of it sent.
// A's handle, on the store A's home shares.
inline ossel::Ossel open_on_a(HostedTeam& team) {
  HostedTeam::use(team.a);
  return must(ossel::Ossel::open_shared_store(team.a.folder, team.address()), "opening A");
}

// Stores the files at `paths` of the handle's folder; their stored forms.
inline std::map<std::string, std::optional<cas::FileSpec>> store_paths(
    ossel::Ossel& handle, const std::vector<std::string>& paths) {
  std::map<std::string, std::optional<cas::FileSpec>> specs;
  for (auto& file : must(ossel::content::store_files(handle, paths), "storing"))
    specs[file.path] = file.spec;
  return specs;
}

inline cas::Hash32 empty_tree(ossel::Ossel& handle) {
  ossel::Blocks blocks(handle);
  return tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();
}

inline cas::Hash32 make_version_on_a(HostedTeam& team) {
  ossel::Ossel a = open_on_a(team);
  const auto specs = store_paths(a, write_files(team.a.folder));
  const cas::Hash32 empty = empty_tree(a);
  ossel::Commit commit;
  commit.tree_root = must(ossel::content::write_entries(a, empty, specs, {}), "writing the tree");
  commit.message = "All the assets";
  return must(ossel::Commit::store(a, commit), "keeping the commit");
}

}  // namespace tarnel::bench::hosted
