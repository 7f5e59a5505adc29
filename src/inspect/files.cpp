#include "inspect/files.h"

#include <algorithm>

#include "git/object_id.h"
#include "platform/try.h"
#include "process/alongside.h"
#include "text/text.h"

namespace tarnel::inspect {
namespace {

// Every path under "folder/" lies in ["folder/", "folder0"): "0" is the
// byte after "/".
Files::Range under(const Files::PathSet& set, std::string_view folder) {
  if (folder.empty()) return {set.begin(), set.end()};
  std::string low = std::string(folder) + '/';
  std::string high = std::string(folder) + static_cast<char>('/' + 1);
  return {set.lower_bound(low), set.lower_bound(high)};
}

constexpr std::string_view kGuidLine = "guid: ";

}  // namespace

Files Files::of_paths(std::vector<std::string> paths) {
  Files files;
  // git lists a tree in order, and neighbours mostly share their folder:
  // both sets are then filled at their ends and the folder is looked up once.
  std::string last_parent;
  for (std::string& path : paths) {
    std::size_t last_slash = path.rfind('/');
    std::string_view parent =
        last_slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, last_slash);
    if (parent != last_parent) {
      // Parents from the deepest up, stopping at one already known: its own
      // parents are known too.
      for (std::size_t slash = last_slash; slash != std::string::npos && slash > 0;
           slash = path.rfind('/', slash - 1)) {
        if (!files.folders_.emplace(path.substr(0, slash)).second) break;
      }
      last_parent = parent;
    }
    files.files_.emplace_hint(files.files_.end(), std::move(path));
  }
  return files;
}

Files Files::with_guids_of(const std::vector<std::pair<std::string, std::string>>& guids) && {
  guids_.clear();
  for (const auto& [path, guid] : guids) guids_.insert_or_assign(path, guid);
  return std::move(*this);
}

Files::Range Files::files_in(std::string_view folder) const { return under(files_, folder); }
Files::Range Files::folders_in(std::string_view folder) const { return under(folders_, folder); }

std::vector<std::string> paths_of_tree_records(std::vector<std::string> records) {
  std::erase_if(records, [](std::string& record) {
    std::size_t tab = record.find('\t');
    if (tab == std::string::npos || std::string_view(record).substr(0, tab).find(" commit ") != std::string_view::npos) {
      return true;
    }
    record.erase(0, tab + 1);
    return false;
  });
  return records;
}

std::vector<std::pair<std::string, std::string>> guids_of_grep_output(std::string_view output,
                                                                      std::string_view commit) {
  std::vector<std::pair<std::string, std::string>> guids;
  std::string prefix = std::string(commit) + ":";
  while (!output.empty()) {
    std::size_t feed = output.find('\n');
    std::string_view line = output.substr(0, feed);
    output.remove_prefix(feed == std::string_view::npos ? output.size() : feed + 1);
    std::size_t nul = line.find('\0');
    if (nul == std::string_view::npos) continue;
    std::string_view name = line.substr(0, nul);
    std::string_view matched = line.substr(nul + 1);
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    while (matched.ends_with('\r')) matched.remove_suffix(1);
    if (matched.size() <= kGuidLine.size() || !matched.starts_with(kGuidLine)) continue;
    guids.emplace_back(name, text::trim(matched.substr(kGuidLine.size())));
  }
  return guids;
}

namespace {

// A commit's file paths from two listings side by side, each far shorter
// for git to write than the whole records: every path below the folders
// (files and submodules alike), and the folders and submodules alone, whose
// records tell the submodules apart. Nothing when either fails, or when
// `commit` is a name that could move between them; the caller then lists
// the records whole, and git's complaint about them stands.
std::optional<std::vector<std::string>> listed_file_paths(const git::Git& git, std::string_view commit) {
  if (!git::is_object_id(commit)) return std::nullopt;
  const std::string id(commit);
  process::Alongside<TarnelResult<std::vector<std::string>>> folders(
      [&git, id] { return git.zlist({"ls-tree", "-r", "-d", "-z", "--full-tree", id}); });
  auto paths = git.zlist({"ls-tree", "-r", "-z", "--full-tree", "--name-only", id});
  auto folder_records = folders.take();
  if (!paths || !folder_records) return std::nullopt;
  std::vector<std::string> submodules;
  for (const std::string& record : *folder_records) {
    std::size_t tab = record.find('\t');
    if (tab == std::string::npos) return std::nullopt;
    if (std::string_view(record).substr(0, tab).find(" commit ") != std::string_view::npos) {
      submodules.push_back(record.substr(tab + 1));
    }
  }
  if (!submodules.empty()) {
    std::ranges::sort(submodules);
    std::erase_if(*paths, [&](const std::string& path) { return std::ranges::binary_search(submodules, path); });
  }
  return std::move(*paths);
}

}  // namespace

TarnelResult<Files> Files::of_commit(const git::Git& git, std::string_view commit,
                                     std::span<const Inspection> inspections) {
  std::optional<std::vector<std::string>> listed = listed_file_paths(git, commit);
  Files files = of_paths(listed ? std::move(*listed)
                                : paths_of_tree_records(TARNEL_TRY(
                                      git.zlist({"ls-tree", "-r", "-z", "--full-tree", std::string(commit)}))));
  bool wants_guids = std::any_of(inspections.begin(), inspections.end(),
                                 [](const Inspection& i) { return i.is_unity(); });
  if (!wants_guids) return files;
  git::Output grep = TARNEL_TRY(git.run_watched(
      {"grep", "-z", "-I", "--no-color", "-e", "^guid: ", std::string(commit), "--", "*.meta"}, {}, nullptr));
  // Exit code 1 means nothing matched; anything else leaves the GUIDs out.
  if (grep.code != 0 && grep.code != 1) return files;
  return std::move(files).with_guids_of(guids_of_grep_output(grep.stdout_text, commit));
}

}  // namespace tarnel::inspect
