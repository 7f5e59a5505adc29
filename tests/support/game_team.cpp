/*
 * Builds git repositories for tests by running real git in one sandbox, and opens contexts on
 * them. The constructor pushes a seed commit to a bare remote, which clone() then copies; lone()
 * makes a repository apart from that remote. Contexts from open() and open_answering() get
 * callbacks that hold a pointer to this object and append to its shared lists, so the team has to
 * outlive them.
 */
#include "support/game_team.h"

#include <gtest/gtest.h>

#include "support/made_once.h"

namespace tarnel::testing {

GameTeam::GameTeam() {
  // Git takes these variables over user.name and user.email, so left set they would sign the
  // commits of different clones with one identity.
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}) {
    sandbox_.env().unset(name);
  }
  remote_ = sandbox_.root() / "remote.git";
  make_once("game-team", sandbox_.root(), {"seed", "remote.git"}, {"seed/.git/config"}, [this] {
    std::filesystem::path seed = sandbox_.init("seed");
    sandbox_.sh(seed, "git config user.name Seed && git config user.email seed@example.com");
    sandbox_.write(seed, "readme.txt", "A game.\n");
    sandbox_.commit_all(seed, "Begin the game");
    sandbox_.add_bare_remote(seed, "remote.git");
    sandbox_.sh(seed, "git push -q origin main");
    // The bare repository is made without a branch name, so its HEAD follows git's own default. A
    // clone checks out the branch HEAD names, and main is the only one pushed here.
    sandbox_.sh(remote_, "git symbolic-ref HEAD refs/heads/main");
  });
}

std::filesystem::path GameTeam::clone(std::string_view name, std::string_view person) {
  std::filesystem::path repo = sandbox_.root() / std::string(name);
  sandbox_.sh(sandbox_.root(), "git clone -q remote.git " + shell_quote(name));
  // Written to the clone's own config, since the clones share one HOME.
  sandbox_.sh(repo, "git config user.name " + shell_quote(person) + " && git config user.email " +
                        shell_quote(std::string(person) + "@example.com"));
  return repo;
}

std::filesystem::path GameTeam::lone(std::string_view name) {
  const std::string folder(name);
  std::filesystem::path repo = sandbox_.root() / folder;
  const bool copied = make_once("lone-" + folder, sandbox_.root(), {folder}, {}, [&] {
    sandbox_.init(folder);
    sandbox_.sh(repo, "git config user.name Ada && git config user.email ada@example.com");
    sandbox_.write(repo, "readme.txt", "A game.\n");
    sandbox_.commit_all(repo, "Begin the game");
  });
  // A copied file is a new file to git's index: read again, it is as clean
  // as the one git committed.
  if (copied) sandbox_.sh(repo, "git update-index -q --refresh");
  return repo;
}

context::Context GameTeam::open(const std::filesystem::path& repo, context::Mode mode) {
  context::ContextSetup setup;
  setup.folder = repo;
  setup.out = [this](std::string_view line) { said_.emplace_back(line); };
  setup.mode = mode;
  auto context = context::Context::open(std::move(setup));
  if (!context) ADD_FAILURE() << "could not open " << repo << ": " << context.error().message();
  return std::move(context.value());
}

context::Context GameTeam::open_answering(const std::filesystem::path& repo, std::uint8_t answer,
                                          context::Mode mode) {
  context::ContextSetup setup;
  setup.folder = repo;
  setup.mode = mode;
  setup.out = [this](std::string_view line) { said_.emplace_back(line); };
  setup.confirm = [this, answer](std::string_view question) {
    asked_.emplace_back(question);
    return answer;
  };
  auto context = context::Context::open(std::move(setup));
  if (!context) ADD_FAILURE() << "could not open " << repo << ": " << context.error().message();
  return std::move(context.value());
}

std::string GameTeam::said_text() const {
  std::string text;
  for (const std::string& line : said_) text += (text.empty() ? "" : "\n") + line;
  return text;
}

void GameTeam::at_time(std::int64_t seconds) {
  // The @ makes git read the number as seconds since the epoch even when it is small: at_time(5)
  // gives "@5 +0000".
  std::string date = "@" + std::to_string(seconds) + " +0000";
  sandbox_.env().set("GIT_AUTHOR_DATE", date);
  sandbox_.env().set("GIT_COMMITTER_DATE", date);
}

}  // namespace tarnel::testing
