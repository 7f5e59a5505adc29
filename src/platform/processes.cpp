/*
 * Answers questions about other processes by walking the numbered folders in /proc and testing
 * each with a callback until one matches. Open files are found through a process's "fd" links, and
 * running programs through its "exe" and "cwd" links. Processes may end during the walk, so an
 * entry that cannot be read counts as no match and the walk goes on.
 */
#include "platform/processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <system_error>

#include "platform/file_status.h"

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProcesses = "/proc";

// In /proc only process folders have names made wholly of digits.
bool all_digits(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

// Calls `found` with the /proc folder of every other process until it says
// it is done; whether it did.
bool any_other_process(const std::function<bool(const fs::path&)>& found) {
  auto listing = FolderListing::open(kProcesses);
  if (!listing) return false;
  const std::string self = std::to_string(::getpid());
  for (auto name = listing->next(); name && !name->empty(); name = listing->next()) {
    if (!all_digits(*name) || *name == self) continue;
    if (found(fs::path(kProcesses) / std::string(*name))) return true;
  }
  return false;
}

bool same_file(const fs::path& path, const struct stat& target) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_dev == target.st_dev &&
         info.st_ino == target.st_ino;
}

bool has_open(const fs::path& process, const struct stat& target) {
  auto descriptors = FolderListing::open(process / "fd");
  if (!descriptors) return false;
  for (auto name = descriptors->next(); name && !name->empty(); name = descriptors->next()) {
    // Each entry is a link to what the descriptor has open; stat follows it.
    if (same_file(process / "fd" / std::string(*name), target)) return true;
  }
  return false;
}

// True when `folder` runs out first: /a/b/c lies in /a/b, but /a/bc does not, because whole parts
// are compared.
bool lies_in(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
  (void)path_at;
  return folder_end == folder.end();
}

}  // namespace

bool open_elsewhere(const fs::path& file) {
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) return false;
  return any_other_process([&](const fs::path& process) { return has_open(process, target); });
}

bool running_in(std::string_view program, const fs::path& folder) {
  fs::path within = folder.lexically_normal();
  // "/a/b/" ends in an empty part that no working folder would match, so it is cut to "/a/b".
  if (within.filename().empty()) within = within.parent_path();
  return any_other_process([&](const fs::path& process) {
    std::error_code error;
    const fs::path executable = fs::read_symlink(process / "exe", error);
    if (error || executable.filename() != program) return false;
    const fs::path working = fs::read_symlink(process / "cwd", error);
    return !error && lies_in(working.lexically_normal(), within);
  });
}

bool process_exists(pid_t pid) {
  // kill takes 0 and negative ids as process groups, not as one process.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only checks the target; EPERM means it exists but may not be
  // signalled.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool is_main_thread() {
#if defined(__linux__)
  // On Linux the first thread's id equals the process id.
  return ::gettid() == ::getpid();
#else
  return ::pthread_main_np() != 0;
#endif
}

}  // namespace tarnel::platform
