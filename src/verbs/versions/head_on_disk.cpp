#include "verbs/versions/head_on_disk.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "context/kept_key.h"
#include "git/object_id.h"
#include "text/text.h"
#include "verbs/versions/kept_main_list.h"
#include "verbs/versions/walk_cache.h"

namespace tarnel::verbs::versions {
namespace {

constexpr std::size_t kLongestHead = 1024;
constexpr std::string_view kBranchPrefix = "ref: refs/heads/";

enum class Entry { None, Some, Unknown };

Entry entry_at(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return Entry::Some;
  return errno == ENOENT || errno == ENOTDIR ? Entry::None : Entry::Unknown;
}

// A name git takes as it stands: git's output is read as UTF-8 and
// trimmed, and a name git would refuse is left for git to judge.
bool plain_name(std::string_view name) {
  if (name.empty() || !text::is_utf8(name)) return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f ||
        std::string_view("~^:?*[\\").find(c) != std::string_view::npos)
      return false;
  }
  for (std::string_view odd : {"..", "//", "/.", "@{", ".lock/"}) {
    if (name.find(odd) != std::string_view::npos) return false;
  }
  return !name.starts_with('.') && !name.starts_with('/') && !name.ends_with('/') &&
         !name.ends_with('.') && !name.ends_with(".lock") && name != "@";
}

// Whether `ref` names nothing among the loose refs of either folder or the
// packed ones; false when that cannot be told.
bool names_nothing(const std::filesystem::path& git_folder, const std::filesystem::path& common,
                   const std::optional<std::string>& packed, std::string_view ref) {
  for (const std::filesystem::path* folder : {&git_folder, &common}) {
    if (entry_at(*folder / ref) != Entry::None) return false;
  }
  if (!packed) return true;
  for (std::string_view line : text::split(*packed, '\n')) {
    std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos && text::trim_end(line.substr(blank + 1)) == ref)
      return false;
  }
  return true;
}

// The branch's own loose file, when there is one, is a plain id: a
// symbolic ref there would send git on to another branch.
bool branch_file_is_plain(const std::filesystem::path& common, const std::string& name) {
  const std::filesystem::path file = common / "refs" / "heads" / name;
  switch (entry_at(file)) {
    case Entry::None:
      return true;
    case Entry::Unknown:
      return false;
    case Entry::Some:
      break;
  }
  std::optional<std::string> bytes = context::kept::read_bounded(file, kLongestHead);
  return bytes && bytes->ends_with('\n') &&
         git::is_object_id(std::string_view(*bytes).substr(0, bytes->size() - 1));
}

}  // namespace

std::optional<std::optional<std::string>> branch_on_disk(const std::filesystem::path& git_folder,
                                                         const std::filesystem::path& common) {
  if (git_folder.empty() || common.empty()) return std::nullopt;
  for (const char* variable : {"GIT_DIR", "GIT_COMMON_DIR", "GIT_WORK_TREE"}) {
    if (std::getenv(variable)) return std::nullopt;
  }
  if (entry_at(common / "reftable") != Entry::None ||
      entry_at(git_folder / "reftable") != Entry::None) {
    return std::nullopt;
  }
  std::optional<std::string> head = context::kept::read_bounded(git_folder / "HEAD", kLongestHead);
  if (!head || !head->ends_with('\n')) return std::nullopt;
  std::string_view line = std::string_view(*head).substr(0, head->size() - 1);
  if (git::is_object_id(line)) return std::optional<std::string>();
  if (!line.starts_with(kBranchPrefix)) return std::nullopt;
  std::string name(line.substr(kBranchPrefix.size()));
  if (!plain_name(name) || !branch_file_is_plain(common, name)) return std::nullopt;
  // git shortens "refs/heads/<name>" to "<name>" unless that would also
  // name "<name>", "refs/<name>" or "refs/tags/<name>".
  std::optional<std::string> packed;
  if (entry_at(common / "packed-refs") != Entry::None) {
    packed = context::kept::read_bounded(common / "packed-refs", kLargestPackedRefs);
    if (!packed) return std::nullopt;
  }
  for (const std::string& ref : {name, "refs/" + name, "refs/tags/" + name}) {
    if (!names_nothing(git_folder, common, packed, ref)) return std::nullopt;
  }
  return std::optional<std::string>(std::move(name));
}

}  // namespace tarnel::verbs::versions
