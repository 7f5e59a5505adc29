#pragma once
// A world of its own for tests that run real git: a temporary home folder,
// no system or global settings, fixed names and dates, and helpers that
// make repositories, commits and bare remotes in it. Also fake `git`
// programs put first on PATH, for the answers a real git will not give.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"

namespace tarnel::testing {

class GitSandbox {
 public:
  GitSandbox();
  GitSandbox(const GitSandbox&) = delete;
  GitSandbox& operator=(const GitSandbox&) = delete;

  const std::filesystem::path& root() const { return scratch_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return scratch_ / relative;
  }
  const ScratchFolder& scratch() const { return scratch_; }
  ScopedEnv& env() { return env_; }

  // A new repository at `relative` whose first branch is `branch`.
  std::filesystem::path init(const std::filesystem::path& relative, std::string_view branch = "main");
  // A bare repository at `relative`, set as `remote` ("origin") of `repo`.
  std::filesystem::path add_bare_remote(const std::filesystem::path& repo,
                                        const std::filesystem::path& relative,
                                        std::string_view remote = "origin");
  // Writes a file inside `repo`, making folders on the way.
  void write(const std::filesystem::path& repo, const std::filesystem::path& relative,
             std::string_view content) const;
  // "git add -A" and a commit with `message`.
  void commit_all(const std::filesystem::path& repo, std::string_view message) const;
  // Runs a shell line in `repo` and gives its standard output; fails the
  // test when the line fails.
  std::string sh(const std::filesystem::path& repo, const std::string& line) const;
  // Like sh, but only says whether the line succeeded.
  bool try_sh(const std::filesystem::path& repo, const std::string& line) const;

  // Puts a fake `git` first on PATH: a shell script with `body`. Gives the
  // folder that holds it.
  std::filesystem::path fake_git(std::string_view body);
  // Puts a `git` first on PATH that adds the command word of each run (its
  // first argument after the "-c" settings) as a line to the file it gives,
  // then runs the real git. Git's own helpers do not pass through it. Before
  // any fake git, which it would otherwise take for the real one.
  std::filesystem::path log_git_runs();

 private:
  ScratchFolder scratch_;
  ScopedEnv env_;
};

}  // namespace tarnel::testing
