// `tarnel catch-up` in a hosted game folder: the built program brings in
// what a teammate shipped, laying it over the folder's files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "json/json.h"
#include "ossel/commit.h"
#include "ossel/local.h"
#include "platform/file_io.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/tarnel_program.h"
#include "verbs/ossel/desk/desk_team.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using verbs::ossel::desk::testing::DeskTeam;
using verbs::ossel::desk::testing::open_desk;

// Runs the built program in teammate B's folder against a test server and checks its exit status,
// its output, the files on disk and the position the folder records. The fixture has A ship a
// first version and B join at it. A test then changes what the server offers or how it answers,
// and catch-up runs as a child process. Most checks come in pairs: a run that succeeds moves both
// files and recorded position, while a refused one leaves both as they were. The last test kills
// runs partway and lets a later run finish the work.
platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

class CatchingUp : public ::testing::Test {
 protected:
  explicit CatchingUp(bool tls) : team_(tls) {}

  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test meets a team without a server.
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    first_ = team_.ship_on_a({{"level.txt", bytes_of("one\n")}, {"art/old.png", bytes_of("old")}});
    team_.join_b_with_files(first_);
  }

  process::Command catch_up_command() {
    process::Command command =
        testing::tarnel_command({"catch-up"}, team_.b_folder(), team_.computers.team.b.home);
    // The child is a separate process, so the certificate bundle is handed over in its
    // environment. Without a bundle the variable is left alone.
    if (auto bundle = team_.computers.team.ca_bundle()) command.set_env("CURL_CA_BUNDLE", bundle->string());
    return command;
  }

  // `tarnel catch-up` killed with SIGKILL `after` the lay began changing the
  // folder (its record appeared); whether it was killed before it ended.
  bool catch_up_killed(std::chrono::microseconds after) {
    auto null = ::open("/dev/null", O_RDWR);
    auto child = process::Child::start(catch_up_command(), null, null, null);
    ::close(null);
    EXPECT_TRUE(child);
    if (!child) return false;
    // A record left by the run before is put right first: wait for this
    // run's own.
    const fs::path record = team_.b_folder() / ".tarnel/moving";
    std::error_code none;
    // If there is no record, this form of last_write_time sets the error code and gives the
    // smallest file time, so the first record written still counts as new.
    const auto left = fs::last_write_time(record, none);
    auto written_anew = [&] {
      std::error_code missing;
      const auto now = fs::last_write_time(record, missing);
      // The check for an error matters when an old record is removed: the time then reads as the
      // smallest one, which differs from the one kept, and the removal would pass for a new
      // record.
      return !missing && now != left;
    };
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (child->running() && !written_anew() && std::chrono::steady_clock::now() < give_up) {
      // The wait doubles as the pause between looks, at most a millisecond each. A wait that fails
      // counts as the child not having ended, and the loop's own conditions decide.
      if (process::wait_until(*child, std::chrono::steady_clock::now() + 1ms).value_or(std::nullopt)) break;
    }
    std::this_thread::sleep_for(after);
    // A child that ended by itself gives false, so the caller counts real kills only. The child is
    // waited for either way, so no run is still at work in the folder when the next one starts.
    const bool killed = child->running() && ::kill(child->pid(), SIGKILL) == 0;
    (void)process::wait(*child);
    return killed;
  }

  testing::Ran catch_up() {
    process::Command command = catch_up_command();
    return testing::run_captured(command, std::nullopt, std::chrono::seconds(120));
  }

  std::string b_text(const std::string& path) {
    auto read = platform::read_file(team_.b_folder() / path);
    // A file that cannot be read gives a text of its own, so that a missing file is not mistaken
    // for an empty one.
    return read ? *read : "<none>";
  }

  DeskTeam team_;
  // The version B's folder stands on when a test begins. Tests ship on top of it, and compare
  // against it to show that the folder did not move.
  cas::Hash32 first_;
};

// The parameter chooses TLS, so each test of this suite runs once over plain HTTP and once over
// HTTPS.
class HostedCatchUp : public CatchingUp, public ::testing::WithParamInterface<bool> {
 protected:
  HostedCatchUp() : CatchingUp(GetParam()) {}
};

TEST_P(HostedCatchUp, BringsInWhatATeammateShippedAndThenHasNothingMore) {
  const cas::Hash32 second =
      team_.ship_on_a({{"level.txt", bytes_of("two\n")}, {"tools/run.sh", bytes_of("#!/bin/sh\n")}}, first_);

  testing::Ran ran = catch_up();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("Files"), std::string::npos) << ran.out;
  EXPECT_EQ(b_text("level.txt"), "two\n");
  EXPECT_EQ(b_text("tools/run.sh"), "#!/bin/sh\n");
  // The second ship did not list this file, so it must stay as the first version had it.
  EXPECT_EQ(b_text("art/old.png"), "old");
  struct stat status{};
  ASSERT_EQ(::stat((team_.b_folder() / "level.txt").c_str(), &status), 0);
  // The mask drops the file type bits: a regular file's mode 0100644 becomes 0644.
  EXPECT_EQ(status.st_mode & 0777, 0644u);

  // The folder now stands on main: nothing comes in twice.
  auto local = ossel::Local::read(team_.b_folder());
  ASSERT_TRUE(local);
  EXPECT_EQ(local->at, second);
  EXPECT_EQ(local->main, second);
  testing::Ran again = catch_up();
  EXPECT_EQ(again.status, 0) << again.err;
  // The whole output is compared, not a part of it, so a second run that also told of files
  // brought in would fail here.
  EXPECT_EQ(again.out, "• You already have everything that has shipped.\n");
}

TEST_P(HostedCatchUp, AnUnsavedEditOfAShippedFileStopsItWithNothingMoved) {
  team_.ship_on_a({{"level.txt", bytes_of("two\n")}}, first_);
  // The scratch folder takes paths relative to itself, so B's absolute folder is turned into a
  // relative one first.
  team_.computers.scratch.write(team_.b_folder().lexically_relative(team_.computers.scratch.path()) / "level.txt",
                                "mine\n");
  testing::Ran ran = catch_up();
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.err.find("level.txt"), std::string::npos) << ran.err;
  EXPECT_EQ(b_text("level.txt"), "mine\n");
  EXPECT_EQ(ossel::Local::read(team_.b_folder())->at, first_);
}

// A server out of reach: with nothing downloaded to bring in, and with a
// work in progress whose changes are saved on this computer, the run fails
// saying so, rather than telling of a save nobody asked for or of having
// everything.
TEST_P(HostedCatchUp, OutOfReachSaysSoAndFails) {
  team_.computers.scratch.write(team_.b_folder().lexically_relative(team_.computers.scratch.path()) / "notes.txt",
                                "mine\n");
  process::Command save = testing::tarnel_command({"save", "-m", "Notes"}, team_.b_folder(), team_.computers.team.b.home);
  if (auto bundle = team_.computers.team.ca_bundle()) save.set_env("CURL_CA_BUNDLE", bundle->string());
  // The round without work has to come first, because the save in the second round leaves work in
  // the folder for good.
  for (bool with_work : {false, true}) {
    SCOPED_TRACE(with_work ? "a work in progress" : "no work");
    if (with_work) {
      testing::Ran saved = testing::run_captured(save, std::nullopt, std::chrono::seconds(120));
      ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
      // Edited once more after the save, so the folder holds both saved work and an unsaved change
      // when the server goes away.
      team_.computers.scratch.write(
          team_.b_folder().lexically_relative(team_.computers.scratch.path()) / "notes.txt", "mine, more\n");
    }
    testing::tolva_server::Fault down;
    down.status = 503;
    // Far more failures than one run should use up, so that trying again does not get through.
    // They are set after the save and cleared after the run, which leaves the next round's save a
    // working server.
    down.times = 1000;
    team_.computers.team.server().fail_next(down);
    testing::Ran ran = catch_up();
    team_.computers.team.server().clear_faults();
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_TRUE(ran.err.starts_with("Could not reach Tarnel.\n")) << ran.err;
    EXPECT_EQ(ran.out.find("Saved on this computer"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("You already have everything"), std::string::npos) << ran.out;
    EXPECT_EQ(b_text("level.txt"), "one\n");
  }
}

// Clash records that name a path outside the game, as no client writes
// them, planted on main: catching up refuses that version and changes
// nothing.
TEST_P(HostedCatchUp, ClashRecordsOutsideTheGameAreRefusedWithNothingMoved) {
  ossel::Ossel a = team_.computers.open_on(team_.computers.team.a);
  auto client = a.need_server();
  ASSERT_TRUE(client) << client.error();
  // The record points at the first version's real tree, so that the clash path is the only odd
  // thing in it.
  const std::string tree = a.tree_root_of(first_).value().to_hex();
  const tolva_client::Address& game = team_.computers.team.address();
  // The first path steps straight out of the folder, the second names the program's own folder in
  // other letter case, and the third goes into art and then two steps up, which also ends outside.
  for (const char* path : {"../x", ".TARNEL/head", "art/../../x"}) {
    SCOPED_TRACE(path);
    const std::string text = "{\"format\":1,\"kind\":\"save\",\"tree_root\":\"" + tree + "\",\"parents\":[\"" +
                             first_.to_hex() + "\"],\"clashes\":[{\"path\":" + tarnel::Json(path).to_string() +
                             ",\"kind\":\"text\"}]}";
    const platform::Bytes record = bytes_of(text);
    // The id is computed from the exact bytes that are stored, so the record is refused for what
    // it says and not for a wrong id.
    const cas::Hash32 planted = ossel::commit_id(record);
    ASSERT_TRUE((*client)->put_commit(planted, record));
    team_.computers.team.server().set_ref(game.org, game.game, "refs/main", planted);

    testing::Ran ran = catch_up();
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_NE(ran.err.find("A save could not be read."), std::string::npos) << ran.err;
    EXPECT_EQ(b_text("level.txt"), "one\n");
    EXPECT_EQ(ossel::Local::read(team_.b_folder())->at, first_);
    // Both climbing paths lead to this one place: from art/../../x, art/.. is the folder itself
    // and the next step up is its parent.
    EXPECT_FALSE(fs::exists(team_.b_folder().parent_path() / "x"));
    EXPECT_FALSE(fs::exists(team_.b_folder() / ".TARNEL"));
  }
}

// Over plain HTTP: the carrier does not matter to a lay cut short.
class KilledCatchUp : public CatchingUp {
 protected:
  KilledCatchUp() : CatchingUp(false) {}
};

TEST_F(KilledCatchUp, ARunKilledInTheMiddleOfALayIsPutRightByTheNext) {
  std::map<std::string, platform::Bytes> files;
  for (int i = 0; i < 1500; ++i) {
    // Dividing by 100 spreads the pieces over fifteen folders, part0 to part14; piece 1499 lands
    // in part14. So many files give the lay a middle to be killed in.
    files["levels/part" + std::to_string(i / 100) + "/piece" + std::to_string(i) + ".txt"] =
        bytes_of("piece " + std::to_string(i) + " of the new level\n");
  }
  // These two are in B's folder already, so the lay replaces files as well as adding them.
  files["level.txt"] = bytes_of("two\n");
  files["art/old.png"] = bytes_of("new art");
  team_.ship_on_a(files, first_);
  const fs::path own = team_.b_folder() / "notes/mine.txt";
  fs::create_directories(own.parent_path());
  testing::ScratchFolder::write_file(own, "not saved anywhere\n");

  // Cut short at random moments of the lay; whatever each left, the next
  // run puts right and finishes.
  std::mt19937 random(std::random_device{}());
  // Microseconds, so a kill comes up to 0.4 seconds after the record is seen.
  std::uniform_int_distribution<int> moment(0, 400'000);
  int killed = 0;
  // The folder is not reset between rounds, so each run starts from whatever the one before left
  // behind.
  for (int round = 0; round < 4; ++round) {
    killed += catch_up_killed(std::chrono::microseconds(moment(random))) ? 1 : 0;
  }
  // If no run was cut short, the checks below would prove nothing about putting a broken lay
  // right.
  EXPECT_GT(killed, 0);
  testing::Ran ran = catch_up();
  ASSERT_EQ(ran.status, 0) << ran.err;
  for (const auto& [path, bytes] : files)
    ASSERT_EQ(b_text(path), std::string(bytes.begin(), bytes.end())) << path;
  for (const auto& entry : fs::directory_iterator(team_.b_folder() / ".tarnel"))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  EXPECT_FALSE(fs::exists(team_.b_folder() / ".tarnel/moving"));
  // This file was never saved or shipped, so it could not be fetched again if putting the lay
  // right had removed it.
  EXPECT_EQ(b_text("notes/mine.txt"), "not saved anywhere\n");
}

// The last part of each test's name tells the carrier, Http for false and Https for true.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, HostedCatchUp, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace tarnel::cli
