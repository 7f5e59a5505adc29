/*
 * Finds out what is installed and who is signed in by running git and asking GitHub. look() goes
 * in order, since Git LFS is run through git.
 */
#include "app/setup/standing.h"

#include <filesystem>

#include "app/messages/messages.h"
#include "tools/tools.h"

#if defined(__APPLE__)
#include "platform/paths.h"
#include "process/process.h"
#endif

namespace tarnel::app::setup {

namespace fs = std::filesystem;
using messages::word;

namespace {

// Runs in the temporary folder, so the answer does not hang on the folder the program was started
// in.
bool git_runs(const git::Args& args) {
  auto ran = git::Git(fs::temp_directory_path(), false).run_watched(args, {}, nullptr);
  return ran && ran->ok;
}

#if defined(__APPLE__)
// Apple's /usr/bin/git is a stub that asks to install the command-line
// tools; it counts only once they are there.
bool apple_tools_present() {
  process::Command select;
  select.program = "/usr/bin/xcode-select";
  select.args = {"-p"};
  auto ran = process::capture_watched(select, std::nullopt, {}, {});
  return ran && ran->exit_code == 0;
}
#endif

}  // namespace

bool git_installed() {
  auto found = tools::find("git");
  if (!found) return false;
#if defined(__APPLE__)
  // Answers before git_runs is reached, because running the stub could bring up the install
  // prompt.
  if (platform::same_parts(*found, "/usr/bin/git")) return apple_tools_present();
#endif
  return git_runs({"--version"});
}

bool git_lfs_installed() {
  return git_runs({"lfs", "version"});
}

Standing look() {
  Standing standing;
  standing.git = git_installed();
  // Leaves git_lfs false and GitHub signed out, which keeps the rule that LFS is never without
  // git.
  if (!standing.git) return standing;
  standing.git_lfs = git_lfs_installed();
  auto stored = stored_credential();
  if (!stored) return standing;
  auto user = github_user(stored->password);
  // An error means GitHub gave no verdict, so the stored name is shown. A token GitHub turned down
  // matches neither branch and stays SignedOut.
  if (!user) {
    standing.github = {GitHubState::Kind::Unconfirmed, stored->username};
  } else if (*user) {
    standing.github = {GitHubState::Kind::SignedIn, (*user)->login};
  }
  return standing;
}

std::expected<Installing, Problem> install_git() {
  if (git_installed()) return Installing::Done;
  return std::unexpected(Problem::from(
      TarnelError(word("setup_error.packages")).hint(word("setup_error.packages_how"))));
}

}  // namespace tarnel::app::setup
