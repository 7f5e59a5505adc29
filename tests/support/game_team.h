#pragma once
// A game kept in git with a team: one bare remote standing in for GitHub,
// seeded with a first version on main, and clones of it standing in for
// teammates' computers, each with its own git identity. Operations open a
// Context on a clone; every line they say is kept for the test to read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "support/git_sandbox.h"

namespace tarnel::testing {

class GameTeam {
 public:
  // The remote holds one commit on main with "readme.txt".
  GameTeam();

  GitSandbox& sandbox() { return sandbox_; }
  const std::filesystem::path& remote() const { return remote_; }

  // A clone of the remote at `name`, signing as `person`
  // ("<person>@example.com").
  std::filesystem::path clone(std::string_view name, std::string_view person);
  // A repository of its own with one commit and no remote, signing as Ada.
  std::filesystem::path lone(std::string_view name);

  // A context on `repo`; what it says goes to said().
  context::Context open(const std::filesystem::path& repo, context::Mode mode = context::Mode::CommandLine);
  std::vector<std::string>& said() { return said_; }
  // A context on `repo` whose person answers `answer` to every
  // confirmation; the questions go to asked().
  context::Context open_answering(const std::filesystem::path& repo, std::uint8_t answer,
                                  context::Mode mode = context::Mode::CommandLine);
  std::vector<std::string>& asked() { return asked_; }
  // Every line said so far, joined by line feeds.
  std::string said_text() const;

  void write(const std::filesystem::path& repo, const std::filesystem::path& relative, std::string_view content) {
    sandbox_.write(repo, relative, content);
  }
  void commit_all(const std::filesystem::path& repo, std::string_view message) { sandbox_.commit_all(repo, message); }
  std::string sh(const std::filesystem::path& repo, const std::string& line) { return sandbox_.sh(repo, line); }
  bool try_sh(const std::filesystem::path& repo, const std::string& line) { return sandbox_.try_sh(repo, line); }
  // Sets the author and committer time of the commits made from now on.
  void at_time(std::int64_t seconds);

 private:
  GitSandbox sandbox_;
  std::filesystem::path remote_;
  std::vector<std::string> said_;
  std::vector<std::string> asked_;
};

}  // namespace tarnel::testing
