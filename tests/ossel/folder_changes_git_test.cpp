// The folder's changes agree with `git status` over the same files: a git
// repository and a hosted folder start from the same files, take the same
// random edits round after round, and must name the same changed, added
// and removed paths.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "ossel/hosted_folder.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::shell_output;
using tarnel::testing::shell_quote;
using testing::HostedFolder;

std::set<std::string> git_status_paths(const fs::path& repo) {
  const std::string out =
      shell_output("git -C " + shell_quote(repo.string()) + " status --porcelain -z -uall");
  std::set<std::string> paths;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\0', start);
    paths.insert(out.substr(start + 3, end - start - 3));
    start = end + 1;
  }
  return paths;
}

class BothFolders {
 public:
  explicit BothFolders(HostedFolder& hosted) : hosted_(hosted), repo_(hosted.scratch() / "repo") {}

  void write(const std::string& path, const std::string& text) {
    hosted_.write(path, text);
    hosted_.scratch().write(repo_.filename() / path, text);
  }
  void remove(const std::string& path) {
    hosted_.remove(path);
    fs::remove(repo_ / path);
  }
  const fs::path& repo() const { return repo_; }

 private:
  HostedFolder& hosted_;
  fs::path repo_;
};

TEST(FolderChangesAgreeWithGit, OverRandomEditsRemovalsAndNewFiles) {
  tarnel::testing::use_reproducible_git();
  HostedFolder hosted;
  BothFolders both(hosted);
  std::mt19937 random(20261217);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto some_text = [&] { return "line " + std::to_string(random()) + "\n"; };

  std::map<std::string, std::string> laid;
  for (int i = 0; i < 40; ++i)
    laid["area" + std::to_string(i % 4) + "/sub" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt"] =
        some_text();
  laid["top.txt"] = some_text();
  const cas::Hash32 root = hosted.lay(laid);
  for (const auto& [path, text] : laid) hosted.scratch().write(fs::path("repo") / path, text);
  ASSERT_EQ(tarnel::testing::run_shell("cd " + shell_quote(both.repo().string()) +
                                       " && git init -q && git add -A && git commit -qm laid"),
            0);

  std::map<std::string, std::string> now = laid;  // what both folders hold
  int made = 0;
  std::size_t changes_seen = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int step = 0; step < 6; ++step) {
      if (now.empty()) break;
      auto at = std::next(now.begin(), static_cast<std::ptrdiff_t>(pick(now.size())));
      const std::string path = at->first;
      switch (pick(5)) {
        case 0:  // an edit
          at->second = some_text();
          both.write(path, at->second);
          break;
        case 1:  // a removal
          both.remove(path);
          now.erase(at);
          break;
        case 2: {  // a new file, sometimes in a new folder
          const std::string name = "n" + std::to_string(made) + ".txt";
          const std::string fresh = pick(2) ? "new" + std::to_string(made) + "/" + name : name;
          ++made;
          now[fresh] = some_text();
          both.write(fresh, now[fresh]);
          break;
        }
        case 3:  // the same bytes written again
          both.write(path, at->second);
          break;
        case 4: {  // a laid file back as it was laid, also after its removal
          const auto back = std::next(laid.begin(), static_cast<std::ptrdiff_t>(pick(laid.size())));
          now[back->first] = back->second;
          both.write(back->first, back->second);
          break;
        }
      }
    }
    auto journal = hosted.journal();
    std::set<std::string> ours;
    for (const Change& change : hosted.changes(journal, root)) ours.insert(change.path);
    EXPECT_EQ(ours, git_status_paths(both.repo()));
    changes_seen += ours.size();
  }
  EXPECT_GT(changes_seen, 12u);  // the rounds did change something
}

}  // namespace
}  // namespace tarnel::ossel
