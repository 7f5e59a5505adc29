#include "git/lock_files.h"

#include <sys/stat.h>

#include "platform/processes.h"

namespace tarnel::git {
namespace {

// git's words, before its advice: "Unable to create '<path>.lock': File exists."
constexpr std::string_view kLead = "Unable to create '";
constexpr std::string_view kExists = "': File exists.";

std::optional<std::filesystem::path> lock_file_named(std::string_view complaint) {
  const std::size_t lead = complaint.find(kLead);
  if (lead == std::string_view::npos) return std::nullopt;
  const std::size_t start = lead + kLead.size();
  const std::size_t end = complaint.find(kExists, start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view path = complaint.substr(start, end - start);
  if (!path.ends_with(".lock")) return std::nullopt;
  return std::filesystem::path(path);
}

// git keeps a lock file open while it writes, but closes it while it waits
// for an editor or a hook, with the lock still taken: a git at work in the
// folder counts as using it too. A lock gone since the run failed was in use.
bool in_use(const std::filesystem::path& lock, const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(lock.c_str(), &info) != 0) return true;
  return platform::open_elsewhere(lock) || platform::running_in("git", folder);
}

}  // namespace

std::optional<std::string> lock_in_the_way(std::string_view complaint,
                                           const std::filesystem::path& folder) {
  std::optional<std::filesystem::path> lock = lock_file_named(complaint);
  if (!lock) return std::nullopt;
  if (in_use(*lock, folder)) {
    return "Another Tarnel or git run is using this folder. Try again when it has finished.";
  }
  return "A git run that crashed left " + lock->string() +
         " behind, and nothing is using it now. Remove that file, then try again.";
}

}  // namespace tarnel::git
