#include "verbs/large/place.h"

#include <set>

#include <sys/stat.h>

#include "git/large_files.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/large/pointer.h"
#include "verbs/shortage.h"

namespace tarnel::verbs::large {
namespace {

struct PointerFile {
  std::string path;
  Pointer pointer;
};

// Whether the project keeps large files and Git LFS is here; sets the
// handle's flag when both hold. Nothing when the project keeps none.
TarnelResult<std::optional<bool>> lfs_state(context::Context& context, std::optional<TarnelResult<bool>> marks) {
  if (context.git.skip_large_files()) return std::optional<bool>(true);
  if (!TARNEL_TRY(marks ? std::move(*marks) : git::marks_large(context.git, context.folder))) {
    return std::optional<bool>();
  }
  bool installed = TARNEL_TRY(git::lfs_installed(context.git));
  if (installed) context.git.set_skip_large_files(true);
  return std::optional<bool>(installed);
}

// A regular file of at most kLargestPointer bytes whose content is a pointer.
std::optional<Pointer> pointer_at(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > kLargestPointer) return std::nullopt;
  auto bytes = platform::read_file(file);
  if (!bytes) return std::nullopt;
  return Pointer::read(*bytes);
}

TarnelResult<std::vector<PointerFile>> pointer_files(context::Context& context) {
  std::vector<std::string> listed = TARNEL_TRY(context.git.zlist({"ls-files", "-z", "--", ":(attr:filter=lfs)"}));
  std::set<std::string> seen;
  std::vector<PointerFile> found;
  for (std::string& path : listed) {
    if (!seen.insert(path).second) continue;
    if (auto pointer = pointer_at(context.folder / path)) found.push_back({std::move(path), std::move(*pointer)});
  }
  return found;
}

std::string downloading_line(const std::vector<Pointer>& wanted) {
  std::uint64_t bytes = 0;
  for (const Pointer& pointer : wanted) bytes += pointer.size;
  return "• Downloading " + text::plural(wanted.size(), "large file") + " (" + text::file_size(bytes) + ").";
}

// Fetches the wanted objects of HEAD (and MERGE_HEAD during a merge) in one
// run; Git LFS's complaint when that run failed.
TarnelResult<std::string> fetch_wanted(context::Context& context, const std::vector<Pointer>& wanted,
                                       const std::filesystem::path& objects) {
  context.out(downloading_line(wanted));
  git::Args args = {"lfs", "fetch", context.remote, TARNEL_TRY(context.git.sha("HEAD"))};
  std::optional<std::string> merging =
      TARNEL_TRY(context.git.try_({"rev-parse", "-q", "--verify", "MERGE_HEAD^{commit}"}));
  if (merging) args.push_back(*merging);
  git::Output output = TARNEL_TRY(fetch_watched(context, args, wanted, objects));
  return output.ok ? std::string() : output.complaint();
}

// Tells git's index the new stamps of the placed files that are not
// clashing, so that they do not show as changed.
TarnelResult<void> refresh_index(context::Context& context, const std::vector<std::string>& placed) {
  git::Unmerged unmerged = TARNEL_TRY(context.git.unmerged());
  std::vector<std::string> settled;
  for (const std::string& path : placed) {
    if (!unmerged.get(path)) settled.push_back(path);
  }
  if (settled.empty()) return {};
  git::RunOptions options;
  options.input = nul_joined(settled);
  TARNEL_TRY(context.git.out_with({"update-index", "-q", "-z", "--stdin"}, options));
  return {};
}

}  // namespace

std::string nul_joined(const std::vector<std::string>& paths) {
  std::string joined;
  for (const std::string& path : paths) {
    joined += path;
    joined += '\0';
  }
  return joined;
}

TarnelResult<Placed> place(context::Context& context, std::optional<TarnelResult<bool>> marks) {
  std::optional<bool> installed = TARNEL_TRY(lfs_state(context, std::move(marks)));
  if (!installed) return Placed{};
  std::vector<PointerFile> files = TARNEL_TRY(pointer_files(context));
  Placed placed;
  if (files.empty()) return placed;
  if (!*installed) {
    for (const PointerFile& file : files) placed.missing.push_back(file.path);
    placed.lfs_missing = true;
    return placed;
  }
  std::filesystem::path objects = TARNEL_TRY(objects_folder(context.git));
  std::vector<Pointer> wanted;
  for (const PointerFile& file : files) {
    if (!whole_object(objects, file.pointer)) wanted.push_back(file.pointer);
  }
  if (!wanted.empty() && context.has_remote) placed.detail = TARNEL_TRY(fetch_wanted(context, wanted, objects));
  for (const PointerFile& file : files) {
    std::optional<std::filesystem::path> object = whole_object(objects, file.pointer);
    TarnelResult<void> laid = object ? lay_object(context, *object, file.path)
                                     : std::unexpected(TarnelError(std::string()));
    (laid ? placed.placed : placed.missing).push_back(file.path);
    // A copy the disk had no room for says so, where Git LFS said nothing.
    if (!laid && placed.detail.empty() && shortage_in(laid.error().message())) {
      placed.detail = laid.error().message();
    }
  }
  TARNEL_TRY(refresh_index(context, placed.placed));
  if (placed.missing.empty()) placed.detail.clear();
  return placed;
}

}  // namespace tarnel::verbs::large
