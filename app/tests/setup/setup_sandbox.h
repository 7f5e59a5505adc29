#pragma once
// A home of its own for one set-up test: git's global settings, the
// per-user tools folder and curl's own settings all live in a scratch
// folder, GitHub is the stand-in, and a "bin" folder first on PATH holds
// the credential helpers the test installs.

#include <filesystem>
#include <string>

#include "setup/stand_in_github.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"

namespace tarnel::testing {

class SetupSandbox {
 public:
  SetupSandbox();

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& bin() const { return bin_; }
  StandInGitHub& github() { return github_; }

  // Installs git-credential-{name} in bin: one that keeps what it is given
  // (in "kept-{name}" beside bin), or one that takes it and keeps nothing.
  // Every call is written to "calls-{name}", one action a line.
  void add_helper(const std::string& name, bool keeps);
  // Sets the helper for the stand-in's address in git's global settings.
  void use_helper(const std::string& name);
  std::string calls(const std::string& name) const;
  // What git's global settings hold for `key`, "" when nothing.
  std::string global(const std::string& key) const;
  // Runs a shell line with the sandbox's environment; true when it exited 0.
  bool run(const std::string& line) const { return scratch_.run(line); }

 private:
  ScratchFolder scratch_;
  ScopedEnv env_;
  std::filesystem::path home_;
  std::filesystem::path bin_;
  StandInGitHub github_;
};

}  // namespace tarnel::testing
