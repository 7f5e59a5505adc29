/*
 * Finds and runs the programs a project relies on. tool_command makes a shell command whose PATH
 * also covers the tool managers' folders, and version_run uses it to ask a tool for its version.
 * tool_available and tool_version both rest on that answer, but only the former remembers a
 * success, in a set shared by the whole process behind a mutex.
 */
#include "project/tools.h"

#include <mutex>
#include <set>

#include "platform/file_kind.h"
#include "platform/paths.h"
#include "project/shell.h"
#include "text/text.h"
#include "tools/tools.h"

namespace tarnel::project {
namespace {

constexpr auto kVersionLimit = std::chrono::seconds(30);

// Tools known to run. Held only while read or extended, never while a tool
// runs; a poisoned lock cannot happen with std::mutex.
std::mutex g_found_lock;
std::set<std::string, std::less<>> g_found;

std::optional<process::Captured> version_run(std::string_view tool) {
  auto captured = process::capture_apart(tool_command(shell_quote(tool) + " --version"), kVersionLimit);
  if (!captured || captured->timed_out || captured->exit_code != 0) return std::nullopt;
  return std::move(*captured);
}

}  // namespace

std::vector<std::filesystem::path> tool_path() {
  std::vector<std::filesystem::path> folders = tools::path_entries();
  if (auto home = platform::user_home()) {
    for (const char* manager : {".foreman", ".aftman", ".rokit"}) {
      std::filesystem::path bin = *home / manager / "bin";
      // Appended after the PATH entries, so a program found there wins over one from a tool
      // manager.
      if (platform::is_folder(bin)) folders.push_back(bin);
    }
  }
  return folders;
}

process::Command tool_command(std::string_view line) {
  process::Command command = process::shell(line);
  if (!platform::user_home()) return command;
  std::string joined;
  // A flag and not joined.empty(), because an empty first entry still needs its colon: "" and
  // "/bin" must give ":/bin".
  bool first = true;
  for (const std::filesystem::path& folder : tool_path()) {
    // A colon separates PATH entries and cannot be escaped, so such a folder would be read as two.
    // The command then goes back with its PATH untouched.
    if (folder.native().find(':') != std::string::npos) return command;
    if (!first) joined += ':';
    joined += folder.native();
    first = false;
  }
  command.set_env("PATH", joined);
  return command;
}

bool tool_available(std::string_view tool) {
  {
    // The block ends the lock before the tool is asked, which can take 30 seconds. Two threads may
    // ask about one tool at once; the second emplace then changes nothing.
    std::scoped_lock lock(g_found_lock);
    if (g_found.contains(tool)) return true;
  }
  if (!version_run(tool)) return false;
  std::scoped_lock lock(g_found_lock);
  g_found.emplace(tool);
  return true;
}

std::optional<std::string> tool_version(std::string_view tool) {
  auto captured = version_run(tool);
  if (!captured) return std::nullopt;
  return std::string(text::trim(text::utf8_lossy(captured->stdout_bytes)));
}

std::optional<std::string> install_command(const std::filesystem::path& game_folder) {
  for (const char* manager : {"rokit", "aftman", "foreman"}) {
    if (platform::has_entry(game_folder / (std::string(manager) + ".toml"))) return std::string(manager) + " install";
  }
  return std::nullopt;
}

void forget_tools_found() {
  std::scoped_lock lock(g_found_lock);
  g_found.clear();
}

}  // namespace tarnel::project
