#pragma once
// A stand-in for the GitHub command-line tool (gh), put first on PATH for
// one test. It answers as gh does to what a ship asks of it, from files the
// test writes beside it, and writes down every call's arguments.

#include <filesystem>
#include <string>

#include "support/git_sandbox.h"

namespace tarnel::testing {

class StandInGh {
 public:
  // Installs the stand-in in "bin" of the sandbox and puts that folder
  // first on the sandbox's PATH.
  explicit StandInGh(GitSandbox& sandbox);

  // Files it answers from: "view" (printed by "pr view", which fails as
  // with no pull request without it), "created" (printed by "pr create"),
  // "refused" (the error output of a failing "pr create") and "broken"
  // (makes "--version" fail).
  void answer(const std::string& file, const std::string& text);

  // Each call's arguments, one a line, each call ended by "---"; the calls
  // and every answer are forgotten afterwards.
  std::string calls();

 private:
  GitSandbox& sandbox_;
  std::filesystem::path folder_;
};

}  // namespace tarnel::testing
