// Moving a git-kept game onto the hosted backend (`tarnel migrate-ossel`
// through the library, to a loopback server) next to `git fast-export --all
// | git fast-import` into a fresh bare repository, in the same run, for two
// histories:
// - the Unity project of the shared data made a git history: its files
//   added in ten commits, then forty commits that each change five of its
//   scenes, prefabs and assets;
// - a generated one: a first commit of TARNEL_BENCH_FILES files (5,000;
//   50,000 for the full size), then TARNEL_BENCH_COMMITS - 1 commits
//   (2,000 in all; 20,000 for the full size) that each change three.
// - the real history of a Unity project, when the shared data holds one: a
//   git repository (a folder with .git, or a bare one) under engines/unity,
//   read in place and cloned into the scratch folder, all its branches;
// Each move gets its own copy of the repository, a game of its own on the
// server and a new home, so that nothing is stored already. One round; the
// ratio is ours / git's, each timed as the whole command, and each line is
// printed as soon as it is known. TARNEL_BENCH_KEEP=1 leaves the scratch
// folder (the homes' stores) in place for a comparison of what was stored.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_env.h"
#include "game_folder_bench.h"
#include "git_bench.h"
#include "hosted_begin_bench.h"
#include "hosted_work_bench.h"
#include "verbs/ossel/migrate/migrate.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;

void must_shell(const std::string& line, const char* what) {
  if (!shell(line)) hosted::fail(TarnelError("a shell line failed"), what);
}

// The shared data's Unity project, where TARNEL_TEST_DATA points or beside
// the checkout (a worktree's checkout is one folder deeper).
std::optional<fs::path> unity_project() {
  std::vector<fs::path> places;
  if (const char* data = std::getenv("TARNEL_TEST_DATA")) places.emplace_back(data);
  places.push_back(fs::path(TARNEL_SOURCE_DIR) / ".." / "shared/data");
  places.push_back(fs::path(TARNEL_SOURCE_DIR) / ".." / ".." / "shared/data");
  for (const fs::path& place : places) {
    if (fs::is_directory(place / "engines/unity")) return place / "engines/unity";
  }
  return std::nullopt;
}

// A git repository of a Unity project in the shared data, with its whole
// history: the working folder of a clone, or a bare repository.
std::optional<fs::path> unity_history(const fs::path& unity) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(unity, ignored)) {
    if (!entry.is_directory()) continue;
    if (fs::exists(entry.path() / ".git") || fs::exists(entry.path() / "HEAD")) return entry.path();
  }
  return std::nullopt;
}

std::size_t commit_count(const fs::path& repo) {
  const std::string line = "git -C " + quoted(repo) + " rev-list --all --count";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return 0;
  char count[32] = {};
  const bool read = std::fgets(count, sizeof count, pipe) != nullptr;
  ::pclose(pipe);
  return read ? static_cast<std::size_t>(std::strtoull(count, nullptr, 10)) : 0;
}

// Cloned with a local branch for each of the origin's, since a move takes
// the branches of the folder.
void clone_history(const fs::path& source, const fs::path& repo) {
  must_shell("git clone -q --no-hardlinks " + quoted(source) + " " + quoted(repo) + " && cd " +
                 quoted(repo) +
                 " && git for-each-ref --format='%(refname:strip=3)' refs/remotes/origin | grep -v "
                 "'^HEAD$'"
                 " | while read -r b; do git show-ref -q --verify refs/heads/\"$b\" ||"
                 " git branch -q --track \"$b\" \"origin/$b\"; done",
             "cloning the Unity project's history");
}

std::string word_list(const std::vector<std::string>& paths, std::size_t from, std::size_t to) {
  std::string list;
  for (std::size_t i = from; i < to && i < paths.size(); ++i) list += " '" + paths[i] + "'";
  return list;
}

void make_unity_history(const fs::path& project, const fs::path& repo) {
  fs::create_directories(repo);
  must_shell("cp -a " + quoted(project) + "/. " + quoted(repo) + " && cd " + quoted(repo) +
                 " && git init -q -b main",
             "copying the Unity project");
  std::vector<std::string> paths;
  std::vector<std::string> edited;
  for (const auto& entry : fs::recursive_directory_iterator(repo)) {
    const std::string path = fs::relative(entry.path(), repo).generic_string();
    if (path.starts_with(".git/") || path == ".git" || !entry.is_regular_file()) continue;
    paths.push_back(path);
    const std::string kind = entry.path().extension().string();
    if (kind == ".unity" || kind == ".prefab" || kind == ".asset") edited.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  std::sort(edited.begin(), edited.end());
  constexpr std::size_t kAdding = 10;
  const std::size_t step = (paths.size() + kAdding - 1) / kAdding;
  for (std::size_t at = 0; at < paths.size(); at += step) {
    must_shell("cd " + quoted(repo) + " && git add -f --" + word_list(paths, at, at + step) +
                   " && git commit -qm 'Add part " + std::to_string(at / step + 1) + "'",
               "adding the Unity project");
  }
  constexpr std::size_t kEdits = 40;
  constexpr std::size_t kEditedEach = 5;
  for (std::size_t edit = 0; edit < kEdits; ++edit) {
    for (std::size_t i = 0; i < kEditedEach; ++i) {
      const std::string& path = edited[(edit * kEditedEach + i) % edited.size()];
      std::ofstream(repo / path, std::ios::app) << "# edit " << edit << "\n";
    }
    must_shell("cd " + quoted(repo) + " && git commit -qam 'Edit " + std::to_string(edit + 1) + "'",
               "editing the Unity project");
  }
}

std::string generated_path(std::size_t file) {
  return "Assets/area" + std::to_string(file / 1000) + "/asset" + std::to_string(file) + ".txt";
}

void inline_file(std::ofstream& stream, std::size_t file, std::size_t version) {
  const std::string content = generated_path(file) + " version " + std::to_string(version) + "\n";
  stream << "M 100644 inline " << generated_path(file) << "\ndata " << content.size() << "\n"
         << content << "\n";
}

// Written as one fast-import stream, then checked out.
void make_generated_history(const fs::path& repo, std::size_t commits, std::size_t files) {
  fs::create_directories(repo);
  const fs::path stream_file = repo.parent_path() / "generated.fi";
  {
    std::ofstream stream(stream_file, std::ios::binary);
    constexpr std::size_t kChangedEach = 3;
    for (std::size_t commit = 0; commit < commits; ++commit) {
      const std::string message = commit == 0 ? "Begin" : "Change " + std::to_string(commit);
      stream << "commit refs/heads/main\nmark :" << commit + 1
             << "\ncommitter Bench <bench@example.com> " << 1700000000 + commit * 60
             << " +0000\ndata " << message.size() << "\n"
             << message << "\n";
      if (commit == 0) {
        for (std::size_t file = 0; file < files; ++file) inline_file(stream, file, 0);
        continue;
      }
      stream << "from :" << commit << "\n";
      for (std::size_t i = 0; i < kChangedEach; ++i)
        inline_file(stream, (commit * 7919 + i * 31) % files, commit);
    }
  }
  must_shell("cd " + quoted(repo) + " && git init -q -b main && git fast-import --quiet < " +
                 quoted(stream_file) + " && git checkout -q -f main",
             "making the generated history");
  fs::remove(stream_file);
}

double git_reference(const fs::path& repo, const fs::path& target) {
  const auto start = hosted::Clock::now();
  must_shell("git init -q --bare " + quoted(target) + " && git -C " + quoted(repo) +
                 " fast-export --all | git -C " + quoted(target) + " fast-import --quiet",
             "git fast-export | git fast-import");
  return hosted::seconds_since(start);
}

double move_ours(hosted::HostedTeam& team, const std::string& session, const fs::path& scratch,
                 const fs::path& repo, const std::string& name) {
  const fs::path folder = scratch / ("move-" + name);
  must_shell("cp -a " + quoted(repo) + " " + quoted(folder), "copying the repository");
  hosted::make_empty_game(team, name);
  hosted::use_signed_in_home(team, scratch / ("home-" + name), session);
  context::Context context = hosted::open_context(folder);
  const auto start = hosted::Clock::now();
  hosted::must(
      verbs::ossel::migrate::migrate(context, team.server().link("bench", name), true, false),
      "moving");
  return hosted::seconds_since(start);
}

void time_history(hosted::HostedTeam& team, const std::string& session, const fs::path& scratch,
                  const fs::path& repo, const std::string& name, const std::string& label) {
  const double ours = move_ours(team, session, scratch, repo, name);
  const double git = git_reference(repo, scratch / (name + "-reference.git"));
  std::printf("  %-34s ours %8.2f s   git fast-export | fast-import %8.2f s   ratio %6.2f\n",
              label.c_str(), ours, git, ours / git);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const fs::path scratch = hosted::bench_folder("tarnel-ossel-migrate-bench");
  setenv("TARNEL_NAME", "Bench", 1);
  isolate_git(scratch / "git-home");
  auto team = hosted::started_team(scratch / "team", false);
  const std::string session = hosted::add_bench_person(*team);
  const std::size_t commits = env_number("TARNEL_BENCH_COMMITS", 2000);
  const std::size_t files = env_number("TARNEL_BENCH_FILES", 5000);

  std::printf("moving a git history onto the hosted backend, over %s\n",
              hosted::over_tls() ? "HTTPS" : "HTTP");
  if (const auto project = unity_project()) {
    make_unity_history(*project, scratch / "unity");
    time_history(*team, session, scratch, scratch / "unity", "unity",
                 "the Unity project, 50 commits");
  } else {
    std::printf("  no shared data beside the checkout: the Unity project's history is not timed\n");
  }
  if (const auto project = unity_project(); project && unity_history(*project)) {
    clone_history(*unity_history(*project), scratch / "unity-real");
    time_history(*team, session, scratch, scratch / "unity-real", "unity-real",
                 "the Unity project's own history, " +
                     std::to_string(commit_count(scratch / "unity-real")) + " commits");
  } else {
    std::printf("  no Unity project's own git history in the shared data: that row is not timed\n");
  }
  make_generated_history(scratch / "generated", commits, files);
  time_history(*team, session, scratch, scratch / "generated", "generated",
               std::to_string(commits) + " commits over " + std::to_string(files) + " files");

  team.reset();
  if (env_number("TARNEL_BENCH_KEEP", 0) != 0) {
    std::printf("  kept: %s\n", scratch.c_str());
    return 0;
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
