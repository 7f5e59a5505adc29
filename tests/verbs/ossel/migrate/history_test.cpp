/*
 * These tests check how git history is read into Old records, at two levels. The HistoryRead tests
 * run commits() on the fixture repository and compare the result with git's own answers, finding
 * single commits by subject line. The last two tests give hand-written bytes to read_commit_object
 * and read_raw_changes, for input that is hard to get out of a real repository. In all of them the
 * order of commits, the exact bytes of names and the absence of content for a removal are what
 * later steps build on.
 */
#include "verbs/ossel/migrate/history.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "git/git.h"
#include "verbs/ossel/migrate/moving_repo.h"
#include "verbs/ossel/migrate/trailers.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

using testing::MovingRepo;

// A closing newline adds no empty line: "a\nb\n" gives "a" and "b". An empty line in the middle is
// kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a further newline end is npos, and substr cuts the length down to what is left.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// "A path" or "M path" for each change; content ids are checked elsewhere.
std::vector<std::string> change_list(const Old& old) {
  std::vector<std::string> list;
  for (const OldChange& change : old.changes) {
    // A change holds only the new content, so an added and an edited file both show as "+ ". A
    // removal has no content and shows as "- ".
    list.push_back((change.content ? "+ " : "- ") + change.path);
  }
  return list;
}

class HistoryRead : public ::testing::Test {
 protected:
  // A failed read is reported here and gives an empty history, so the tests must look up commits
  // in ways that fail cleanly, such as at().
  std::vector<Old> read(const std::vector<std::string>& tips) {
    auto history = commits(git::Git(repo_.repo(), false), tips);
    EXPECT_TRUE(history) << history.error();
    return history.value_or(std::vector<Old>{});
  }

  // The map points into the vector it was given, which must outlive it and must not grow. If two
  // commits share a subject, the later one is kept.
  std::map<std::string, const Old*> by_subject(const std::vector<Old>& history) {
    std::map<std::string, const Old*> found;
    for (const Old& old : history) found[old.message.substr(0, old.message.find('\n'))] = &old;
    return found;
  }

  MovingRepo repo_;
};

TEST_F(HistoryRead, ListsEveryCommitOnceParentsFirstAsGitDoes) {
  const std::vector<std::string> tips = {repo_.sha("main"), repo_.sha("feature/x"), repo_.sha("art")};
  const std::vector<Old> history = read(tips);
  // Git is given the same tips in the same order, since the order of unrelated lines can depend on
  // it.
  const std::vector<std::string> all =
      lines_of(repo_.sh("git rev-list --topo-order --reverse --parents main feature/x art"));
  ASSERT_EQ(history.size(), all.size());
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < history.size(); ++i) {
    position[history[i].id] = i;
    // With --parents a line is the 40-digit id, then a space and the parents. The first 41
    // characters are thus the id and a space, or the bare id for a commit without parents.
    EXPECT_EQ(history[i].id + (history[i].parents.empty() ? "" : " "), all[i].substr(0, 41));
  }
  for (const Old& old : history) {
    for (const std::string& parent : old.parents) EXPECT_LT(position.at(parent), position.at(old.id));
    EXPECT_EQ(old.author.empty(), false);
    // The commits share one time, so the order checked above cannot have come from their dates.
    EXPECT_EQ(old.when, 1709294400);
  }
}

TEST_F(HistoryRead, KeepsMessagesAndNamesWithAnyBytes) {
  const auto history = read({repo_.sha("main")});
  const auto subjects = by_subject(history);
  // The message was committed with a closing newline and is expected without it.
  const Old& odd = *subjects.at(std::string(testing::kOddMessage));
  EXPECT_EQ(odd.message, testing::kOddMessage);
  EXPECT_EQ(odd.author, testing::kOddAuthor);
  EXPECT_EQ(odd.email, "ada@example.com");
  // The commit after it still sees the file it added, and nothing of its
  // message is taken for a change.
  EXPECT_EQ(change_list(odd), std::vector<std::string>{"+ odd.txt"});

  const Old& begin = *subjects.at("Begin");
  EXPECT_TRUE(begin.parents.empty());
  std::vector<std::string> paths;
  for (const OldChange& change : begin.changes) paths.push_back(change.path);
  EXPECT_EQ(paths, (std::vector<std::string>{".tarnel/x", "a.txt", "big.txt", std::string(testing::kNotUtf8Name),
                                             "link", "run.sh"}));
  std::map<std::string, std::uint32_t> modes;
  // The first commit can only add files, so content is present for each change.
  for (const OldChange& change : begin.changes) modes[change.path] = change.content->mode;
  EXPECT_EQ(modes.at("run.sh"), 0100755u);
  // Links and submodules are read like other entries, with their git modes in octal. Leaving them
  // out is the conversion's task, not the reader's.
  EXPECT_EQ(modes.at("link"), 0120000u);
  EXPECT_EQ(modes.at("a.txt"), 0100644u);
  EXPECT_EQ(subjects.at("Add a submodule")->changes.front().content->mode, 0160000u);

  const Old& undo = *subjects.at("Take it back");
  EXPECT_EQ(trailer(undo.message, "Tarnel-Undo"), odd.id);
}

TEST_F(HistoryRead, MergesShowTheirChangesAgainstTheFirstParentOnly) {
  const auto history = read({repo_.sha("feature/x")});
  const auto subjects = by_subject(history);
  const Old& merge = *subjects.at("Bring main in");
  ASSERT_EQ(merge.parents.size(), 2u);
  EXPECT_EQ(merge.parents.front(), repo_.sha("feature/x^1"));
  // Against the first parent only main's work shows: a.txt edited, odd.txt added, and run.sh with
  // just its mode changed. The branch's own f.txt is the same on both sides.
  EXPECT_EQ(change_list(merge), (std::vector<std::string>{"+ a.txt", "+ odd.txt", "+ run.sh"}));
  const Old& two = *subjects.at("Feature two");
  ASSERT_EQ(two.changes.size(), 1u);
  EXPECT_EQ(two.changes.front().content->id, repo_.sha("feature/x^1:f.txt"));
  EXPECT_EQ(trailer(two.message, "Tarnel-Branch"), "feature/x");
}

TEST_F(HistoryRead, RemovalsCarryNoContent) {
  // The fixture leaves main checked out, so this commit lands there. Its id is asked for
  // afterwards and, with parents first, it is the last one read.
  repo_.sh("git rm -q a.txt && git commit -q -m Gone");
  const auto history = read({repo_.sha("main")});
  EXPECT_EQ(change_list(history.back()), std::vector<std::string>{"- a.txt"});
}

TEST_F(HistoryRead, ATipThatIsNoCommitIsRefusedWithGitsComplaint) {
  auto history = commits(git::Git(repo_.repo(), false), std::vector<std::string>{"no-such-branch"});
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().message(), "The game's history could not be read.");
  // Only the bad name is looked for, because the rest of the sentence is git's own wording.
  EXPECT_NE(history.error().details().find("no-such-branch"), std::string::npos) << history.error().details();
}

TEST(CommitObject, ReadsFieldsLeniently) {
  struct Case {
    std::string bytes;
    std::string author, email, message;
    std::int64_t when;
  };
  // The time is the committer's, 7 and not the author's 5. A time that is no number or does not
  // fit 64 bits reads as 0, while -12 is kept. A missing author or message gives empty text.
  const std::vector<Case> cases = {
      {"tree t\nauthor A B <a@b> 5 +0000\ncommitter C <c@d> 7 +0100\n\n  Hi \n\n", "A B", "a@b", "Hi", 7},
      // A signature's continuation lines are no headers of their own.
      {"tree t\nauthor A <a@b> 5 +0000\ncommitter C <c@d> 9 +0000\ngpgsig -----BEGIN\n committer X <x@y> 1 +0000\n\nM",
       "A", "a@b", "M", 9},
      {"tree t\nauthor A <a@b> 5 +0000\ncommitter C <c@d> soon +0000\n\nM", "A", "a@b", "M", 0},
      {"tree t\ncommitter C <c@d> -12 +0000\n\nM", "", "", "M", -12},
      {"tree t\nauthor A <a@b> 1 +0000\ncommitter C <c@d> 99999999999999999999 +0000", "A", "a@b", "", 0},
  };
  for (const Case& c : cases) {
    const Old old = read_commit_object(c.bytes);
    EXPECT_EQ(old.author, c.author) << c.bytes;
    EXPECT_EQ(old.email, c.email) << c.bytes;
    EXPECT_EQ(old.message, c.message) << c.bytes;
    EXPECT_EQ(old.when, c.when) << c.bytes;
  }
}

TEST(RawChanges, PathsKeepEveryByteAndBadHeadersAreSkipped) {
  using namespace std::literals;
  // Each change is a header and a path, both ended by NUL, so the piece after a header is a path
  // even if it starts with a colon. The suffix s keeps the NULs in the string. The header with too
  // few fields is dropped along with its path.
  const std::string output =
      "c1\0:000000 100644 0000 aaaa A\0\nline feed first\0:100644 100644 aaaa bbbb M\0:colon\0"
      ":100644 000000 bbbb 0000 D\0gone\0:1 2 3 A\0skipped\0c2\0:000000 100755 0000 cccc A\0x"s;
  const auto commits = read_raw_changes(output);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].first, "c1");
  const std::vector<OldChange> expected = {
      {"\nline feed first", Content{0100644, "aaaa"}},
      {":colon", Content{0100644, "bbbb"}},
      {"gone", std::nullopt},
  };
  EXPECT_EQ(commits[0].second, expected);
  // The skipped record does not upset the count of pieces, and the next commit is read whole.
  EXPECT_EQ(commits[1].second, (std::vector<OldChange>{{"x", Content{0100755, "cccc"}}}));
}

}  // namespace
}  // namespace tarnel::verbs::ossel::migrate
