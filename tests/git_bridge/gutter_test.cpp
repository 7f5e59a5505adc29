// The editors' gutter in a hosted game folder, read by git itself: it holds
// the code files of the version the folder stands on and nothing else,
// git tells exactly the code edited since, without reading unchanged files,
// and writing it again over an unchanged folder changes nothing but the
// branch file.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "git_bridge/code_files.h"
#include "git_bridge/hook.h"
#include "git_bridge/layout.h"
#include "git_bridge/setting.h"
#include "gutter_fixture.h"
#include "platform/file_io.h"
#include "support/processes.h"

namespace tarnel::git_bridge {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::stamps_under;
using testing::GutterFolder;

const std::map<std::string, std::string> kGame = {
    {"scripts/player.gd", "extends Node\nvar speed = 400\nvar jump = 10\n"},
    {"scripts/enemy.gd", "extends Node\nvar speed = 100\n"},
    {"README.MD", "# Cookie jar\n"},
    {"art/hero.png", std::string("\x89PNG\r\n\x1a\n", 8)},
    {"level.tscn", "[gd_scene format=3]\n"},
    {"notes", "no extension\n"},
};

class Gutter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tarnel::testing::has_tool("git")) GTEST_SKIP() << "git is not installed";
  }
  GutterFolder game_;
};

TEST_F(Gutter, GitSeesTheCodeOfTheVersionCleanAndThenExactlyTheEditedLines) {
  game_.stand_on(kGame, "Begin the jar");
  game_.project_ok();

  EXPECT_EQ(game_.git("ls-files"), "README.MD\nscripts/enemy.gd\nscripts/player.gd\n");
  EXPECT_EQ(game_.git("status --porcelain"), "");
  EXPECT_EQ(game_.git("log --format='%an <%ae> %at %s'"), "Ana Lind <ana@example.com> 1700000000 Begin the jar\n");
  EXPECT_EQ(game_.git("symbolic-ref HEAD"), "refs/heads/main\n");
  EXPECT_EQ(game_.git("fsck --full --strict --no-dangling 2>&1; echo $?"), "0\n");

  // Another length: the status git compares has whole seconds only, and
  // ageing the file sets it back into the second it was written in.
  game_.write_aged("scripts/player.gd", "extends Node\nvar speed = 4000\nvar jump = 10\n");
  game_.write_aged("art/hero.png", "another picture");
  game_.write_aged("scripts/new.gd", "extends Node\n");
  game_.write_aged("art/new.png", "a picture");
  EXPECT_EQ(game_.git("status --porcelain"), " M scripts/player.gd\n?? scripts/new.gd\n");
  const std::string diff = game_.git("diff -U0");
  EXPECT_NE(diff.find("@@ -2 +2 @@ extends Node\n-var speed = 400\n+var speed = 4000\n"), std::string::npos) << diff;
}

// A file not saved yet shows in git exactly when a save would take it as
// code: by its extension in any case, never a name that is only one.
TEST_F(Gutter, NewFilesShowInGitExactlyWhenASaveWouldTakeThemAsCode) {
  game_.stand_on(kGame);
  game_.project_ok();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"scripts/Foo.CS", true},  {"scripts/Bar.Gd", true},     {"Notes.TXT", true},
      {"tools/Run.Ps1", true},   {"level.GdShader", true},     {"..json", true},
      {"a.png.Lua", true},       {".json", false},             {"scripts/.CS", false},
      {"art/hero2.PNG", false},  {"art/x.tscn", false},        {"Makefile", false},
      {"a.JSON.png", false},     {"scripts/foo.csx", false},   {"docs/readme.markdown", false},
  };
  std::set<std::string> shown;
  for (const auto& [name, code] : cases) {
    game_.write_aged(name, "x\n");
    cas::FileSpec spec;
    spec.size = 2;
    EXPECT_EQ(is_code_file(name, spec), code) << name;
    if (code) shown.insert("?? " + name);
  }
  std::string expected;
  for (const std::string& line : shown) expected += line + "\n";
  EXPECT_EQ(game_.git("status --porcelain --untracked-files=all"), expected);
}

TEST_F(Gutter, GitStatusOpensNoUnchangedCodeFile) {
  if (!tarnel::testing::has_tool("strace")) GTEST_SKIP() << "strace is not installed";
  game_.stand_on(kGame);
  game_.project_ok();
  game_.write_aged("scripts/enemy.gd", "extends Node\nvar speed = 2000\n");
  const std::string traced =
      game_.sandbox.sh(game_.folder(), "strace -f -e trace=openat git status 2>&1 >/dev/null");
  EXPECT_EQ(traced.find("player.gd"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("README.MD"), std::string::npos) << traced;
  EXPECT_EQ(game_.git("status --porcelain"), " M scripts/enemy.gd\n");
}

// The "TREE" extension: what follows the entries, up to the checksum.
std::string trees_of(const std::string& index) {
  const std::size_t at = index.rfind("TREE", index.size() - 20);
  return at == std::string::npos ? std::string() : index.substr(at, index.size() - 20 - at);
}

// Git trusts the index's trees for the folders the version has, so that
// `git status` compares the index with the commit reading neither file nor
// folder tree: only the commit and its root tree.
TEST_F(Gutter, TheIndexRemembersTheTreesAsGitsOwnDoes) {
  if (!tarnel::testing::has_tool("strace")) GTEST_SKIP() << "strace is not installed";
  game_.stand_on({{"a/b/c.lua", "1\n"},
                  {"a/b.lua", "2\n"},
                  {"a.b/x.cs", "3\n"},
                  {"ab/y.cs", "4\n"},
                  {"a0.txt", "5\n"},
                  {"zz/zzz/q.py", "6\n"},
                  {"zz/z/p.py", "7\n"},
                  {"art/only.png", "8\n"}});
  game_.project_ok();
  game_.git("read-tree --index-output=.git/theirs HEAD");
  const std::string ours = platform::read_file(game_.git_folder() / "index").value();
  const std::string theirs = platform::read_file(game_.git_folder() / "theirs").value();
  ASSERT_FALSE(trees_of(theirs).empty());
  EXPECT_EQ(trees_of(ours), trees_of(theirs));

  const std::string opened = game_.sandbox.sh(
      game_.folder(), "strace -f -e trace=openat git status --porcelain 2>&1 >/dev/null | grep -v ENOENT | "
                      "grep -o '\\.git/objects/[0-9a-f]*/[0-9a-f]*' | sort -u");
  std::vector<std::string> objects;
  for (const char* name : {"HEAD", "HEAD^{tree}"}) {
    std::string id = game_.git("rev-parse " + std::string(name));
    id.pop_back();
    objects.push_back(".git/objects/" + id.substr(0, 2) + "/" + id.substr(2) + "\n");
  }
  std::ranges::sort(objects);
  EXPECT_EQ(opened, objects[0] + objects[1]);
  EXPECT_EQ(game_.git("status --porcelain"), "");
}

TEST_F(Gutter, WritingAgainOverAnUnchangedFolderRewritesOnlyTheBranchFile) {
  game_.stand_on(kGame);
  game_.project_ok();
  const auto before = stamps_under(game_.git_folder());
  game_.project_ok();
  const auto after = stamps_under(game_.git_folder());
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [path, stamp] : before) {
    ASSERT_TRUE(after.contains(path)) << path;
    if (path == "refs/heads/main") {
      EXPECT_NE(after.at(path), stamp) << path;
    } else {
      EXPECT_EQ(after.at(path), stamp) << path;
    }
  }
}

TEST_F(Gutter, SwitchingWorkLeavesOneBranchAndOldObjectsGo) {
  game_.stand_on(kGame, "Files", "ana/faster-player");
  game_.project_ok();
  EXPECT_EQ(tarnel::testing::paths_below(game_.git_folder() / "refs" / "heads"),
            (std::set<std::string>{"ana", "ana/faster-player"}));
  EXPECT_EQ(game_.git("symbolic-ref HEAD"), "refs/heads/ana/faster-player\n");

  game_.stand_on({{"scripts/other.gd", "extends Node2D\n"}}, "Files", "ana");
  game_.project_ok();
  EXPECT_EQ(tarnel::testing::paths_below(game_.git_folder() / "refs" / "heads"), (std::set<std::string>{"ana"}));
  game_.stand_on({{"scripts/other.gd", "extends Node2D\n"}});
  game_.project_ok();
  EXPECT_EQ(tarnel::testing::paths_below(game_.git_folder() / "refs" / "heads"), (std::set<std::string>{"main"}));
  // One commit, one tree and one blob: the earlier versions' are tidied away.
  EXPECT_EQ(game_.git("count-objects -v | grep '^count:'"), "count: 4\n");
  EXPECT_EQ(game_.git("fsck --full --strict 2>&1; echo $?"), "0\n");
}

TEST_F(Gutter, AVersionWithoutCodeHasAnEmptyTreeAndIndex) {
  game_.stand_on({{"art/hero.png", "picture"}});
  game_.project_ok();
  EXPECT_EQ(game_.git("ls-files"), "");
  EXPECT_EQ(game_.git("rev-parse HEAD^{tree}"), "4b825dc642cb6eb9a060e54bf8d69288fbee4904\n");
  EXPECT_EQ(game_.git("status --porcelain"), "");
}

TEST_F(Gutter, AUsersOwnGitIsLeftByteForByte) {
  game_.stand_on(kGame);
  game_.sandbox.sh(game_.folder(), "git init -q && git add -A && git -c user.name=u -c user.email=u@u commit -qm mine");
  const std::string before = tarnel::testing::shell_output("cd " + tarnel::testing::shell_quote(game_.folder().string()) +
                                                           " && find .git -type f | sort | xargs sha1sum");
  game_.project_ok();
  bridge_hook(game_.hosted.handle());
  EXPECT_FALSE(fs::exists(game_.git_folder() / kMarkFile));
  EXPECT_EQ(tarnel::testing::shell_output("cd " + tarnel::testing::shell_quote(game_.folder().string()) +
                                          " && find .git -type f | sort | xargs sha1sum"),
            before);
}

TEST_F(Gutter, TheHookDropsAFailureAndTheNextSaveRepairsTheGutter) {
  game_.stand_on(kGame);
  ASSERT_TRUE((Bridge{true, std::nullopt}.save(game_.folder())));
  bridge_hook(game_.hosted.handle());
  ASSERT_EQ(game_.git("status --porcelain"), "");

  // Objects cannot be written while something else stands where their
  // folder goes.
  std::map<std::string, std::string> changed = kGame;
  changed["scripts/player.gd"] = "extends Node\nvar speed = 1\n";
  game_.stand_on(changed);
  fs::remove_all(game_.git_folder() / "objects");
  tarnel::testing::ScratchFolder::write_file(game_.git_folder() / "objects", "in the way");
  bridge_hook(game_.hosted.handle());
  EXPECT_FALSE(project(game_.hosted.handle()));

  fs::remove(game_.git_folder() / "objects");
  bridge_hook(game_.hosted.handle());
  EXPECT_EQ(game_.git("show HEAD:scripts/player.gd"), "extends Node\nvar speed = 1\n");
  EXPECT_EQ(game_.git("status --porcelain"), "");
  EXPECT_EQ(game_.git("fsck --full --strict 2>&1; echo $?"), "0\n");
}

TEST_F(Gutter, WhileGitHoldsTheIndexLockTheIndexIsLeftToIt) {
  game_.stand_on(kGame);
  game_.project_ok();
  const std::string index = platform::read_file(game_.git_folder() / "index").value();
  tarnel::testing::ScratchFolder::write_file(game_.git_folder() / "index.lock", "git's");
  game_.stand_on({{"scripts/player.gd", "extends Node\n"}});
  game_.project_ok();
  EXPECT_EQ(platform::read_file(game_.git_folder() / "index").value(), index);
  EXPECT_EQ(platform::read_file(game_.git_folder() / "index.lock").value(), "git's");

  fs::remove(game_.git_folder() / "index.lock");
  game_.project_ok();
  EXPECT_EQ(game_.git("ls-files"), "scripts/player.gd\n");
  EXPECT_FALSE(fs::exists(game_.git_folder() / "index.lock"));
}

// Git takes the index lock for a moment on every status an editor runs: a
// projection meeting it waits for it, rather than leave git the index of a
// version the folder no longer stands on.
TEST_F(Gutter, AnIndexLockGitLetsGoOfSoonIsWaitedFor) {
  game_.stand_on(kGame);
  game_.project_ok();
  const fs::path lock = game_.git_folder() / "index.lock";
  tarnel::testing::ScratchFolder::write_file(lock, "git's");
  std::thread git([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    fs::remove(lock);
  });
  game_.stand_on({{"scripts/player.gd", "extends Node\n"}});
  game_.project_ok();
  git.join();
  EXPECT_EQ(game_.git("ls-files"), "scripts/player.gd\n");
  EXPECT_EQ(game_.git("status --porcelain --untracked-files=no"), "");
}

// While an index left to git still names a version's blobs, git compares
// edited files with them: they stay until an index written stops naming
// them, and one projection longer for a git still reading that one.
TEST_F(Gutter, BlobsAnIndexLeftToGitNamesStayWhileItNamesThem) {
  const auto player = [](int round) { return "extends Node\nvar speed = " + std::to_string(round) + "\n"; };
  game_.stand_on({{"scripts/player.gd", player(1)}});
  game_.project_ok();
  const std::string first_blob = game_.git("rev-parse :scripts/player.gd");
  const auto first_there = [&] {
    std::string id = first_blob.substr(0, first_blob.size() - 1);
    return fs::exists(game_.git_folder() / "objects" / id.substr(0, 2) / id.substr(2));
  };
  const fs::path lock = game_.git_folder() / "index.lock";
  tarnel::testing::ScratchFolder::write_file(lock, "git's");
  for (int round = 2; round <= 3; ++round) {
    game_.stand_on({{"scripts/player.gd", player(round)}});
    game_.project_ok();
    EXPECT_TRUE(first_there()) << round;
    EXPECT_EQ(game_.git("diff --stat >/dev/null 2>&1; echo $?"), "0\n") << round;
  }
  fs::remove(lock);
  game_.stand_on({{"scripts/player.gd", player(4)}});
  game_.project_ok();
  EXPECT_TRUE(first_there());
  game_.stand_on({{"scripts/player.gd", player(5)}});
  game_.project_ok();
  EXPECT_FALSE(first_there());
  EXPECT_EQ(game_.git("status --porcelain"), "");
  EXPECT_EQ(game_.git("fsck --full --strict --no-dangling 2>&1; echo $?"), "0\n");
}

TEST_F(Gutter, GitRunningInALoopWhileVersionsAreWrittenNeverFails) {
  game_.stand_on(kGame);
  game_.project_ok();
  const fs::path stop = game_.folder() / ".tarnel" / "stop";
  const fs::path failures = game_.hosted.scratch().path() / "failures";
  // An editor asking git over and over; every complaint is kept.
  const std::string loop = "cd " + tarnel::testing::shell_quote(game_.folder().string()) + " && while [ ! -f " +
                           tarnel::testing::shell_quote(stop.string()) +
                           " ]; do git rev-parse -q --verify HEAD >/dev/null || echo head >>" +
                           tarnel::testing::shell_quote(failures.string()) + "; git status --porcelain >/dev/null 2>>" +
                           tarnel::testing::shell_quote(failures.string()) + " || echo failed >>" +
                           tarnel::testing::shell_quote(failures.string()) + "; git diff >/dev/null 2>&1 || echo diff >>" +
                           tarnel::testing::shell_quote(failures.string()) + "; done";
  std::thread editor([&] { tarnel::testing::run_shell(loop); });
  // New files, and every few rounds another piece of work: a branch that
  // git must find at every moment of the switch.
  const std::optional<std::string> works[] = {std::nullopt, "ana/cave", "ben/jar", "ana/cave"};
  for (int round = 0; round < 20; ++round) {
    std::map<std::string, std::string> files = kGame;
    files["scripts/player.gd"] = "extends Node\nvar speed = " + std::to_string(round) + "\n";
    files["scripts/round" + std::to_string(round % 3) + ".gd"] = "extends Node\n";
    game_.stand_on(files, "Files", works[(round / 2) % 4]);
    game_.project_ok();
  }
  tarnel::testing::ScratchFolder::write_file(stop, "");
  editor.join();
  EXPECT_EQ(platform::read_file(failures).value_or(""), "");
}

// A person or an editor's git panel may commit, stash, tag or branch inside
// the gutter; git's logs and refs then name objects of its own and of
// earlier projections. Later projections keep all of them, patched or
// written whole, so git finds its repository sound and can tidy it.
TEST_F(Gutter, WhatGitItselfDidInTheGutterStaysWhole) {
  const std::string commit = "-c user.name=u -c user.email=u@u commit -q";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a commit", "echo 'var x = 1' >> scripts/player.gd && git " + commit + " -am 'Tweak'"},
      {"a new file committed",
       "echo 'extends Node' > scripts/new.gd && git add scripts/new.gd && git " + commit + " -m 'New'"},
      {"an amended commit", "git " + commit + " --amend --allow-empty -m 'Same tree'"},
      {"a stash", "echo 'var y = 2' >> scripts/enemy.gd && git -c user.name=u -c user.email=u@u stash -q"},
      {"a tag and a branch",
       "echo 'var z = 3' >> scripts/enemy.gd && git " + commit + " -am 'Z' && git tag -a -m t v1 && "
       "git branch side && git checkout -q -- ."},
  };
  for (const auto& [done, line] : cases) {
    SCOPED_TRACE(done);
    GutterFolder game;
    game.stand_on(kGame);
    game.project_ok();
    game.sandbox.sh(game.folder(), line);
    for (int round = 0; round < 2; ++round) {
      std::map<std::string, std::string> files = kGame;
      files["scripts/player.gd"] = "extends Node\nvar speed = " + std::to_string(round) + "\n";
      game.stand_on(files);
      // The second round is written whole, the first patched.
      if (round == 1) fs::remove(game.git_folder() / "tarnel-kept");
      game.project_ok();
    }
    EXPECT_EQ(game.git("fsck --full --strict --no-dangling 2>&1; echo $?"), "0\n");
    EXPECT_EQ(game.git("gc --quiet 2>&1; echo $?"), "0\n");
    EXPECT_EQ(game.git("fsck --full --strict --no-dangling 2>&1; echo $?"), "0\n");
    // Git's own work went nowhere: the projection is still what git sees.
    EXPECT_EQ(game.git("show HEAD:scripts/player.gd"), "extends Node\nvar speed = 1\n");
  }
}

// The game's own attribute files may put code under a filter such as Git
// LFS, or ask for line ends or ident words to be rewritten; the gutter's
// blobs are the saved bytes as they are, and git must hash a merely touched
// file the same way, or it shows as changed for good.
TEST_F(Gutter, TheGamesAttributesDoNotMakeATouchedFileChanged) {
  struct Case {
    std::string attributes;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"*.gd filter=shout diff=shout merge=shout -text\n", "extends Node\n"},
      {"*.gd text eol=lf\n", "extends Node\r\nvar speed = 1\r\n"},
      {"* text=auto\n", "extends Node\r\n"},
      {"*.gd ident\n", "# $Id$\nextends Node\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    GutterFolder game;
    game.sandbox.sh(game.folder(), "git config --global filter.shout.clean 'tr a-z A-Z' && "
                                   "git config --global filter.shout.smudge cat && "
                                   "git config --global filter.shout.required true");
    game.stand_on({{".gitattributes", c.attributes}, {"scripts/player.gd", c.content}});
    game.project_ok();
    EXPECT_EQ(game.git("status --porcelain"), "");
    game.sandbox.sh(game.folder(), "touch scripts/player.gd");
    EXPECT_EQ(game.git("status --porcelain"), "");
    EXPECT_EQ(game.git("diff"), "");
    // An edit still shows as exactly that edit.
    game.sandbox.sh(game.folder(), "printf 'var jump = 2\\n' >> scripts/player.gd");
    EXPECT_EQ(game.git("status --porcelain"), " M scripts/player.gd\n");
    EXPECT_NE(game.git("diff").find("\n+var jump = 2\n"), std::string::npos);
  }
}

// A saved file with a code file's name that the gutter does not hold (a
// link, a file over the size limit) is as saved as any other: git must not
// list it as new, neither in a gutter written whole nor in one patched,
// and it shows again once it becomes code.
TEST_F(Gutter, SavedFilesTheGutterLeavesOutAreNotNew) {
  std::map<std::string, std::string> files = kGame;
  files["link.lua"] = "scripts/player.gd";
  files["big/over.lua"] = std::string(kMaxCodeFileLen + 1, 'x');
  files["odd/ star*[1]?.lua"] = std::string(kMaxCodeFileLen + 1, 'y');
  game_.stand_on(files, "Files", std::nullopt, {"link.lua"});
  game_.project_ok();
  EXPECT_EQ(game_.git("status --porcelain --untracked-files=all"), "");

  // Patched: one more file left out, and one that is code now.
  files["big/later.json"] = std::string(kMaxCodeFileLen + 5, 'z');
  files["odd/ star*[1]?.lua"] = "print(1)\n";
  game_.stand_on(files, "Files", std::nullopt, {"link.lua"});
  game_.project_ok();
  EXPECT_EQ(game_.git("status --porcelain --untracked-files=all"), "");
  EXPECT_EQ(game_.git("ls-files odd"), "odd/ star*[1]?.lua\n");

  // A file not saved yet with such a name still shows as new.
  game_.write_aged("big/new.lua", std::string(kMaxCodeFileLen + 1, 'n'));
  EXPECT_EQ(game_.git("status --porcelain --untracked-files=all"), "?? big/new.lua\n");
}

TEST(GitBridgeCodeFiles, WhichFilesAreCode) {
  struct Case {
    std::string path;
    std::uint16_t mode;
    std::uint64_t size;
    std::uint8_t scene;
    bool code;
  };
  const std::vector<Case> cases = {
      {"a/player.gd", cas::kModePlain, 10, 0, true},
      {"README.MD", cas::kModePlain, 10, 0, true},
      {"tools/run.SH", cas::kModeExecutable, 10, 0, true},
      {"exactly.lua", cas::kModePlain, kMaxCodeFileLen, 0, true},
      {"over.lua", cas::kModePlain, kMaxCodeFileLen + 1, 0, false},
      {".json", cas::kModePlain, 10, 0, false},
      {"a/.json", cas::kModePlain, 10, 0, false},
      {"x.lua", cas::kModeSymlink, 10, 0, false},
      {"level.json", cas::kModePlain, 10, 3, false},
      {"hero.png", cas::kModePlain, 10, 0, false},
      {"noextension", cas::kModePlain, 10, 0, false},
      {"dotted.folder/file", cas::kModePlain, 10, 0, false},
  };
  for (const Case& c : cases) {
    cas::FileSpec spec;
    spec.mode = c.mode;
    spec.size = c.size;
    spec.scene = c.scene;
    EXPECT_EQ(is_code_file(c.path, spec), c.code) << c.path;
  }
  cas::FileSpec executable;
  executable.mode = 0100700;
  EXPECT_EQ(git_mode_of(executable), kModeExecutable);
  EXPECT_EQ(git_mode_of(cas::FileSpec{}), kModeFile);
}

}  // namespace
}  // namespace tarnel::git_bridge
