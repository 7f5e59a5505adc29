#include "git/index_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_io.h"
#include "support/git_sandbox.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;

class IndexShapes : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }

  std::string index_of(const fs::path& repo) {
    return platform::read_file(repo / ".git" / "index").value();
  }

  testing::GitSandbox sandbox_;
};

struct Case {
  std::string name;
  std::string shell;  // run in a new repository holding one committed file
  bool submodules;
  std::vector<std::string> extensions;
};

// Indexes as git writes them: every version, names past the length the
// flags can hold, extended flags, and the extensions after the entries.
TEST_F(IndexShapes, SubmodulesAndExtensionsAreFoundInEveryVersion) {
  const std::string blob = "$(git hash-object -w readme.txt)";
  const std::string long_name = std::string(300, 'a') + "/" + std::string(4000, 'b');
  const std::string submodule = "git update-index --add --cacheinfo 160000," + blob + ",sub";
  const Case cases[] = {
      {"version 2", "git update-index --index-version 2", false, {}},
      {"version 3 with an intent to add", "echo n > n && git add -N n", false, {}},
      {"version 4", "git update-index --index-version 4 && " + submodule, true, {}},
      {"a name longer than its flags hold",
       "git update-index --add --cacheinfo 100644," + blob + "," + long_name + " && " + submodule,
       true,
       {}},
      {"a long name in version 4",
       "git update-index --index-version 4 && git update-index --add --cacheinfo 100644," + blob +
           "," + long_name + " && git update-index --add --cacheinfo 100644," + blob + ",zz",
       false,
       {}},
      {"folder trees", "git read-tree HEAD", false, {"TREE"}},
      {"the untracked cache", "git -c core.untrackedCache=true status >/dev/null", false, {"UNTR"}},
      {"a split index", "git update-index --split-index", false, {"link"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path repo = sandbox_.init("repo-" + std::to_string(&c - cases));
    sandbox_.write(repo, "readme.txt", "A game.\n");
    sandbox_.commit_all(repo, "first");
    sandbox_.sh(repo, "rm .git/index && git update-index --add readme.txt && " + c.shell);
    std::optional<IndexShape> shape = index_shape(index_of(repo));
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->submodules, c.submodules);
    EXPECT_EQ(shape->extensions, c.extensions);
  }
}

TEST_F(IndexShapes, BytesThatAreNoIndexOrAreCutShortAreNone) {
  fs::path repo = sandbox_.init("repo");
  sandbox_.write(repo, "readme.txt", "A game.\n");
  sandbox_.commit_all(repo, "first");
  std::string bytes = index_of(repo);
  ASSERT_TRUE(index_shape(bytes));
  EXPECT_FALSE(index_shape(bytes.substr(0, 40)));
  EXPECT_FALSE(index_shape(""));
  EXPECT_FALSE(index_shape(std::string("DIRX") + bytes.substr(4)));
  std::string version_five = bytes;
  version_five[7] = 5;
  EXPECT_FALSE(index_shape(version_five));
}

// The attributes files named by the index are those "git ls-files" lists,
// in every version: names cut by version 4 to what differs from the
// previous one, names past the length the flags hold, files that only end
// in the name. A split index keeps its entries elsewhere and names none.
TEST_F(IndexShapes, PathsNamedAreThoseGitListsInEveryVersion) {
  const std::string blob = "$(git hash-object -w readme.txt)";
  auto add = [&](const std::string& path) {
    return "git update-index --add --cacheinfo 100644," + blob + "," + path;
  };
  const std::string deep = std::string(300, 'a') + "/" + std::string(4000, 'b') + "/.gitattributes";
  const std::string many = add(".gitattributes") + " && " + add("art/.gitattributes") + " && " +
                           add("art/not.gitattributes") + " && " + add("art/x/.gitattributes") +
                           " && " + add("artist/.gitattributes");
  const std::pair<std::string, std::string> cases[] = {
      {"version 2", "git update-index --index-version 2 && " + many},
      {"version 3",
       "git update-index --index-version 3 && " + many + " && echo n > n && git add -N n"},
      {"version 4", "git update-index --index-version 4 && " + many},
      {"long names in version 4",
       "git update-index --index-version 4 && " + many + " && " + add(deep)},
      {"long names in version 2",
       "git update-index --index-version 2 && " + add(deep) + " && " + many},
  };
  int made = 0;
  for (const auto& [name, shell] : cases) {
    SCOPED_TRACE(name);
    fs::path repo = sandbox_.init("repo-" + std::to_string(++made));
    sandbox_.write(repo, "readme.txt", "A game.\n");
    sandbox_.sh(repo, "git update-index --add readme.txt && " + shell);
    std::string listed =
        sandbox_.sh(repo, "git ls-files -z -- ':(glob)**/.gitattributes' | tr '\\0' '|'");
    std::string named;
    std::optional<std::vector<std::string>> paths =
        index_paths_named(index_of(repo), ".gitattributes");
    ASSERT_TRUE(paths);
    for (const std::string& path : *paths) named += path + '|';
    EXPECT_EQ(named, listed);
  }
  fs::path split = sandbox_.init("split");
  sandbox_.write(split, ".gitattributes", "*.psd binary\n");
  sandbox_.sh(split, "git update-index --add .gitattributes && git update-index --split-index");
  EXPECT_FALSE(index_paths_named(index_of(split), ".gitattributes"));
}

// What each entry keeps of its file is what "git ls-files --debug" shows,
// in every version and past the length the flags hold; the cache of folder
// trees names HEAD's tree while it holds for every entry, and nothing once
// git drops it, as it does when an entry is staged over it or marked.
TEST_F(IndexShapes, EntriesKeepWhatGitShowsAndTheTreeWhileItHolds) {
  const std::string long_name = std::string(300, 'a') + "/" + std::string(4000, 'b');
  struct EntriesCase {
    std::string name;
    std::string shell;  // after commits of readme.txt, art/x.txt and a long name
    bool tree;
    std::vector<bool> marked;
  };
  const EntriesCase cases[] = {
      {"version 2 after a commit",
       "git update-index --index-version 2",
       true,
       {false, false, false}},
      {"version 4 after a commit",
       "git update-index --index-version 4",
       true,
       {false, false, false}},
      {"a change staged",
       "echo more >> readme.txt && git add readme.txt",
       false,
       {false, false, false}},
      {"an intent to add",
       "echo n > n.txt && git add -N n.txt",
       false,
       {false, false, true, false}},
      {"a file marked unchanged",
       "git update-index --assume-unchanged readme.txt",
       false,
       {false, false, true}},
  };
  int made = 0;
  for (const EntriesCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path repo = sandbox_.init("entries-" + std::to_string(++made));
    sandbox_.write(repo, "readme.txt", "A game.\n");
    sandbox_.write(repo, "art/x.txt", "x\n");
    sandbox_.commit_all(repo, "first");
    // A name too long for a file of the folder is an entry of the index only.
    sandbox_.sh(repo,
                "git update-index --add --cacheinfo 100644,$(git hash-object -w readme.txt)," +
                    long_name + " && git commit -qm long");
    sandbox_.sh(repo, c.shell);
    std::optional<IndexEntries> read = index_entries(index_of(repo));
    ASSERT_TRUE(read);
    std::string shown;
    std::vector<bool> marked;
    for (const IndexEntry& e : read->entries) {
      shown += e.path + "\n  ctime: " + std::to_string(e.ctime_seconds) + ":" +
               std::to_string(e.ctime_nanoseconds) +
               "\n  mtime: " + std::to_string(e.mtime_seconds) + ":" +
               std::to_string(e.mtime_nanoseconds) + "\n  dev: " + std::to_string(e.device) +
               "\tino: " + std::to_string(e.inode) + "\n  uid: " + std::to_string(e.user) +
               "\tgid: " + std::to_string(e.group) + "\n  size: " + std::to_string(e.size) + "\t\n";
      marked.push_back(e.marked);
    }
    std::string debug = sandbox_.sh(repo, "git ls-files --debug | sed 's/flags: .*//'");
    EXPECT_EQ(shown, debug);
    EXPECT_EQ(marked, c.marked);
    std::string head_tree = sandbox_.sh(repo, "git rev-parse 'HEAD^{tree}'");
    EXPECT_EQ(read->tree,
              c.tree ? std::optional<std::string>(head_tree.substr(0, 40)) : std::nullopt);
  }
  std::string bytes = index_of(sandbox_.root() / "entries-1");
  EXPECT_FALSE(index_entries(bytes.substr(0, bytes.size() / 2)));
}

}  // namespace
}  // namespace tarnel::git
