// `tarnel start`, `tarnel save` and `tarnel catch-up` on a hosted game, run
// as the built program: work started and saved on one computer reaches the
// other once shipped, byte for byte; a save killed at any moment loses no
// change.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ossel/content.h"
#include "ossel/local.h"
#include "platform/file_io.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/tarnel_program.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/history_team.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using verbs::ossel::desk::testing::bytes_of;
using verbs::ossel::desk::testing::CommitKind;
using verbs::ossel::desk::testing::Files;
using verbs::ossel::desk::testing::HistoryTeam;
using verbs::ossel::desk::testing::main_commit;
using verbs::ossel::desk::testing::open_desk;
using tarnel::testing::tolva_server::Delivery;
using tarnel::testing::tolva_server::Fault;
using tarnel::testing::tolva_server::HostedTeam;

// Both `start cookie jar` and `start "cookie jar"` lead to this name. It is the key in B's local
// works and, after "refs/works/", the branch on the server.
constexpr std::string_view kWork = "bea/cookie-jar";

// The regular files under a folder, by path, the state folder left out.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".tarnel") {
      // The iterator would enter the folder on the next ++it, so recursion is switched off before
      // continue. The state inside differs between computers and would spoil a comparison of their
      // folders.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      files[it->path().lexically_relative(folder).generic_string()] = platform::read_file(it->path()).value();
  }
  return files;
}

// Counts while a running save may be adding or removing files, so errors are taken as codes and
// not thrown. A folder that doesn't exist yet counts as 0, and an error midway ends the walk with
// the count so far. That can only be too low, so a caller waiting for growth just polls again.
std::size_t files_under(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    count += it->is_regular_file() ? 1 : 0;
  }
  return count;
}

// Two computers of one game on the loopback server. Bea's (the team's B)
// joined main's m0 with its files; the team's A makes m0.
class HostedCommands : public ::testing::Test {
 protected:
  explicit HostedCommands(bool tls = false) : team_(tls) {}

  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    // The commit must exist before main can point at it, and main must point at it before B joins.
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"), main_files(), std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    team_.join_b_with_files(m0_);
  }

  // SetUp calls this after construction is complete, so a derived fixture's override takes effect.
  virtual Files main_files() {
    return {{"level.txt", bytes_of("one\ntwo\nthree\n")}, {"scripts/player.gd", bytes_of("extends Node\n")}};
  }

  process::Command command(const std::vector<std::string>& args, const fs::path& folder, const fs::path& home) {
    process::Command command = testing::tarnel_command(args, folder, home);
    // A team with its own certificate authority hands its bundle to the program through this
    // variable, so that its HTTPS requests accept the test server's certificate. Without a bundle
    // the variable is left alone.
    if (auto bundle = team_.computers.team.ca_bundle()) command.set_env("CURL_CA_BUNDLE", bundle->string());
    return command;
  }
  process::Command on_b(const std::vector<std::string>& args) {
    return command(args, team_.b_folder(), team_.computers.team.b.home);
  }

  testing::Ran run(const process::Command& command) {
    return testing::run_captured(command, std::nullopt, 300s);
  }

  void write(const fs::path& folder, const std::string& path, std::string_view text) {
    verbs::ossel::desk::testing::write_aged(folder / path, bytes_of(text));
  }

  // Reads the folder's state anew on each call, so it shows what the last run of the program left
  // behind.
  tarnel::ossel::Local local_of_b() { return tarnel::ossel::Local::read(team_.b_folder()).value(); }

  // The files of the version `commit`, read through B's store.
  std::map<std::string, std::string> files_of_version(const cas::Hash32& commit) {
    // The desk works on this context, so the context has to outlive every read below.
    context::Context context = team_.open_b();
    verbs::ossel::desk::Desk desk = open_desk(context);
    std::map<std::string, std::string> files;
    auto entries = tarnel::ossel::content::files_under(desk.ossel, desk.ossel.tree_root_of(commit).value());
    EXPECT_TRUE(entries) << entries.error();
    // If listing failed, the check above has already recorded it, and value_or gives an empty map
    // so that the loop is skipped and the caller gets no files.
    for (auto& [path, entry] : entries.value_or(decltype(entries)::value_type{})) {
      if (entry.is_file()) {
        files[path] = verbs::ossel::desk::testing::text_of(
            tarnel::ossel::content::read_whole(desk.ossel, entry.as_file()).value());
      }
    }
    return files;
  }

  // nullopt means that no backup of this work has reached the server.
  std::optional<cas::Hash32> server_branch(std::string_view name) {
    auto game = team_.server().game(team_.computers.team.address().org, team_.computers.team.address().game);
    auto found = game.refs.find("refs/works/" + std::string(name));
    if (found == game.refs.end()) return std::nullopt;
    return found->second;
  }

  HistoryTeam team_;
  cas::Hash32 m0_;
};

// The parameter turns TLS on or off, so each test of this fixture runs once over HTTP and once
// over HTTPS.
class StartSaveShip : public HostedCommands, public ::testing::WithParamInterface<bool> {
 protected:
  // The choice is made in the constructor because team_ is built there, before SetUp runs.
  // GetParam() is already valid at that point.
  StartSaveShip() : HostedCommands(GetParam()) {}

  // The team's A as a second computer that joined m0 with its files: its
  // folder emptied and made a hosted folder, main's files laid by a
  // catch-up of its own.
  fs::path join_a() {
    const fs::path folder = team_.computers.team.a.folder;
    // The tree is looked up first, while A's folder is still there; the new hosted folder needs
    // both the commit and its tree.
    const cas::Hash32 tree = team_.computers.open_on(team_.computers.team.a).tree_root_of(m0_).value();
    fs::remove_all(folder);
    fs::create_directories(folder / ".tarnel");
    EXPECT_TRUE(team_.computers.team.make_hosted_folder(folder, m0_, tree));
    // The steps above worked on A, so the team is turned back to B before the test goes on.
    team_.back_on_b();
    return folder;
  }
  process::Command on_a(const std::vector<std::string>& args) {
    return command(args, team_.computers.team.a.folder, team_.computers.team.a.home);
  }
};

TEST_P(StartSaveShip, WorkStartedSavedAndShippedOnOneComputerReachesTheOtherByteForByte) {
  // A joins while main is still at m0_, so its later catch-up has to bring in Bea's shipped work
  // and doesn't simply start from it.
  const fs::path a_folder = join_a();

  testing::Ran started = run(on_b({"start", "cookie", "jar"}));
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_NE(started.out.find("✓ Started \"Cookie jar\"."), std::string::npos) << started.out;
  // One file changed, one added and one removed: these are the three files that both save and ship
  // must report.
  write(team_.b_folder(), "level.txt", "one\ncookies\nthree\n");
  write(team_.b_folder(), "art/jar.svg", "<svg/>\n");
  fs::remove(team_.b_folder() / "scripts/player.gd");
  testing::Ran saved = run(on_b({"save", "-m", "A jar that holds cookies"}));
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(saved.out.find("✓ Saved \"A jar that holds cookies\" (3 files)"), std::string::npos) << saved.out;
  EXPECT_NE(saved.out.find("✓ Backed up."), std::string::npos) << saved.out;
  const tarnel::ossel::Work work = local_of_b().works.at(std::string(kWork));
  ASSERT_TRUE(work.head);
  // The local head and the server's branch must be the same commit, which proves the "Backed up"
  // message true.
  EXPECT_EQ(server_branch(kWork), work.head);

  // The name given here becomes the author of the shipped work, and `who` on the other computer
  // must show it at the end.
  testing::Ran shipped = run(on_b({"ship"}).set_env("TARNEL_NAME", "Bea Fisher"));
  ASSERT_EQ(shipped.status, 0) << shipped.out << shipped.err;
  EXPECT_NE(shipped.out.find("✓ Shipped \"Cookie jar\" to main (3 files)."), std::string::npos) << shipped.out;
  testing::Ran caught = run(on_a({"catch-up"}));
  ASSERT_EQ(caught.status, 0) << caught.err;
  EXPECT_NE(caught.out.find("Cookie jar"), std::string::npos) << caught.out;
  // The maps compare paths as well as contents, so a file left over or missing on either side
  // fails too.
  EXPECT_EQ(files_in(a_folder), files_in(team_.b_folder()));
  // Hashed by a program of its own, as a person would compare them.
  for (const std::string path : {"level.txt", "art/jar.svg"}) {
    process::Command sum;
    sum.program = "b3sum";
    sum.args = {"--no-names", path};
    testing::Ran here = run(sum.in_folder(team_.b_folder()));
    testing::Ran there = run(sum.in_folder(a_folder));
    // The status is checked as well, because two failed runs with empty output would also compare
    // equal.
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(here.out, there.out) << path;
  }
  EXPECT_FALSE(fs::exists(a_folder / "scripts/player.gd"));

  testing::Ran who = run(on_a({"who"}));
  ASSERT_EQ(who.status, 0) << who.err;
  const std::size_t ships = who.out.find("Recently shipped\n");
  ASSERT_NE(ships, std::string::npos) << who.out;
  // The search starts at the heading's position, so a mention of the work earlier in the output
  // can't satisfy it.
  EXPECT_NE(who.out.find(". Cookie jar (Bea Fisher, ", ships), std::string::npos) << who.out;
}

TEST_P(StartSaveShip, SaveWithNoWorkSaysWhatToStartAndFailsWithStatusOne) {
  // The edit is made on main with no work started, so there is nothing for the save to go into.
  // That refusal ends with status 1 and its advice on the error stream.
  write(team_.b_folder(), "level.txt", "mine\n");
  testing::Ran ran = run(on_b({"save"}));
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.err.find("You are on main, where finished work lives."), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("tarnel start \"cookie jar\""), std::string::npos) << ran.err;
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, StartSaveShip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

// A save of many changed files killed with SIGKILL at chosen moments; each
// time the next save finishes the job.
class KilledSave : public HostedCommands {
 protected:
  void SetUp() override {
    HostedCommands::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the commands
    // below would run with no server.
    if (IsSkipped()) return;
    testing::Ran started = run(on_b({"start", "cookie jar"}));
    ASSERT_EQ(started.status, 0) << started.err;
  }

  // Changes `count` files (new ones and the level) with words of `round`.
  void change_files(int round, int count = 400) {
    for (int i = 0; i < count; ++i) {
      expected_["pieces/part" + std::to_string(i / 100) + "/piece" + std::to_string(i) + ".txt"] =
          "piece " + std::to_string(i) + " of round " + std::to_string(round) + "\n";
    }
    expected_["level.txt"] = "level of round " + std::to_string(round) + "\n";
    for (const auto& [path, text] : expected_) write(team_.b_folder(), path, text);
  }

  // `tarnel save` killed once `reached` holds, after `after`; whether it
  // was killed before it ended.
  bool save_killed_when(const std::function<bool()>& reached, std::chrono::microseconds after) {
    auto null = ::open("/dev/null", O_RDWR);
    auto child = process::Child::start(on_b({"save"}), null, null, null);
    ::close(null);
    EXPECT_TRUE(child);
    if (!child) return false;
    // Polling stops after 120 s, so a condition that never comes true can't hang the test.
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (child->running() && !reached() && std::chrono::steady_clock::now() < give_up) {
      // Waits at most 200 microseconds for the child to end, which also sets the polling pace. An
      // exit leaves the loop, while a timeout or an error in waiting counts as not ended.
      if (process::wait_until(*child, std::chrono::steady_clock::now() + 200us).value_or(std::nullopt)) break;
    }
    std::this_thread::sleep_for(after);
    // The child may have finished during the sleep, so it is checked again before the signal. It
    // is reaped only afterwards, so its pid can't have passed to another process.
    const bool killed = child->running() && ::kill(child->pid(), SIGKILL) == 0;
    (void)process::wait(*child);
    return killed;
  }

  // Every change is in the work's head, the folder is as it was written,
  // and the head is backed up.
  void expect_all_saved_after_another_save() {
    testing::Ran ran = run(on_b({"save"}));
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    const tarnel::ossel::Work work = local_of_b().works.at(std::string(kWork));
    ASSERT_TRUE(work.head);
    const std::map<std::string, std::string> saved = files_of_version(*work.head);
    for (const auto& [path, text] : expected_) {
      // The folder is checked apart from the saved version: a killed save must not have altered
      // the person's own files either.
      EXPECT_EQ(platform::read_file(team_.b_folder() / path).value_or("<none>"), text) << path;
      auto in_save = saved.find(path);
      ASSERT_NE(in_save, saved.end()) << path;
      EXPECT_EQ(in_save->second, text) << path;
    }
    EXPECT_EQ(server_branch(kWork), work.head);
    // The server already has the head; this checks that the local record of what was sent agrees
    // with it.
    EXPECT_EQ(work.sent, work.head);
    // A state file half written at the kill must not be left behind once a later save has
    // succeeded.
    for (const auto& entry : fs::directory_iterator(team_.b_folder() / ".tarnel"))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }

  // B's store on disk. Its packs and commits folders grow as a save proceeds, which lets the tests
  // follow the program's progress from outside.
  fs::path store() const { return team_.computers.team.b.home / "cas"; }

  std::map<std::string, std::string> expected_;
};

TEST_F(KilledSave, KilledWhileStoringThenSavedAgain) {
  std::mt19937 random(std::random_device{}());
  // In microseconds, so the kill lands anywhere from at once to 0.2 s after the first new pack
  // appears.
  std::uniform_int_distribution<int> moment(0, 200'000);
  int killed = 0;
  for (int round = 0; round < 3; ++round) {
    change_files(round);
    // Counted after the edits and before the save starts, so growth can only come from this save.
    // Killed rounds may leave packs behind, hence a new count each round.
    const std::size_t packs = files_under(store() / "packs");
    killed += save_killed_when([&] { return files_under(store() / "packs") > packs; },
                               std::chrono::microseconds(moment(random)))
                  ? 1
                  : 0;
  }
  // A fast save may finish before its kill, so one hit in three rounds is enough, but with none
  // the test would have shown nothing.
  EXPECT_GT(killed, 0);
  expect_all_saved_after_another_save();
}

TEST_F(KilledSave, KilledOnceTheCommitIsStoredBeforeTheStateIsSavedThenSavedAgain) {
  int killed = 0;
  // From at once to a little later: the state save and the send follow.
  for (int round = 0; round < 3; ++round) {
    change_files(round);
    const std::size_t commits = files_under(store() / "commits");
    // The rounds wait 0, 2 and 4 ms after the commit's file appears, to hit different points of
    // the steps that follow it.
    killed += save_killed_when([&] { return files_under(store() / "commits") > commits; },
                               std::chrono::microseconds(round * 2'000))
                  ? 1
                  : 0;
  }
  EXPECT_GT(killed, 0);
  expect_all_saved_after_another_save();
}

TEST_F(KilledSave, KilledDuringThePushThenSavedAgain) {
  struct Moment {
    std::string method;
    std::string path;
  };
  int killed = 0;
  int round = 0;
  // The two moments are the upload of a pack and the later request that moves the branch, so the
  // first kill comes before the server's ref can change and the second around that change.
  for (const Moment& moment : {Moment{"PUT", "/packs/"}, Moment{"POST", "/cas-ref"}}) {
    change_files(round++);
    // The answer trickles out, so the program is still waiting on it.
    Fault fault;
    fault.method = moment.method;
    fault.path_contains = moment.path;
    // The answer comes in pieces of size 1 with 200 ms between them. The kill follows 50 ms after
    // the request is seen, long before such an answer is complete.
    fault.delivery.drip_piece = 1;
    fault.delivery.drip_pause = 200ms;
    team_.server().fail_next(fault);
    // Requests from the previous round would otherwise satisfy `asked` at once, and the kill would
    // come before this save had sent anything.
    team_.server().forget_seen();
    auto asked = [&] {
      for (const auto& request : team_.server().seen())
        if (request.method == moment.method && request.path.find(moment.path) != std::string::npos) return true;
      return false;
    };
    killed += save_killed_when(asked, 50ms) ? 1 : 0;
  }
  // The slowed answers hold the program in place, so here both kills must land, not just one of
  // them.
  EXPECT_EQ(killed, 2);
  expect_all_saved_after_another_save();
}

}  // namespace
}  // namespace tarnel::cli
