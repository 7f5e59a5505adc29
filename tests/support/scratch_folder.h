#pragma once
// A temporary folder for a test, and shell lines run in it: tests use real
// git and real folder layouts rather than imitations of them.

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "support/test_data.h"

namespace tarnel::testing {

// A new folder under the system's temporary folder, removed with everything
// in it when the value is dropped.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }
  // Writes `content` to `path` as it is, making no folders.
  static void write_file(const std::filesystem::path& path, std::string_view content);
  // Writes `content` to `relative`, making the folders on the way.
  void write(const std::filesystem::path& relative, std::string_view content) const;
  void write(const std::filesystem::path& relative, std::span<const std::uint8_t> content) const;
  platform::Bytes read(const std::filesystem::path& relative) const;
  void make_folder(const std::filesystem::path& relative) const;
  // Runs a shell line inside the folder, its output discarded; true when it
  // exited 0.
  bool run(const std::string& line) const;

 private:
  std::filesystem::path path_;
};

// Every path below `folder`, folders included, relative to it: what a step
// wrote, or that it wrote nothing. Empty for a folder that is not there.
std::set<std::string> paths_below(const std::filesystem::path& folder);

// Flips one bit in the middle of every file directly in `folder`: a store
// of records damaged on the disk.
void damage_each_file(const std::filesystem::path& folder);

// `text` in single quotes for /bin/sh.
std::string shell_quote(std::string_view text);

// Runs a shell line through /bin/sh; gives its exit code (-1 when it did not
// exit normally).
int run_shell(const std::string& line);

// Runs a shell line and gives everything it wrote to standard output, bytes
// as they are (NUL bytes included).
std::string shell_output(const std::string& line);

// Makes git runs of this process and its children independent of the
// machine's settings and the clock: no global or system config, fixed author
// and committer, fixed dates.
void use_reproducible_git();

// Whether a program is on PATH.
bool has_tool(const std::string& tool);

}  // namespace tarnel::testing

// Skips the test when a tool is missing (fails it under CI, where the
// machine's setup must install it).
#define TARNEL_REQUIRE_TOOL(tool)                                                \
  do {                                                                           \
    if (!::tarnel::testing::has_tool(tool)) {                                    \
      if (::tarnel::testing::running_in_ci()) FAIL() << "tool missing: " << (tool); \
      GTEST_SKIP() << "tool not found: " << (tool);                              \
    }                                                                            \
  } while (0)
