/*
 * Gives tests a real directory to fill, shell lines to run and plain values back from both.
 * Relative paths are resolved against the folder the constructor made, and the writing members all
 * end in one binary write. The free functions work on any folder or command line and turn process
 * results into exit codes or text.
 */
#include "scratch_folder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

#include "platform/bytes.h"
#include "project/shell.h"

namespace tarnel::testing {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnel-test-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so the pattern must be writable and holds the
  // real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // With an error code a failed removal is ignored; an exception leaving a destructor would end
  // the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchFolder::write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void ScratchFolder::write(const std::filesystem::path& relative, std::string_view content) const {
  const std::filesystem::path target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  write_file(target, content);
}

void ScratchFolder::write(const std::filesystem::path& relative,
                          std::span<const std::uint8_t> content) const {
  write(relative, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

platform::Bytes ScratchFolder::read(const std::filesystem::path& relative) const {
  return read_file_bytes(path_ / relative);
}

bool ScratchFolder::run(const std::string& line) const {
  // The parentheses make the redirection and the cd guard cover the whole line: for "a; b",
  // neither part runs if cd fails, and both are silenced.
  return run_shell("cd " + shell_quote(path_.string()) + " && (" + line + ") >/dev/null 2>&1") == 0;
}

void ScratchFolder::make_folder(const std::filesystem::path& relative) const {
  std::filesystem::create_directories(path_ / relative);
}

void damage_each_file(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string bytes = read_file_text(entry.path());
    if (bytes.empty()) continue;
    // Five bytes change at index 2. The length stays the same, and a second call would flip the
    // same bit back.
    bytes[bytes.size() / 2] ^= 0x20;
    ScratchFolder::write_file(entry.path(), bytes);
  }
}

std::set<std::string> paths_below(const std::filesystem::path& folder) {
  std::set<std::string> paths;
  std::error_code missing;
  // A folder that cannot be opened sets the error code and ends the loop before its first step,
  // which leaves the set empty.
  for (std::filesystem::recursive_directory_iterator at(folder, missing), end; !missing && at != end; ++at)
    paths.insert(at->path().lexically_relative(folder).generic_string());
  return paths;
}

std::string shell_quote(std::string_view text) { return project::shell_quote(text); }

int run_shell(const std::string& line) {
  const int status = std::system(line.c_str());
  // system gives a wait status, not an exit code: "exit 3" has to be unpacked to 3, and a shell
  // ended by a signal gives -1.
  return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

std::string shell_output(const std::string& line) {
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  // A pipe that cannot be opened looks the same to the caller as a command that printed nothing.
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool has_tool(const std::string& tool) {
  return run_shell("command -v " + shell_quote(tool) + " >/dev/null 2>&1") == 0;
}

void use_reproducible_git() {
  // These overwrite existing values and stay set for the rest of the process. With names and dates
  // fixed, the same tree, parents and message give the same commit hash on each run.
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("GIT_AUTHOR_NAME", "Ada Maker", 1);
  setenv("GIT_AUTHOR_EMAIL", "ada@example.com", 1);
  setenv("GIT_COMMITTER_NAME", "Ada Maker", 1);
  setenv("GIT_COMMITTER_EMAIL", "ada@example.com", 1);
  setenv("GIT_AUTHOR_DATE", "2024-03-01T12:00:00Z", 1);
  setenv("GIT_COMMITTER_DATE", "2024-03-01T12:00:00Z", 1);
}

}  // namespace tarnel::testing
