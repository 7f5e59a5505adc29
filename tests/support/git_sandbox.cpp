/*
 * Runs git through the shell in a scratch folder, under environment variables that keep the user's
 * own settings out. The constructor has to set that environment before the first command, since
 * child processes take it from this one. init(), add_bare_remote() and commit_all() go through
 * sh(), which records a test failure when a command fails, while try_sh() only reports it.
 * fake_git() and log_git_runs() change which git later commands find by putting a folder first on
 * PATH.
 */
#include "support/git_sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnel::testing {

GitSandbox::GitSandbox() {
  std::filesystem::create_directories(scratch_ / "home");
  env_.set("HOME", (scratch_ / "home").string());
  env_.set("TARNEL_HOME", (scratch_ / "home" / ".tarnel").string());
  env_.unset("XDG_CONFIG_HOME");
  env_.set("GIT_CONFIG_NOSYSTEM", "1");
  // An inherited GIT_DIR or GIT_WORK_TREE would send commands to another repository than the
  // folder they are run in.
  for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL",
                           "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "GIT_AUTHOR_DATE",
                           "GIT_COMMITTER_DATE", "GIT_DIR", "GIT_WORK_TREE"}) {
    env_.unset(name);
  }
  use_reproducible_git();
  // A global file of the temporary home that tests may write to.
  env_.set("GIT_CONFIG_GLOBAL", (scratch_ / "home" / ".gitconfig").string());
}

std::filesystem::path GitSandbox::init(const std::filesystem::path& relative, std::string_view branch) {
  std::filesystem::path repo = scratch_ / relative;
  std::filesystem::create_directories(repo);
  sh(repo, "git init -q -b " + shell_quote(branch));
  return repo;
}

std::filesystem::path GitSandbox::add_bare_remote(const std::filesystem::path& repo,
                                                  const std::filesystem::path& relative,
                                                  std::string_view remote) {
  std::filesystem::path bare = scratch_ / relative;
  std::filesystem::create_directories(bare);
  sh(bare, "git init -q --bare");
  sh(repo, "git remote add " + shell_quote(remote) + " " + shell_quote(bare.string()));
  return bare;
}

void GitSandbox::write(const std::filesystem::path& repo, const std::filesystem::path& relative,
                       std::string_view content) const {
  std::filesystem::path target = repo / relative;
  std::filesystem::create_directories(target.parent_path());
  ScratchFolder::write_file(target, content);
}

void GitSandbox::commit_all(const std::filesystem::path& repo, std::string_view message) const {
  sh(repo, "git add -A && git commit -q --allow-empty -m " + shell_quote(message));
}

std::string GitSandbox::sh(const std::filesystem::path& repo, const std::string& line) const {
  std::string marker = "\x01tarnel-ok";
  // The marker is printed only when the line succeeds, so the text alone tells success: "echo hi"
  // gives "hi", a line feed and the marker, which is cut off again. The braces keep a line such as
  // "a || b" whole before the &&. After a failure the output so far is returned and the test goes
  // on.
  std::string out = shell_output("cd " + shell_quote(repo.string()) + " && { " + line +
                                 "; } && printf '\\001tarnel-ok'");
  EXPECT_TRUE(out.ends_with(marker)) << "failed: " << line;
  if (out.ends_with(marker)) out.resize(out.size() - marker.size());
  return out;
}

bool GitSandbox::try_sh(const std::filesystem::path& repo, const std::string& line) const {
  return run_shell("cd " + shell_quote(repo.string()) + " && { " + line + "; } >/dev/null 2>&1") == 0;
}

std::filesystem::path GitSandbox::fake_git(std::string_view body) {
  std::filesystem::path bin = scratch_ / "fake-bin";
  std::filesystem::create_directories(bin);
  ScratchFolder::write_file(bin / "git", "#!/bin/sh\n" + std::string(body) + "\n");
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  env_.set("PATH", bin.string() + ":" + (path ? path : ""));
  return bin;
}

std::filesystem::path GitSandbox::log_git_runs() {
  // Looked up before fake_git() changes PATH; otherwise the script would exec itself without end.
  std::string real = sh(root(), "command -v git");
  while (real.ends_with('\n')) real.pop_back();
  std::filesystem::path log = scratch_ / "git-runs.log";
  // For "git -c a=b status" the loop passes over -c and its value and stops at status, which is
  // logged.
  fake_git(
      "skip=no\nfor arg in \"$@\"; do\n"
      "  if [ $skip = yes ]; then skip=no; elif [ \"$arg\" = -c ]; then skip=yes; else break; fi\n"
      "done\n"
      "echo \"$arg\" >> " +
      shell_quote(log.string()) + "\nexec " + shell_quote(real) + " \"$@\"");
  return log;
}

}  // namespace tarnel::testing
