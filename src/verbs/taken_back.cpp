#include "verbs/taken_back.h"

#include <map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/try.h"
#include "platform/volume_room.h"
#include "text/text.h"
#include "verbs/large/place.h"
#include "verbs/large/pointer.h"
#include "verbs/shortage.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;

struct Change {
  char status = 'M';  // git's letter: A added, D deleted, M modified, T type changed
  std::string path;
};

// What `ref` changes against HEAD, path by path, renames taken apart.
TarnelResult<std::vector<Change>> changes_of(context::Context& context, std::string_view ref) {
  std::vector<std::string> records = TARNEL_TRY(context.git.zlist(
      {"diff", "--name-status", "--no-renames", "-z", "HEAD", std::string(ref), "--"}));
  std::vector<Change> changes;
  for (std::size_t i = 0; i + 1 < records.size(); i += 2) {
    changes.push_back(Change{records[i].empty() ? 'M' : records[i][0], records[i + 1]});
  }
  return changes;
}

TarnelResult<std::vector<git::StatusEntry>> status_now(context::Context& context) {
  // Without the index refreshed on the way: on a full disk that write fails
  // and takes the status with it.
  return git::read_status_entries(
      TARNEL_TRY(context.git.zlist({"--no-optional-locks", "status", "--porcelain=v1", "-z",
                                    "--untracked-files=all", "--no-renames"})));
}

// Removes the file the merge made at `path` and the folders it made for
// it, as far up as they are left empty.
void remove_made(const fs::path& folder, const std::string& path) {
  fs::path file = folder / path;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return;
  if (::unlink(file.c_str()) != 0) return;
  for (fs::path parent = file.parent_path();
       parent != folder && parent.string().size() > folder.string().size();
       parent = parent.parent_path()) {
    if (::rmdir(parent.c_str()) != 0) break;
  }
}

git::RunOptions paths_on_input(const std::vector<std::string>& paths) {
  git::RunOptions options;
  options.input = large::nul_joined(paths);
  // Names are names, never patterns.
  options.env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
  return options;
}

// Each blob of `ref` at `paths` with its size, in one listing of the tree.
TarnelResult<std::map<std::string, std::pair<std::string, std::uint64_t>>> blobs_at(
    context::Context& context, std::string_view ref, const std::set<std::string>& paths) {
  std::vector<std::string> records =
      TARNEL_TRY(context.git.zlist({"ls-tree", "-r", "-l", "-z", "--full-tree", std::string(ref)}));
  std::map<std::string, std::pair<std::string, std::uint64_t>> blobs;
  for (const std::string& record : records) {
    // "<mode> SP <type> SP <oid> SP+ <size> TAB <path>"
    std::size_t tab = record.find('\t');
    if (tab == std::string::npos) continue;
    std::string path = record.substr(tab + 1);
    if (!paths.contains(path)) continue;
    std::vector<std::string> fields;
    for (std::string_view rest(record.data(), tab); !rest.empty();) {
      std::size_t blank = rest.find(' ');
      if (blank != 0) fields.emplace_back(rest.substr(0, blank));
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    if (fields.size() != 4 || fields[1] != "blob") continue;
    blobs[path] = {fields[2], std::strtoull(fields[3].c_str(), nullptr, 10)};
  }
  return blobs;
}

// The contents of small blobs, by id, from one run of "cat-file --batch".
TarnelResult<std::map<std::string, std::string>> small_contents(
    context::Context& context, const std::vector<std::string>& ids) {
  std::map<std::string, std::string> contents;
  if (ids.empty()) return contents;
  std::string input;
  for (const std::string& id : ids) input += id + "\n";
  git::RunOptions options;
  options.input = std::move(input);
  process::Captured read = TARNEL_TRY(context.git.raw({"cat-file", "--batch"}, options));
  std::string_view rest = read.stdout_bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;
    std::string_view header = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    std::size_t first = header.find(' ');
    std::size_t last = header.rfind(' ');
    if (first == std::string_view::npos || last == first) continue;  // "<id> missing"
    std::uint64_t size = std::strtoull(std::string(header.substr(last + 1)).c_str(), nullptr, 10);
    if (size > rest.size()) break;
    contents[std::string(header.substr(0, first))] = std::string(rest.substr(0, size));
    rest.remove_prefix(std::min<std::size_t>(rest.size(), size + 1));
  }
  return contents;
}

}  // namespace

TarnelResult<BeforeMerge> note_before_merge(context::Context& context) {
  BeforeMerge before;
  for (git::StatusEntry& entry : TARNEL_TRY(status_now(context)))
    before.unsaved.insert(std::move(entry.path));
  return before;
}

TarnelResult<void> take_back_merge(context::Context& context, const BeforeMerge& before,
                                   std::string_view ref) {
  std::map<std::string, git::StatusEntry> now;
  bool staged = false;
  for (git::StatusEntry& entry : TARNEL_TRY(status_now(context))) {
    if (before.unsaved.contains(entry.path)) continue;
    staged = staged || (!entry.untracked && !entry.code.empty() && entry.code[0] != ' ');
    now.emplace(entry.path, std::move(entry));
  }
  if (now.empty()) return {};
  std::vector<std::string> made;
  std::vector<std::string> restored;
  for (const Change& change : TARNEL_TRY(changes_of(context, ref))) {
    if (before.unsaved.contains(change.path)) continue;
    // Only what status now lists: an ignored file of the person's that
    // the merge never reached stays.
    if (!now.contains(change.path)) continue;
    (change.status == 'A' ? made : restored).push_back(change.path);
  }
  if (staged) {
    // A merge that wrote the index but could not move HEAD: the index is
    // put back too, for every path the merge may have written.
    std::vector<std::string> all = made;
    all.insert(all.end(), restored.begin(), restored.end());
    TARNEL_TRY(context.git.out_with(
        {"reset", "-q", "HEAD", "--pathspec-from-file=-", "--pathspec-file-nul"},
        paths_on_input(all)));
  }
  // The made files go first: the room they took is the room HEAD's files need.
  for (const std::string& path : made) remove_made(context.folder, path);
  if (restored.empty()) return {};
  git::Output checked_out = TARNEL_TRY(context.git.run_watched(
      {"checkout", "-q", "HEAD", "--pathspec-from-file=-", "--pathspec-file-nul"},
      paths_on_input(restored), nullptr));
  if (!checked_out.ok) {
    return std::unexpected(
        TarnelError("Could not put the files that merge had written back as they were.")
            .details(checked_out.complaint())
            .hint("Make some room on the disk, then run " + context.cmd("save") +
                  " again: it puts them back before anything else."));
  }
  TARNEL_TRY(large::place(context));
  return {};
}

TarnelResult<std::uint64_t> room_to_bring_in(context::Context& context, std::string_view ref) {
  std::set<std::string> written;
  for (const Change& change : TARNEL_TRY(changes_of(context, ref))) {
    if (change.status != 'D') written.insert(change.path);
  }
  auto blobs = TARNEL_TRY(blobs_at(context, ref, written));
  std::vector<std::string> small;
  for (const auto& [path, blob] : blobs) {
    if (blob.second <= large::kLargestPointer) small.push_back(blob.first);
  }
  std::map<std::string, std::string> contents = TARNEL_TRY(small_contents(context, small));
  std::optional<fs::path> objects;
  std::uint64_t bytes = 0;
  for (const auto& [path, blob] : blobs) {
    auto content = contents.find(blob.first);
    std::optional<large::Pointer> pointer =
        content == contents.end() ? std::nullopt : large::Pointer::read(content->second);
    if (!pointer) {
      bytes += blob.second;
      continue;
    }
    if (!objects) objects = TARNEL_TRY(large::objects_folder(context.git));
    bytes += pointer->size;
    if (!large::whole_object(*objects, *pointer)) bytes += pointer->size;
  }
  return bytes;
}

TarnelResult<std::optional<TarnelError>> merge_shortage(context::Context& context,
                                                        std::string_view ref,
                                                        std::string_view complaint,
                                                        std::string_view step) {
  std::vector<fs::path> folders = written_folders(context);
  // A merge that refused for the person's own changes wrote nothing, and
  // that is what stopped it, however full the disk.
  if (complaint.find("would be overwritten") != std::string_view::npos) return std::optional<TarnelError>();
  std::optional<Shortage> shortage = shortage_in(complaint);
  std::uint64_t needed = TARNEL_TRY(room_to_bring_in(context, ref));
  std::optional<std::uint64_t> room = platform::free_bytes(context.folder);
  // git says only "unable to write file" when a write comes up short.
  if (!shortage && room && needed > *room) shortage = Shortage::Room;
  if (!shortage) shortage = shortage_at(folders);
  if (!shortage) return std::optional<TarnelError>();
  if (*shortage != Shortage::Room)
    return std::optional<TarnelError>(shortage_error(*shortage, folders, complaint));
  std::string have = room ? ", and " + text::file_size(*room) + " is free there" : "";
  return std::optional<TarnelError>(
      TarnelError("There is not enough room on this computer's disk.")
          .hint(std::string(step) + " needs about " + text::file_size(needed) +
                " on the disk that holds \"" + context.folder.string() + "\"" + have + ".")
          .hint(
              "Nothing was moved, so your work is as you left it. Make some room, then try again.")
          .details(text::tail(complaint, 4))
          .kind(ErrorKind::Broken));
}

}  // namespace tarnel::verbs
