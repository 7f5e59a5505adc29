// Playing a released build end to end: the real tarnel program against the
// loopback coordination server, with a launch script that records how it
// was started.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "play/home.h"
#include "platform/file_lock.h"
#include "support/built_paths.h"
#include "support/mounted_volume.h"
#include "support/processes.h"
#include "support/released_folder.h"
#include "support/releasing_maker.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"
#include "tree/prolly_node.h"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using tolva_server::Fault;
using tolva_server::TolvaServer;

// Records its arguments, folder, environment and open descriptors, and
// whether its slot's use file is locked, then ends with 7.
constexpr std::string_view kLaunch = R"sh(#!/bin/sh
(ls -l /proc/$$/fd) > "$RECORD.fds"
out="$RECORD"
{
  for a in "$@"; do echo "arg:$a"; done
  echo "cwd:$(pwd)"
  env | sed 's/^/env:/'
} > "$out"
exit 7
)sh";

// Permissions are set outright, so the result does not depend on the umask. An existing file is
// rewritten in place and keeps its inode.
void write(const fs::path& path, std::string_view text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// A file that cannot be read gives "<missing>", which then shows up in the message of the failed
// check.
std::string read(const fs::path& path) { return platform::read_file(path).value_or("<missing>"); }

// Repeatable noise: the same size and seed give the same bytes in each call, so a test can make a
// file again and change one byte of it. The arithmetic wraps at 32 bits on purpose, and the byte
// is taken from the upper half because the low bits of such a generator repeat quickly.
std::string big(std::size_t n, char seed) {
  std::string text(n, 0);
  std::uint32_t x = static_cast<unsigned char>(seed) * 2654435761u + 1;
  for (auto& c : text) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return text;
}

// Whether every file of the slot equals the folder's, byte for byte, and
// the slot holds nothing else of the build.
void expect_same_tree(const fs::path& build, const fs::path& slot) {
  // The walk goes over the build alone, so a save that stands only in the slot does not count as a
  // difference.
  for (const auto& entry : fs::recursive_directory_iterator(build)) {
    const fs::path relative = entry.path().lexically_relative(build);
    const fs::path there = slot / relative;
    // Links are asked about first, because is_regular_file follows a link and would take a link to
    // a file for the file.
    if (entry.is_symlink()) {
      ASSERT_TRUE(fs::is_symlink(there)) << relative;
      EXPECT_EQ(fs::read_symlink(there), fs::read_symlink(entry.path())) << relative;
    } else if (entry.is_regular_file()) {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(there))) << relative;
      EXPECT_TRUE(read(there) == read(entry.path())) << relative;
      // Of the permissions only the owner's execute bit is compared.
      EXPECT_EQ(fs::status(there).permissions() & fs::perms::owner_exec,
                fs::status(entry.path()).permissions() & fs::perms::owner_exec)
          << relative;
    }
  }
}

// Answers the next `times` requests for objects with 503.
Fault busy_objects(int times) {
  Fault busy;
  busy.method = "POST";
  busy.path_contains = "/objects";
  busy.status = 503;
  busy.code = "busy";
  busy.times = times;
  return busy;
}

// The ids asked of the server for a release's parts since the last forget.
std::size_t parts_asked(const TolvaServer& server) {
  std::size_t ids = 0;
  for (const auto& seen : server.seen()) {
    // A request's body is a row of 32-byte ids, so 96 bytes ask for three parts. An id asked for
    // twice counts twice.
    if (seen.target.find("/objects") != std::string::npos) ids += seen.body.size() / 32;
  }
  return ids;
}

// Holds a server, a build folder and a player's home for one test. Each play is a separate
// process, so what one play passes on to the next is what it leaves on disk under `home` and what
// the server holds. Tests change `build`, release it and play again.
class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listening());
    const std::string session = server.add_person({"ana", "Ana", "ana@example.com"});
    server.make_game("acme", "town", "ana");
    // The maker needs the session that add_person has just given out, so it cannot be made with
    // the other members.
    maker.emplace(server, scratch / "maker", "acme", "town", session);
    write(build / "run.sh", kLaunch, true);
    write(build / "data/small.txt", "small\n");
    write(build / "data/big.bin", big(300000, 'a'));
    // An empty file and a link are part of each build, as neither has pieces to fetch in the way
    // other files do.
    write(build / "data/empty", "");
    fs::create_symlink("small.txt", build / "data/link");
  }

  // Releases the build folder as its maker does.
  void release() {
    Ran released = maker->release(build);
    // A failed ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ASSERT_EQ(released.status, 0) << released.out << released.err;
  }
  // Publishes the build folder past the maker's checks, as told by `how`.
  Published publish() { return publish_folder(server, build, how); }

  // A status of 7 is the launch script's own, so it proves that the game was started. A play that
  // stops before starting anything ends with 1.
  Ran play(std::vector<std::string> args) const { return play_on(home, std::move(args)); }
  Ran play_on(const fs::path& on, std::vector<std::string> args) const {
    return run_captured(play_command(on, std::move(args)));
  }
  process::Command play_command(const fs::path& on, std::vector<std::string> args) const {
    process::Command command{tarnel_program(), {"play"}, scratch.path(), {}};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.set_env("TARNEL_HOME", on.string());
    // The slash added here must not end up in the install folder's name, which install() works out
    // from the base without it.
    command.set_env("TARNEL_TOLVA", server.base() + "/");
    // Keeps the waits between tries short, so tests with busy answers finish quickly.
    command.set_env("TARNEL_RETRY_MS", "5");
    // Set so that the first test can see that it is not handed on to the game.
    command.set_env("TARNEL_TOLVA_LINK", "tarnel://elsewhere/a/b#k");
    // The launch script finds its output file through this variable, which therefore has to pass
    // through the play.
    command.set_env("RECORD", (scratch / "record").string());
    return command;
  }

  // The parts a computer with nothing of the game asks for.
  std::size_t parts_of_a_fresh_install() {
    // Faults and seen requests are cleared, so a caller reads its own count before calling this
    // and sets its faults after.
    server.clear_faults();
    server.forget_seen();
    // A home of its own leaves the one under test alone. A second call in the same test would find
    // the game here already and count too little.
    const Ran fresh = play_on(scratch / "fresh-home", {"acme/town"});
    EXPECT_EQ(fresh.status, 7) << fresh.out << fresh.err;
    return parts_asked(server);
  }

  fs::path install() const {
    // Drops the scheme and turns the colon before the port into an underscore, so "host:8443"
    // becomes "host_8443". The path follows `home`, so it changes when a test points `home`
    // elsewhere.
    std::string host = server.base().substr(server.base().find("://") + 3);
    std::replace(host.begin(), host.end(), ':', '_');
    return home / "games" / host / "acme" / "town" / "live";
  }

  fs::path current_slot() const {
    std::string text = read(install() / "current");
    // Takes the digits between the 7 characters of "slot": and the next comma, so
    // "slot":2,"commit" gives 2. The record is read anew on each call: a test that needs the old
    // slot after an update has to save the path first. There has to be a current record.
    auto at = text.find("\"slot\":");
    return install() / text.substr(at + 7, text.find(',', at) - at - 7);
  }

  // Members go in reverse order, so the scratch folder outlives all that is built on its path, and
  // `maker` goes before the server it was given.
  ScratchFolder scratch;
  TolvaServer server;
  fs::path build = scratch / "build";
  fs::path home = scratch / "home";
  ReleasedFolder how;
  std::optional<ReleasingMaker> maker;
};

TEST_F(Play, InstallsStartsTheBuildInPlaceOfItselfAndThenIsUpToDate) {
  ASSERT_NO_FATAL_FAILURE(release());
  // What follows "--" belongs to the game. The argument with a space shows that the words are
  // passed on one by one and not joined and split again.
  Ran first = play({"acme/town", "--", "one", "two words"});
  EXPECT_EQ(first.status, 7) << first.out << first.err;
  EXPECT_NE(first.out.find("✓ Installed Town ("), std::string::npos) << first.out;
  const std::string record = read(scratch / "record");
  EXPECT_NE(record.find("arg:one\narg:two words\n"), std::string::npos) << record;
  EXPECT_NE(record.find("cwd:" + current_slot().string() + "\n"), std::string::npos) << record;
  // The script records its whole environment, so a variable handed on by mistake would be in here.
  EXPECT_EQ(record.find("TARNEL_TOLVA_LINK"), std::string::npos);
  // Only the standard streams, the use file, and what the shell opens of
  // its own (its script, and copies of its standard streams).
  std::istringstream fds(read(scratch / "record.fds"));
  const std::string use = current_slot().string() + ".use";
  bool holds_use = false;
  std::vector<std::pair<std::string, std::string>> open;
  for (std::string line; std::getline(fds, line);) {
    // A line of ls ends in "3 -> /path". The number lies between the last space before the arrow
    // and the arrow, and lines without an arrow, such as the total, are passed over.
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    auto space = line.rfind(' ', arrow - 1);
    open.emplace_back(line.substr(space + 1, arrow - space - 1), line.substr(arrow + 4));
  }
  // The targets of 0, 1 and 2 are gathered in a pass of their own, since the shell's copies have
  // other numbers and may be listed before them.
  std::set<std::string> standard;
  for (const auto& [fd, target] : open) {
    if (fd == "0" || fd == "1" || fd == "2") standard.insert(target);
  }
  for (const auto& [fd, target] : open) {
    const std::string line = fd + " -> " + target;
    if (standard.contains(target) || target.ends_with("run.sh")) continue;
    holds_use |= target == use;
    // Another open file here would be one the play leaked into the game.
    EXPECT_EQ(target, use) << "open: " << line;
  }
  // The loop above would also pass with the use file closed, so its presence is checked apart. An
  // open use file is how the slot stays marked as in use after the play has become the game.
  EXPECT_TRUE(holds_use) << read(scratch / "record.fds");
  expect_same_tree(build, current_slot());

  // From here on the server's record holds the second play alone.
  server.forget_seen();
  Ran second = play({"acme/town"});
  EXPECT_EQ(second.status, 7) << second.err;
  EXPECT_NE(second.out.find("✓ Town is up to date."), std::string::npos) << second.out;
  // An up-to-date play may ask what the newest release is, but not for its parts.
  for (const auto& seen : server.seen()) EXPECT_EQ(seen.path.find("/objects"), std::string::npos) << seen.path;
}

TEST_F(Play, UpdatesKeepsThePlayersFilesAndPutsBackWhatWasDeleted) {
  ASSERT_NO_FATAL_FAILURE(release());
  ASSERT_EQ(play({"acme/town"}).status, 7);
  // Saved before the update, since current_slot() gives the new slot afterwards.
  const fs::path first_slot = current_slot();
  write(first_slot / "saves/first.sav", "mine");
  // The coming release leaves this file as it was, so the player's edit has to win over the
  // build's copy.
  write(first_slot / "data/small.txt", "edited by the player\n");

  // Changed, added and removed files, a new link and a changed program.
  std::string program(kLaunch);
  // The comment goes in before the last line, so the program's bytes change while it still ends
  // with 7.
  program.insert(program.find("exit 7"), "# second\n");
  write(build / "run.sh", program, true);
  std::string changed = big(300000, 'a');
  // One bit changes and the size does not, so the change can be told by content alone.
  changed[5] ^= 1;
  write(build / "data/big.bin", changed);
  write(build / "data/new.txt", "new\n");
  fs::remove(build / "data/empty");
  fs::create_symlink("data/new.txt", build / "newlink");
  ASSERT_NO_FATAL_FAILURE(release());
  Ran updated = play({"acme/town"});
  EXPECT_EQ(updated.status, 7) << updated.out << updated.err;
  EXPECT_NE(updated.out.find("✓ Updated Town ("), std::string::npos) << updated.out;
  const fs::path second_slot = current_slot();
  EXPECT_NE(first_slot, second_slot);
  EXPECT_FALSE(fs::exists(first_slot)) << "the old slot is cleared";
  EXPECT_EQ(read(second_slot / "saves/first.sav"), "mine");
  EXPECT_EQ(read(second_slot / "data/small.txt"), "edited by the player\n") << "an unchanged file the player edited";
  EXPECT_FALSE(fs::exists(second_slot / "data/empty"));
  // Nothing is released from this. It makes the build folder match the player's edit, so that the
  // comparison below covers the other files.
  write(build / "data/small.txt", "edited by the player\n");
  expect_same_tree(build, second_slot);

  // The release is unchanged this time, so the play has to notice the missing file by looking at
  // the slot.
  fs::remove(second_slot / "data/new.txt");
  Ran put_back = play({"acme/town"});
  EXPECT_EQ(put_back.status, 7) << put_back.err;
  EXPECT_NE(put_back.out.find("✓ Put back 1 file of Town ("), std::string::npos) << put_back.out;
  expect_same_tree(build, current_slot());
  EXPECT_EQ(read(current_slot() / "saves/first.sav"), "mine");
}

TEST_F(Play, FetchesAgainOnlyWhatDidNotComeWholeThroughBusyAndCutAnswers) {
  ASSERT_NO_FATAL_FAILURE(release());
  // Four busy answers are one short of the five in a row that make a play give up, as the next
  // test shows.
  server.fail_next(busy_objects(4));
  Fault cut;
  cut.method = "POST";
  cut.path_contains = "/objects";
  // The answer breaks off partway, so what arrived whole has to be told from what did not.
  cut.delivery.cut_after = 2000;
  server.fail_next(cut);
  Ran played = play({"acme/town"});
  EXPECT_EQ(played.status, 7) << played.out << played.err;
  expect_same_tree(build, current_slot());
}

TEST_F(Play, AFifthFailureInARowStopsAndAnInstalledBuildStillStarts) {
  ASSERT_NO_FATAL_FAILURE(release());
  server.fail_next(busy_objects(5));
  Ran none = play({"acme/town"});
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.err.find("Could not reach Tarnel."), std::string::npos) << none.err;
  // A player has no work of theirs here: the words say what became of the game.
  EXPECT_EQ(none.err.find("work"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("Town is not installed on this computer yet: the next try fetches what it lacks.\n"),
            std::string::npos)
      << none.err;
  // Without a current record, a failed first install cannot be taken for a playable one.
  EXPECT_FALSE(fs::exists(install() / "current"));

  // The five faults are used up by now, so this play installs normally.
  ASSERT_EQ(play({"acme/town"}).status, 7);
  write(build / "data/new.txt", "new\n");
  ASSERT_NO_FATAL_FAILURE(release());
  server.fail_next(busy_objects(5));
  Ran old = play({"acme/town"});
  // With a build already installed, the same failure is a notice on standard output and the game
  // still starts.
  EXPECT_EQ(old.status, 7) << old.out << old.err;
  EXPECT_NE(old.out.find("! Town could not be brought up to date: Could not reach Tarnel."), std::string::npos) << old.out;
  EXPECT_NE(old.out.find("  This is the Town that was here already."), std::string::npos) << old.out;
}

// Each put-back of a damaged program sets the damaged copy aside; the same
// damage is set aside once, and of different ones only the last few stay.
TEST_F(Play, SetAsideCopiesOfADamagedProgramDoNotPileUp) {
  ASSERT_NO_FATAL_FAILURE(release());
  ASSERT_EQ(play({"acme/town"}).status, 7);
  const auto kept_folders = [&] {
    std::size_t count = 0;
    std::error_code error;
    // The error code makes a missing "kept" folder count as 0 instead of throwing.
    for (const auto& entry : fs::directory_iterator(install() / "kept", error)) count += entry.is_directory();
    return count;
  };
  for (int round = 0; round < 3; ++round) {
    write(current_slot() / "run.sh", "#!/bin/sh\n# the same damage\n", true);
    Ran put_back = play({"acme/town"});
    ASSERT_EQ(put_back.status, 7) << put_back.out << put_back.err;
    EXPECT_NE(put_back.out.find("✓ Put back 1 file of Town ("), std::string::npos) << put_back.out;
  }
  // Three put-backs of the same bytes share one folder.
  EXPECT_EQ(kept_folders(), 1U);
  for (int round = 0; round < 8; ++round) {
    write(current_slot() / "run.sh", "#!/bin/sh\n# damage " + std::to_string(round) + "\n", true);
    ASSERT_EQ(play({"acme/town"}).status, 7);
  }
  // Nine different damages have been set aside by now, counting the one before this loop, so older
  // folders had to go.
  EXPECT_EQ(kept_folders(), play::kMostKeptFolders);
  expect_same_tree(build, current_slot());
}

// Kills a play as it first flushes a slot's volume: every file of the slot
// is laid by then, and its file list not yet written.
Ran play_killed_at_first_flush(const process::Command& play) {
  process::Command traced = play;
  // The program's path goes in front first and strace's options in front of that, which gives:
  // options, program, play, arguments. The path has to be copied before `program` is overwritten
  // below.
  traced.args.insert(traced.args.begin(), traced.program.string());
  traced.args.insert(traced.args.begin(),
                     {"-f", "-qq", "-o", "/dev/null", "-e", "trace=syncfs", "-e", "inject=syncfs:signal=KILL:when=1"});
  traced.program = "strace";
  // Because of -f the first syncfs counts whichever process or thread makes it. The kill leaves no
  // chance to tidy up.
  return run_captured(traced);
}

// Where a play is killed: once `due` holds while it runs, or, with
// `at_flush`, by strace as it first flushes the slot's volume.
struct KillPoint {
  std::string name;
  // Gives no value when the play is to run without a fault.
  std::function<std::optional<Fault>()> fault;
  // Looked at about every 20 ms while the play runs. It is empty for a point with `at_flush`,
  // where strace picks the moment.
  std::function<bool(const fs::path& install, const TolvaServer&)> due;
  bool at_flush = false;
  // What the play after it asks of the server again.
  enum class Asked { Nothing, Less } asked = Asked::Less;
};

// Whether a fetched piece has reached one of the slot's files: they are
// made at full length first, so until a piece is written they read as zeros.
bool a_piece_is_written(const fs::path& slot) {
  std::error_code error;
  // The play is changing this folder during the walk, so errors end the walk quietly. A slot that
  // is not there yet reads as nothing written, and the caller simply looks again.
  for (fs::recursive_directory_iterator at(slot / "data", error), end; !error && at != end; at.increment(error)) {
    if (!at->is_regular_file(error)) continue;
    const std::string bytes = platform::read_file(at->path()).value_or("");
    // A single byte other than zero is enough, and an empty file has none.
    if (bytes.find_first_not_of('\0') != std::string::npos) return true;
  }
  return false;
}

TEST_F(Play, AKilledPlayCarriesOnInTheSameSlotWithoutFetchingAgain) {
  TARNEL_REQUIRE_TOOL("strace");
  // Six files of 400000 bytes on top of the usual build, about 2.7 MB, give a kill enough fetching
  // to land in.
  for (int i = 0; i < 6; ++i) write(build / ("data/part" + std::to_string(i) + ".bin"), big(400000, static_cast<char>('b' + i)));
  ASSERT_NO_FATAL_FAILURE(release());
  // Measured before a fault is set, because the call clears them.
  const std::size_t fresh = parts_of_a_fresh_install();
  const auto no_fault = []() -> std::optional<Fault> { return std::nullopt; };
  const KillPoint points[] = {
      // Every answer is cut after a piece or two, so each request brings a
      // few more pieces. The kill waits for a piece to be written, not for a
      // number of requests: the play asks on several lines at once, so all
      // of the requests counted could still be unanswered. The answers come
      // slowly enough that the play cannot end between two looks.
      {"after a few answers of pieces",
       [] {
         Fault cut;
         cut.method = "POST";
         cut.path_contains = "/objects";
         cut.delivery.cut_after = 200000;
         // 200000 bytes in pieces of 16384 with 10 ms between them make each answer last about 120
         // ms, several times the 20 ms between two looks.
         cut.delivery.drip_piece = 16384;
         cut.delivery.drip_pause = std::chrono::milliseconds(10);
         cut.times = 1000;
         return std::optional(cut);
       },
       [](const fs::path& install, const TolvaServer&) { return a_piece_is_written(install / "1"); }},
      {"while its files are being filled",
       [] {
         Fault slow;
         slow.method = "POST";
         slow.path_contains = "/objects";
         slow.delivery.drip_piece = 4096;
         // 4096 bytes each 50 ms is about 80 kB a second. Even six such answers at once would need
         // some five seconds for the whole build, so a kill 0.7 s in falls well inside the
         // filling.
         slow.delivery.drip_pause = std::chrono::milliseconds(50);
         slow.times = 1000;
         slow.skip = 2;  // the tree's nodes come at once
         return std::optional(slow);
       },
       [started = std::optional<std::chrono::steady_clock::time_point>()](const fs::path& install,
                                                                          const TolvaServer&) mutable {
         // The clock starts when the first part file is seen and not when the play starts, so a
         // slow start does not use up the 700 ms. The lambda keeps `started` between calls.
         if (!started && fs::exists(install / "1/data/part0.bin")) started = std::chrono::steady_clock::now();
         return started && std::chrono::steady_clock::now() - *started > std::chrono::milliseconds(700);
       }},
      {"before its file list is written", no_fault, {}, true, KillPoint::Asked::Nothing},
  };
  int n = 0;
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    // Each point starts with an empty home, which is why its slot is always 1.
    home = scratch / ("home-" + std::to_string(++n));
    server.clear_faults();
    server.forget_seen();
    if (auto fault = point.fault()) server.fail_next(*fault);
    if (!point.at_flush) {
      BackgroundProgram running(play_command(home, {"acme/town"}), scratch / "killed.said");
      // At most 3000 looks of 20 ms, a minute in all. After that the play is killed whether or not
      // the point was reached.
      for (int i = 0; i < 3000 && !point.due(install(), server); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      running.signal(SIGKILL);
      auto ended = running.wait();
      // A play that ended by itself was not stopped by SIGKILL, and the rest of the test would
      // then prove nothing.
      ASSERT_TRUE(ended && ended->signal() == SIGKILL) << "the play ended before it was killed: "
                                                       << read(scratch / "killed.said");
    } else {
      Ran cut = play_killed_at_first_flush(play_command(home, {"acme/town"}));
      // 7 would mean that the game was started, so the kill came too late or not at all.
      ASSERT_NE(cut.status, 7) << "the play ended before it was killed: " << cut.out << cut.err;
    }
    EXPECT_FALSE(fs::exists(install() / "current")) << "current never names an unfinished slot";
    const std::string next = read(install() / "next");
    // The "next" record is how the following play finds the half-built slot and carries on in it
    // instead of starting another.
    ASSERT_NE(next.find("\"slot\":1"), std::string::npos) << next;

    // A request the killed play sent just before it died must not count as
    // the next play's.
    ASSERT_TRUE(server.wait_until_quiet());
    // The slow or cutting fault may have uses left, and the next play has to run without it.
    server.clear_faults();
    server.forget_seen();
    Ran again = play({"acme/town"});
    EXPECT_EQ(again.status, 7) << again.out << again.err;
    // The same slot was finished, not a second one built beside it.
    EXPECT_EQ(current_slot(), install() / "1");
    if (point.asked == KillPoint::Asked::Nothing) {
      // The text of the build's one link is asked for again; no file is.
      EXPECT_LE(parts_asked(server), 1u) << "a whole slot is not fetched again";
    } else if (point.asked == KillPoint::Asked::Less) {
      EXPECT_LT(parts_asked(server), fresh) << "what came before the kill is not asked again";
    }
    expect_same_tree(build, current_slot());
  }
}

TEST_F(Play, AFullDiskLeavesTheOldBuildPlayableAndRoomMadeFetchesOnlyTheRest) {
  std::string why_not;
  // 16 MiB hold the first build with ease and can be filled quickly. Where no volume can be
  // mounted, the test is skipped with the reason.
  auto volume = MountedVolume::tmpfs(16 << 20, why_not);
  if (!volume) GTEST_SKIP() << why_not;
  // Just the player's home lies on the small volume. The build folder is elsewhere, so filling the
  // volume does not hinder the release.
  home = volume->path() / "home";
  ASSERT_NO_FATAL_FAILURE(release());
  ASSERT_EQ(play({"acme/town"}).status, 7);
  for (int i = 0; i < 4; ++i) write(build / ("data/more" + std::to_string(i) + ".bin"), big(1000000, static_cast<char>('m' + i)));
  ASSERT_NO_FATAL_FAILURE(release());
  // Filled after the release and before the play, so the update runs out of room and not the first
  // install.
  const fs::path filler = volume->fill();
  Ran full = play({"acme/town"});
  EXPECT_EQ(full.status, 7) << full.out << full.err;
  EXPECT_NE(full.out.find("! Town could not be brought up to date: There is not enough room on this computer's disk."),
            std::string::npos)
      << full.out;
  EXPECT_NE(full.out.find("  This is the Town that was here already."), std::string::npos) << full.out;

  // Room is made without touching what the failed update left behind, which is what the next play
  // builds on.
  fs::remove(filler);
  server.forget_seen();
  Ran roomy = play({"acme/town"});
  EXPECT_EQ(roomy.status, 7) << roomy.out << roomy.err;
  EXPECT_NE(roomy.out.find("✓ Updated Town ("), std::string::npos) << roomy.out;
  // Counted before the fresh install below, which makes the server forget what it has seen.
  const std::size_t rest = parts_asked(server);
  EXPECT_LT(rest, parts_of_a_fresh_install()) << "what came before the disk filled is not asked again";
  expect_same_tree(build, current_slot());
}

TEST_F(Play, ASecondPlayWaitsForTheUpdateUnderWayAndFindsItDone) {
  for (int i = 0; i < 3; ++i) write(build / ("data/part" + std::to_string(i) + ".bin"), big(400000, static_cast<char>('b' + i)));
  ASSERT_NO_FATAL_FAILURE(release());
  Fault slow;
  slow.method = "POST";
  slow.path_contains = "/objects";
  slow.delivery.drip_piece = 8192;
  // 8192 bytes each 20 ms keep the first play busy long enough for the second to find it at work.
  slow.delivery.drip_pause = std::chrono::milliseconds(20);
  slow.times = 1000;
  server.fail_next(slow);
  Ran first;
  std::thread running([&] { first = play({"acme/town"}); });
  // The "next" record shows that the first play has begun its update. Starting the second earlier
  // could let it go first. The wait gives up after 200 looks, about four seconds.
  for (int i = 0; i < 200 && !fs::exists(install() / "next"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Ran second = play({"acme/town"});
  // `first` is written by the other thread, so it may be read only after the join.
  running.join();
  EXPECT_EQ(first.status, 7) << first.out << first.err;
  EXPECT_NE(first.out.find("✓ Installed Town ("), std::string::npos) << first.out;
  EXPECT_EQ(second.status, 7) << second.out << second.err;
  // The two lines have to follow each other directly: the second play reports no install of its
  // own after the wait.
  EXPECT_NE(second.out.find("  Town is being brought up to date already. Waiting for that.\n✓ Town is up to date."),
            std::string::npos)
      << second.out;
}

TEST_F(Play, ALyingReleaseIsNotABuildAndLeavesTheInstalledOneAlone) {
  ASSERT_NO_FATAL_FAILURE(release());
  ASSERT_EQ(play({"acme/town"}).status, 7);
  // The record's exact text is kept, to show after each lie that it was not written again.
  const std::string current = read(install() / "current");
  // A lie told before publishing, in the folder or in how it is told, or
  // after, in what the server hands out.
  struct Case {
    // Changes the copied folder or the settings it is published with, before publishing.
    std::function<void(ReleasedFolder&, const fs::path&)> lie;
    std::string phrase;
    std::function<void(TolvaServer&, const ReleasedFolder&, const Published&)> after = {};
  };
  const Case cases[] = {
      {[](ReleasedFolder&, const fs::path& b) { fs::create_symlink("../../outside", b / "data/out"); },
       "\"data/out\" is a link to \"../../outside\", which points out of the build"},
      {[](ReleasedFolder& h, const fs::path&) { h.launch = "missing.sh"; },
       "it has no file \"missing.sh\", which is what is to be started"},
      {[](ReleasedFolder&, const fs::path& b) {
         // This differs from data/small.txt in case alone, so the two would fall together where
         // file names ignore case.
         write(b / "Data/Small.txt", "x");
       },
       "are one name on a Mac or on Windows"},
      {[](ReleasedFolder&, const fs::path& b) { write(b / "data/caf\xe9.txt", "latin-1"); }, "a path in it is not text"},
      {[](ReleasedFolder& h, const fs::path&) { h.pieces_short_by = 1; }, "a file's pieces do not add up to it"},
      // The root is answered with the bytes of another node.
      {[](ReleasedFolder&, const fs::path& b) { write(b / "data/root.txt", "another root"); },
       "what the server sends of it is not what it is made of",
       [](TolvaServer& s, const ReleasedFolder& h, const Published& p) {
         // Taken as a copy, so replacing an object on the server cannot disturb the one being
         // read.
         const auto objects = s.game(h.org, h.game).objects;
         // Picks a node that is not the root: the last one if the root stands first, otherwise the
         // first.
         tolva_server::Object other = objects.at(p.nodes.front() == p.tree ? p.nodes.back() : p.nodes.front());
         s.put_object(h.org, h.game, p.tree, std::move(other));
       }},
      // A root two levels up over a leaf: the leaf sits a level too low.
      {[](ReleasedFolder&, const fs::path& b) { write(b / "data/level.txt", "a level"); },
       "a part of it is not where it says",
       [](TolvaServer& s, const ReleasedFolder& h, const Published& p) {
         const tolva_server::Object leaf = s.game(h.org, h.game).objects.at(p.tree);
         // The real leaf is decoded for its last key and its size, which the root made below has
         // to state truthfully about its child.
         auto node = tree::Node::decode(std::make_shared<const tree::Bytes>(leaf.stored), tree::kTreeLayout).value();
         ASSERT_TRUE(node.is_leaf());
         // The root claims level 2 while its one child is a leaf at level 0, so level 1 is missing
         // between them.
         tree::Bytes root{2, 1, 0};
         const tree::ByteView key = node.last_key();
         platform::le::append16(root, static_cast<std::uint16_t>(key.size()));
         root.insert(root.end(), key.begin(), key.end());
         const tree::Bytes child = tree::Child{p.tree, node.size(), 0}.to_bytes();
         root.insert(root.end(), child.begin(), child.end());
         // The id is worked out from these very bytes, so the content check passes and the wrong
         // level is the one thing left to find.
         const cas::Hash32 id = tree::kTreeLayout.node_id(root);
         s.put_object(h.org, h.game, id, tolva_server::Object{0, static_cast<std::uint32_t>(root.size()), root});
         // Published after the honest release from publish_folder, so this root is the one the
         // play is given.
         s.publish_release(h.org, h.game, h.channel, {id, 1, 1, "A build", release_record_of(h)});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    ScratchFolder lying;
    // Each case works on its own copy, so lies do not add up. Links are copied as links, or
    // data/link would turn into a plain file.
    fs::copy(build, lying.path() / "b", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ReleasedFolder told = how;
    c.lie(told, lying.path() / "b");
    const Published published = publish_folder(server, lying.path() / "b", told);
    // Has to come after publishing, since it replaces what the server already holds, and before
    // the play that is to meet it.
    if (c.after) c.after(server, told, published);
    Ran ran = play({"acme/town"});
    EXPECT_EQ(ran.status, 7) << "the installed build still starts: " << ran.err;
    EXPECT_NE(ran.out.find("! Town could not be brought up to date: What Tarnel's server has is not a build"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find(c.phrase), std::string::npos) << ran.out;
    // The refused release left no trace in the record, so the next case starts from the same
    // installed build.
    EXPECT_EQ(read(install() / "current"), current);
  }
}

TEST_F(Play, WrongBytesTwiceAreNotABuild) {
  Published published = publish();
  // Every chunk is answered with another chunk's bytes.
  for (const auto& id : published.chunks) {
    tolva_server::Object wrong;
    // The length and the frame are right for the three bytes, so they unpack without an error and
    // only the comparison with the id can reveal them.
    wrong.raw_len = 3;
    wrong.stored = cas::packframe::encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("bad"), 3),
                                          cas::packframe::Transform::Raw)
                       .value();
    server.put_object(how.org, how.game, id, std::move(wrong));
  }
  Ran played = play({"acme/town"});
  EXPECT_EQ(played.status, 1) << played.out;
  EXPECT_NE(played.err.find("What Tarnel's server has is not a build that can be put on this computer."), std::string::npos);
  EXPECT_NE(played.err.find("what the server sends of it is not what it is made of"), std::string::npos) << played.err;
  // Files laid from wrong bytes must not become the current build.
  EXPECT_FALSE(fs::exists(install() / "current"));
}

TEST_F(Play, RefusesBadInputBeforeTouchingAnything) {
  ASSERT_NO_FATAL_FAILURE(release());
  struct Case {
    std::vector<std::string> args;
    std::string words;
  };
  const Case cases[] = {
      {{"acme/town", "--channel", "Beta"}, "\"Beta\" cannot be the name of a channel."},
      {{"acme/town", "--channel=-x"}, "\"-x\" cannot be the name of a channel."},
      {{"acme/town", "--channel", "a--b"}, "\"a--b\" cannot be the name of a channel."},
      {{"acme/town", "--channel", std::string(33, 'a')}, "cannot be the name of a channel."},
      {{"not a game#secretkey"}, "\"not a game\" is not a game."},
      {{"  "}, "Say which game to play."},
  };
  for (const auto& c : cases) {
    server.forget_seen();
    // Each refusal is made from the words alone: the server sees no request and no games folder
    // appears.
    Ran ran = play(c.args);
    EXPECT_EQ(ran.status, 1) << c.words;
    EXPECT_NE(ran.err.find(c.words), std::string::npos) << ran.err;
    // What stands after the # may be a key, so the message names the game without repeating it.
    EXPECT_EQ(ran.err.find("secretkey"), std::string::npos);
    EXPECT_TRUE(server.seen().empty()) << c.words;
    EXPECT_FALSE(fs::exists(scratch / "home" / "games")) << c.words;
  }
  // A well-formed channel with nothing on it is a different case: the server has to be asked, and
  // the answer points to the live channel.
  Ran nothing = play({"acme/town#" + server.game_key("acme", "town"), "--channel", "beta"});
  EXPECT_NE(nothing.err.find("Nothing of Town is on \"beta\"."), std::string::npos) << nothing.err;
  EXPECT_NE(nothing.err.find("To play what is on live: tarnel play "), std::string::npos) << nothing.err;
}

TEST_F(Play, APrivateBuildNeedsTheKeyOfItsLinkWhichIsRemembered) {
  // publish() reads `how`, so this has to be set before it.
  how.is_public = false;
  publish();
  // No key has been given or stored yet, and the refusal says just that there is nothing here for
  // anyone to play.
  Ran keyless = play({"acme/town"});
  EXPECT_EQ(keyless.status, 1);
  EXPECT_NE(keyless.err.find("There is no Town that anyone may play."), std::string::npos) << keyless.err;
  const std::string key = server.game_key("acme", "town");
  Ran keyed = play({"acme/town#" + key});
  EXPECT_EQ(keyed.status, 7) << keyed.out << keyed.err;
  // The link's key is not given again, so the play can only have it from what the last one stored
  // under `home`.
  Ran again = play({"acme/town"});
  EXPECT_EQ(again.status, 7) << again.out << again.err;
  EXPECT_NE(again.out.find("✓ Town is up to date."), std::string::npos) << again.out;
}

TEST_F(Play, ABuildOnlyForAnotherComputerIsNamed) {
  // The release's one build is of another kind, so there is nothing to install here, and the
  // message says which kind there is.
  how.kind = "windows";
  publish();
  Ran ran = play({"acme/town"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("There is no build of Town for Linux."), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("There is one for Windows."), std::string::npos) << ran.err;
}

TEST_F(Play, AnInvitationLinkLetsTheSignedInPlayerInAndIsNotKeptAsAKey) {
  maker->is_public = false;
  ASSERT_NO_FATAL_FAILURE(release());
  Ran invited = maker->run({"invite", "player", "--guest"});
  ASSERT_EQ(invited.status, 0) << invited.out << invited.err;
  const std::size_t at = invited.out.find(server.link("acme", "town") + "#inv_");
  ASSERT_NE(at, std::string::npos) << invited.out;
  // Cuts the link out of the maker's output, from its start to the next space or line end.
  const std::string invitation = invited.out.substr(at, invited.out.find_first_of(" \n", at) - at);
  const std::string bo = server.add_person({"bo", "Bo", "bo@example.com"});
  {
    ScopedEnv env;
    // Keys are kept under TARNEL_HOME, so this process has to point at the player's home while it
    // signs Bo in there. The block keeps that setting away from the rest of the test.
    env.set("TARNEL_HOME", home.string());
    ASSERT_TRUE(tolva_client::Keys::update(
        [&](tolva_client::Keys& keys) { keys.set_session_at(server.base(), bo); }));
  }
  // Being signed in is not enough: before the invitation is used, Bo is refused.
  Ran outside = play({"acme/town"});
  EXPECT_EQ(outside.status, 1) << outside.out;

  Ran played = play({invitation});
  EXPECT_EQ(played.status, 7) << played.out << played.err;
  EXPECT_NE(played.out.find("✓ You are in acme/town now, as a player."), std::string::npos) << played.out;
  expect_same_tree(build, current_slot());
  // A key is remembered for later plays, but an invitation is spent on joining and must not be
  // stored in its place.
  EXPECT_EQ(read(home / "tolva.json").find("inv_"), std::string::npos) << "an invitation is no key";

  // The plain name is enough now, because Bo is a member and the session is stored.
  Ran again = play({"acme/town"});
  EXPECT_EQ(again.status, 7) << again.out << again.err;
  EXPECT_NE(again.out.find("✓ Town is up to date."), std::string::npos) << again.out;
}

TEST_F(Play, AHalfBuiltSlotLosesItsLinksIntoTheBuildInUseBeforeAnythingIsWritten) {
  TARNEL_REQUIRE_TOOL("strace");
  write(build / "data/kept.bin", big(300000, 'k'));
  // The bytes of the first release, to compare slot 1 with at the end.
  const std::string first_kept = read(build / "data/kept.bin");
  ASSERT_NO_FATAL_FAILURE(release());
  ASSERT_EQ(play({"acme/town"}).status, 7);

  // An update that stops once the unchanged files are linked from slot 1.
  write(build / "data/new.txt", "new\n");
  ASSERT_NO_FATAL_FAILURE(release());
  // The kill comes when the files of slot 2 are laid, so those shared with slot 1 are already in
  // place while slot 2 is not yet current.
  Ran cut = play_killed_at_first_flush(play_command(home, {"acme/town"}));
  ASSERT_NE(cut.status, 7) << cut.out << cut.err;
  ASSERT_TRUE(fs::exists(install() / "2.shared"));
  struct stat in_use {}, half {};
  ASSERT_EQ(::stat((install() / "1/data/kept.bin").c_str(), &in_use), 0);
  ASSERT_EQ(::stat((install() / "2/data/kept.bin").c_str(), &half), 0);
  // Equal inode numbers mean one file under two names, where writing through slot 2 would change
  // slot 1. With a clone that danger does not exist and there is nothing to test.
  if (in_use.st_ino != half.st_ino) GTEST_SKIP() << "this file system cloned the file rather than linking it";

  // The next release changes that file in place: its pieces would be
  // written into the build in use through the link.
  std::string changed = first_kept;
  // Flips one bit at 0, 70000, 140000, 210000 and 280000. The size stays the same, and much of the
  // file can be reused around the changes.
  for (std::size_t i = 0; i < changed.size(); i += 70000) changed[i] ^= 1;
  write(build / "data/kept.bin", changed);
  ASSERT_NO_FATAL_FAILURE(release());
  // Stands in for a running game. While the lock is held the play may not clear slot 1, so its
  // file is still there to be compared.
  auto running = platform::FileLock::take(install() / "1.use", platform::LockMode::Shared);
  ASSERT_TRUE(running) << "the build in use stays while it runs";
  Ran again = play({"acme/town"});
  EXPECT_EQ(again.status, 7) << again.out << again.err;
  // The half-built slot was taken up again, so the test did go through the linked file and not
  // around it in a new slot.
  EXPECT_EQ(current_slot(), install() / "2");
  // Compared inside EXPECT_TRUE, so a failure does not print 300000 bytes of noise.
  EXPECT_TRUE(read(install() / "1/data/kept.bin") == first_kept) << "the build in use is as it was";
  expect_same_tree(build, current_slot());
}

TEST_F(Play, OnAVolumeThatClonesAnUpdateClonesTheUnchangedFiles) {
  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  home = volume->path() / "home";
  ASSERT_NO_FATAL_FAILURE(release());
  ASSERT_EQ(play({"acme/town"}).status, 7);
  write(build / "data/new.txt", "new\n");
  ASSERT_NO_FATAL_FAILURE(release());
  {
    // Without this lock the update would clear slot 1, and the old file could not be looked at
    // below.
    auto running = platform::FileLock::take(install() / "1.use", platform::LockMode::Shared);
    ASSERT_TRUE(running);
    Ran updated = play({"acme/town"});
    EXPECT_EQ(updated.status, 7) << updated.out << updated.err;
  }
  const fs::path old_big = install() / "1/data/big.bin";
  const fs::path new_big = current_slot() / "data/big.bin";
  // If the update had stayed in slot 1, the checks below would compare a file with itself.
  ASSERT_NE(current_slot(), install() / "1");
  struct stat before {}, after {};
  ASSERT_EQ(::stat(old_big.c_str(), &before), 0);
  ASSERT_EQ(::stat(new_big.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "a clone, not a link into the build in use";
  // Both checks are needed: a link shares its blocks as well but has the same inode, and a plain
  // copy has its own inode but shares nothing.
  EXPECT_TRUE(extents_are_shared(new_big)) << "the unchanged file shares its blocks with the old slot";
  expect_same_tree(build, current_slot());
}

}  // namespace
}  // namespace tarnel::testing
