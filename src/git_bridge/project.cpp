#include "git_bridge/project.h"

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "git_bridge/code_files.h"
#include "git_bridge/index.h"
#include "git_bridge/kept.h"
#include "git_bridge/layout.h"
#include "git_bridge/patch.h"
#include "names/names.h"
#include "ossel/local.h"
#include "ossel/ossel.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "text/text.h"
#include "workspace/atomic_write.h"

namespace tarnel::git_bridge {
namespace {

// Removes everything in `folder` but the way to the branch file
// `parts` (its path's pieces), so that one branch is left. Failures are
// passed over.
void clear_other_branches(const std::filesystem::path& folder, std::span<const std::string_view> parts) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code kind_error;
    const bool is_folder = entry.is_directory(kind_error) && !entry.is_symlink(kind_error);
    const bool on_the_way = !parts.empty() && name == parts.front() && is_folder == (parts.size() > 1);
    if (on_the_way && is_folder) {
      clear_other_branches(entry.path(), parts.subspan(1));
      continue;
    }
    if (on_the_way) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// Writes the branch file, making its folders.
std::expected<void, std::error_code> put_branch_file(const std::filesystem::path& ref, const ObjectId& commit) {
  std::error_code error;
  std::filesystem::create_directories(ref.parent_path(), error);
  if (error) return std::unexpected(error);
  return workspace::write_file_atomically(ref, hex_of(commit) + "\n", false);
}

// The new branch file is written before HEAD moves to it and the old one
// goes only after, so that git running meanwhile always finds a branch. Only
// when the old branch stands where the new one needs a folder or a file
// ("ana" and "ana/cave") must it go first.
TarnelResult<void> write_branch(const Layout& layout, const std::string& branch, const ObjectId& commit) {
  const std::vector<std::string_view> parts = text::split(branch, '/');
  const std::filesystem::path heads = layout.folder() / "refs" / "heads";
  const std::filesystem::path ref = heads / branch;
  if (!put_branch_file(ref, commit)) {
    clear_other_branches(heads, parts);
    if (auto written = put_branch_file(ref, commit); !written) {
      return std::unexpected(TarnelError::from(written.error()));
    }
  }
  TARNEL_TRY(layout.write_file("HEAD", "ref: refs/heads/" + branch + "\n"));
  clear_other_branches(heads, parts);
  return {};
}

// What the last projection wrote and git may still be reading: its
// commit, root tree and blobs.
struct Last {
  std::set<ObjectId> objects;
  std::vector<ObjectId> trees;
};

Last last_written(const Layout& layout) {
  Last last;
  for (const auto& [key, blob] : layout.known()) last.objects.insert(blob);
  auto text = platform::read_file(layout.folder() / kLastFile);
  if (!text) return last;
  const std::vector<std::string_view> words = text::split(text::trim(*text), ' ');
  if (words.size() != 2) return last;
  if (auto commit = id_of_hex(words[0])) last.objects.insert(*commit);
  if (auto tree = id_of_hex(words[1])) last.trees.push_back(*tree);
  return last;
}

struct View {
  std::vector<CodeFile> files;
  FolderTree trees;
  std::vector<std::string> left_out;
};

// The version's code files and trees: patched from what the last projection
// kept when it can be, else written whole.
TarnelResult<View> view_of(ossel::Ossel& handle, const Layout& layout, const std::optional<Kept>& kept,
                           const cas::Hash32& version, const ossel::Commit& record) {
  if (kept) {
    PatchedFiles patched = TARNEL_TRY(patch_code_files(handle, layout, *kept, record.tree_root));
    FolderTree trees = TARNEL_TRY(layout.add_trees(path_entries(patched.files), kept->trees, patched.changed_folders));
    return View{std::move(patched.files), std::move(trees), std::move(patched.left_out)};
  }
  std::vector<std::string> left_out;
  std::vector<CodeFile> files = TARNEL_TRY(layout.add_code_blobs(handle, version, &left_out));
  FolderTree trees = TARNEL_TRY(layout.add_trees(path_entries(files)));
  return View{std::move(files), std::move(trees), std::move(left_out)};
}

}  // namespace

TarnelResult<void> project(ossel::Ossel& handle) {
  const std::filesystem::path git_folder = handle.folder() / ".git";
  if (platform::status_no_follow(git_folder) && !is_own(git_folder)) return {};
  const Layout layout = TARNEL_TRY(Layout::create(git_folder, false));
  TARNEL_TRY(layout.write_file("info/attributes", attributes_text()));

  const ossel::Local local = TARNEL_TRY(ossel::Local::read(handle.folder()));
  const cas::Hash32 version = local.tip();
  const ossel::Commit record = TARNEL_TRY(handle.commit(version));
  const std::optional<Kept> previous = Kept::read(layout);
  // A version in clash takes sides from its records, which the trees'
  // differences do not show: it is written whole, and so is the next.
  const bool patchable = previous && previous->present(layout) && record.clashes.empty();
  const std::optional<Kept> kept = patchable ? previous : std::nullopt;
  Last last = previous ? Last{Kept::objects_of(previous->files, previous->trees, previous->commit), {}} : last_written(layout);
  const View view = TARNEL_TRY(view_of(handle, layout, kept, version, record));
  TARNEL_TRY(layout.write_file("info/exclude", exclude_text(view.left_out)));
  const ObjectId tree = view.trees.id;
  const ObjectId commit =
      TARNEL_TRY(layout.add_commit(CommitFields{tree, std::nullopt, record.author, record.email, record.when,
                                                record.message}));

  const auto* work = local.in_progress();
  const std::string branch =
      names::branch_or_main(work ? std::optional<std::string_view>(work->first) : std::nullopt);
  TARNEL_TRY(write_branch(layout, branch, commit));

  const workspace::journal::Journal journal = TARNEL_TRY(handle.journal());
  const bool index_written =
      TARNEL_TRY(write_index(layout, index_bytes(handle.folder(), view.files, journal.files(), &view.trees)));
  TARNEL_TRY(layout.write_file(kLastFile, hex_of(commit) + " " + hex_of(tree) + "\n"));

  // What the index last written and the commit before named stays one
  // projection after they stop naming it, for a git still reading them;
  // what was dropped before that is deleted. An index left to git still
  // names what it named: its objects wait for the next index written.
  const std::set<ObjectId> live = Kept::objects_of(view.files, view.trees, commit);
  std::set<ObjectId> previous_objects = last.objects;
  if (previous) previous_objects.insert(previous->pending.begin(), previous->pending.end());
  std::set<ObjectId> staying = layout.named_by_git(live);
  staying.insert(live.begin(), live.end());
  if (kept) {
    layout.remove_objects(kept->dropped, staying);
  } else {
    std::set<ObjectId> keep = previous_objects;
    keep.insert(staying.begin(), staying.end());
    last.trees.push_back(tree);
    previous_objects.merge(layout.prune(keep, last.trees));
  }
  std::vector<ObjectId> dropped;
  for (const ObjectId& id : previous_objects) {
    if (!live.contains(id)) dropped.push_back(id);
  }
  std::vector<ObjectId> pending;
  if (!index_written) pending = std::exchange(dropped, {});
  if (!record.clashes.empty()) return Kept::forget(layout);
  return Kept{record.tree_root, commit, view.files, view.trees, std::move(dropped), std::move(pending), view.left_out}
      .write(layout);
}

}  // namespace tarnel::git_bridge
