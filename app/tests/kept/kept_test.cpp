#include "app/kept/kept.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "text/text.h"

namespace tarnel::app::kept {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::ScratchFolder;
using tarnel::testing::shell_output;
using tarnel::testing::shell_quote;

using Set = std::set<std::string>;
using List = std::vector<std::string>;

Set sorted(const std::unordered_set<std::string>& set) { return Set(set.begin(), set.end()); }

// A git repository in a scratch folder with the given ignore file.
class GitGame {
 public:
  explicit GitGame(std::string_view gitignore = "") {
    tarnel::testing::use_reproducible_git();
    EXPECT_TRUE(scratch.run("git init -q ."));
    if (!gitignore.empty()) write(".gitignore", gitignore);
  }
  const fs::path& path() const { return scratch.path(); }
  void write(const std::string& relative, std::string_view content = "x") const {
    scratch.write(relative, content);
  }
  void make_folder(const std::string& relative) const { fs::create_directories(path() / relative); }
  // What git itself says the game keeps.
  Set git_listing() const {
    std::string out = shell_output("cd " + shell_quote(path().string()) +
                                   " && git ls-files -z --cached --others --exclude-standard");
    Set listed;
    for (std::string_view piece : text::split(out, '\0')) {
      if (!piece.empty()) listed.emplace(piece);
    }
    return listed;
  }

  ScratchFolder scratch;
};

Set folders_of(const Set& files) {
  Set folders = {""};
  for (const std::string& file : files) {
    for (std::size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
      folders.insert(file.substr(0, slash));
    }
  }
  return folders;
}

struct Engine {
  const char* project;
  const char* gitignore;
  const char* build_output;  // written, and ignored
};

// Real engine projects, laid out as their makers keep them, with the build
// output their editors leave behind.
TEST(Kept, MatchesGitOnEngineProjects) {
  const Engine engines[] = {
      {"engines/godot/2d/platformer", ".godot/\n*.tmp\nexport/\n", ".godot/imported/icon.webp-1.ctex"},
      {"engines/unity/OldPhysics2D", "/[Ll]ibrary/\n/[Tt]emp/\n/[Ll]ogs/\n*.csproj\n",
       "Library/ShaderCache/a/b.bin"},
  };
  for (const Engine& engine : engines) {
    SCOPED_TRACE(engine.project);
    TARNEL_REQUIRE_SHARED_DATA(source, engine.project);
    GitGame game(engine.gitignore);
    ASSERT_TRUE(game.scratch.run("cp -R " + shell_quote(source.string() + "/.") + " ."));
    game.write(engine.build_output);
    game.write("Assets.csproj");
    ASSERT_TRUE(game.scratch.run("git add -A && git commit -qm first"));
    game.write("new/later/untracked.txt");  // kept though not added yet

    const Set listed = game.git_listing();
    ASSERT_GT(listed.size(), 20u);
    auto ours = files(game.path(), {});
    ASSERT_TRUE(ours);
    EXPECT_EQ(Set(ours->begin(), ours->end()), listed);

    Kept kept = Kept::find(game.path());
    EXPECT_FALSE(kept.everything);
    EXPECT_EQ(sorted(kept.folders), folders_of(listed));
    EXPECT_TRUE(kept.holds("new/later/untracked.txt"));
    EXPECT_FALSE(kept.holds(engine.build_output));
    EXPECT_TRUE(kept.holds("Assets.csproj")) << "directly in the game folder, ignored or not";

    // The same folder on the hosted backend reads the same ignore files
    // without git, and must come to the same files.
    std::string head = "{\"format\":1,\"game\":\"https://tolva.example/team/game\"}\n";
    game.write(".tarnel/head", head);
    game.write("Assets/.DS_Store");
    ASSERT_TRUE(on_ossel(game.path()));
    auto hosted = files(game.path(), {});
    ASSERT_TRUE(hosted);
    EXPECT_EQ(Set(hosted->begin(), hosted->end()), listed);
  }
}

TEST(Kept, CountsChangesInKeptFoldersOnly) {
  GitGame game("build/\n*.tmp\n");
  game.write("readme.txt");
  game.write("build/out.bin");
  Kept only_top = Kept::find(game.path());
  EXPECT_EQ(sorted(only_top.folders), Set{""});
  EXPECT_FALSE(only_top.holds("build/out.bin"));
  EXPECT_TRUE(only_top.holds("readme.txt"));
  EXPECT_TRUE(only_top.holds("build")) << "a folder directly in the game";

  game.write("a/b/c.txt");
  Kept kept = Kept::find(game.path());
  EXPECT_EQ(sorted(kept.folders), (Set{"", "a", "a/b"}));
  EXPECT_TRUE(kept.holds("a/x.tmp")) << "ignored, but in a kept folder";
  EXPECT_TRUE(kept.holds("a/b"));
  EXPECT_FALSE(kept.holds("a/b/d/e.txt"));

  game.write("a/b/d/e.txt");
  Growth growth = kept.take_in(game.path(), {"a/b/d", "a/b/d/e.txt"});
  EXPECT_EQ(growth.folders, List{"a/b/d"});
  EXPECT_EQ(growth.files, List{"a/b/d/e.txt"});
  EXPECT_TRUE(kept.holds("a/b/d/e.txt"));
}

TEST(Kept, NewFoldersArriveParentFirstWithTheirFiles) {
  GitGame game;
  game.write("top.txt");
  Kept kept = Kept::find(game.path());
  game.write("n/m/deep/file.txt");
  game.write("n/m/f.txt");
  // The watcher reports in no particular order; duplicates happen.
  Growth growth = kept.take_in(game.path(), {"n/m", "n", "n/m/f.txt", "n"});
  EXPECT_EQ(growth.folders, (List{"n", "n/m", "n/m/deep"}));
  EXPECT_EQ(Set(growth.files.begin(), growth.files.end()), (Set{"n/m/deep/file.txt", "n/m/f.txt"}));
  EXPECT_EQ(sorted(kept.folders), (Set{"", "n", "n/m", "n/m/deep"}));
}

TEST(Kept, RemembersIgnoredFoldersWithoutAskingAgain) {
  GitGame game("cache/\n");
  game.write("top.txt");
  Kept kept = Kept::find(game.path());
  game.write("cache/blob");
  Growth growth = kept.take_in(game.path(), {"cache"});
  EXPECT_TRUE(growth.folders.empty());
  EXPECT_EQ(sorted(kept.ignored_folders), Set{"cache"});

  // Were git asked again it would now say the folder is kept; a rule change
  // outside an ignore file is not looked for.
  game.write(".gitignore", "");
  growth = kept.take_in(game.path(), {"cache"});
  EXPECT_TRUE(growth.folders.empty());
  EXPECT_FALSE(kept.folders.contains("cache"));
}

TEST(Kept, AnIgnoreFileChangeListsTheGameAgain) {
  GitGame game;
  game.write("keep/a.txt");
  game.write("gone/b.log");
  game.write("sub/c.txt");
  Kept kept = Kept::find(game.path());
  EXPECT_TRUE(kept.folders.contains("gone"));
  game.write("sub/.gitignore", "new/\n");
  game.write(".gitignore", "gone/\n");
  game.write("sub/new/x.txt");
  game.write("more/y.txt");
  kept.ignored_folders.insert("more");  // emptied by the fresh listing
  Growth growth = kept.take_in(game.path(), {"sub/.gitignore", ".gitignore", "sub/new", "more"});
  EXPECT_FALSE(kept.folders.contains("gone")) << "left without a word";
  EXPECT_FALSE(kept.folders.contains("sub/new"));
  EXPECT_TRUE(kept.folders.contains("more"));
  EXPECT_EQ(growth.folders, List{"more"});
  EXPECT_TRUE(growth.files.empty()) << "files of a fresh listing are not new files";
  EXPECT_TRUE(kept.ignored_folders.contains("sub/new"));
}

TEST(Kept, AKeptFolderMadeAgainIsWatchedAgainWithItsSubfolders) {
  GitGame game;
  game.write("a/b/c.txt");
  game.write("a/d.txt");
  Kept kept = Kept::find(game.path());
  fs::remove_all(game.path() / "a");
  game.write("a/b/c.txt");
  Growth growth = kept.take_in(game.path(), {"a"});
  EXPECT_EQ(growth.folders, (List{"a", "a/b"}));
  EXPECT_TRUE(growth.files.empty());
}

// The folders of the tracked files are told before the listing ends, and
// the kept folders are those of git's whole listing: tracked files in an
// ignored folder, untracked ones, nested repositories and names git quotes.
TEST(Kept, TellsTheTrackedFoldersFirstAndKeepsWhatGitLists) {
  GitGame game("build/\n*.log\n");
  game.write("top.txt");
  game.write("levels/one/a.txt");
  game.write("levels/one/b.txt");
  game.write("levels/two/deep/c.txt");
  game.write("build/forced.txt");
  game.write("odd name/\"quoted\"/é.txt");
  ASSERT_TRUE(
      game.scratch.run("git add -A && git add -f build/forced.txt && git commit -qm first"));
  game.write("new/later/untracked.txt");
  game.write("levels/one/also-untracked.txt");
  game.write("build/ignored.txt");
  game.write("levels/x.log");
  ASSERT_TRUE(game.scratch.run("git init -q nested && cd nested && echo n > n.txt"));

  std::vector<List> told;
  Kept kept = Kept::find(game.path(), [&](const List& folders) { told.push_back(folders); });
  EXPECT_FALSE(kept.everything);
  Set listed = game.git_listing();
  ASSERT_TRUE(listed.contains("nested/"));
  std::erase_if(listed, [](const std::string& path) { return path.ends_with('/'); });
  EXPECT_EQ(sorted(kept.folders), folders_of(listed));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(Set(told[0].begin(), told[0].end()),
            (Set{"levels", "levels/one", "levels/two", "levels/two/deep", "build", "odd name",
                 "odd name/\"quoted\""}));

  // Nothing is told when git cannot list.
  ScratchFolder not_a_repository;
  not_a_repository.write("x/y.txt", "y");
  told.clear();
  EXPECT_TRUE(Kept::find(not_a_repository.path(), [&](const List& folders) {
                told.push_back(folders);
              }).everything);
  EXPECT_TRUE(told.empty());
}

// Once git has walked the game, the folders it adds to the tracked ones are
// told as late: those holding only untracked files, at any depth, and none
// that a tracked file is in or below (the game's top holds enough folders
// to share the walk out without opening any); together with the tracked
// ones they are the kept folders.
TEST(Kept, TellsTheFoldersOnlyUntrackedFilesHoldOnceTheWalkEnds) {
  GitGame game("build/\n*.log\n");
  game.write("levels/one/a.txt");
  game.write("deep/down/b.txt");
  ASSERT_TRUE(game.scratch.run("git add -A && git commit -qm first"));
  game.write("levels/one/untracked.txt");
  game.write("deep/new.txt");
  game.write("drafts/later/c.txt");
  game.write("drafts/d.txt");
  game.write("levels/fresh/e.txt");
  game.write("build/out.txt");
  game.write("logs/only.log");
  ASSERT_TRUE(game.scratch.run("git init -q nested && cd nested && echo n > n.txt"));

  List tracked, untracked_only;
  int told_late = 0;
  Kept kept = Kept::find(
      game.path(), [&](const List& folders) { tracked = folders; },
      [&](const List& folders) {
        ++told_late;
        untracked_only = folders;
      });
  ASSERT_EQ(told_late, 1);
  EXPECT_EQ(Set(untracked_only.begin(), untracked_only.end()),
            (Set{"drafts", "drafts/later", "levels/fresh"}));
  Set together(tracked.begin(), tracked.end());
  for (const std::string& folder : untracked_only) {
    EXPECT_TRUE(together.insert(folder).second) << folder << " was told twice";
  }
  together.insert("");
  EXPECT_EQ(together, sorted(kept.folders));

  // Nothing is told when git cannot list.
  ScratchFolder not_a_repository;
  not_a_repository.write("x/y.txt", "y");
  EXPECT_TRUE(
      Kept::find(not_a_repository.path(), {}, [&](const List&) { ++told_late; }).everything);
  EXPECT_EQ(told_late, 1);
}

// What git's walk for untracked files lists, with the given pathspecs.
Set untracked_listed(const GitGame& game, const List& pathspecs) {
  std::string command = "cd " + shell_quote(game.path().string()) +
                        " && git ls-files -z --others --exclude-standard --";
  for (const std::string& pathspec : pathspecs) command += " " + shell_quote(pathspec);
  const std::string out = shell_output(command);
  Set listed;
  for (std::string_view piece : text::split(out, '\0')) {
    if (!piece.empty()) listed.emplace(piece);
  }
  return listed;
}

// The walk shared out between runs over parts of the game lists, all runs
// together, what one walk of the whole game lists, whatever the game holds:
// ignore rules at the top and further down, negated ones and info/exclude,
// a folder ignored whole that is opened to be shared out, repositories of
// their own, links, names that pathspecs would read as patterns or magic.
TEST(Kept, RunsOverPartsOfTheGameListWhatOneWalkLists) {
  struct Layout {
    const char* what;
    const char* gitignore;
    const char* tracked;    // made and committed
    const char* untracked;  // made after
    bool split;             // into more than one run
    List opened_for_four;   // below the top, when shared between four runs
  };
  const Layout layouts[] = {
      {"one folder at the top holding the rest",
       "*.log\n",
       "mkdir -p levels/0/a levels/1/a levels/2/b levels/3 && touch levels/0/a/t levels/1/a/t "
       "levels/2/b/t levels/3/t top.txt",
       "touch levels/0/new levels/2/b/new levels/3/x.log levels/loose top-new && "
       "mkdir -p levels/fresh/x levels/built/y && touch levels/fresh/x/y && "
       "printf 'built/\\n' > levels/.gitignore && touch levels/built/y/z",
       true,
       {"levels"}},
      {"ignored folders, a negation and info/exclude",
       "build/\n*.log\n!keep.log\n",
       "mkdir -p build art/sub docs src && touch art/sub/t docs/t src/t && echo f > build/forced "
       "&& "
       "git add -f build/forced",
       "mkdir -p build/a docs/private && touch build/a/b build/c art/keep.log art/x.log "
       "art/sub/new docs/private/p src/new && echo docs/private/ >> .git/info/exclude",
       true,
       {}},
      {"a folder ignored whole, opened to be shared out",
       "/levels/\n",
       "mkdir -p src && touch src/t",
       "mkdir -p levels/a levels/b levels/c && touch levels/a/x levels/b/y levels/c/z src/new",
       true,
       {"levels", "src"}},
      {"odd names, repositories of their own and links",
       "",
       "mkdir -p '[a]*' ':colon' -- '-dash' 'sp ace' 'é' libs && touch '[a]*/t' ':colon/t' -- "
       "'-dash/t' "
       "'sp ace/t' 'é/t' libs/t",
       "touch '[a]*/new' ':colon/new' -- '-dash/new' 'sp ace/new' 'é/new' a && "
       "git init -q nested && touch nested/n && git init -q libs/inner && touch libs/inner/i && "
       "ln -s libs link && ln -s ../src libs/link && mkdir empty only-ignored && "
       "printf '*\\n' > only-ignored/.gitignore && touch only-ignored/x",
       true,
       {}},
  };
  for (const auto& layout : layouts) {
    GitGame game(layout.gitignore);
    ASSERT_TRUE(
        game.scratch.run(std::string(layout.tracked) + " && git add -A && git commit -qm first"))
        << layout.what;
    ASSERT_TRUE(game.scratch.run(layout.untracked)) << layout.what;
    const Set whole = untracked_listed(game, {});
    ASSERT_FALSE(whole.empty()) << layout.what;
    for (std::size_t runs : {1, 2, 3, 4}) {
      const UntrackedWalks shared = untracked_walks(game.path(), runs);
      const auto& walks = shared.pathspecs;
      ASSERT_FALSE(walks.empty());
      if (runs == 4) {
        EXPECT_EQ(Set(shared.opened.begin(), shared.opened.end()),
                  Set(layout.opened_for_four.begin(), layout.opened_for_four.end()))
            << layout.what;
      }
      EXPECT_EQ(walks.size() > 1, layout.split && runs > 1)
          << layout.what << ", " << runs << " runs";
      EXPECT_LE(walks.size(), runs);
      Set together;
      for (const List& pathspecs : walks) together.merge(untracked_listed(game, pathspecs));
      EXPECT_EQ(together, whole) << layout.what << ", " << runs << " runs";
    }
  }
}

TEST(Kept, EverythingCountsWhenGitCannotList) {
  ScratchFolder not_a_repository;
  not_a_repository.write("x/y.txt", "y");
  Kept kept = Kept::find(not_a_repository.path());
  EXPECT_TRUE(kept.everything);
  EXPECT_TRUE(kept.folders.empty());
  EXPECT_TRUE(kept.holds("x/y.txt"));
  EXPECT_TRUE(kept.holds("any/where/at/all"));
  Growth growth = kept.take_in(not_a_repository.path(), {"x", ".gitignore"});
  EXPECT_TRUE(growth.folders.empty() && growth.files.empty());
}

TEST(Kept, AFailedIgnoreCheckGrowsNothing) {
  GitGame game;
  game.write("top.txt");
  Kept kept = Kept::find(game.path());
  fs::remove_all(game.path() / ".git");
  game.write("n/f.txt");
  Growth growth = kept.take_in(game.path(), {"n"});
  EXPECT_TRUE(growth.folders.empty());
  EXPECT_FALSE(kept.folders.contains("n"));
  EXPECT_FALSE(kept.ignored_folders.contains("n"));
}

TEST(Kept, HostedGamesNeverKeepTheSystemsFolders) {
  ScratchFolder game;
  game.write(".tarnel/head", "{\"format\":1,\"game\":\"https://tolva.example/team/game\"}\n");
  game.write(".gitignore", "*.log\nBuild/\n");
  game.write("Assets/.DS_Store", "");
  game.write("Assets/Door.prefab", "d");
  game.write("Assets/run.log", "l");
  game.write("Build/game.exe", "e");
  game.write("Art/.tarnel/x", "nested state folder");
  ASSERT_EQ(::symlink("Assets/Door.prefab", (game / "link").c_str()), 0);
  auto listed = files(game.path(), {});
  ASSERT_TRUE(listed);
  EXPECT_EQ(Set(listed->begin(), listed->end()), (Set{".gitignore", "Assets/Door.prefab"}));
  EXPECT_EQ(files_on_ossel(game.path(), {"Assets"}), List{"Assets/Door.prefab"});

  Kept kept = Kept::find(game.path());
  game.write("Build/More/x", "x");
  game.write("Maps/m.txt", "m");
  game.write(".tarnel/new/y", "y");
  Growth growth = kept.take_in(game.path(), {"Build", "Maps", ".tarnel/new", ".tarnel"});
  EXPECT_EQ(growth.folders, List{"Maps"});
  EXPECT_EQ(growth.files, List{"Maps/m.txt"});
  EXPECT_TRUE(kept.ignored_folders.contains("Build"));
  EXPECT_TRUE(kept.ignored_folders.contains(".tarnel"));
}

TEST(Kept, TellsTheSystemsFoldersApart) {
  for (const char* name : {".git", ".tarnel"}) EXPECT_TRUE(is_not_the_game_s(name)) << name;
  for (const char* name : {".gitignore", "git", ".Tarnel", "", "a/.git"}) EXPECT_FALSE(is_not_the_game_s(name)) << name;
}

}  // namespace
}  // namespace tarnel::app::kept
