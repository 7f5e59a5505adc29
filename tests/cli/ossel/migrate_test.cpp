// `tarnel migrate-ossel` through the built program: a git-kept game with a
// remote, a piece of work and history moved onto the loopback server, a
// teammate joining it on another computer, and the moves refused with
// nothing changed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "ossel/commit.h"
#include "ossel/local.h"
#include "platform/file_io.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/git_sandbox.h"
#include "support/kill_points.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "support/tolva_server/tolva_server.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "tree/conflict.h"
#include "tree/fs_block_store.h"
#include "tree/prolly_node.h"
#include "workspace/store/store.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Ran;
using testing::shell_quote;
using testing::tolva_server::TolvaServer;

// What of main's version the store in `home` lacks or keeps damaged, read
// from the store alone: main's record, every block of its tree and of its
// files' maps, each proven to be what its id names, and every chunk they
// name. Empty when the folder's main reads whole.
std::vector<std::string> damage_under_main(const fs::path& home, const fs::path& folder) {
  std::vector<std::string> damage;
  auto local = ossel::Local::read(folder);
  if (!local) return {"no main in " + folder.string()};
  // A record's path is its id in hex, split after two digits: an id that begins ab12 is looked for
  // under cas/commits/ab, in a file whose name begins with 12.
  const std::string hex = local->main.to_hex();
  auto record = platform::read_file(home / "cas/commits" / hex.substr(0, 2) / hex.substr(2));
  // The span only points into the record's bytes, so the record has to outlive it. A record that
  // could not be read gives an empty span, which the next test turns away before it is hashed.
  const auto bytes = record ? std::span(reinterpret_cast<const std::uint8_t*>(record->data()),
                                        record->size())
                            : std::span<const std::uint8_t>();
  // Hashing the bytes again and comparing with the id that named them catches a record that is
  // there but cut short. This and the other early returns give a single entry, since without the
  // record or the store there is nothing to walk.
  if (!record || !cas::same_id(ossel::commit_id(bytes), local->main)) return {"record " + hex};
  const std::optional<ossel::Commit> main = ossel::Commit::decode(bytes);
  if (!main) return {"record " + hex + " does not read"};
  auto blocks = tree::FsBlockStore::without_sync(home / "cas/blocks");
  auto store = workspace::store::Store::open_without_sync(home / "cas");
  if (!blocks || !store) return {"the store does not open"};
  // The walk of the tree fills both lists, the walk of the maps adds to the chunks, and the chunks
  // are read last. The three passes have to stay in that order.
  std::vector<cas::Hash32> chunks;
  std::vector<cas::Hash32> maps;
  // Each level of a tree, its children after it.
  auto walk = [&](cas::Hash32 root, const tree::Layout& layout, auto&& leaf) {
    // The walk goes breadth first: a root with three leaves is checked as a level of one block,
    // then a level of three, and ends when a level has no children to give.
    std::vector<cas::Hash32> level = {root};
    while (!level.empty()) {
      std::vector<cas::Hash32> below;
      for (const cas::Hash32& id : level) {
        auto got = blocks->get(id);
        // The answer is unwrapped one layer at a time, and each test makes the next dereference
        // valid. Last, the id is worked out again under this layout, so a block whose content does
        // not match its name counts as damage too.
        if (!got || !*got || !cas::same_id(layout.node_id(***got), id)) {
          damage.push_back("block " + id.to_hex());
          // What a damaged block would have named cannot be known, so its children go unlisted,
          // while the rest of the level is still checked.
          continue;
        }
        // The block's content is moved into the node, so the check of its id has to come before
        // this.
        auto node = tree::Node::decode(std::move(**got), layout);
        if (!node) {
          damage.push_back("block " + id.to_hex() + " does not read");
          continue;
        }
        for (std::size_t i = 0; i < node->size(); ++i) {
          // Only leaves carry values, and these go to the caller's function; other nodes add the
          // ids of their children to the next level.
          if (node->is_leaf())
            leaf(node->value(i));
          else
            below.push_back(*node->child_id(i));
        }
      }
      level = std::move(below);
    }
  };
  walk(main->tree_root, tree::kTreeLayout, [&](tree::ByteView value) {
    auto entry = tree::conflict::EntryValue::decode(value);
    if (!entry || !entry->is_file()) return;
    const cas::FileSpec& spec = entry->as_file();
    // An empty file names no content to look for. For others the mapped flag says what the id is:
    // the root of a map that lists the file's chunks, or the one chunk that is the whole file.
    if (spec.size != 0) (spec.mapped ? maps : chunks).push_back(spec.id);
  });
  for (const cas::Hash32& map : maps) {
    // A file's map is a tree of the same kind under another layout, so the same walk serves, with
    // leaves that name chunks instead of files.
    walk(map, tree::kFileMapLayout, [&](tree::ByteView value) {
      if (auto chunk = cas::ChunkRef::from_file_map_value(value)) chunks.push_back(chunk->id);
    });
  }
  // A chunk that several files share is in the list once for each mention, and damage to it is
  // then reported as often.
  for (const cas::Hash32& chunk : chunks) {
    auto held = (*store)->chunk(chunk);
    if (!held || !*held || !cas::same_id(cas::packframe::chunk_id(**held), chunk))
      damage.push_back("chunk " + chunk.to_hex());
  }
  return damage;
}

// Every test starts from one small git history and a signed-in Ana and Bo, each with a home of
// their own that stands for a computer. The counts that tests expect in the move's output come
// from the commits made in SetUp, so a change there changes them too.
class HostedMove : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.listening()) GTEST_SKIP() << "the test server did not start";
    sign_in("ana", server_.add_person({"ana", "Ana", "ana@example.com"}));
    sign_in("bo", server_.add_person({"bo", "Bo", "bo@example.com"}));
    // The game team/game exists on the server from the start but has no main. Tests that move to
    // another name pass --create to have the game made.
    server_.make_game("team", "game", "ana");
    server_.set_member("team", "bo", "maker");

    // The folder's name, a, matters later: the joined copy is made beside it as b, and the two are
    // compared by these names.
    game_ = sandbox_.init("a");
    remote_ = sandbox_.add_bare_remote(game_, "remote.git");
    sandbox_.write(game_, "level.txt", "one\n");
    sandbox_.write(game_, "tools/build.sh", "#!/bin/sh\necho built\n");
    // The executable bit is set for the test that joins the game elsewhere and compares the
    // permissions of both copies.
    sandbox_.sh(game_, "chmod +x tools/build.sh");
    sandbox_.commit_all(game_, "Begin");
    sandbox_.sh(game_, "git checkout -q -b ana/doors");
    sandbox_.write(game_, "doors.txt", "a door\n");
    sandbox_.commit_all(game_, "Doors");
    // Going back to main before the next commit makes the branches part after Begin: main has
    // Begin and Level two, ana/doors has Begin and Doors.
    sandbox_.sh(game_, "git checkout -q main");
    sandbox_.write(game_, "level.txt", "two\n");
    sandbox_.commit_all(game_, "Level two");
    // With both branches pushed, folder and remote agree at the start, and a test that needs them
    // to differ makes the difference itself.
    sandbox_.sh(game_, "git push -q origin main ana/doors");
  }

  fs::path home(const std::string& who) const { return sandbox_ / (who + "-home"); }
  void sign_in(const std::string& who, const std::string& session) {
    fs::create_directories(home(who));
    // Keys::update is given no folder, so the home whose keys are to change is set in the
    // environment first. Commands run later get their home from tarnel() instead.
    sandbox_.env().set("TARNEL_HOME", home(who).string());
    ASSERT_TRUE(tolva_client::Keys::update(
        [&](tolva_client::Keys& keys) { keys.set_session_at(server_.base(), session); }));
  }

  // The first argument picks the home, and with it the person and the store; the second is only
  // the folder to run in. No input is given unless a test passes some.
  Ran tarnel(const std::string& who, const fs::path& where, const std::vector<std::string>& args,
             const std::optional<std::string>& input = std::nullopt) {
    process::Command command = testing::tarnel_command(args, where, home(who));
    return testing::run_captured(command, input, 300s);
  }

  // One line for each ref with the object it points to, so equal text before and after a command
  // means that no branch of the remote was moved, added or removed.
  std::string remote_refs() { return sandbox_.sh(remote_, "git for-each-ref"); }

  // The record of the hosted commit that main of the moved `folder` stands
  // on, as Ana's computer keeps it.
  Json main_record(const fs::path& folder) {
    auto local = ossel::Local::read(folder);
    if (!local) return Json();
    // Only Ana's home is looked in, so this serves moves run as her. A folder, record or text that
    // does not read gives a null Json, which text_of then turns into a plain mismatch.
    const std::string id = local->main.to_hex();
    auto bytes = platform::read_file(home("ana") / "cas/commits" / id.substr(0, 2) / id.substr(2));
    if (!bytes) return Json();
    return Json::parse(*bytes).value_or(Json());
  }
  static std::string text_of(const Json& record, std::string_view key) {
    const Json* value = record.get(key);
    const std::string* text = value ? value->if_string() : nullptr;
    return text ? *text : std::string("<none>");
  }

  // A refusal in its own words, with the folder still only a git folder.
  void expect_refused(const std::vector<std::string>& args, const std::string& words) {
    // The refs are taken before the command, to be compared after it. The last check looks at
    // team/game by name, so the link in args has to be to that game.
    const std::string refs = remote_refs();
    Ran refused = tarnel("ana", game_, args);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.err.find(words), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(game_ / ".tarnel"));
    EXPECT_TRUE(fs::is_directory(game_ / ".git"));
    EXPECT_EQ(remote_refs(), refs);
    EXPECT_FALSE(server_.game("team", "game").refs.contains("refs/main"));
  }

  TolvaServer server_;
  testing::GitSandbox sandbox_;
  fs::path game_;
  fs::path remote_;
};

TEST_F(HostedMove, AMovedGameIsJoinedOnAnotherComputerAsItWas) {
  const std::string refs = remote_refs();
  // SetUp made no game called jar, so this move also covers --create.
  Ran moved =
      tarnel("ana", game_, {"migrate-ossel", server_.link("team", "jar"), "--yes", "--create"});
  ASSERT_EQ(moved.status, 0) << moved.err << moved.out;
  EXPECT_NE(moved.out.find("✓ Made team/jar."), std::string::npos) << moved.out;
  // The counts follow from SetUp. The three commits are Begin, Doors and Level two, with Begin
  // counted once though both branches have it. Main's two commits are the two ships, ana/doors is
  // the work in progress, and main's files are level.txt and tools/build.sh; doors.txt is on the
  // work alone.
  EXPECT_NE(moved.out.find("• Reading 3 commits of history."), std::string::npos) << moved.out;
  EXPECT_NE(
      moved.out.find("✓ Moved onto Tarnel Ossel: 2 ships, 1 piece of work in progress, 2 files."),
      std::string::npos)
      << moved.out;
  // Nothing was left out, and every file is as git has it.
  EXPECT_EQ(moved.out.find("\n! "), std::string::npos) << moved.out;
  EXPECT_NE(
      moved.out.find("Git's own folder is kept in " + (game_ / ".tarnel/git-before").string()),
      std::string::npos)
      << moved.out;

  // Git's folder is moved, not deleted: nothing is left at .git, and the full check by git runs on
  // the kept copy to show that its history is still whole.
  EXPECT_FALSE(fs::exists(game_ / ".git"));
  EXPECT_TRUE(sandbox_.try_sh(game_, "git --git-dir=.tarnel/git-before fsck --full"));
  EXPECT_EQ(remote_refs(), refs);
  const auto jar = server_.game("team", "jar");
  EXPECT_TRUE(jar.refs.contains("refs/main"));
  EXPECT_TRUE(jar.refs.contains("refs/works/ana/doors"));

  // The folder is a hosted game now, with nothing unsaved.
  Ran who = tarnel("ana", game_, {"who"});
  EXPECT_EQ(who.status, 0) << who.err;

  Ran joined = tarnel("bo", sandbox_.root(), {"join", server_.link("team", "jar"), "b"});
  ASSERT_EQ(joined.status, 0) << joined.err;
  // The two folders are compared file by file without Tarnel's own state, which differs between
  // computers. An exit of 0 from diff means no difference in names or content.
  EXPECT_EQ(testing::run_shell("cd " + shell_quote(sandbox_.root().string()) +
                               " && diff -r -x .tarnel a b"),
            0);
  // A recursive diff says nothing of file modes, so the executable bit is compared on its own.
  EXPECT_TRUE(fs::status(sandbox_ / "b/tools/build.sh").permissions() ==
              fs::status(game_ / "tools/build.sh").permissions());
}

TEST_F(HostedMove, WhatCannotMoveIsRefusedWithNothingChanged) {
  const std::string link = server_.link("team", "game");
  // Each obstacle in this test is cleared before the next is set up, so that a refusal can have
  // only the cause its words are checked for. Here a file that git does not track is enough to
  // stop the move.
  sandbox_.write(game_, "stray.txt", "not added\n");
  expect_refused({"migrate-ossel", link, "--yes"}, "This folder has changes that are not saved.");
  fs::remove(game_ / "stray.txt");

  // The second worktree has ana/doors checked out. It has to go again before the branch is forced
  // forward further down, since git refuses to force a branch that a worktree is using.
  sandbox_.sh(game_, "git worktree add -q ../second ana/doors");
  expect_refused({"migrate-ossel", link, "--yes"},
                 "Other folders on this computer are worktrees of this one.");
  sandbox_.sh(game_, "git worktree remove ../second");

  // A teammate's newer work on the remote that this folder lacks.
  const fs::path other = sandbox_.root() / "other";
  // The newer commit is made in a separate clone and pushed, so the remote's ana/doors is ahead
  // while the game's own branch stays where it was.
  sandbox_.sh(sandbox_.root(), "git clone -q remote.git other");
  sandbox_.sh(
      other,
      "git checkout -q ana/doors && echo more >> doors.txt && git commit -qam More && git push -q");
  expect_refused({"migrate-ossel", link, "--yes"},
                 "\"ana/doors\" has more on GitHub than in this folder.");
  // The local branch is set to origin's copy of it, which leaves only the missing --yes to stop
  // the next command.
  sandbox_.sh(game_, "git branch -q -f ana/doors origin/ana/doors");

  // With nobody to ask, a script must not take the move for done.
  Ran unasked = tarnel("ana", game_, {"migrate-ossel", link});
  // An unconfirmed move has to end with a failing status, and its hint repeats the whole command
  // with the link, ready to be run again.
  EXPECT_EQ(unasked.status, 1);
  EXPECT_NE(
      unasked.err.find("Nothing was changed. To go ahead: tarnel migrate-ossel " + link + " --yes"),
      std::string::npos)
      << unasked.err;
  EXPECT_FALSE(fs::exists(game_ / ".tarnel"));
}

TEST_F(HostedMove, AGameThatHasAMainAlreadyIsRefused) {
  fs::create_directories(sandbox_ / "c");
  sandbox_.write(sandbox_ / "c", "x.txt", "x\n");
  // Bo's join from a folder that already has a file begins the game, which gives it the refs/main
  // that is read two lines on.
  Ran began = tarnel("bo", sandbox_ / "c", {"join", server_.link("team", "game")});
  ASSERT_EQ(began.status, 0) << began.err;
  const auto main = server_.game("team", "game").refs.at("refs/main");

  const std::string refs = remote_refs();
  Ran refused = tarnel("ana", game_, {"migrate-ossel", server_.link("team", "game"), "--yes"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("has a game on it already."), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(game_ / ".tarnel"));
  // The same id as before shows that the refused move neither replaced Bo's main nor added to it.
  EXPECT_EQ(server_.game("team", "game").refs.at("refs/main"), main);
  EXPECT_EQ(remote_refs(), refs);
}

TEST_F(HostedMove, AMoveKilledAnywhereLeavesAGitRepositoryOrAHostedGame) {
  TARNEL_REQUIRE_TOOL("timeout");
  const fs::path pristine = sandbox_ / "pristine";
  // Every attempt starts from a copy of the same untouched folder, because a killed move may leave
  // its own in either state.
  fs::copy(game_, pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  int attempt = 0;
  // The delays run from almost at once to several seconds. Where in the move each one lands
  // depends on the machine, so the checks accept either outcome and ask only that it be a whole
  // one.
  for (const char* after : {"0.05", "0.2", "0.4", "0.7", "1", "1.5", "2.5", "4"}) {
    const fs::path folder = sandbox_ / ("killed-" + std::to_string(attempt));
    fs::copy(pristine, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The number goes up only after it is used, so the folder killed-0 goes with the game k0, and
    // no attempt meets a game that an earlier one made.
    const std::string game = "k" + std::to_string(attempt++);
    // The shell's status is left unread on purpose: a move that was killed and one that finished
    // in time are both valid here.
    testing::run_shell("cd " + shell_quote(folder.string()) + " && TARNEL_HOME=" +
                       shell_quote(home("ana").string()) + " timeout -s KILL " + after + " " +
                       shell_quote(testing::tarnel_program().string()) + " migrate-ossel " +
                       shell_quote(server_.link("team", game)) + " --yes --create >/dev/null 2>&1");
    // The file .tarnel/head is what these tests take as the sign of a hosted game. A .tarnel
    // folder alone is not enough, since a move cut short can leave one beside .git.
    const bool hosted = fs::exists(folder / ".tarnel/head");
    const bool git_kept = fs::is_directory(folder / ".git") &&
                          sandbox_.try_sh(folder, "git fsck --full && git status --porcelain");
    EXPECT_TRUE(hosted || git_kept) << "killed after " << after << " s";
    if (hosted) {
      // A kill can fall after the folder became hosted but before git's folder was put away, so
      // either place will do, as long as the history is in one of them.
      EXPECT_TRUE(fs::is_directory(folder / ".git") ||
                  fs::is_directory(folder / ".tarnel/git-before"))
          << after;
      Ran who = tarnel("ana", folder, {"who"});
      EXPECT_EQ(who.status, 0) << after << ": " << who.err;
    }
  }
}

TEST_F(HostedMove, WorkInProgressHeldFilesAndTeammatesBranchesMoveToo) {
  // A teammate's branch that only the remote has.
  sandbox_.sh(sandbox_.root(), "git clone -q -b main remote.git other");
  // The branch is pushed from another clone, and the game's folder is given no ref of it here, so
  // the move has to find it on the remote.
  sandbox_.sh(sandbox_ / "other",
              "git checkout -q -b bo/roof && echo roof > roof.txt && git add -A && "
              "git commit -q -m Roof && git push -q origin bo/roof");
  // Ana is on her work, holding a file of it.
  sandbox_.sh(game_,
              "git checkout -q ana/doors && git config user.name Ana && git config user.email "
              "ana@example.com");
  sandbox_.write(game_, "Jar.rbxm", "jar\n");
  sandbox_.commit_all(game_, "A jar");
  // The lock is taken while the game is still kept in git, so the move has to carry it over to the
  // server.
  Ran held = tarnel("ana", game_, {"lock", "Jar.rbxm"});
  ASSERT_EQ(held.status, 0) << held.err;

  Ran moved =
      tarnel("ana", game_, {"migrate-ossel", server_.link("team", "jar"), "--yes", "--create"});
  ASSERT_EQ(moved.status, 0) << moved.err << moved.out;
  EXPECT_NE(moved.out.find("2 pieces of work in progress"), std::string::npos) << moved.out;
  const auto jar = server_.game("team", "jar");
  EXPECT_TRUE(jar.refs.contains("refs/works/ana/doors"));
  EXPECT_TRUE(jar.refs.contains("refs/works/bo/roof"));
  // Exactly one lock arrives, under the same file name and tied to the branch that Ana was on when
  // she took it.
  ASSERT_EQ(jar.locks.size(), 1u);
  EXPECT_EQ(jar.locks.front().target, "Jar.rbxm");
  EXPECT_EQ(jar.locks.front().work, "ana/doors");

  auto local = ossel::Local::read(game_);
  ASSERT_TRUE(local) << local.error();
  // The folder stays on the work whose branch was checked out, and knows both works, Ana's and the
  // one that came from the remote.
  EXPECT_EQ(local->work, "ana/doors");
  EXPECT_EQ(local->works.size(), 2u);
  // The folder stands on its work's last save: nothing is unsaved.
  Ran who = tarnel("ana", game_, {"who"});
  EXPECT_EQ(who.status, 0) << who.err;
  EXPECT_EQ(who.out.find("unsaved"), std::string::npos) << who.out;
}

// The server refusing to move main leaves the folder the git repository it
// was, which moves once the server takes it.
TEST_F(HostedMove, ASwapTheServerRefusesLeavesAWorkingGitRepository) {
  struct Case {
    std::uint16_t status;
    std::string code;
    std::string words;
  };
  // The row for 403 leaves its words empty. A search for an empty string succeeds at position 0,
  // so that row checks the status and the state left behind but not the text.
  const std::vector<Case> cases = {
      {409, "cas_mismatch", "Someone else began this game on Tarnel Ossel a moment ago."},
      {403, "forbidden", ""},
      {500, "internal", "Could not reach Tarnel."},
  };
  const std::string refs = remote_refs();
  const std::string head = sandbox_.sh(game_, "git rev-parse HEAD");
  for (const Case& one : cases) {
    // The fault is limited to POST requests whose path has /cas-ref in it, so the steps of the
    // move before that request run as usual.
    testing::tolva_server::Fault refusal;
    refusal.method = "POST";
    refusal.path_contains = "/cas-ref";
    refusal.status = one.status;
    refusal.code = one.code;
    server_.fail_next(refusal);
    Ran refused = tarnel("ana", game_, {"migrate-ossel", server_.link("team", "game"), "--yes"});
    EXPECT_EQ(refused.status, 1) << one.code << ": " << refused.out;
    EXPECT_NE(refused.err.find(one.words), std::string::npos) << one.code << ": " << refused.err;
    EXPECT_FALSE(fs::exists(game_ / ".tarnel/head")) << one.code;
    EXPECT_FALSE(fs::exists(game_ / ".tarnel/git-before")) << one.code;
    ASSERT_TRUE(fs::is_directory(game_ / ".git")) << one.code;
    // The empty output covers two things: git finds no damage, and its status lists no file, so
    // whatever the refused move left in the folder is hidden from git.
    EXPECT_EQ(sandbox_.sh(game_, "git fsck --full 2>&1 && git status --porcelain"), "") << one.code;
    EXPECT_EQ(sandbox_.sh(game_, "git rev-parse HEAD"), head) << one.code;
    EXPECT_EQ(remote_refs(), refs) << one.code;
    // This is also what lets the loop go on: every case uses the same game, and a main left by one
    // would make the next fail for another reason.
    EXPECT_FALSE(server_.game("team", "game").refs.contains("refs/main")) << one.code;
  }

  Ran moved = tarnel("ana", game_, {"migrate-ossel", server_.link("team", "game"), "--yes"});
  ASSERT_EQ(moved.status, 0) << moved.err << moved.out;
  EXPECT_TRUE(fs::exists(game_ / ".tarnel/head"));
  EXPECT_TRUE(server_.game("team", "game").refs.contains("refs/main"));
}

// Large files whose content only the remote holds are fetched, every
// version of them, and move as their content, not as the lines naming it.
TEST_F(HostedMove, LargeFilesOnlyTheRemoteHoldsAreFetchedAndMoveWhole) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  // The lengths are given because the text has a zero byte in it, at which a plain string literal
  // would end. The first is 9 characters, the zero byte and 13 more, 23 in all; the second has a
  // word one letter longer, so 24.
  const std::string first("first art\0 of the game\n", 23);
  const std::string second("second art\0 of the game\n", 24);
  // Installing with --local keeps the filters and hooks in this repository's own settings. The
  // tracking rule goes into .gitattributes, which is committed with the first picture.
  sandbox_.sh(game_, "git lfs install --local >/dev/null && git lfs track '*.psd' >/dev/null");
  sandbox_.write(game_, "art.psd", first);
  sandbox_.commit_all(game_, "First art");
  sandbox_.write(game_, "art.psd", second);
  sandbox_.commit_all(game_, "Second art");
  sandbox_.sh(game_, "git push -q origin main 2>/dev/null");
  // This has to hold before the local copies are deleted, or the content would be gone from both
  // sides and the test would prove nothing.
  ASSERT_TRUE(fs::is_directory(remote_ / "lfs/objects")) << "the remote holds no large files";
  // Without its local objects the folder still has the second version as a checked-out file, but
  // the first can come only from the remote.
  fs::remove_all(game_ / ".git/lfs/objects");
  ASSERT_EQ(sandbox_.sh(game_, "git status --porcelain"), "");
  const std::string refs = remote_refs();

  Ran moved =
      tarnel("ana", game_, {"migrate-ossel", server_.link("team", "jar"), "--yes", "--create"});
  ASSERT_EQ(moved.status, 0) << moved.err << moved.out;
  EXPECT_NE(moved.out.find("• Getting the content of large files, of every version."),
            std::string::npos)
      << moved.out;
  EXPECT_EQ(moved.out.find("nowhere to be had"), std::string::npos) << moved.out;
  EXPECT_EQ(moved.out.find("\n! "), std::string::npos) << moved.out;
  EXPECT_EQ(remote_refs(), refs);

  Ran joined = tarnel("bo", sandbox_.root(), {"join", server_.link("team", "jar"), "b"});
  ASSERT_EQ(joined.status, 0) << joined.err;
  // The joined copy must have the real bytes, the zero byte included, and not git-lfs's short
  // pointer text. A file that cannot be read gives an empty string and fails here.
  EXPECT_EQ(platform::read_file(sandbox_ / "b/art.psd").value_or(""), second);
  Ran history = tarnel("bo", sandbox_ / "b", {"history", "art.psd"});
  ASSERT_EQ(history.status, 0) << history.err;
  std::vector<std::string> ids;
  // Each version begins on a new line after two spaces, so its id starts three characters past the
  // match: a match at 40 gives the seven characters from 43. Searching on from at + 1 keeps the
  // loop moving.
  for (std::size_t at = history.out.find("\n  "); at != std::string::npos;
       at = history.out.find("\n  ", at + 1)) {
    ids.push_back(history.out.substr(at + 3, 7));
  }
  ASSERT_EQ(ids.size(), 2u) << history.out;
  // The second id listed is the older version, whose content was in neither the folder's files nor
  // its local objects when the move began.
  Ran read = tarnel("bo", sandbox_ / "b", {"read", "art.psd", ids[1]});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, first);
}

// The folder's own main moves, what it has that GitHub lacks included; a
// main that GitHub has more of waits for it.
TEST_F(HostedMove, TheFolderOwnMainIsWhatMoves) {
  struct Row {
    std::string name;
    std::string set_up;  // run in the game before the move
    std::string said;    // in the move's lines, or its refusal
    bool moves;
  };
  // The order counts. All copies share remote.git, and the last row pushes a commit to its main,
  // after which any copy made from the pristine folder would be behind. The middle row turns to an
  // empty remote and deletes the tracking refs, so the folder keeps no trace of a main on the
  // remote.
  const std::vector<Row> rows = {
      {"a commit not pushed yet",
       "git config user.name Cy && git config user.email cy@example.com && echo three > level.txt "
       "&& "
       "git commit -qam 'Level three, here only'",
       "• Moving main as this folder has it, with 1 commit that GitHub does not have yet.", true},
      {"a main GitHub never had",
       "git init -q --bare ../empty.git && git remote set-url origin ../empty.git && "
       "git for-each-ref --format='delete %(refname)' refs/remotes | git update-ref --stdin",
       "• Moving main as this folder has it, which GitHub does not have.", true},
      {"GitHub has more",
       "git clone -q -b main ../remote.git ../ahead && cd ../ahead && echo theirs > theirs.txt && "
       "git add "
       "-A && "
       "git commit -qm Theirs && git push -q origin main",
       "\"main\" has more on GitHub than in this folder.", false},
  };
  const fs::path pristine = sandbox_ / "pristine";
  fs::copy(game_, pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const fs::path folder = sandbox_ / ("own-" + std::to_string(i));
    fs::copy(pristine, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The commands run inside the copy, so the ../ paths in the rows lead to the sandbox, where
    // the remote and the extra clones are.
    sandbox_.sh(folder, row.set_up);
    // The tip, message and author are read now because a successful move takes .git away from the
    // folder.
    const std::string tip = sandbox_.sh(folder, "git rev-parse main");
    const std::string message = sandbox_.sh(folder, "git log -1 --format=%B main");
    const std::string author = sandbox_.sh(folder, "git log -1 --format=%an main");
    Ran moved = tarnel(
        "ana", folder,
        {"migrate-ossel", server_.link("team", "own" + std::to_string(i)), "--yes", "--create"});
    if (!row.moves) {
      EXPECT_EQ(moved.status, 1) << moved.out;
      EXPECT_NE(moved.err.find(row.said), std::string::npos) << moved.err;
      EXPECT_NE(moved.err.find("Bring it in first: tarnel catch-up. Then move the game."),
                std::string::npos)
          << moved.err;
      EXPECT_FALSE(fs::exists(folder / ".tarnel"));
      continue;
    }
    ASSERT_EQ(moved.status, 0) << moved.err << moved.out;
    EXPECT_NE(moved.out.find(row.said), std::string::npos) << moved.out;
    // The moved main is the folder's, message and author with it, and the
    // folder's files are as that main has them.
    const Json record = main_record(folder);
    // Git's output ends in a line break that the record does not have, so it is trimmed before the
    // two are compared.
    EXPECT_EQ(text_of(record, "message"), std::string(text::trim(message)));
    // In the first row the commit is by Cy while Ana runs the move, so this tells the commit's
    // author apart from the person moving it.
    EXPECT_EQ(text_of(record, "author"), std::string(text::trim(author)));
    EXPECT_EQ(moved.out.find("count as changed"), std::string::npos) << moved.out;
    Ran who = tarnel("ana", folder, {"who"});
    EXPECT_EQ(who.status, 0) << who.err;
    EXPECT_EQ(who.out.find("not saved"), std::string::npos) << who.out;
    EXPECT_EQ(sandbox_.sh(folder, "git --git-dir=.tarnel/git-before rev-parse main"), tip);
  }
}

// A move killed before each of its changes of the folder: a second move
// carries it on, or starts clean over what the first left, and git never
// takes the move's own state for a file of the game.
TEST_F(HostedMove, AMoveKilledAtEachChangeIsCarriedOnByTheNext) {
  const fs::path pristine = sandbox_ / "pristine";
  fs::copy(game_, pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path counted = sandbox_ / "counted";
  const fs::path whole = sandbox_ / "whole";
  fs::copy(pristine, whole, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // One move runs to its end first, only to count its changes of the folder; that count is the
  // number of places at which the loop then kills a move.
  Ran first = testing::run_captured(
      testing::counting_changes(
          testing::tarnel_command(
              {"migrate-ossel", server_.link("team", "whole"), "--yes", "--create"}, whole,
              home("ana")),
          whole, counted),
      std::nullopt, 300s);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::optional<long> points = testing::changes_counted(counted);
  // A count that came out empty or tiny would leave the loop with almost nothing to try, and the
  // test would pass without testing.
  ASSERT_TRUE(points && *points > 5);
  EXPECT_FALSE(fs::exists(whole / ".tarnel/migrating"));

  bool saved_beside = false;
  for (long at = 1; at <= *points; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(*points));
    const fs::path folder = sandbox_ / ("killed-at-" + std::to_string(at));
    fs::copy(pristine, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Each kill point has a game of its own, so a main that one killed move already set on the
    // server cannot refuse the next.
    const std::string link = server_.link("team", "at" + std::to_string(at));
    Ran killed = testing::run_captured(
        testing::killed_at(testing::tarnel_command({"migrate-ossel", link, "--yes", "--create"},
                                                   folder, home("ana")),
                           folder, at),
        std::nullopt, 300s);
    // A process that ended by itself has an exit status. Having none shows that the kill took
    // place and the move did not finish first.
    ASSERT_FALSE(killed.status.has_value()) << killed.out;
    const bool hosted = fs::exists(folder / ".tarnel/head");
    // The lines said before the kill reached the output as they were said.
    if (hosted || fs::exists(folder / ".tarnel/migrating")) {
      EXPECT_NE(killed.out.find("• Sending it."), std::string::npos) << killed.out;
    }
    // This runs once, at the first kill point that leaves a .tarnel folder without a head, the
    // state in which git and the move's leftovers share one folder.
    if (!hosted && fs::exists(folder / ".tarnel") && !saved_beside) {
      // A save of the git-kept game beside what the move left takes none of
      // it (kept from the remote, which the other folders share).
      saved_beside = true;
      sandbox_.sh(folder,
                  "git remote remove origin && git config user.name Ana && git config user.email "
                  "ana@example.com");
      Ran started = tarnel("ana", folder, {"start", "beside"});
      ASSERT_EQ(started.status, 0) << started.err << started.out;
      sandbox_.write(folder, "beside.txt", "beside\n");
      Ran saved = tarnel("ana", folder, {"save", "-m", "Beside"});
      ASSERT_EQ(saved.status, 0) << saved.err << saved.out;
      // The empty format leaves just file names in the log, from all branches. grep prints 0 but
      // exits with 1 when nothing matches, and the || true keeps the shell from failing on the
      // result that is wanted.
      EXPECT_EQ(
          sandbox_.sh(folder, "git log --all --name-only --format= | grep -c '^.tarnel/' || true"),
          "0\n");
    }
    // The second move is the very same command, --create included, though the killed one may
    // already have made the game. It has to succeed from whatever state it finds.
    Ran again = tarnel("ana", folder, {"migrate-ossel", link, "--yes", "--create"});
    EXPECT_EQ(again.status, 0) << again.err << again.out;
    EXPECT_TRUE(fs::exists(folder / ".tarnel/head"));
    EXPECT_FALSE(fs::exists(folder / ".git"));
    EXPECT_FALSE(fs::exists(folder / ".tarnel/migrating"));
    EXPECT_TRUE(sandbox_.try_sh(folder, "git --git-dir=.tarnel/git-before fsck --full"));
    // The same count is made on the kept git history, so neither the killed move nor the one that
    // followed it put its own state into a commit.
    EXPECT_EQ(sandbox_.sh(folder,
                          "git --git-dir=.tarnel/git-before log --all --name-only --format= | "
                          "grep -c '^.tarnel/' || true"),
              "0\n");
    EXPECT_TRUE(server_.game("team", "at" + std::to_string(at)).refs.contains("refs/main"));
    Ran who = tarnel("ana", folder, {"who"});
    EXPECT_EQ(who.status, 0) << who.err;
    EXPECT_EQ(who.out.find("not saved"), std::string::npos) << who.out;
  }
  // The part about saving beside the leftovers depends on what the kills leave, so this makes sure
  // that it ran at least once.
  EXPECT_TRUE(saved_beside) << "no kill left the move's state beside a git folder";
}

// A move cut off as by a power cut before each of its changes of the folder
// and of the store, losing what it had not made durable: the next move
// carries it on or starts over, and main's version then reads whole from the
// store, no block, record or chunk of it lost or cut short.
TEST_F(HostedMove, AMoveCutOffAtEachWriteNamesNothingTheCutLost) {
  // Two more commits of files large enough for maps of their own.
  sandbox_.write(game_, "art/sky.txt", std::string(3 << 20, 's') + "sky\n");
  sandbox_.commit_all(game_, "Sky");
  std::string sea;
  for (int line = 0; line < 200000; ++line) sea += "the sea " + std::to_string(line % 97) + "\n";
  sandbox_.write(game_, "art/sea.txt", sea);
  sandbox_.commit_all(game_, "Sea");
  const fs::path pristine = sandbox_ / "pristine";
  fs::copy(game_, pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The copy is taken while Ana's home has only what signing in put there. Each run gets its own
  // copy and so its own store, and cannot lean on blocks or chunks that an earlier run wrote.
  const fs::path signed_in = sandbox_ / "signed-in";
  fs::copy(home("ana"), signed_in, fs::copy_options::recursive);
  auto fresh = [&](const std::string& name) {
    fs::copy(pristine, sandbox_ / name,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The home goes where home(name) looks for it, so the run's name can then be passed to
    // tarnel() as if it were a person.
    fs::copy(signed_in, home(name), fs::copy_options::recursive);
    return sandbox_ / name;
  };
  // Both the folder and the home are under the sandbox.
  const fs::path counted = sandbox_ / "counted";
  const fs::path whole = fresh("whole");
  // Here the changes are counted under the whole sandbox instead of the game's folder, so that
  // writes to the store in the home are cut points as well.
  Ran first = testing::run_captured(
      testing::counting_changes(
          testing::tarnel_command(
              {"migrate-ossel", server_.link("team", "whole"), "--yes", "--create"}, whole,
              home("whole")),
          sandbox_.root(), counted),
      std::nullopt, 300s);
  ASSERT_EQ(first.status, 0) << first.err;
  // A move that was not cut must read whole first. Otherwise damage found in the loop could not be
  // put down to the cut.
  EXPECT_EQ(damage_under_main(home("whole"), whole), std::vector<std::string>());
  const std::optional<long> points = testing::changes_counted(counted);
  ASSERT_TRUE(points && *points > 20);

  for (long at = 1; at <= *points; ++at) {
    SCOPED_TRACE("cut off before change " + std::to_string(at) + " of " + std::to_string(*points));
    const std::string name = "cut-" + std::to_string(at);
    const fs::path folder = fresh(name);
    const std::string link = server_.link("team", name);
    process::Command command = testing::cut_off_at(
        testing::tarnel_command({"migrate-ossel", link, "--yes", "--create"}, folder, home(name)),
        sandbox_.root(), at, home(name));
    // The command is given a file in which to tell what was lost. It lies outside the game's
    // folder and is printed only when the store turns out damaged.
    const fs::path lost = sandbox_ / (name + "-lost");
    command.set_env("TARNEL_LOSE_TOLD", lost.string());
    Ran cut = testing::run_captured(command, std::nullopt, 300s);
    ASSERT_FALSE(cut.status.has_value()) << cut.out;
    // The second move runs with nothing cutting it, in the same folder and home, so it meets
    // exactly what the cut left in both.
    Ran again = tarnel(name, folder, {"migrate-ossel", link, "--yes", "--create"});
    ASSERT_EQ(again.status, 0) << again.err << again.out;
    // An exit status of 0 from the second move would not be enough: it could succeed while
    // trusting a block that the cut had damaged. So the store is read again from main's record
    // down to each chunk.
    EXPECT_EQ(damage_under_main(home(name), folder), std::vector<std::string>())
        << "the cut: " << platform::read_file(lost).value_or("nothing lost");
    Ran who = tarnel(name, folder, {"who"});
    EXPECT_EQ(who.status, 0) << who.err;
  }
}

// A name no file of a game can have is told before the move, with how to
// rename it; afterwards the file stays in the folder, and saves name it
// instead of failing.
TEST_F(HostedMove, ANameThatCannotMoveIsToldBeforeAndAfter) {
  // The doubled backslash is C++ escaping; the file's name has a single one, which git accepts
  // here.
  sandbox_.write(game_, "back\\slash.txt", "kept in git\n");
  sandbox_.commit_all(game_, "A name with a backslash");
  // Without --yes the command stops at the question, so the warning can be read before anything
  // moves. The folder must still be without .tarnel afterwards, so that the real move starts
  // fresh.
  Ran asked = tarnel("ana", game_, {"migrate-ossel", server_.link("team", "jar"), "--create"});
  EXPECT_NE(asked.err.find("! This file does not move, since no file of a game can have its name: "
                           "back\\slash.txt"),
            std::string::npos)
      << asked.err;
  ASSERT_FALSE(fs::exists(game_ / ".tarnel"));
  Ran moved =
      tarnel("ana", game_, {"migrate-ossel", server_.link("team", "jar"), "--yes", "--create"});
  ASSERT_EQ(moved.status, 0) << moved.err << moved.out;
  // In the confirmed run the same warning is looked for in the ordinary output, while the run that
  // only asked had it among its errors.
  const std::size_t told = moved.out.find(
      "! This file does not move, since no file of a game can have its name: back\\slash.txt");
  ASSERT_NE(told, std::string::npos) << moved.out;
  EXPECT_LT(told, moved.out.find("• Reading ")) << moved.out;
  EXPECT_NE(moved.out.find("such as: git mv 'back\\slash.txt' <new name>, then save."),
            std::string::npos)
      << moved.out;
  ASSERT_TRUE(fs::exists(game_ / "back\\slash.txt"));

  Ran started = tarnel("ana", game_, {"start", "more"});
  ASSERT_EQ(started.status, 0) << started.err;
  // A change to an ordinary file gives the save something to take, so its success shows that the
  // odd name beside it does not stop the rest.
  sandbox_.write(game_, "level.txt", "three\n");
  Ran saved = tarnel("ana", game_, {"save"});
  EXPECT_EQ(saved.status, 0) << saved.err << saved.out;
  // The file is still in the folder, so the save has to speak of it by name and mention renaming.
  EXPECT_NE(saved.out.find("back\\slash.txt"), std::string::npos) << saved.out;
  EXPECT_NE(saved.out.find("rename"), std::string::npos) << saved.out;
  Ran who = tarnel("ana", game_, {"who"});
  EXPECT_EQ(who.status, 0) << who.err;
}

// Messages move whole, as git gives them in UTF-8: a legacy encoding is
// read as what it says, and line ends and control characters stay in the
// record.
TEST_F(HostedMove, MessagesMoveWholeInUtf8) {
  struct Row {
    std::string name;
    std::string commit;  // run in a new repository with one file added
    std::string message;
  };
  // In the first row \351 is octal for the byte E9, é in Latin-1, and the record must have it as
  // UTF-8. The verbatim rows stop git from tidying the message itself. In the CRLF row the line
  // ends inside the message stay, while the one at its very end is not in the expected text.
  const std::vector<Row> rows = {
      {"declared Latin-1",
       "git -c i18n.commitEncoding=ISO-8859-1 commit -q -m \"$(printf 'Caf\\351 au lait')\"",
       "Café au lait"},
      {"CRLF line ends",
       "git commit -q --cleanup=verbatim -m \"$(printf 'Title\\r\\n\\r\\nBody line\\r\\n')\"",
       "Title\r\n\r\nBody line"},
      {"a control character",
       "git commit -q --cleanup=verbatim -m \"$(printf 'Bell \\007 rings')\"", "Bell \a rings"},
      {"UTF-8 as it is", "git commit -q -m 'Ünïcödé ✓'", "Ünïcödé ✓"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    // Every row gets a new repository with a single commit and no remote, so main's record can
    // only be that of the commit under test.
    const fs::path folder = sandbox_.init("message-" + std::to_string(i));
    sandbox_.write(folder, "level.txt", "one\n");
    sandbox_.sh(folder, "git add -A && " + row.commit);
    Ran moved = tarnel(
        "ana", folder,
        {"migrate-ossel", server_.link("team", "m" + std::to_string(i)), "--yes", "--create"});
    ASSERT_EQ(moved.status, 0) << moved.err << moved.out;
    EXPECT_EQ(text_of(main_record(folder), "message"), row.message);
  }
}

}  // namespace
}  // namespace tarnel::cli
