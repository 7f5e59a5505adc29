// `tarnel bridge` on hosted games, run as the built program: the editors'
// gutter turned on follows every save and switch of work and goes again
// when turned off, a user's own .git is never touched, wrong words are
// refused, and each ship to main lands on the mirror address as a commit
// of the code, on top of what others pushed there, without ever waiting for
// a password.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/file_stamps.h"
#include "support/git_sandbox.h"
#include "support/processes.h"
#include "support/tarnel_program.h"
#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/desk/desk_work.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnel::testing::shell_quote;
using tarnel::testing::stamps_under;
using tarnel::testing::tolva_server::Computer;
using verbs::ossel::desk::testing::DeskTeam;

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

constexpr std::string_view kOff = "• Editors' gutters: off. Mirror of the code: off.\n";
constexpr std::string_view kWrongWords = "Say on, off, or mirror and an address.\nFor example: tarnel bridge on\n";

// Main's m0 holds a level and a script; B joined it with its files laid.
class BridgeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    if (!tarnel::testing::has_tool("git")) GTEST_SKIP() << "git is not installed";
    m0_ = team_.ship_on_a({{"level.dat", bytes_of("one\n")},
                           {"scripts/player.gd", bytes_of("extends Node\nvar speed = 400\n")},
                           {"art/hero.png", bytes_of("\x89PNG picture")}});
    team_.join_b_with_files(m0_);
  }

  testing::Ran tarnel(const std::vector<std::string>& args, std::optional<fs::path> folder = std::nullopt) {
    process::Command command = testing::tarnel_command(args, folder.value_or(b().folder), b().home);
    command.set_env("TARNEL_NAME", "Bea Fisher");
    if (auto bundle = team_.computers.team.ca_bundle()) command.set_env("CURL_CA_BUNDLE", bundle->string());
    return testing::run_captured(command, std::nullopt, 300s);
  }

  void ok(const std::vector<std::string>& args) {
    const testing::Ran ran = tarnel(args);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  }

  std::string git(const std::string& command, std::optional<fs::path> folder = std::nullopt) {
    return sandbox_.sh(folder.value_or(b().folder), "git " + command);
  }

  void write(const std::string& path, std::string_view text) {
    verbs::ossel::desk::testing::write_aged(b().folder / path, bytes_of(text));
  }

  // The branch files of the gutter, relative to refs/heads.
  std::vector<std::string> branch_files() const {
    std::vector<std::string> files;
    for (const std::string& path : tarnel::testing::paths_below(gutter() / "refs" / "heads")) {
      if (fs::is_regular_file(gutter() / "refs" / "heads" / path)) files.push_back(path);
    }
    return files;
  }

  Computer b() const { return team_.computers.team.b; }
  fs::path gutter() const { return b().folder / ".git"; }

  tarnel::testing::GitSandbox sandbox_;  // first: the team's TARNEL_HOME wins
  DeskTeam team_;
  cas::Hash32 m0_;
};

TEST_F(BridgeCommand, TheGutterFollowsSavesAndSwitchesAndGoesWhenTurnedOff) {
  const testing::Ran asked = tarnel({"bridge"});
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_EQ(asked.out, kOff);
  EXPECT_FALSE(fs::exists(gutter()));

  const testing::Ran on = tarnel({"bridge", "on"});
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "• Editors' gutters: on. Mirror of the code: off.\n");
  EXPECT_EQ(git("ls-files"), "scripts/player.gd\n");
  EXPECT_EQ(git("status --porcelain"), "");

  write("scripts/player.gd", "extends Node\nvar speed = 5000\n");
  write("level.dat", "two\n");
  EXPECT_EQ(git("status --porcelain"), " M scripts/player.gd\n");
  ok({"save", "-m", "Faster player"});
  EXPECT_EQ(git("status --porcelain"), "");
  EXPECT_EQ(git("log --format=%s"), "Faster player\n");
  const std::vector<std::string> branches = branch_files();
  ASSERT_EQ(branches.size(), 1u);
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/" + branches[0] + "\n");

  // A save that finds nothing new rewrites the branch file alone.
  const auto before = stamps_under(gutter());
  ok({"save"});
  const auto after = stamps_under(gutter());
  ASSERT_EQ(before.size(), after.size());
  std::vector<std::string> rewritten;
  for (const auto& [path, stamp] : before) {
    if (after.at(path) != stamp) rewritten.push_back(path);
  }
  EXPECT_EQ(rewritten, std::vector<std::string>{"refs/heads/" + branches[0]});

  ok({"start", "Bigger level"});
  const std::vector<std::string> switched = branch_files();
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_NE(switched[0], branches[0]);
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/" + switched[0] + "\n");
  EXPECT_EQ(git("status --porcelain"), "");

  const testing::Ran off = tarnel({"bridge", "off"});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, kOff);
  EXPECT_FALSE(fs::exists(gutter()));
  EXPECT_EQ(platform::read_file(b().folder / ".tarnel" / "bridge").value(), "{\"gutter\":false,\"mirror\":null}\n");
  ok({"save", "-m", "More"});
  EXPECT_FALSE(fs::exists(gutter()));
}

TEST_F(BridgeCommand, AUsersOwnGitStaysByteForByte) {
  sandbox_.sh(b().folder, "git init -q && git add -A && git -c user.name=u -c user.email=u@u commit -qm mine");
  const std::string listing = "cd " + shell_quote(b().folder.string()) + " && find .git -type f | sort | xargs sha1sum";
  const std::string before = tarnel::testing::shell_output(listing);

  const testing::Ran on = tarnel({"bridge", "on"});
  EXPECT_EQ(on.status, 1);
  EXPECT_EQ(on.err, "This folder has a .git of its own, which Tarnel leaves alone.\nMove it away first.\n");
  EXPECT_EQ(tarnel({"bridge"}).out, kOff);
  const testing::Ran off = tarnel({"bridge", "off"});
  EXPECT_EQ(off.status, 0) << off.err;
  write("scripts/player.gd", "extends Node\n");
  ok({"save", "-m", "Change"});
  EXPECT_EQ(tarnel::testing::shell_output(listing), before);
}

TEST_F(BridgeCommand, WrongWordsAreRefusedAndADamagedSettingReadsAsOff) {
  const std::vector<std::vector<std::string>> wrong = {
      {"bridge", "maybe"},  {"bridge", "on", "off"},     {"bridge", "mirror"},
      {"bridge", "mirror", "a", "b"}, {"bridge", "mirror", "--", "--upload-pack=touch pwned"},
      {"bridge", "mirror", "-x"}, {"bridge", "-x"}, {"bridge", "--on"}};
  for (const std::vector<std::string>& args : wrong) {
    const testing::Ran ran = tarnel(args);
    EXPECT_EQ(ran.status, 1) << args.back();
    EXPECT_EQ(ran.err, kWrongWords) << args.back();
  }
  EXPECT_FALSE(fs::exists(b().folder / ".tarnel" / "bridge"));

  for (std::string_view damaged : {"{\"gutter\":", "{\"gutter\":\"true\",\"mirror\":5}", "[true]", "\xff\xfe"}) {
    tarnel::testing::ScratchFolder::write_file(b().folder / ".tarnel" / "bridge", damaged);
    EXPECT_EQ(tarnel({"bridge"}).out, kOff) << damaged;
  }
}

TEST_F(BridgeCommand, AMirrorPasswordIsNeverShownAndTheSettingIsKeptPrivate) {
  const testing::Ran set = tarnel({"bridge", "mirror", "https://bea:s3cret@git.example.com/jar.git"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "• Editors' gutters: off. Mirror of the code: https://***@git.example.com/jar.git.\n");
  const fs::path setting = b().folder / ".tarnel" / "bridge";
  EXPECT_EQ(platform::read_file(setting).value(),
            "{\"gutter\":false,\"mirror\":\"https://bea:s3cret@git.example.com/jar.git\"}\n");
  struct stat info {};
  ASSERT_EQ(::stat(setting.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(tarnel({"bridge", "mirror", "off"}).out, kOff);

  // An empty address is kept as given, and means no mirror.
  const testing::Ran empty = tarnel({"bridge", "mirror", ""});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, kOff);
  EXPECT_EQ(platform::read_file(setting).value(), "{\"gutter\":false,\"mirror\":\"\"}\n");
  EXPECT_EQ(tarnel({"bridge"}).out, kOff);
}

TEST_F(BridgeCommand, OnAGitKeptGameEveryFormRefuses) {
  const fs::path repo = sandbox_.init("kept");
  sandbox_.write(repo, "a.txt", "a\n");
  sandbox_.commit_all(repo, "First");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"bridge"}, {"bridge", "on"}, {"bridge", "off"}, {"bridge", "mirror", "x"}, {"bridge", "nonsense"}}) {
    const testing::Ran ran = tarnel(args, repo);
    EXPECT_EQ(ran.status, 1) << args.back();
    EXPECT_EQ(ran.err, "This game is kept with git already, so there is nothing to bridge.\n") << args.back();
  }
  EXPECT_FALSE(fs::exists(repo / ".tarnel"));
}

// The mirror: a bare repository on this computer, as a review tool's would be.
class BridgeMirror : public BridgeCommand {
 protected:
  void SetUp() override {
    BridgeCommand::SetUp();
    if (IsSkipped()) return;
    mirror_ = sandbox_.root() / "mirror.git";
    fs::create_directories(mirror_);
    sandbox_.sh(mirror_, "git init -q --bare -b main");
    ok({"bridge", "mirror", mirror_.string()});
  }

  std::string on_mirror(const std::string& command) { return git("--git-dir=" + shell_quote(mirror_.string()) + " " + command); }

  testing::Ran ship(const std::string& message) {
    const testing::Ran ran = tarnel({"ship", "-m", message});
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    return ran;
  }

  fs::path mirror_;
};

TEST_F(BridgeMirror, EachShipLandsOnMainOnTopOfWhatOthersPushed) {
  write("scripts/player.gd", "extends Node\nvar speed = 5000\n");
  const testing::Ran first = ship("Faster player");
  EXPECT_EQ(first.out.find("not mirrored"), std::string::npos) << first.out;
  EXPECT_EQ(on_mirror("log --format='%an %s' main"), "Bea Fisher Faster player\n");
  EXPECT_EQ(on_mirror("ls-tree -r --name-only main"), "scripts/player.gd\n");
  EXPECT_EQ(on_mirror("show main:scripts/player.gd"), "extends Node\nvar speed = 5000\n");

  // A teammate pushes to the mirror in between.
  const fs::path clone = sandbox_.root() / "clone";
  sandbox_.sh(sandbox_.root(), "git clone -q " + shell_quote(mirror_.string()) + " clone");
  sandbox_.write(clone, "ci.yml", "on: push\n");
  sandbox_.sh(clone, "git add -A && git -c user.name=t -c user.email=t@t commit -qm 'Add CI' && git push -q origin main");

  write("scripts/enemy.gd", "extends Node\n");
  ship("Add an enemy");
  EXPECT_EQ(on_mirror("log --format=%s main"), "Add an enemy\nAdd CI\nFaster player\n");
  EXPECT_EQ(on_mirror("ls-tree -r --name-only main"), "scripts/enemy.gd\nscripts/player.gd\n");
  EXPECT_EQ(on_mirror("fsck --full --strict 2>&1; echo $?"), "0\n");
  EXPECT_EQ(git("--git-dir=.tarnel/mirror.git fsck --full --strict --no-dangling 2>&1; echo $?"), "0\n");
}

// An undo moves main as a ship does, and the mirror follows it at once;
// taking the undo back puts the ship's code back there too.
TEST_F(BridgeMirror, AnUndoAndItsRedoAreMirroredAsShipsAre) {
  // The latest ship taken back, named as the asking undo says to.
  const auto undo_latest = [this] {
    const testing::Ran asked = tarnel({"undo"});
    const std::string said = asked.out + asked.err;
    const std::string lead = "To go ahead: tarnel undo ";
    const std::size_t at = said.find(lead);
    if (at == std::string::npos) {
      ADD_FAILURE() << said;
      return asked;
    }
    const std::size_t from = at + lead.size();
    const std::string id = said.substr(from, said.find(' ', from) - from);
    return tarnel({"undo", id, "--yes"});
  };
  write("scripts/player.gd", "extends Node\nvar speed = 5000\n");
  ship("Faster player");
  const testing::Ran undone = undo_latest();
  ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_NE(undone.out.find("✓ Took back \"Faster player\". Main no longer has it."), std::string::npos)
      << undone.out;
  EXPECT_EQ(undone.out.find("not mirrored"), std::string::npos) << undone.out;
  EXPECT_EQ(on_mirror("show main:scripts/player.gd"), "extends Node\nvar speed = 400\n");
  EXPECT_EQ(on_mirror("rev-list --count main"), "2\n");

  const testing::Ran redone = undo_latest();
  ASSERT_EQ(redone.status, 0) << redone.out << redone.err;
  EXPECT_NE(redone.out.find(". Main has what it took back again."), std::string::npos) << redone.out;
  EXPECT_EQ(redone.out.find("no longer has it"), std::string::npos) << redone.out;
  EXPECT_EQ(on_mirror("show main:scripts/player.gd"), "extends Node\nvar speed = 5000\n");
  EXPECT_EQ(on_mirror("fsck --full --strict 2>&1; echo $?"), "0\n");
}

TEST_F(BridgeMirror, ARefusingMirrorIsToldWhileTheShipSucceeds) {
  tarnel::testing::ScratchFolder::write_file(mirror_ / "hooks" / "pre-receive",
                                              "#!/bin/sh\necho 'no pushes today' >&2\nexit 1\n");
  fs::permissions(mirror_ / "hooks" / "pre-receive", fs::perms::owner_all);
  write("scripts/player.gd", "extends Node\nvar speed = 5000\n");
  const testing::Ran shipped = ship("Faster player");
  const std::string warning = "! The code was not mirrored: the mirror did not take it: error: failed to push some refs to ";
  EXPECT_NE(shipped.out.find(warning), std::string::npos) << shipped.out;
  EXPECT_NE(shipped.out.find("✓ Shipped \"Faster player\" to main"), std::string::npos) << shipped.out;
  EXPECT_EQ(on_mirror("rev-parse --verify -q main || echo none"), "none\n");
}

TEST_F(BridgeMirror, AnAddressThatAsksForAPasswordFailsAtOnce) {
  tarnel::testing::tolva_server::Fault fault;
  fault.path_contains = "info/refs";
  fault.status = 401;
  fault.code = "unauthorized";
  fault.times = 5;
  team_.computers.team.server().fail_next(fault);
  std::string address = team_.computers.team.server().base() + "/jar.git";
  address.insert(address.find("://") + 3, "bea:s3cret@");
  ok({"bridge", "mirror", address});
  write("scripts/player.gd", "extends Node\nvar speed = 5000\n");
  const auto started = std::chrono::steady_clock::now();
  const testing::Ran shipped = ship("Faster player");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100s);
  EXPECT_NE(shipped.out.find("! The code was not mirrored: the mirror did not take it: "), std::string::npos)
      << shipped.out;
  EXPECT_NE(shipped.out.find("✓ Shipped \"Faster player\" to main"), std::string::npos) << shipped.out;
  EXPECT_EQ(shipped.out.find("s3cret"), std::string::npos) << shipped.out;
}

}  // namespace
}  // namespace tarnel::cli
