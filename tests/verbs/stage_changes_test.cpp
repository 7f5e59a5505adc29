#include "verbs/stage_changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "git/memo.h"
#include "platform/file_io.h"
#include "support/game_team.h"
#include "support/scratch_folder.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// The index as it stood after the status, put back byte for byte and with
// its own time, which decides which entries git treats as racily clean.
class KeptIndex {
 public:
  explicit KeptIndex(fs::path index)
      : index_(std::move(index)),
        bytes_(platform::read_file(index_).value()),
        time_(fs::last_write_time(index_)) {}
  void put_back() const {
    std::ofstream(index_, std::ios::binary | std::ios::trunc) << bytes_;
    fs::last_write_time(index_, time_);
  }

 private:
  fs::path index_;
  std::string bytes_;
  fs::file_time_type time_;
};

class StagingChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    repo_ = team_.lone("game");
  }

  // The settings listed into the memo, as a save's opening lists them.
  static void list_settings(const context::Context& context) {
    EXPECT_TRUE(context.git.run({"config", "-z", "--list"}));
  }

  std::string index_bytes() { return platform::read_file(repo_ / ".git" / "index").value(); }
  std::string listing() {
    return team_.sh(repo_, "git ls-files -s --debug && git diff --cached --raw -z | tr '\\0' '|'");
  }

  GameTeam team_;
  fs::path repo_;
};

struct Case {
  std::string_view name;
  std::string_view before;        // shell, committed over the first version
  std::string_view change;        // shell: what the save finds changed
  bool by_list;                   // the status alone tells what to stage
  std::string_view after_status;  // shell run between the status and the staging
};

// Each change staged from the status's paths leaves the index byte for byte
// as "add -A" leaves it from the same index; where the status cannot tell,
// "add -A" does the staging.
TEST_F(StagingChanges, TheIndexIsWhatAddAllMakes) {
  const Case cases[] = {
      {"changed, deleted and new files deep in new folders",
       "mkdir -p a/b gone/deep && echo 1 > a/b/x && echo 2 > two && echo 3 > gone/deep/f",
       "echo more >> a/b/x && rm two && rm -r gone && mkdir -p new/deep/er && echo n > "
       "new/deep/er/f && echo t > top",
       true, ""},
      {"ignored files, negated ignores and a tracked file that is ignored",
       "printf '*.log\\n!keep.log\\nbuild/\\n' > .gitignore && echo t > tracked.log && git add -f "
       "tracked.log",
       "echo a > x.log && echo b > keep.log && mkdir -p build && echo c > build/out && echo d >> "
       "tracked.log",
       true, ""},
      {"a file replaced by a folder", "echo f > thing",
       "rm thing && mkdir thing && echo inner > thing/inner", true, ""},
      {"a folder replaced by a file", "mkdir dir && echo a > dir/a && echo b > dir/b",
       "rm -r dir && echo now > dir", true, ""},
      {"symbolic links", "echo t > target && ln -s target old_link",
       "ln -s target new_link && ln -sfn readme.txt old_link", true, ""},
      {"a file that became a link", "echo f > f", "rm f && ln -s readme.txt f", false, ""},
      {"the executable bit", "echo s > run.sh && echo k > keep.sh && chmod +x keep.sh",
       "chmod +x run.sh && chmod -x keep.sh && echo n > new.sh && chmod +x new.sh", true, ""},
      {"the executable bit where the file mode is not trusted",
       "git config core.fileMode false && echo s > run.sh && echo k > keep.sh && chmod +x keep.sh",
       "chmod +x run.sh && echo more >> run.sh && echo more >> keep.sh && chmod -x keep.sh && echo "
       "n > new.sh && "
       "chmod +x new.sh",
       true, ""},
      {"line ends turned by core.autocrlf",
       "git config core.autocrlf true && printf 'a\\r\\n' > old.txt",
       "printf 'a\\r\\nb\\r\\n' > crlf.txt && printf 'a\\nb\\n' > lf.txt && printf 'c\\r\\n' >> "
       "old.txt",
       true, ""},
      {"text, eol and filter attributes",
       "git config filter.upper.clean 'tr a-z A-Z' && git config filter.upper.smudge cat && "
       "printf '*.up filter=upper\\n*.txt text eol=crlf\\n*.bin -text\\n' > .gitattributes",
       "echo hello > one.up && printf 'x\\r\\n' > two.txt && printf 'y\\r\\n' > three.bin", true,
       ""},
      {"an attributes file changed in the same save",
       "git config filter.upper.clean 'tr a-z A-Z' && printf '*.up filter=upper\\n' > "
       ".gitattributes && "
       "echo old > old.dn",
       "printf '*.up filter=upper\\n*.dn filter=upper\\n' > .gitattributes && echo hi > new.dn && "
       "echo more >> old.dn",
       true, ""},
      {"files kept with Git LFS",
       "git lfs install --local >/dev/null && printf '*.bin filter=lfs diff=lfs merge=lfs "
       "-text\\n' > "
       ".gitattributes && echo old > old.bin",
       "head -c 3000 /dev/zero | tr '\\0' x > big.bin && echo more >> old.bin", true, ""},
      {"names with blanks, line breaks and bytes that are not UTF-8", "echo a > 'old name.txt'",
       "echo more >> 'old name.txt' && printf x > 'with space.txt' && printf y > \"$(printf "
       "'line\\nbreak')\" && "
       "printf z > \"$(printf 'caf\\351')\" && printf w > \"$(printf 'tab\\there')\"",
       true, ""},
      {"changes staged already and changed again",
       "echo a > s1 && echo b > s2 && echo c > s3 && echo d > s4",
       "echo m >> s1 && git add s1 && echo mm >> s1 && echo m >> s2 && git add s2 && git mv s3 "
       "s3moved && "
       "echo m >> s3moved && echo n > added && git add added && rm added && git rm -q --cached s4",
       true, ""},
      {"submodules with a new commit and with changes inside",
       "for s in one two; do git init -q $s && (cd $s && echo s > s && git add s && git -c "
       "user.name=S "
       "-c user.email=s@example.com commit -qm s); done",
       "(cd one && echo t >> s && git -c user.name=S -c user.email=s@example.com commit -qam t) && "
       "echo dirty >> two/s && echo n > two/n",
       false, ""},
      {"a submodule whose change the settings hide from the status",
       "git init -q one && (cd one && echo s > s && git add s && git -c user.name=S "
       "-c user.email=s@example.com commit -qm s)",
       "git config diff.ignoreSubmodules all && (cd one && echo t >> s && git -c user.name=S "
       "-c user.email=s@example.com commit -qam t) && echo x >> readme.txt",
       false, ""},
      {"files git is told to assume unchanged or to leave out of the folder",
       "echo a > assumed && echo s > skipped && echo o > other",
       "git update-index --assume-unchanged assumed && git update-index --skip-worktree skipped && "
       "echo more >> assumed && echo more >> skipped && echo more >> other",
       true, ""},
      {"an index of version 4",
       "git update-index --index-version 4 && mkdir -p d/e && echo a > d/e/a",
       "echo b >> d/e/a && echo n > d/e/n && rm readme.txt", true, ""},
      {"a repository inside the folder, not yet part of the game", "",
       "git init -q other && (cd other && echo o > o && git add o && git -c user.name=O "
       "-c user.email=o@example.com commit -qm o) && echo n > n.txt",
       false, ""},
      {"an intent to add", "", "echo i > ita.txt && git add -N ita.txt && echo n > n.txt", false,
       ""},
      {"an unmerged path", "echo base > c.txt",
       "git checkout -qb other && echo theirs > c.txt && git commit -qam theirs && git checkout -q "
       "main && "
       "echo ours > c.txt && git commit -qam ours && (git merge -q other >/dev/null 2>&1 || true) "
       "&& echo n > n.txt",
       false, ""},
      {"a case-blind index", "git config core.ignorecase true && echo o > o.txt",
       "echo x >> readme.txt && echo n > N.txt", false, ""},
      {"an index that caches untracked folders", "",
       "git -c core.untrackedCache=true status >/dev/null && echo n > n.txt && echo x >> "
       "readme.txt",
       false, ""},
      {"a listed file changed again after the status", "echo a > a.txt",
       "echo b >> a.txt && echo n > n.txt", true, "echo c >> a.txt && echo m >> n.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repo_ = team_.lone(std::string("game-") + std::to_string(&c - cases));
    if (!c.before.empty()) {
      team_.sh(repo_,
               std::string(c.before) + " && git add -A 2>/dev/null && git commit -qm before");
    }
    team_.sh(repo_, std::string(c.change));
    context::Context context = team_.open(repo_);
    git::AnswersKept kept_answers(context.git);
    list_settings(context);
    std::vector<git::StatusEntry> entries = context.git.status_entries().value();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(paths_to_stage(entries).has_value() && plain_index(context), c.by_list);
    if (!c.after_status.empty()) team_.sh(repo_, std::string(c.after_status));
    KeptIndex kept(repo_ / ".git" / "index");

    ASSERT_TRUE(stage_changes(context, entries, true));
    std::string staged = index_bytes(), staged_listing = listing();
    kept.put_back();
    ASSERT_TRUE(context.git.out_with({"add", "-A"}));
    EXPECT_EQ(staged_listing, listing());
    EXPECT_TRUE(staged == index_bytes());
  }
}

// Thousands of changes, whose objects several gits write side by side,
// leave the index byte for byte as "add -A" leaves it, with no object the
// index does not name, and every filter run once a filtered file.
TEST_F(StagingChanges, ThousandsOfChangesMakeTheIndexAddAllMakes) {
  fs::path runs = team_.sandbox().root() / "filter-runs";
  team_.sh(repo_,
           "git config filter.count.clean \"sh -c 'echo x >> " + runs.string() +
               "; cat'\" && printf '*.cnt filter=count\\n' > .gitattributes && mkdir -p kept && "
               "for i in $(seq 1 300); do echo $i > kept/$i.txt; done && echo gone > gone.txt && "
               "git add -A && git commit -qm before && rm -f " +
               runs.string());
  team_.sh(repo_,
           "mkdir -p new/deep && for i in $(seq 1 1500); do echo $i > new/deep/$i.txt; done && "
           "for i in $(seq 1 20); do echo c$i > new/$i.cnt; done && "
           "for i in $(seq 1 300); do echo more >> kept/$i.txt; done && rm gone.txt && "
           "ln -s deep/1.txt new/link && echo run > new/run.sh && chmod +x new/run.sh && "
           "printf 'a\\0b' > new/binary.bin");
  context::Context context = team_.open(repo_);
  git::AnswersKept kept_answers(context.git);
  list_settings(context);
  std::vector<git::StatusEntry> entries = context.git.status_entries().value();
  ASSERT_TRUE(paths_to_stage(entries).has_value() && plain_index(context));
  KeptIndex kept(repo_ / ".git" / "index");

  ASSERT_TRUE(stage_changes(context, entries, true));
  EXPECT_EQ(team_.sh(repo_, "wc -l < '" + runs.string() + "'"), "20\n");
  EXPECT_EQ(team_.sh(repo_, "git fsck --unreachable --no-reflogs --no-progress 2>&1"), "");
  std::string staged = index_bytes(), staged_listing = listing();
  kept.put_back();
  ASSERT_TRUE(context.git.out_with({"add", "-A"}));
  EXPECT_EQ(staged_listing, listing());
  EXPECT_TRUE(staged == index_bytes());
}

// A status read before the folder was written again, and settings the memo
// has not heard, leave the staging to "add -A"; so does a status whose
// changes are all staged already, with nothing for either to do.
TEST_F(StagingChanges, OnlyAStatusThatStandsNamesThePaths) {
  team_.write(repo_, "first.txt", "one\n");
  context::Context context = team_.open(repo_);
  EXPECT_FALSE(plain_index(context));  // no memo
  git::AnswersKept kept_answers(context.git);
  EXPECT_FALSE(plain_index(context));  // no settings heard
  list_settings(context);
  std::vector<git::StatusEntry> entries = context.git.status_entries().value();
  EXPECT_TRUE(plain_index(context));
  team_.write(repo_, "second.txt", "two\n");
  ASSERT_TRUE(stage_changes(context, entries, false));
  EXPECT_EQ(team_.sh(repo_, "git diff --cached --name-only"), "first.txt\nsecond.txt\n");

  team_.sh(repo_, "git commit -qm both && echo three > third.txt && git add third.txt");
  EXPECT_EQ(paths_to_stage(context.git.status_entries().value()), std::optional<std::string>(""));
}

// Only what the status listed is staged: the large-file and risky-file
// checks looked at those files alone, so a file that turns up or changes
// after them waits for the next save instead of going out unchecked.
TEST_F(StagingChanges, WhatTheStatusDidNotListWaitsForTheNextSave) {
  team_.write(repo_, "first.txt", "one\n");
  context::Context context = team_.open(repo_);
  git::AnswersKept kept_answers(context.git);
  list_settings(context);
  std::vector<git::StatusEntry> entries = context.git.status_entries().value();
  team_.write(repo_, ".env", "SECRET=1\n");
  team_.write(repo_, "readme.txt", "changed after the look\n");
  ASSERT_TRUE(stage_changes(context, entries, true));
  EXPECT_EQ(team_.sh(repo_, "git status --porcelain"), "A  first.txt\n M readme.txt\n?? .env\n");
}

// When git refuses the staging, the refusal is the one "add -A" gives: an
// index locked by another git, also where everything is staged already and
// there is no path to hand git, and line ends git will not turn both ways.
TEST_F(StagingChanges, ARefusalIsAddAllsOwn) {
  struct Refused {
    std::string_view change;
    bool locked;  // another git holds the index's lock once the status is read
  };
  const Refused cases[] = {
      {"echo one > first.txt", true},
      {"echo two > second.txt && git add second.txt", true},
      {"git config core.autocrlf true && git config core.safecrlf true && printf 'a\\nb\\r\\n' > "
       "mixed.txt",
       false},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.change);
    repo_ = team_.lone("refusing-" + std::to_string(&c - cases));
    team_.sh(repo_, std::string(c.change));
    context::Context context = team_.open(repo_);
    git::AnswersKept kept_answers(context.git);
    list_settings(context);
    std::vector<git::StatusEntry> entries = context.git.status_entries().value();
    ASSERT_TRUE(paths_to_stage(entries));
    if (c.locked) {
      ASSERT_TRUE(std::ofstream(repo_ / ".git" / "index.lock"));
    }
    auto staged = stage_changes(context, entries, true);
    auto added = context.git.out_with({"add", "-A"});
    ASSERT_FALSE(staged);
    ASSERT_FALSE(added);
    EXPECT_EQ(staged.error().message(), added.error().message());
    EXPECT_EQ(staged.error().details(), added.error().details());
  }
}

}  // namespace
}  // namespace tarnel::verbs
