#pragma once
// A git-kept game with the history shapes a move onto the hosted backend
// must carry: a branch with "/" in its name forked from main and later
// given main's newer work by a merge, an orphan branch, a link, a
// submodule, an executable whose bit is later taken away, a path under
// ".tarnel", a name that is not UTF-8, a file larger than git's answers are
// read in, Git LFS pointers whose objects are present or gone, a message
// holding the bytes 0x01 and 0x02, an author holding 0x1F, and an undo.
//
// main:       begin, submodule, odd, undo, large
// feature/x:  one and two forked from the submodule commit, then merge
//             (of main's undo)
// art:        art-one, art-two (no history in common)

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/git_sandbox.h"
#include "support/large_files.h"
#include "support/scratch_folder.h"

namespace tarnel::verbs::ossel::migrate::testing {

using tarnel::testing::shell_quote;

inline constexpr std::string_view kOddMessage = "Odd \x01 message \x02 tail";
inline constexpr std::string_view kOddAuthor = "Ada\x1f" "Maker";
inline constexpr std::string_view kNotUtf8Name = "caf\xe9.txt";
inline constexpr std::string_view kLargeContent = "the whole large file, kept by Git LFS\n";

class MovingRepo {
 public:
  MovingRepo() {
    repo_ = sandbox_.init("game");
    const std::string present = tarnel::testing::lfs_pointer_of(kLargeContent);
    const std::string gone = tarnel::testing::lfs_pointer_of("content nobody has\n");
    sandbox_.write(repo_, "present.psd", present);
    sandbox_.write(repo_, "gone.psd", gone);
    const std::string oid = present.substr(present.find("sha256:") + 7, 64);
    sandbox_.write(repo_, ".git/lfs/objects/" + oid.substr(0, 2) + "/" + oid.substr(2, 2) + "/" + oid,
                   kLargeContent);
    sandbox_.write(sandbox_.root(), "odd-message", std::string(kOddMessage) + "\n");
    sandbox_.sh(repo_, std::string(kScript) + " odd_author=" + shell_quote(kOddAuthor) +
                           " && build " + shell_quote(kNotUtf8Name));
  }

  const std::filesystem::path& repo() const { return repo_; }
  tarnel::testing::GitSandbox& sandbox() { return sandbox_; }
  std::string sh(const std::string& line) { return sandbox_.sh(repo_, line); }
  std::string sha(const std::string& revision) {
    std::string id = sh("git rev-parse " + shell_quote(revision));
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

 private:
  // The LFS pointer files are written before the script runs and kept out
  // of the first commits; the script commits them last.
  static constexpr std::string_view kScript = R"sh(build() {
    mv present.psd gone.psd .git/ &&
    printf 'one\n' > a.txt &&
    printf '#!/bin/sh\necho run\n' > run.sh && chmod +x run.sh &&
    ln -s a.txt link &&
    mkdir .tarnel && printf 'state\n' > .tarnel/x &&
    printf 'e\n' > "$1" &&
    seq 1 40000 > big.txt &&
    git add -A && git commit -q -m Begin &&
    mkdir sub && git update-index --add --cacheinfo "160000,$(git rev-parse HEAD),sub" &&
    git commit -q -m 'Add a submodule' &&
    git checkout -q -b feature/x &&
    printf 'feature\n' > f.txt && git add -A && git commit -q -m 'Feature one' &&
    printf 'feature two\n' > f.txt && git add -A &&
    git commit -q -m 'Feature two' -m 'Tarnel-Branch: feature/x' -m 'Tarnel-Agent: helper' &&
    git checkout -q main &&
    printf 'odd\n' > odd.txt && git add -A &&
    GIT_AUTHOR_NAME="$odd_author" git commit -q -F ../odd-message &&
    printf 'two\n' > a.txt && chmod -x run.sh && git add -A &&
    git commit -q -m 'Take it back' -m "Tarnel-Undo: $(git rev-parse HEAD)" &&
    git checkout -q feature/x && git merge -q --no-edit -m 'Bring main in' main &&
    git checkout -q main &&
    mv .git/present.psd .git/gone.psd . && git add -A && git commit -q -m 'Large files' &&
    art=$(printf 'art\n' | git hash-object -w --stdin) &&
    tree=$(printf '100644 blob %s\tart.txt\n' "$art" | git mktree) &&
    one=$(git commit-tree "$tree" -m 'Art one') &&
    two=$(git commit-tree "$tree" -p "$one" -m 'Art two') &&
    git branch art "$two"
  } &&)sh";

  tarnel::testing::GitSandbox sandbox_;
  std::filesystem::path repo_;
};

}  // namespace tarnel::verbs::ossel::migrate::testing
