// The git view of a hosted game against git itself, on the code files of
// the engine projects in ../shared/data/engines repeated (each copy made
// distinct) up to TARNEL_BENCH_FILES files (1,000 by default; 10,000, about
// 100 MB, is the full size):
//   - the first projection of a version next to `git add -A && git commit`
//     in a fresh repository of the same files;
//   - the projection after one file changed next to `git add <file> && git
//     commit`;
//   - `git status` in our gutter next to `git status` in git's repository.
// The ratio is ours / git's; the processor ratio counts every thread and
// git's children. The files go under TARNEL_BENCH_DIR, else the system's
// temporary folder; with TARNEL_BENCH_KEEP set they are left there, to
// look at git in both repositories afterwards.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_env.h"
#include "game_folder_bench.h"
#include "git_bridge/code_files.h"
#include "git_bridge/project.h"
#include "ossel/blocks.h"
#include "ossel/commit.h"
#include "ossel/content.h"
#include "ossel/head.h"
#include "ossel/local.h"
#include "ossel/ossel.h"
#include "tree/prolly_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;

constexpr int kRuns = 3;

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

fs::path engines() {
  const char* data = std::getenv("TARNEL_TEST_DATA");
  return (data && *data ? fs::path(data) : fs::path(TARNEL_SOURCE_DIR) / ".." / "shared" / "data") / "engines";
}

// The engine projects' code files, relative to `engines()`, in sorted order.
std::vector<fs::path> code_sources() {
  std::vector<fs::path> sources;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(engines(), error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file() || it->file_size() > git_bridge::kMaxCodeFileLen) continue;
    cas::FileSpec spec;
    spec.size = it->file_size();
    const std::string relative = it->path().lexically_relative(engines()).generic_string();
    if (git_bridge::is_code_file(relative, spec)) sources.push_back(relative);
  }
  std::ranges::sort(sources);
  return sources;
}

// Copies of the sources, each file ending with its copy's number, until
// there are `count`; their paths.
std::vector<std::string> make_game(const fs::path& folder, std::size_t count) {
  const std::vector<fs::path> sources = code_sources();
  if (sources.empty()) give_up("no engine projects: is ../shared/data there?");
  std::vector<std::string> paths;
  for (std::size_t copy = 0; paths.size() < count; ++copy) {
    for (const fs::path& source : sources) {
      if (paths.size() == count) break;
      const std::string path = "copy" + std::to_string(copy) + "/" + source.generic_string();
      fs::create_directories((folder / path).parent_path());
      fs::copy_file(engines() / source, folder / path, fs::copy_options::overwrite_existing);
      std::ofstream(folder / path, std::ios::app) << "\n// copy " << copy << "\n";
      paths.push_back(path);
    }
  }
  return paths;
}

void age(const fs::path& file) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(30));
}

// Stores the files as a version the folder stands on, with a journal that
// vouches for them all.
void stand_on(ossel::Ossel& handle, const std::vector<std::string>& paths, const cas::Hash32& start,
              const std::string& message) {
  auto stored = ossel::content::store_files(handle, paths);
  if (!stored) give_up("storing failed");
  std::map<std::string, std::optional<cas::FileSpec>> specs;
  auto journal = handle.journal();
  workspace::journal::Journal kept = journal ? std::move(*journal) : workspace::journal::Journal(handle.folder(), start);
  for (const auto& file : *stored) {
    specs[file.path] = file.spec;
    if (!kept.record(file.path, file.spec, file.stamp)) give_up("recording failed");
  }
  auto root = ossel::content::write_entries(handle, start, specs, {});
  if (!root) give_up("writing the version failed");
  kept.set_base(*root);
  if (!kept.save(false)) give_up("saving the journal failed");
  ossel::Commit record;
  record.tree_root = *root;
  record.author = "Bench";
  record.email = "bench@example.com";
  record.when = 1700000000;
  record.message = message;
  auto id = ossel::Commit::store(handle, record);
  if (!id) give_up("storing the record failed");
  ossel::Local local;
  local.main = *id;
  local.at = *id;
  if (!local.save(handle.folder())) give_up("saving the state failed");
}

void project(ossel::Ossel& handle) {
  if (!git_bridge::project(handle)) give_up("the projection failed");
}

}  // namespace

int main() {
  const std::size_t files = env_number("TARNEL_BENCH_FILES", 1000);
  const char* base_env = std::getenv("TARNEL_BENCH_DIR");
  const fs::path base = base_env && *base_env ? fs::path(base_env) : fs::temp_directory_path();
  if (!has_room(base, static_cast<int>(files) * 4)) {
    std::printf("git view of %zu files: skipped, the disk under %s has no room\n", files, base.c_str());
    return 0;
  }
  const fs::path scratch = base / ("tarnel-git-bridge-bench-" + std::to_string(::getpid()));
  const fs::path folder = scratch / "game";
  const fs::path reference = scratch / "git";
  setenv("TARNEL_HOME", (scratch / "home").c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("HOME", scratch.c_str(), 1);
  const std::vector<std::string> paths = make_game(folder, files);
  fs::copy(folder, reference, fs::copy_options::recursive);
  for (const std::string& path : paths) {
    age(folder / path);
    age(reference / path);
  }
  fs::create_directories(folder / ".tarnel");
  const auto game = tolva_client::Address::parse("tarnel://tolva.example/team/game");
  if (!game || !ossel::write_head(folder, *game)) give_up("writing head failed");
  auto handle = ossel::Ossel::open(folder);
  if (!handle) give_up("opening the folder failed");
  ossel::Blocks blocks(*handle);
  const cas::Hash32 empty = tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();
  if (!workspace::journal::Journal(folder, empty).save(false)) give_up("saving the journal failed");
  stand_on(*handle, paths, empty, "All the code");

  const std::string in_git = "cd " + quoted(reference) + " && ";
  const std::string commit = "git -c user.name=b -c user.email=b@b commit -qm";
  std::vector<double> walls, processors, git_walls, git_processors;
  for (int run = 0; run < kRuns; ++run) {
    fs::remove_all(folder / ".git");
    const Timing ours = median_timing(RUSAGE_SELF, 1, [&] { project(*handle); });
    walls.push_back(ours.wall);
    processors.push_back(ours.processor);
    fs::remove_all(reference / ".git");
    const Timing theirs = median_timing(RUSAGE_CHILDREN, 1, [&] {
      shell(in_git + "git init -q && git config gc.auto 0 && git add -A && " + commit + " all");
    });
    git_walls.push_back(theirs.wall);
    git_processors.push_back(theirs.processor);
  }
  std::printf("git view of %zu code files\n", files);
  print_timing_line("  first projection     ", median_of(walls, processors), median_of(git_walls, git_processors),
                    "git add -A && commit");

  walls.clear(), processors.clear(), git_walls.clear(), git_processors.clear();
  for (int run = 0; run < kRuns; ++run) {
    const std::string& path = paths[static_cast<std::size_t>(run) * 7 % paths.size()];
    for (const fs::path& root : {folder, reference}) {
      std::ofstream(root / path, std::ios::app) << "// change " << run << "\n";
      age(root / path);
    }
    stand_on(*handle, {path}, handle->commit(ossel::Local::read(folder)->tip())->tree_root, "One change");
    const Timing ours = median_timing(RUSAGE_SELF, 1, [&] { project(*handle); });
    walls.push_back(ours.wall);
    processors.push_back(ours.processor);
    const Timing theirs = median_timing(RUSAGE_CHILDREN, 1, [&] {
      shell(in_git + "git add " + tarnel::bench::quoted(fs::path(path)) + " && " + commit + " one");
    });
    git_walls.push_back(theirs.wall);
    git_processors.push_back(theirs.processor);
  }
  print_timing_line("  one change           ", median_of(walls, processors), median_of(git_walls, git_processors),
                    "git add <file> && commit");

  const std::string in_ours = "cd " + quoted(folder) + " && ";
  shell(in_ours + "git status --porcelain >/dev/null");
  shell(in_git + "git status --porcelain >/dev/null");
  const Timing our_status =
      median_timing(RUSAGE_CHILDREN, 5, [&] { shell(in_ours + "git status --porcelain >/dev/null"); });
  const Timing git_status =
      median_timing(RUSAGE_CHILDREN, 5, [&] { shell(in_git + "git status --porcelain >/dev/null"); });
  print_timing_line("  git status, gutter   ", our_status, git_status, "git status, git's own");
  std::fflush(stdout);
  if (std::getenv("TARNEL_BENCH_KEEP")) {
    std::printf("kept: %s\n", scratch.c_str());
    return 0;
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
