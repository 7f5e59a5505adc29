/*
 * Checks Files, the sorted paths that inspections work on, with the folders derived from the file
 * paths. It is built from a plain list or from a git commit, and the tests of commits run git on
 * repositories made in a sandbox. GUIDs are a separate map from .meta path to GUID, filled from a
 * commit only when an inspection needs them. The two parsers of git's output are also tested
 * alone, on records written by hand.
 */
#include "inspect/files.h"

#include <gtest/gtest.h>

#include "support/git_sandbox.h"

namespace tarnel::inspect {
namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;

// Copies the walked paths into a vector, so that a range can be compared with a plain list.
std::vector<std::string> walk(Files::Range range) { return {range.begin(), range.end()}; }
std::vector<std::string> all(const Files::PathSet& set) { return {set.begin(), set.end()}; }

// Order is by byte, so capitals come before small letters. Assets.meta and AssetsExtra/x begin
// like the folder Assets and sort right beside its files, yet must not be taken for its contents.
// Walks go down into subfolders and leave out the folder itself; the empty name walks all seven
// files.
TEST(Files, FoldersOfEveryFileAndRangeWalks) {
  Files files = Files::of_paths({"a/d.txt", "top.txt", "a/b/c.txt", "Assets/x.png", "Assets.meta",
                                 "AssetsExtra/x", "Assets/Art/y.png"});
  EXPECT_EQ(all(files.folders()), (std::vector<std::string>{"Assets", "Assets/Art", "AssetsExtra", "a", "a/b"}));
  EXPECT_TRUE(files.has_file("a/b/c.txt"));
  EXPECT_FALSE(files.has_file("a/b"));
  EXPECT_TRUE(files.has_folder("a/b"));
  EXPECT_EQ(walk(files.files_in("Assets")), (std::vector<std::string>{"Assets/Art/y.png", "Assets/x.png"}));
  EXPECT_EQ(walk(files.folders_in("Assets")), std::vector<std::string>{"Assets/Art"});
  EXPECT_EQ(walk(files.files_in("")).size(), 7u);
  EXPECT_EQ(walk(files.files_in("nothing")), std::vector<std::string>{});
  EXPECT_TRUE(files.guids().empty());

  // Moves from files, which must not be used afterwards. The later of two entries for one path
  // wins, so Assets.meta ends with 3, and x.meta is stored although no such file is listed.
  Files with = std::move(files).with_guids_of({{"Assets.meta", "1"}, {"x.meta", "2"}, {"Assets.meta", "3"}});
  EXPECT_EQ(with.guids().at("Assets.meta"), "3");
  EXPECT_EQ(with.guids().size(), 2u);
}

// In a tree record the path starts after the first tab, so later tabs belong to the name.
// Submodules, of type commit, and records without a tab are dropped; links stay.
TEST(Files, TreeRecordsAndGrepOutput) {
  EXPECT_EQ(paths_of_tree_records({"100644 blob e69d\ta.txt", "160000 commit 1234\tsub",
                                   "120000 blob 5678\tlink", "100644 blob 9abc\ttab\tin name",
                                   "no tab here"}),
            (std::vector<std::string>{"a.txt", "link", "tab\tin name"}));
  // The s suffix keeps the NUL bytes; a plain literal would end at the first one when made into a
  // string.
  std::string output = "c0ffee:Assets/a.png.meta\0guid: 0123abcd  \r\n"s
                       "c0ffee:Assets/b.meta\0guid: \n"s
                       "c0ffee:Assets/c.meta\0not a guid line\n"s
                       "no nul in this line\n"s
                       "other:d.meta\0guid: ffff\n"s;
  // Only the exact commit prefix is cut off, so other:d.meta keeps its own. Spaces and the
  // carriage return after a GUID are trimmed, and a line with no GUID gives no entry.
  EXPECT_EQ(guids_of_grep_output(output, "c0ffee"),
            (std::vector<std::pair<std::string, std::string>>{{"Assets/a.png.meta", "0123abcd"},
                                                              {"other:d.meta", "ffff"}}));
}

class FilesOfCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    repo_ = sandbox_.init("game");
  }
  // Cuts off the line feed after the 40 digits of the id.
  std::string head() { return sandbox_.sh(repo_, "git rev-parse HEAD").substr(0, 40); }
  testing::GitSandbox sandbox_;
  fs::path repo_;
};

TEST_F(FilesOfCommit, ListsFilesAndLinksButNotSubmodules) {
  fs::path library = sandbox_.init("library");
  sandbox_.write(library, "lib.txt", "x");
  sandbox_.commit_all(library, "library");
  // A tab and a letter outside ASCII are what git puts in quotes and escapes in its plain
  // listings, so the name shows whether paths arrive unchanged.
  sandbox_.write(repo_, "Assets/odd\tname \u00e9.png", "png");
  sandbox_.write(repo_, "Assets/odd\tname \u00e9.png.meta", "fileFormatVersion: 2\nguid: 11112222  \r\n");
  sandbox_.write(repo_, "Assets/b.meta", "guid: 33334444\n");
  // Git by default refuses to clone a submodule from a local path, so that has to be allowed for
  // this command.
  sandbox_.sh(repo_, "ln -s Assets/b.meta link && git -c protocol.file.allow=always submodule add -q "
                     "../library lib");
  sandbox_.commit_all(repo_, "game");

  git::Git git(repo_, false);
  // Checking file names needs no GUIDs, so the .meta files are listed but none is read for its
  // GUID.
  Files plain = Files::of_commit(git, head(), std::vector<Inspection>{Inspection::file_names()}).value();
  EXPECT_EQ(all(plain.files()),
            (std::vector<std::string>{".gitmodules", "Assets/b.meta", "Assets/odd\tname \u00e9.png",
                                      "Assets/odd\tname \u00e9.png.meta", "link"}));
  EXPECT_TRUE(plain.guids().empty());

  std::vector<Inspection> unity = {Inspection::of_engine(Engine::Unity, {""})};
  Files with = Files::of_commit(git, head(), unity).value();
  EXPECT_EQ(with.guids().size(), 2u);
  EXPECT_EQ(with.guids().at("Assets/odd\tname \u00e9.png.meta"), "11112222");
  EXPECT_EQ(with.guids().at("Assets/b.meta"), "33334444");

  // An id that names no commit must give an error, not an empty list that would look like a game
  // without problems.
  auto missing = Files::of_commit(git, "0000000000000000000000000000000000000000", unity);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Something went wrong running \"git ls-tree\".");
}

// A commit named by its id is listed in two shorter listings side by side;
// named otherwise, in git's whole records: both give the same files.
TEST_F(FilesOfCommit, ACommitByItsIdListsAsByItsName) {
  fs::path library = sandbox_.init("library");
  sandbox_.write(library, "lib.txt", "x");
  sandbox_.commit_all(library, "library");
  // These names are close to the submodule Assets/lib, so dropping it by a bare prefix would lose
  // Assets/lib2/a.txt or Assets/lib.txt too. The line feed in a name would break a listing split
  // into lines.
  for (const char* path : {"Assets/lib2/a.txt", "Assets/lib.txt", "Assets/new\nline.txt", "Assets/deep/er/f.txt"}) {
    sandbox_.write(repo_, path, "y");
  }
  // One submodule lies in a folder and one at the top, and both must be missing from either
  // listing.
  sandbox_.sh(repo_, "git -c protocol.file.allow=always submodule add -q ../library Assets/lib && "
                     "git -c protocol.file.allow=always submodule add -q ../library top");
  sandbox_.commit_all(repo_, "game");

  git::Git git(repo_, false);
  const std::vector<Inspection> names = {Inspection::file_names()};
  Files by_id = Files::of_commit(git, head(), names).value();
  Files by_name = Files::of_commit(git, "HEAD", names).value();
  EXPECT_EQ(all(by_id.files()), all(by_name.files()));
  EXPECT_EQ(all(by_id.folders()), all(by_name.folders()));
  EXPECT_FALSE(by_id.has_file("Assets/lib"));
  EXPECT_FALSE(by_id.has_file("top"));
  EXPECT_TRUE(by_id.has_file("Assets/lib2/a.txt"));
  EXPECT_TRUE(by_id.has_file("Assets/new\nline.txt"));
}

// The guid line is in a file that is not a .meta, so it must not count. Finding no GUID at all is
// a normal result here, not a failure.
TEST_F(FilesOfCommit, ACommitWithoutMetaFilesHasNoGuids) {
  sandbox_.write(repo_, "readme.txt", "guid: not in a meta\n");
  sandbox_.commit_all(repo_, "first");
  std::vector<Inspection> unity = {Inspection::of_engine(Engine::Unity, {""})};
  Files files = Files::of_commit(git::Git(repo_, false), head(), unity).value();
  EXPECT_TRUE(files.guids().empty());
  EXPECT_EQ(files.files().size(), 1u);
}

}  // namespace
}  // namespace tarnel::inspect
