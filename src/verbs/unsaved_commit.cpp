#include "verbs/unsaved_commit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "git/large_files.h"
#include "git/object_id.h"
#include "git/object_stream.h"
#include "git_bridge/objects.h"
#include "platform/try.h"
#include "process/alongside.h"
#include "sha1/sha1.h"
#include "temp/temp.h"
#include "text/text.h"

namespace tarnel::verbs {
namespace {
// The helpers have names of their own in a build that joins source files.
namespace from_head {

using git_bridge::ObjectId;
using git_bridge::TreeItem;
using Folders = std::map<std::string, std::vector<TreeItem>, std::less<>>;
using Blobs = TarnelResult<std::optional<std::vector<ObjectId>>>;

constexpr std::uint32_t kModeLink = 0120000;
constexpr std::uint32_t kModeSubmodule = 0160000;

// Who signs the commit, and when: the same commit for the same changes, so
// that looking again and again adds nothing to the repository.
constexpr std::string_view kSigner = "Tarnel";
constexpr std::string_view kSignerEmail = "tarnel@localhost";
constexpr std::int64_t kSignedAt = 1700000000;

// One plain change: a regular file changed in the folder, or gone from it.
struct Change {
  std::string path;
  bool deleted = false;
  bool executable = false;  // the folder's file has its owner's execute bit
};

bool is_regular_mode(std::uint32_t mode) {
  return mode == git_bridge::kModeFile || mode == git_bridge::kModeExecutable;
}

// Whether git reads the path back as it is from a line of its own (a line
// starting with a quote is unquoted, a carriage return before the line feed
// dropped), and whether the folder's attributes are the same from the
// folder alone: the stash also reads an attributes file from the index,
// which matters only once one is changed.
bool path_fits(std::string_view path) {
  return !path.empty() && path.front() != '"' &&
         path.find_first_of("\n\r") == std::string_view::npos && !git::is_attributes_file(path);
}

// The changes when each is plain; nothing when any is not.
std::optional<std::vector<Change>> plain_changes(const std::filesystem::path& top,
                                                 const std::vector<git::StatusEntry>& entries) {
  std::vector<Change> changes;
  for (const git::StatusEntry& entry : entries) {
    if (entry.untracked) continue;
    if (entry.code.size() != 2 || entry.code[0] != ' ' || !path_fits(entry.path))
      return std::nullopt;
    struct stat info {};
    bool found = ::lstat((top / entry.path).c_str(), &info) == 0;
    int error = found ? 0 : errno;
    if (entry.code[1] == 'M' && found && S_ISREG(info.st_mode)) {
      changes.push_back({entry.path, false, (info.st_mode & S_IXUSR) != 0});
    } else if (entry.code[1] == 'D' && (error == ENOENT || error == ENOTDIR)) {
      changes.push_back({entry.path, true, false});
    } else {
      return std::nullopt;
    }
  }
  return changes;
}

std::string folder_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string_view name_of(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

std::size_t depth_of(std::string_view folder) {
  return folder.empty() ? 0 : 1 + static_cast<std::size_t>(std::ranges::count(folder, '/'));
}

// Every folder that holds a change, with the folders above it; the deepest
// first, so that a folder's tree is made before the one that names it.
std::vector<std::string> folders_holding(const std::vector<Change>& changes) {
  std::vector<std::string> folders;
  for (const Change& change : changes) {
    std::string folder = folder_of(change.path);
    for (;;) {
      if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(folder);
      if (folder.empty()) break;
      folder = folder_of(folder);
    }
  }
  std::ranges::sort(folders, [](const std::string& a, const std::string& b) {
    return std::pair(depth_of(b), a) < std::pair(depth_of(a), b);
  });
  return folders;
}

// The entries of a tree object's payload; nothing for a payload of any
// other shape, or with a mode that git would not write as it stands.
std::optional<std::vector<TreeItem>> tree_items(std::string_view payload) {
  std::vector<TreeItem> items;
  while (!payload.empty()) {
    std::size_t space = payload.find(' ');
    std::size_t nul = payload.find('\0');
    if (space == std::string_view::npos || nul == std::string_view::npos || space > nul ||
        space == 0 || space > 6 || nul == space + 1 ||
        payload.size() - nul - 1 < sizeof(ObjectId)) {
      return std::nullopt;
    }
    std::uint32_t mode = 0;
    for (char digit : payload.substr(0, space)) {
      if (digit < '0' || digit > '7') return std::nullopt;
      mode = mode * 8 + static_cast<std::uint32_t>(digit - '0');
    }
    bool known = is_regular_mode(mode) || mode == git_bridge::kModeFolder || mode == kModeLink ||
                 mode == kModeSubmodule;
    if (!known || git_bridge::mode_in_octal(mode) != payload.substr(0, space)) return std::nullopt;
    TreeItem item{std::string(payload.substr(space + 1, nul - space - 1)), mode, {}};
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(nul + 1), item.id.size(),
                item.id.begin());
    items.push_back(std::move(item));
    payload.remove_prefix(nul + 1 + sizeof(ObjectId));
  }
  return items;
}

// HEAD's trees of the folders, read in one run; nothing when git answers
// anything but a tree for each.
TarnelResult<std::optional<Folders>> head_trees(const git::Git& git, const std::string& head,
                                                const std::vector<std::string>& folders) {
  git::RunOptions options;
  options.input.emplace();
  for (const std::string& folder : folders) {
    *options.input += (folder.empty() ? head + "^{tree}" : head + ":" + folder) + "\n";
  }
  process::Captured read = TARNEL_TRY(git.raw({"cat-file", "--batch"}, options));
  if (read.timed_out || read.exit_code != 0) return std::nullopt;
  std::string_view out = read.stdout_bytes;
  Folders trees;
  for (const std::string& folder : folders) {
    std::size_t feed = out.find('\n');
    if (feed == std::string_view::npos) return std::nullopt;
    git::ObjectAnswer answer = git::read_object_answer(out.substr(0, feed));
    out.remove_prefix(feed + 1);
    if (!answer.header || answer.header->type != "tree" || answer.header->size >= out.size())
      return std::nullopt;
    std::size_t size = static_cast<std::size_t>(answer.header->size);
    if (out[size] != '\n') return std::nullopt;
    std::optional<std::vector<TreeItem>> items = tree_items(out.substr(0, size));
    if (!items) return std::nullopt;
    trees.emplace(folder, std::move(*items));
    out.remove_prefix(size + 1);
  }
  return trees;
}

// The changed files' content written as git would take it in (its filters
// and line-ending rules for each path), in the order of the changes that
// are not deletions; nothing when git could not.
Blobs written_blobs(const git::Git& git, const std::vector<Change>& changes) {
  git::RunOptions options;
  options.input.emplace();
  std::size_t count = 0;
  for (const Change& change : changes) {
    if (change.deleted) continue;
    *options.input += change.path + "\n";
    ++count;
  }
  std::vector<ObjectId> blobs;
  if (count == 0) return blobs;
  git::Output hashed =
      TARNEL_TRY(git.run_watched({"hash-object", "-w", "--stdin-paths"}, options, nullptr));
  if (!hashed.ok) return std::nullopt;
  for (std::string_view line : text::split(text::trim_end(hashed.stdout_text), '\n')) {
    std::optional<ObjectId> id = git_bridge::id_of_hex(line);
    if (!id) return std::nullopt;
    blobs.push_back(*id);
  }
  if (blobs.size() != count) return std::nullopt;
  return blobs;
}

// Whether git takes a file's execute bit from the folder (core.fileMode);
// nothing when the setting is one git itself refuses.
TarnelResult<std::optional<bool>> trusts_execute_bit(const git::Git& git) {
  git::Output read = TARNEL_TRY(git.run({"config", "--type=bool", "--get", "core.filemode"}));
  std::string_view value = text::trim(read.stdout_text);
  if (read.code == 1 && value.empty()) return true;  // unset
  if (read.ok && (value == "true" || value == "false")) return value == "true";
  return std::nullopt;
}

// The trees to write and their ids as computed here, in the same order;
// the root's last.
struct NewTrees {
  std::vector<platform::Bytes> payloads;
  std::vector<std::string> ids;
};

TreeItem* item_named(std::vector<TreeItem>& items, std::string_view name) {
  auto found = std::ranges::find_if(items, [&](const TreeItem& item) { return item.name == name; });
  return found == items.end() ? nullptr : &*found;
}

// HEAD's trees with the changes made; nothing when a change does not meet
// a regular file in HEAD, where only the stash knows what to record.
std::optional<NewTrees> changed_trees(Folders& trees, const std::vector<std::string>& folders,
                                      const std::vector<Change>& changes,
                                      const std::vector<ObjectId>& blobs, bool trust_execute_bit) {
  std::size_t blob = 0;
  for (const Change& change : changes) {
    std::vector<TreeItem>& items = trees[folder_of(change.path)];
    TreeItem* item = item_named(items, name_of(change.path));
    if (!item || !is_regular_mode(item->mode)) return std::nullopt;
    if (change.deleted) {
      items.erase(items.begin() + (item - items.data()));
      continue;
    }
    item->id = blobs[blob++];
    if (trust_execute_bit)
      item->mode = change.executable ? git_bridge::kModeExecutable : git_bridge::kModeFile;
  }
  NewTrees made;
  for (const std::string& folder : folders) {
    std::vector<TreeItem>& items = trees[folder];
    std::vector<TreeItem>* parent = folder.empty() ? nullptr : &trees[folder_of(folder)];
    TreeItem* named = parent ? item_named(*parent, name_of(folder)) : nullptr;
    if (parent && (!named || named->mode != git_bridge::kModeFolder)) return std::nullopt;
    // git writes no tree for a folder left empty, so its parent loses it.
    if (items.empty() && parent) {
      parent->erase(parent->begin() + (named - parent->data()));
      continue;
    }
    platform::Bytes payload = git_bridge::tree_payload(items);
    ObjectId id = sha1::digest(git_bridge::object_bytes(git_bridge::kTree, payload));
    made.payloads.push_back(std::move(payload));
    made.ids.push_back(git_bridge::hex_of(id));
    if (named) named->id = id;
  }
  return made;
}

// The trees written by git, which names each one; false unless every id
// is the one computed here. git takes them from files: "mktree" would look
// up every entry of every tree, which where the objects are loose costs
// more than all the rest.
TarnelResult<bool> trees_written(const git::Git& git, const NewTrees& trees) {
  auto folder = temp::TempDir::create("tarnel-trees-");
  if (!folder) return std::unexpected(TarnelError::from(folder.error()));
  git::RunOptions options;
  options.input.emplace();
  for (std::size_t i = 0; i < trees.payloads.size(); ++i) {
    std::filesystem::path file = folder->path() / std::to_string(i);
    std::ofstream out(file, std::ios::binary);
    const platform::Bytes& payload = trees.payloads[i];
    out.write(reinterpret_cast<const char*>(payload.data()),
              static_cast<std::streamsize>(payload.size()));
    if (!out.flush()) return false;
    *options.input += file.string() + "\n";
  }
  if (!path_fits(folder->path().string())) return false;
  git::Output written = TARNEL_TRY(
      git.run_watched({"hash-object", "-w", "-t", "tree", "--stdin-paths"}, options, nullptr));
  if (!written.ok) return false;
  std::vector<std::string_view> ids = text::split(text::trim_end(written.stdout_text), '\n');
  return std::ranges::equal(ids, trees.ids);
}

// The commit written by git, beside the trees it names (git takes a
// commit whose tree is not written yet); false unless its id is the one
// computed here.
TarnelResult<bool> commit_written(const git::Git& git, const std::string& payload,
                                  const std::string& id) {
  git::RunOptions options;
  options.input = payload;
  git::Output made = TARNEL_TRY(
      git.run_watched({"hash-object", "-w", "-t", "commit", "--stdin"}, options, nullptr));
  return made.ok && text::trim(made.stdout_text) == id;
}

// The commit made from HEAD's trees; nothing when it cannot be made so.
TarnelResult<std::optional<std::string>> made_from_head(
    const git::Git& git, const std::vector<git::StatusEntry>& entries) {
  using Made = std::optional<std::string>;
  std::optional<std::vector<Change>> changes = plain_changes(git.folder(), entries);
  if (!changes) return Made();
  std::optional<std::string> head =
      TARNEL_TRY(git.try_some({"rev-parse", "-q", "--verify", "HEAD^{commit}"}));
  // Ids of another length are not the SHA-1 the trees are computed with.
  if (!head || !git_bridge::id_of_hex(*head)) return Made();
  // The three questions are apart from each other, and each a git of its own.
  process::Alongside<Blobs> blobs(
      [git, changes = *changes] { return written_blobs(git, changes); });
  process::Alongside<TarnelResult<std::optional<bool>>> trusted(
      [git] { return trusts_execute_bit(git); });
  std::vector<std::string> folders = folders_holding(*changes);
  std::optional<Folders> trees = TARNEL_TRY(head_trees(git, *head, folders));
  std::optional<std::vector<ObjectId>> written = TARNEL_TRY(blobs.take());
  std::optional<bool> trust = TARNEL_TRY(trusted.take());
  if (!trees || !trust || !written) return Made();
  std::optional<NewTrees> made = changed_trees(*trees, folders, *changes, *written, *trust);
  if (!made) return Made();
  git_bridge::CommitFields fields{*git_bridge::id_of_hex(made->ids.back()),
                                  git_bridge::id_of_hex(*head),
                                  std::string(kSigner),
                                  std::string(kSignerEmail),
                                  kSignedAt,
                                  "Unsaved changes"};
  std::string payload = git_bridge::commit_payload(fields);
  std::string commit = git_bridge::hex_of(sha1::digest(git_bridge::object_bytes(
      git_bridge::kCommit,
      {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()})));
  process::Alongside<TarnelResult<bool>> commit_done(
      [git, payload, commit] { return commit_written(git, payload, commit); });
  bool trees_done = TARNEL_TRY(trees_written(git, *made));
  if (!TARNEL_TRY(commit_done.take()) || !trees_done) return Made();
  return commit;
}

}  // namespace from_head
}  // namespace

TarnelResult<std::string> unsaved_commit(const git::Git& git,
                                         const std::vector<git::StatusEntry>& entries) {
  // The stash records tracked files only.
  if (std::ranges::all_of(entries, [](const git::StatusEntry& entry) { return entry.untracked; }))
    return "HEAD";
  if (std::optional<std::string> made = TARNEL_TRY(from_head::made_from_head(git, entries)))
    return *made;
  std::optional<std::string> stash = TARNEL_TRY(git.try_some({"stash", "create"}));
  return stash.value_or("HEAD");
}

}  // namespace tarnel::verbs
