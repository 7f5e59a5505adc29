// Trees and commits of the view.

#include <algorithm>

#include "git_bridge/layout.h"
#include "platform/try.h"

namespace tarnel::git_bridge {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes the tree of the folder named `name` whose path, "" for the root
// or ending in "/", is `prefix` bytes long, from `entries`, which all lie
// under it, sorted by path.
// With `old` and `changed`, a folder whose path is not among `changed` is
// taken as it was.
TarnelResult<FolderTree> add_folder(const Layout& layout, std::string name, std::span<const PathEntry> entries,
                                    std::size_t prefix, const FolderTree* old, const std::set<std::string>* changed) {
  if (old && changed && !entries.empty() && !changed->contains(entries[0].path.substr(0, prefix))) return *old;
  FolderTree folder_tree{std::move(name), {}, entries.size(), {}};
  std::vector<TreeItem> items;
  for (std::size_t at = 0; at < entries.size();) {
    const std::string_view rest = std::string_view(entries[at].path).substr(prefix);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      items.push_back(TreeItem{std::string(rest), entries[at].mode, entries[at].id});
      ++at;
      continue;
    }
    // The folder's entries are next to each other: every path that begins
    // with "<name>/" sorts between "<name>/" and "<name>0".
    const std::string_view folder = rest.substr(0, slash + 1);
    std::size_t end = at + 1;
    while (end < entries.size() && std::string_view(entries[end].path).substr(prefix).starts_with(folder)) ++end;
    std::string sub_name(rest.substr(0, slash));
    const FolderTree* old_sub = nullptr;
    if (old) {
      auto found = std::ranges::find(old->folders, sub_name, &FolderTree::name);
      if (found != old->folders.end()) old_sub = &*found;
    }
    FolderTree sub = TARNEL_TRY(add_folder(layout, std::move(sub_name), entries.subspan(at, end - at),
                                           prefix + folder.size(), old_sub, changed));
    items.push_back(TreeItem{sub.name, kModeFolder, sub.id});
    folder_tree.folders.push_back(std::move(sub));
    at = end;
  }
  folder_tree.id = TARNEL_TRY(layout.write_object(kTree, tree_payload(std::move(items))));
  return folder_tree;
}

}  // namespace

TarnelResult<FolderTree> Layout::add_trees(std::span<const PathEntry> entries) const {
  return add_folder(*this, "", entries, 0, nullptr, nullptr);
}

TarnelResult<FolderTree> Layout::add_trees(std::span<const PathEntry> entries, const FolderTree& old,
                                           const std::set<std::string>& changed) const {
  return add_folder(*this, "", entries, 0, &old, &changed);
}

TarnelResult<ObjectId> Layout::add_tree(std::span<const PathEntry> entries) const {
  return TARNEL_TRY(add_trees(entries)).id;
}

TarnelResult<ObjectId> Layout::add_commit(const CommitFields& fields) const {
  return write_object(kCommit, bytes_of(commit_payload(fields)));
}

}  // namespace tarnel::git_bridge
