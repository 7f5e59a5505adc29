#include "verbs/stage_changes.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "git/memo.h"
#include "git/plain_index.h"
#include "platform/try.h"
#include "process/alongside.h"
#include "temp/temp.h"
#include "verbs/large/attributes.h"

namespace tarnel::verbs {
namespace {

// git hashes each staged file into a heap that a few hundred kilobytes of
// compression state leave well above the allocator's trimming threshold,
// so every file shrank the heap and grew it again: on a first save of
// thousands of files that page-faulting took most of the staging time. A
// higher threshold keeps the heap between files; anyone who tunes the
// allocator for git themselves keeps their own choice.
constexpr const char* kTrimThresholdName = "MALLOC_TRIM_THRESHOLD_";
constexpr const char* kTrimThreshold = "33554432";

void keep_heap_between_files(git::RunOptions& options) {
  if (std::getenv(kTrimThresholdName) || std::getenv("GLIBC_TUNABLES")) return;
  options.env.emplace_back(kTrimThresholdName, kTrimThreshold);
}

// Staging thousands of new files is mostly git compressing and writing an
// object a file, one after another. Above this many new files, several
// gits write those objects side by side first, each recording its files in
// an index of its own that is thrown away; the staging run then finds each
// object written and only records the files in the game's index. (Changed
// files gain nothing so: there recording them costs git as much.)
constexpr std::size_t kSideBySideFloor = 1000;
constexpr std::size_t kMostWriters = 4;

// The paths whose objects are written side by side: none with a filter,
// which would run twice.
TarnelResult<std::vector<std::string>> objects_to_write(
    const context::Context& context, const std::vector<git::StatusEntry>& entries) {
  std::vector<std::string> paths;
  for (const git::StatusEntry& entry : entries) {
    if (entry.untracked) paths.push_back(entry.path);
  }
  if (paths.size() < kSideBySideFloor) return std::vector<std::string>();
  large::AttributeTable filters =
      TARNEL_TRY(large::attribute_table(context.git, {"filter"}, paths));
  std::vector<std::string> unfiltered;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::optional<std::string_view> filter = filters.value(i, 0);
    if (filter && (*filter == "unspecified" || *filter == "unset"))
      unfiltered.push_back(std::move(paths[i]));
  }
  return unfiltered;
}

// Writes the objects of the paths with several gits at once. Whatever goes
// wrong here, as when the paths' filters could not be asked, is left for
// the staging run to meet in its own words.
void write_objects_side_by_side(const context::Context& context,
                                const std::vector<std::string>& paths) {
  std::size_t writers = std::min<std::size_t>(kMostWriters, std::thread::hardware_concurrency());
  if (writers < 2 || paths.size() < kSideBySideFloor) return;
  auto indexes = temp::TempDir::create("tarnel-stage-");
  if (!indexes) return;
  std::vector<process::Alongside<void>> written;
  for (std::size_t writer = 0; writer < writers; ++writer) {
    git::RunOptions options;
    options.input.emplace();
    for (std::size_t i = paths.size() * writer / writers; i < paths.size() * (writer + 1) / writers;
         ++i) {
      *options.input += paths[i];
      *options.input += '\0';
    }
    options.env = {{"GIT_INDEX_FILE", (indexes->path() / std::to_string(writer)).native()}};
    keep_heap_between_files(options);
    written.emplace_back([git = context.git, options = std::move(options)] {
      (void)git.run_watched({"update-index", "--add", "-z", "--stdin"}, options, nullptr);
    });
  }
  for (process::Alongside<void>& one : written) one.take();
}

bool unmerged(std::string_view code) {
  return code.find('U') != code.npos || code == "AA" || code == "DD";
}

// Whether the entry's worktree column leaves the path for git to stage
// from the folder: a change or a deletion on top of what the index holds,
// the index itself the same as HEAD's or changed in a way staging over
// replaces.
bool staged_from_folder(std::string_view code) {
  constexpr std::string_view kIndexSides = " MARC";
  return (code[1] == 'M' || code[1] == 'D') && kIndexSides.find(code[0]) != kIndexSides.npos;
}

}  // namespace

std::optional<std::string> paths_to_stage(const std::vector<git::StatusEntry>& entries) {
  std::string paths;
  for (const git::StatusEntry& entry : entries) {
    if (entry.code.size() != 2 || entry.path.empty() || unmerged(entry.code)) return std::nullopt;
    // A folder named on its own is a repository inside the game, which
    // "add -A" records as a submodule with its own words.
    if (entry.untracked) {
      if (entry.path.ends_with('/')) return std::nullopt;
    } else if (entry.code[1] == ' ') {
      continue;
    } else if (!staged_from_folder(entry.code)) {
      return std::nullopt;
    }
    paths += entry.path;
    paths += '\0';
  }
  return paths;
}

bool plain_index(const context::Context& context) {
  git::Memo* memo = context.git.memo();
  if (!memo || context.git_folder.empty()) return false;
  auto listing = memo->answer({"config", "-z", "--list"});
  if (!listing || listing->exit_code != 0) return false;
  return git::plain_index(listing->stdout_bytes, context.git_folder / "index");
}

TarnelResult<void> stage_changes(const context::Context& context,
                                 const std::vector<git::StatusEntry>& entries, bool entries_stand) {
  std::optional<std::string> paths;
  if (entries_stand && plain_index(context)) paths = paths_to_stage(entries);
  // With every change staged already there is nothing to hand git, and
  // "add -A" alone still takes the index's lock, which may be in the way.
  if (paths && !paths->empty()) {
    if (auto objects = objects_to_write(context, entries))
      write_objects_side_by_side(context, *objects);
    git::RunOptions options;
    options.input = std::move(*paths);
    keep_heap_between_files(options);
    // Staging by path writes the index only once every path is staged, so
    // a refusal leaves it as it was for "add -A" to meet in its own words.
    git::Output staged = TARNEL_TRY(context.git.run_watched(
        {"update-index", "--add", "--remove", "--replace", "-z", "--stdin"}, options, nullptr));
    if (staged.ok) return {};
  }
  TARNEL_TRY(context.git.out_with({"add", "-A"}));
  return {};
}

}  // namespace tarnel::verbs
