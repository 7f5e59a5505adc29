// The git view's objects against git's own: every blob, tree and commit the
// view writes has, byte for byte, the id git gives the same object
// (hash-object, mktree, commit-tree), and the repository they make passes
// git's strictest check.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "git_bridge/layout.h"
#include "support/git_sandbox.h"
#include "support/processes.h"
#include "support/scratch_folder.h"

namespace tarnel::git_bridge {
namespace {

namespace fs = std::filesystem;
using testing::shell_quote;

// Makes the same blob, tree or commit twice, through Layout in view.git and with git's own
// commands in oracle.git, and expects equal ids. A table holds the cases; the type inside a case's
// variant picks the `ids` overload that builds both objects and returns their hex ids. The test
// then runs fsck on the view's repository alone. SetUp must have made both repositories before
// `ids` runs. A last test, which needs no git, covers the hex form of ids.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct BlobCase {
  std::string content;
};
// Folders are not listed: they follow from the slashes in `path`, and both sides have to derive
// them.
struct TreeFile {
  std::string path;
  std::uint32_t mode = kModeFile;
  std::string content;
};
struct TreeCase {
  std::vector<TreeFile> files;  // any order
};
// A commit over the empty tree, on top of a first commit when `parented`.
// `git_*` is what git is given for the same commit where an environment
// variable cannot carry ours (NUL) or the view writes a placeholder.
struct CommitCase {
  std::string name;
  std::string email;
  // Seconds since the epoch; git is given the same number with the zone +0000.
  std::int64_t time = 0;
  std::string message;
  std::string git_name;
  std::string git_email;
  // commit-tree stores its input as it is, so this has to be the finished text: already trimmed,
  // without NUL, and ending in one line feed.
  std::string git_message;
  bool parented = false;
};

struct ObjectCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  std::string title;
  std::variant<BlobCase, TreeCase, CommitCase> object;
};

const std::vector<ObjectCase>& cases() {
  using namespace std::string_literals;
  // The `s` suffix keeps the bytes after a NUL: "a\0b\0\xff\xfe"s has six bytes, where a plain
  // literal would end after the first. "N\xe9" "e" is in two pieces because a hex escape would
  // otherwise take the following e as another digit.
  static const std::vector<ObjectCase> table = {
      {"EmptyBlob", BlobCase{""}},
      {"TextBlob", BlobCase{"print('hello')\n"}},
      {"BinaryBlobWithNuls", BlobCase{"a\0b\0\xff\xfe"s}},
      {"LongBlob", BlobCase{std::string(300000, 'x') + "end"}},
      {"EmptyTree", TreeCase{}},
      {"NamesWithSpacesAndNonAscii",
       TreeCase{{{"scripts/My Player.gd", kModeFile, "extends Node\n"},
                 {"Åsa/ünïcødé ☃.lua", kModeFile, "local x = 1\n"},
                 {"readme.md", kModeFile, "# Game\n"}}}},
      {"FolderSortsAfterDottedName",
       TreeCase{{{"a/x.lua", kModeFile, "1\n"}, {"a.b", kModeFile, "2\n"}, {"a0", kModeFile, "3\n"},
                 {"a-b/y.lua", kModeFile, "4\n"}, {"a/b.lua", kModeFile, "5\n"}}}},
      {"ExecutableBits",
       TreeCase{{{"tools/build.sh", kModeExecutable, "#!/bin/sh\n"}, {"tools/notes.txt", kModeFile, "x\n"}}}},
      {"DeepFolders", TreeCase{{{"a/b/c/d/e.cs", kModeFile, "class E {}\n"}, {"a/b/f.cs", kModeFile, "class F {}\n"}}}},
      // Names git keeps byte for byte in a tree, however odd.
      {"NamesWithEdgeSpacesTabsNewlinesAndQuotes",
       TreeCase{{{" lead.lua", kModeFile, "1\n"},
                 {"trail .lua ", kModeFile, "2\n"},
                 {"new\nline.lua", kModeFile, "3\n"},
                 {"tab\tname.lua", kModeFile, "4\n"},
                 {"\"quoted\".lua", kModeFile, "5\n"},
                 {"dots.../x.lua", kModeFile, "6\n"}}}},
      {"PlainCommit", CommitCase{"Ana Lind", "ana@example.com", 1700000000, "Make the jump higher", "Ana Lind",
                                 "ana@example.com", "Make the jump higher\n"}},
      {"NameWithAngleBrackets", CommitCase{"Ana <Lind>", "a<n>a@example.com", 5, "x", "Ana <Lind>",
                                           "a<n>a@example.com", "x\n"}},
      {"NameWithNewlinesAndNul", CommitCase{"Ana\nLi\0nd"s, "ana@exam\nple.com", 7, "x", "AnaLind",
                                            "ana@example.com", "x\n"}},
      {"EmptyEmailAtTimeZero", CommitCase{"Bea", "", 0, "First", "Bea", std::string(kNoEmail), "First\n"}},
      {"MessageTrimmedAndWithoutNul",
       CommitCase{"Cy", "cy@example.com", 9, "  \n Subject line\n\nBody\0 text\n\n  "s, "Cy", "cy@example.com",
                  "Subject line\n\nBody text\n"}},
      {"NonAsciiNameAndMessage", CommitCase{"Åsa Öberg", "åsa@exämple.com", 86400, "Fix the ☃ level",
                                            "Åsa Öberg", "åsa@exämple.com", "Fix the ☃ level\n"}},
      // Git cleans these itself, so it is given them as they are.
      {"CrudAtTheEndsOfNameAndEmail", CommitCase{" .Ana Lind, <", "<'ana@example.com'>. ", 1, "x", " .Ana Lind, <",
                                                 "<'ana@example.com'>. ", "x\n"}},
      {"ControlCharactersAndQuotesAtTheEnds", CommitCase{"\t\"Ana\\\x01", ";:ana@example.com\x1f", 2, "x",
                                                         "\t\"Ana\\\x01", ";:ana@example.com\x1f", "x\n"}},
      {"BytesGitDoesNotTakeAsUtf8ReadAsLatin1",
       CommitCase{"N\xe9" "e", "a\xff@example.com", 3, "caf\xe9 \xed\xa0\x80 \xef\xbf\xbe \xef\xb7\x90 \xf4\x90\x80\x80 \xc0\xaf \xe2\x82",
                  "N\xe9" "e", "a\xff@example.com",
                  "caf\xe9 \xed\xa0\x80 \xef\xbf\xbe \xef\xb7\x90 \xf4\x90\x80\x80 \xc0\xaf \xe2\x82\n"}},
      {"WellFormedUtf8AtTheEdgesKept", CommitCase{"\xf4\x8f\xbf\xbd \xef\xbf\xbd", "\xc2\x80@example.com", 4,
                                                  "\xef\xb7\x8f\xef\xb7\xb0 \xed\x9f\xbf", "\xf4\x8f\xbf\xbd \xef\xbf\xbd",
                                                  "\xc2\x80@example.com", "\xef\xb7\x8f\xef\xb7\xb0 \xed\x9f\xbf\n"}},
      // Git refuses a name that is empty once cleaned: the view writes a
      // placeholder, the same as an empty e-mail's.
      {"NameOfCrudOnly", CommitCase{" ..<> ", "<>", 5, "x", std::string(kNoName), std::string(kNoEmail), "x\n"}},
      {"CommitWithParent", CommitCase{"Ana", "ana@example.com", 100, "Second", "Ana", "ana@example.com",
                                      "Second\n", true}},
  };
  return table;
}

class ObjectsLikeGits : public ::testing::TestWithParam<ObjectCase> {
 protected:
  void SetUp() override {
    if (!testing::has_tool("git")) GTEST_SKIP() << "git is not installed";
    auto made = Layout::create(sandbox_ / "view.git", true);
    ASSERT_TRUE(made) << made.error();
    layout_.emplace(std::move(*made));
    // Git needs a HEAD to see a repository here. Blob and tree cases leave main unborn, which fsck
    // accepts; commit cases write the branch in `ids`.
    ASSERT_TRUE(layout_->write_file("HEAD", "ref: refs/heads/main\n"));
    oracle_ = sandbox_ / "oracle.git";
    fs::create_directories(oracle_);
    // A repository of its own keeps git's objects out of the view, so fsck cannot find there an
    // object that Layout failed to write.
    sandbox_.sh(oracle_, "git init -q --bare");
  }

  // Runs a git command in the oracle with `input` on its standard input;
  // gives its output without the last line feed.
  std::string git(const std::string& command, std::string_view input = {}, const std::string& env = {}) {
    // Input goes through a file so that NULs, quotes and line feeds reach git unchanged. Each call
    // overwrites that file, which works because a call ends before the next begins.
    const fs::path in = sandbox_ / "input";
    testing::ScratchFolder::write_file(in, input);
    std::string out = sandbox_.sh(oracle_, env + " git " + command + " < " + shell_quote(in.string()));
    while (out.ends_with('\n')) out.pop_back();
    return out;
  }

  // -w stores the blob as well as hashing it, since mktree refuses an entry whose object is
  // absent. --no-filters rules out any conversion of line ends.
  std::string git_blob(std::string_view content) { return git("hash-object -w --no-filters --stdin", content); }

  // Git's tree of `files` (paths relative to the folder), built a folder at
  // a time with mktree.
  std::string git_tree(const std::vector<TreeFile>& files) {
    // Files are grouped by the part before the first slash, and the rest of the path goes to the
    // recursive call: "a/b/c/d/e.cs" becomes "b/c/d/e.cs" in folder "a". A path without a slash is
    // an entry of this folder, which ends the recursion.
    std::map<std::string, std::vector<TreeFile>> folders;
    std::string lines;
    for (const TreeFile& file : files) {
      const std::size_t slash = file.path.find('/');
      if (slash != std::string::npos) {
        folders[file.path.substr(0, slash)].push_back({file.path.substr(slash + 1), file.mode, file.content});
        continue;
      }
      // With -z, mktree ends entries at a NUL and takes names unquoted, so line feeds, tabs and
      // quotes in them survive. The NUL is added as a char; the literal "\0" would add nothing.
      lines += (file.mode == kModeExecutable ? "100755" : "100644") + std::string(" blob ") +
               git_blob(file.content) + "\t" + file.path + '\0';
    }
    // Subfolders are made first because their ids go into this folder's lines. Putting them after
    // the files does no harm, as mktree sorts the entries itself.
    for (const auto& [name, inside] : folders) lines += "040000 tree " + git_tree(inside) + "\t" + name + '\0';
    return git("mktree -z", lines);
  }

  static std::string env_of(const CommitCase& commit) {
    // The @ makes git read the number as epoch seconds even when it is small, as with the cases at
    // 0, 1 or 5.
    const std::string date = shell_quote("@" + std::to_string(commit.time) + " +0000");
    // The values hold quotes, angle brackets and control characters, so they are quoted for the
    // shell. Author and committer are the same person at the same time.
    return "GIT_AUTHOR_NAME=" + shell_quote(commit.git_name) + " GIT_AUTHOR_EMAIL=" +
           shell_quote(commit.git_email) + " GIT_AUTHOR_DATE=" + date + " GIT_COMMITTER_NAME=" +
           shell_quote(commit.git_name) + " GIT_COMMITTER_EMAIL=" + shell_quote(commit.git_email) +
           " GIT_COMMITTER_DATE=" + date;
  }

  // Ours and git's id of the case's object.
  std::pair<std::string, std::string> ids(const BlobCase& blob) {
    // On failure the error is reported and an all-zero id is returned, so the comparison in the
    // test fails as well instead of reading an absent value.
    auto ours = layout_->write_object(kBlob, bytes_of(blob.content));
    EXPECT_TRUE(ours) << ours.error();
    return {hex_of(ours.value_or(ObjectId{})), git_blob(blob.content)};
  }

  std::pair<std::string, std::string> ids(const TreeCase& tree) {
    std::vector<PathEntry> entries;
    // The blobs have to be written too, not just hashed: fsck would report a tree that names an
    // absent one.
    for (const TreeFile& file : tree.files) {
      auto blob = layout_->write_object(kBlob, bytes_of(file.content));
      EXPECT_TRUE(blob) << blob.error();
      entries.push_back({file.path, file.mode, blob.value_or(ObjectId{})});
    }
    // Git orders a folder as if its name ended in a slash, and sorting whole paths gives that
    // order: "a-b/y.lua", "a.b", "a/b.lua", "a/x.lua", "a0". Sorting bare names would put "a"
    // ahead of "a-b".
    std::ranges::sort(entries, {}, &PathEntry::path);
    auto ours = layout_->add_tree(entries);
    EXPECT_TRUE(ours) << ours.error();
    return {hex_of(ours.value_or(ObjectId{})), git_tree(tree.files)};
  }

  std::pair<std::string, std::string> ids(const CommitCase& commit) {
    // The commits on both sides name this tree, so its ids are compared first; otherwise a
    // difference here would show up as a wrong commit id.
    const ObjectId empty = layout_->add_tree({}).value();
    const std::string git_empty = git("mktree");
    EXPECT_EQ(hex_of(empty), git_empty);
    // Layout gets the raw name, e-mail and message and has to clean them itself, while git gets
    // the git_* values.
    CommitFields fields{empty, std::nullopt, commit.name, commit.email, commit.time, commit.message};
    std::string parent_flag;
    if (commit.parented) {
      // The first commit is made on both sides and its ids compared before it serves as parent,
      // since the parent's id is part of what the second commit hashes.
      CommitCase first{"Ana", "ana@example.com", 50, "First", "Ana", "ana@example.com", "First\n"};
      fields.parent = layout_->add_commit({empty, std::nullopt, first.name, first.email, first.time, first.message}).value();
      parent_flag = " -p " + git("commit-tree " + git_empty, first.git_message, env_of(first));
      EXPECT_EQ(parent_flag, " -p " + hex_of(*fields.parent));
    }
    auto ours = layout_->add_commit(fields);
    EXPECT_TRUE(ours) << ours.error();
    const std::string theirs = git("commit-tree " + git_empty + parent_flag, commit.git_message, env_of(commit));
    if (ours) {
      // The branch makes the commit reachable from HEAD, so fsck also checks the ref and follows
      // it to the commit, its tree and its parent.
      EXPECT_TRUE(layout_->write_file("refs/heads/main", hex_of(*ours) + "\n"));
    }
    return {hex_of(ours.value_or(ObjectId{})), theirs};
  }

  testing::GitSandbox sandbox_;
  std::optional<Layout> layout_;
  fs::path oracle_;
};

TEST_P(ObjectsLikeGits, SameIdAndTheViewPassesFsckStrict) {
  // The generic lambda is compiled for each alternative of the variant, so overload resolution
  // picks the matching `ids`.
  const auto [ours, theirs] = std::visit([this](const auto& object) { return ids(object); }, GetParam().object);
  EXPECT_EQ(ours, theirs);
  // The exit code is echoed as the last line because the result comes back as text; fsck's own
  // messages stay in front of it and are shown on failure. --no-dangling drops the notes on blobs
  // and trees that no ref reaches.
  const std::string checked =
      testing::shell_output("git --git-dir=" + shell_quote(layout_->folder().string()) +
                            " fsck --full --strict --no-dangling 2>&1; echo \"status $?\"");
  EXPECT_TRUE(checked.ends_with("status 0\n")) << checked;
}

INSTANTIATE_TEST_SUITE_P(Table, ObjectsLikeGits, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ObjectCase>& info) { return info.param.title; });

TEST(GitBridgeObjects, HexReadsBackAndRefusesOtherText) {
  ObjectId id{};
  // Gives 0, 13, 26 up to 19 * 13 = 247, so no value wraps. 0 and 13 need a leading zero in hex,
  // and letters occur as well.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 13);
  EXPECT_EQ(id_of_hex(hex_of(id)), id);
  std::string upper = hex_of(id);
  // The cast to unsigned char comes first because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(id_of_hex(upper), id);
  // 39 digits are refused for their length; the next text has the full 40 characters and is
  // refused for its last one, so the end must be checked too.
  EXPECT_EQ(id_of_hex(hex_of(id).substr(1)), std::nullopt);
  EXPECT_EQ(id_of_hex(std::string(39, 'a') + "g"), std::nullopt);
}

}  // namespace
}  // namespace tarnel::git_bridge
