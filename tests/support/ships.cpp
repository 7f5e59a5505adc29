/*
 * Builds saved and shipped work out of plain git commands run through the sandbox. A branch is
 * first saved and pushed, then shipped by writing a merge commit directly and pushing it to main,
 * without ever checking main out.
 */
#include "support/ships.h"

#include <ctime>

#include "support/scratch_folder.h"

namespace tarnel::testing {

void save_on_branch(const GitSandbox& sandbox, const std::filesystem::path& repo, std::string_view branch,
                    std::string_view path, std::string_view content) {
  std::string name = shell_quote(branch);
  sandbox.sh(repo, "git fetch -q origin && (git checkout -q " + name + " 2>/dev/null || git checkout -q -b " + name +
                       " origin/main)");
  sandbox.write(repo, std::string(path), content);
  sandbox.sh(repo, "git add -A && git commit -q -m " + shell_quote("Save " + std::string(path)) +
                       " && git push -q -u origin " + name);
}

std::string ship_branch(const GitSandbox& sandbox, const std::filesystem::path& repo, std::string_view branch,
                        std::string_view title) {
  std::string name = shell_quote(branch);
  std::string message = shell_quote(std::string(title) + "\n\nTarnel-Branch: " + std::string(branch) + "\n");
  // Merging main in first gives HEAD a tree that holds both lines of work, which the ship commit
  // then reuses as it is.
  sandbox.sh(repo, "git checkout -q " + name + " && git fetch -q origin && git merge -q --no-edit origin/main");
  // commit-tree writes the commit without moving a branch. The trailing newline is stripped
  // because the hash is pasted into the next command line.
  std::string ship = sandbox.sh(repo, "printf %s " + message +
                                          " | git commit-tree HEAD^{tree} -p origin/main -p HEAD -F - | tr -d '\\n'");
  // The fast-forward works because HEAD is the ship's second parent. Deleting the remote branch
  // may fail, as when it was never pushed, and must not stop the prune and the mark.
  sandbox.sh(repo, "git push -q origin " + ship + ":refs/heads/main && git merge -q --ff-only " + ship +
                       " && (git push -q origin --delete " + name + " 2>/dev/null || true)" +
                       " && git fetch -q --prune origin && git config branch." + name + ".tarnel-shipped " + ship);
  return ship;
}

void AnaAndBen::SetUp() {
  TARNEL_REQUIRE_TOOL("git");
  team_.at_time(std::time(nullptr));
  ana_ = team_.clone("ana", "Ana");
  ben_ = team_.clone("ben", "Ben");
}

}  // namespace tarnel::testing
