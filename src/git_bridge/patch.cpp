/*
 * Brings the kept list of code files up to a new version by walking only the differences between
 * the two trees. patch_code_files works on copies of the kept lists, so a failure midway leaves
 * Kept as it was. Each change is looked up by path, then erased, replaced or inserted, and its
 * folders are marked for rewriting. Both lists must be sorted by path on entry, and stay so.
 */
#include "git_bridge/patch.h"

#include <algorithm>
#include <unordered_map>

#include "git_bridge/code_files.h"
#include "ossel/content.h"
#include "ossel/ossel.h"
#include "platform/try.h"

namespace tarnel::git_bridge {
namespace {

// The path "src/ui/a.cpp" marks "", "src/" and "src/ui/", since a new id below changes every tree
// above it.
void mark_folders(std::set<std::string>& folders, std::string_view path) {
  folders.insert("");
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    folders.emplace(path.substr(0, slash + 1));
  }
}

// Blobs already written, by the key of their stored content; filled the
// first time a changed file is looked up.
class KnownBlobs {
 public:
  // Only a reference is held, so the list must outlive this object and stay unchanged until the
  // first lookup.
  explicit KnownBlobs(const std::vector<CodeFile>& files) : files_(files) {}

  std::optional<ObjectId> find(const std::string& key) {
    if (!filled_) {
      for (const CodeFile& file : files_) by_key_.emplace(blob_key(file.spec), file.blob);
      filled_ = true;
    }
    auto found = by_key_.find(key);
    if (found == by_key_.end()) return std::nullopt;
    return found->second;
  }

 private:
  const std::vector<CodeFile>& files_;
  std::unordered_map<std::string, ObjectId> by_key_;
  bool filled_ = false;
};

void note_left_out(std::vector<std::string>& left_out, const std::string& path, bool now) {
  // The lower bound is both where the path would stand and where it must go to keep the order.
  auto at = std::ranges::lower_bound(left_out, path);
  const bool was = at != left_out.end() && *at == path;
  if (now && !was) left_out.insert(at, path);
  if (!now && was) left_out.erase(at);
}

}  // namespace

TarnelResult<PatchedFiles> patch_code_files(ossel::Ossel& handle, const Layout& layout, const Kept& kept,
                                            const cas::Hash32& root) {
  PatchedFiles patched{kept.files, {}, kept.left_out};
  KnownBlobs known(kept.files);
  for (const ossel::Difference& change : TARNEL_TRY(handle.differences(kept.root, root))) {
    // Searched anew for each change, because inserting and erasing invalidate earlier iterators.
    auto at = std::ranges::lower_bound(patched.files, change.path, {}, &CodeFile::path);
    const bool was_code = at != patched.files.end() && at->path == change.path;
    std::optional<cas::FileSpec> spec;
    if (change.after && change.after->is_file()) spec = change.after->as_file();
    // Done before the code test, whose branch leaves the loop early; a deleted path has no spec
    // and so drops out of the list.
    note_left_out(patched.left_out, change.path, spec && is_left_out(change.path, *spec));
    if (!spec || !is_code_file(change.path, *spec)) {
      if (!was_code) continue;
      patched.files.erase(at);
      mark_folders(patched.changed_folders, change.path);
      continue;
    }
    const std::string key = blob_key(*spec);
    // The key comes from content, not path, so a moved file finds its old blob without being read.
    // This relies on the kept blobs still being in the folder.
    std::optional<ObjectId> blob = known.find(key);
    if (!blob) {
      const platform::Bytes bytes = TARNEL_TRY(ossel::content::read_whole(handle, *spec));
      blob = TARNEL_TRY(layout.write_object(kBlob, bytes));
    }
    CodeFile file{change.path, git_mode_of(*spec), *blob, *spec};
    mark_folders(patched.changed_folders, change.path);
    if (was_code) {
      *at = std::move(file);
    } else {
      patched.files.insert(at, std::move(file));
    }
  }
  return patched;
}

}  // namespace tarnel::git_bridge
