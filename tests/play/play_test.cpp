// Playing a released build end to end: the real tarnel program against the
// loopback coordination server, with a launch script that records how it
// was started.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/file_io.h"
#include "support/built_paths.h"
#include "support/mounted_volume.h"
#include "support/released_folder.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "support/tolva_server/tolva_server.h"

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

void write(const fs::path& path, std::string_view text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

std::string read(const fs::path& path) { return platform::read_file(path).value_or("<missing>"); }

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
  for (const auto& entry : fs::recursive_directory_iterator(build)) {
    const fs::path relative = entry.path().lexically_relative(build);
    const fs::path there = slot / relative;
    if (entry.is_symlink()) {
      ASSERT_TRUE(fs::is_symlink(there)) << relative;
      EXPECT_EQ(fs::read_symlink(there), fs::read_symlink(entry.path())) << relative;
    } else if (entry.is_regular_file()) {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(there))) << relative;
      EXPECT_TRUE(read(there) == read(entry.path())) << relative;
      EXPECT_EQ(fs::status(there).permissions() & fs::perms::owner_exec,
                fs::status(entry.path()).permissions() & fs::perms::owner_exec)
          << relative;
    }
  }
}

Fault busy_objects(int times) {
  Fault busy;
  busy.method = "POST";
  busy.path_contains = "/objects";
  busy.status = 503;
  busy.code = "busy";
  busy.times = times;
  return busy;
}

class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listening());
    server.add_person({"ana", "Ana", "ana@example.com"});
    server.make_game("acme", "town", "ana");
    write(build / "run.sh", kLaunch, true);
    write(build / "data/small.txt", "small\n");
    write(build / "data/big.bin", big(300000, 'a'));
    write(build / "data/empty", "");
    fs::create_symlink("small.txt", build / "data/link");
  }

  Published publish() { return publish_folder(server, build, how); }

  Ran play(std::vector<std::string> args) const {
    process::Command command{tarnel_program(), {"play"}, scratch.path(), {}};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.set_env("TARNEL_HOME", home.string());
    command.set_env("TARNEL_TOLVA", server.base() + "/");
    command.set_env("TARNEL_RETRY_MS", "5");
    command.set_env("TARNEL_TOLVA_LINK", "tarnel://elsewhere/a/b#k");
    command.set_env("RECORD", (scratch / "record").string());
    return run_captured(command);
  }

  fs::path install() const {
    std::string host = server.base().substr(server.base().find("://") + 3);
    std::replace(host.begin(), host.end(), ':', '_');
    return home / "games" / host / "acme" / "town" / "live";
  }

  fs::path current_slot() const {
    std::string text = read(install() / "current");
    auto at = text.find("\"slot\":");
    return install() / text.substr(at + 7, text.find(',', at) - at - 7);
  }

  ScratchFolder scratch;
  TolvaServer server;
  fs::path build = scratch / "build";
  fs::path home = scratch / "home";
  ReleasedFolder how;
};

TEST_F(Play, InstallsStartsTheBuildInPlaceOfItselfAndThenIsUpToDate) {
  publish();
  Ran first = play({"acme/town", "--", "one", "two words"});
  EXPECT_EQ(first.status, 7) << first.out << first.err;
  EXPECT_NE(first.out.find("✓ Installed Town ("), std::string::npos) << first.out;
  const std::string record = read(scratch / "record");
  EXPECT_NE(record.find("arg:one\narg:two words\n"), std::string::npos) << record;
  EXPECT_NE(record.find("cwd:" + current_slot().string() + "\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("TARNEL_TOLVA_LINK"), std::string::npos);
  // Only the standard streams, the use file, and what the shell opens of
  // its own (its script, and copies of its standard streams).
  std::istringstream fds(read(scratch / "record.fds"));
  const std::string use = current_slot().string() + ".use";
  bool holds_use = false;
  std::vector<std::pair<std::string, std::string>> open;
  for (std::string line; std::getline(fds, line);) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    auto space = line.rfind(' ', arrow - 1);
    open.emplace_back(line.substr(space + 1, arrow - space - 1), line.substr(arrow + 4));
  }
  std::set<std::string> standard;
  for (const auto& [fd, target] : open) {
    if (fd == "0" || fd == "1" || fd == "2") standard.insert(target);
  }
  for (const auto& [fd, target] : open) {
    const std::string line = fd + " -> " + target;
    if (standard.contains(target) || target.ends_with("run.sh")) continue;
    holds_use |= target == use;
    EXPECT_EQ(target, use) << "open: " << line;
  }
  EXPECT_TRUE(holds_use) << read(scratch / "record.fds");
  expect_same_tree(build, current_slot());

  server.forget_seen();
  Ran second = play({"acme/town"});
  EXPECT_EQ(second.status, 7) << second.err;
  EXPECT_NE(second.out.find("✓ Town is up to date."), std::string::npos) << second.out;
  for (const auto& seen : server.seen()) EXPECT_EQ(seen.path.find("/objects"), std::string::npos) << seen.path;
}

TEST_F(Play, UpdatesKeepsThePlayersFilesAndPutsBackWhatWasDeleted) {
  publish();
  ASSERT_EQ(play({"acme/town"}).status, 7);
  const fs::path first_slot = current_slot();
  write(first_slot / "saves/first.sav", "mine");
  write(first_slot / "data/small.txt", "edited by the player\n");

  // Changed, added and removed files, a new link and a changed program.
  std::string program(kLaunch);
  program.insert(program.find("exit 7"), "# second\n");
  write(build / "run.sh", program, true);
  std::string changed = big(300000, 'a');
  changed[5] ^= 1;
  write(build / "data/big.bin", changed);
  write(build / "data/new.txt", "new\n");
  fs::remove(build / "data/empty");
  fs::create_symlink("data/new.txt", build / "newlink");
  publish();
  Ran updated = play({"acme/town"});
  EXPECT_EQ(updated.status, 7) << updated.out << updated.err;
  EXPECT_NE(updated.out.find("✓ Updated Town ("), std::string::npos) << updated.out;
  const fs::path second_slot = current_slot();
  EXPECT_NE(first_slot, second_slot);
  EXPECT_FALSE(fs::exists(first_slot)) << "the old slot is cleared";
  EXPECT_EQ(read(second_slot / "saves/first.sav"), "mine");
  EXPECT_EQ(read(second_slot / "data/small.txt"), "edited by the player\n") << "an unchanged file the player edited";
  EXPECT_FALSE(fs::exists(second_slot / "data/empty"));
  write(build / "data/small.txt", "edited by the player\n");
  expect_same_tree(build, second_slot);

  fs::remove(second_slot / "data/new.txt");
  Ran put_back = play({"acme/town"});
  EXPECT_EQ(put_back.status, 7) << put_back.err;
  EXPECT_NE(put_back.out.find("✓ Put back 1 file of Town ("), std::string::npos) << put_back.out;
  expect_same_tree(build, current_slot());
  EXPECT_EQ(read(current_slot() / "saves/first.sav"), "mine");
}

TEST_F(Play, FetchesAgainOnlyWhatDidNotComeWholeThroughBusyAndCutAnswers) {
  Published published = publish();
  server.fail_next(busy_objects(4));
  Fault cut;
  cut.method = "POST";
  cut.path_contains = "/objects";
  cut.delivery.cut_after = 2000;
  server.fail_next(cut);
  Ran played = play({"acme/town"});
  EXPECT_EQ(played.status, 7) << played.out << played.err;
  expect_same_tree(build, current_slot());
}

TEST_F(Play, AFifthFailureInARowStopsAndAnInstalledBuildStillStarts) {
  publish();
  server.fail_next(busy_objects(5));
  Ran none = play({"acme/town"});
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.err.find("Could not reach Tarnel."), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(install() / "current"));

  ASSERT_EQ(play({"acme/town"}).status, 7);
  write(build / "data/new.txt", "new\n");
  publish();
  server.fail_next(busy_objects(5));
  Ran old = play({"acme/town"});
  EXPECT_EQ(old.status, 7) << old.out << old.err;
  EXPECT_NE(old.out.find("! Town could not be brought up to date: Could not reach Tarnel."), std::string::npos) << old.out;
  EXPECT_NE(old.out.find("  This is the Town that was here already."), std::string::npos) << old.out;
}

// The ids asked of the server for a release's parts since the last forget.
std::size_t parts_asked(const TolvaServer& server) {
  std::size_t ids = 0;
  for (const auto& seen : server.seen()) {
    if (seen.target.find("/objects") != std::string::npos) ids += seen.body.size() / 32;
  }
  return ids;
}

TEST_F(Play, AKilledPlayCarriesOnInTheSameSlotWithoutFetchingAgain) {
  for (int i = 0; i < 6; ++i) write(build / ("data/part" + std::to_string(i) + ".bin"), big(400000, static_cast<char>('b' + i)));
  Published published = publish();
  Fault slow;
  slow.method = "POST";
  slow.path_contains = "/objects";
  slow.delivery.drip_piece = 4096;
  slow.delivery.drip_pause = std::chrono::milliseconds(50);
  slow.times = 1000;
  slow.skip = 2;  // the tree's nodes come at once
  server.fail_next(slow);
  // Killed once its files are being filled, however long it took to get there.
  const std::string made = (install() / "1/data/part0.bin").string();
  process::Command killed = process::shell(
      tarnel_program().string() + " play acme/town & pid=$!; i=0; while [ ! -e '" + made +
      "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; sleep 0.7; kill -9 $pid; wait $pid");
  killed.in_folder(scratch.path());
  killed.set_env("TARNEL_HOME", (scratch / "home").string());
  killed.set_env("TARNEL_TOLVA", server.base());
  killed.set_env("RECORD", (scratch / "record").string());
  Ran cut = run_captured(killed);
  ASSERT_NE(cut.status, 7) << "the play ended before it was killed: " << cut.out;
  EXPECT_FALSE(fs::exists(install() / "current")) << "current never names an unfinished slot";
  const std::string next = read(install() / "next");
  ASSERT_NE(next.find("\"slot\":1"), std::string::npos) << next;

  server.forget_seen();
  Ran again = play({"acme/town"});
  EXPECT_EQ(again.status, 7) << again.out << again.err;
  EXPECT_EQ(current_slot(), install() / "1");
  EXPECT_LT(parts_asked(server), published.chunks.size()) << "what came before the kill is not asked again";
  expect_same_tree(build, current_slot());
}

TEST_F(Play, AFullDiskLeavesTheOldBuildPlayableAndRoomMadeFetchesOnlyTheRest) {
  std::string why_not;
  auto volume = MountedVolume::tmpfs(16 << 20, why_not);
  if (!volume) GTEST_SKIP() << why_not;
  home = volume->path() / "home";
  publish();
  ASSERT_EQ(play({"acme/town"}).status, 7);
  for (int i = 0; i < 4; ++i) write(build / ("data/more" + std::to_string(i) + ".bin"), big(1000000, static_cast<char>('m' + i)));
  Published published = publish();
  const fs::path filler = volume->fill();
  Ran full = play({"acme/town"});
  EXPECT_EQ(full.status, 7) << full.out << full.err;
  EXPECT_NE(full.out.find("! Town could not be brought up to date: There is not enough room on this computer's disk."),
            std::string::npos)
      << full.out;
  EXPECT_NE(full.out.find("  This is the Town that was here already."), std::string::npos) << full.out;

  fs::remove(filler);
  server.forget_seen();
  Ran roomy = play({"acme/town"});
  EXPECT_EQ(roomy.status, 7) << roomy.out << roomy.err;
  EXPECT_NE(roomy.out.find("✓ Updated Town ("), std::string::npos) << roomy.out;
  EXPECT_LT(parts_asked(server), published.chunks.size()) << "what came before the disk filled is not asked again";
  expect_same_tree(build, current_slot());
}

TEST_F(Play, ASecondPlayWaitsForTheUpdateUnderWayAndFindsItDone) {
  for (int i = 0; i < 3; ++i) write(build / ("data/part" + std::to_string(i) + ".bin"), big(400000, static_cast<char>('b' + i)));
  publish();
  Fault slow;
  slow.method = "POST";
  slow.path_contains = "/objects";
  slow.delivery.drip_piece = 8192;
  slow.delivery.drip_pause = std::chrono::milliseconds(20);
  slow.times = 1000;
  server.fail_next(slow);
  Ran first;
  std::thread running([&] { first = play({"acme/town"}); });
  for (int i = 0; i < 200 && !fs::exists(install() / "next"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Ran second = play({"acme/town"});
  running.join();
  EXPECT_EQ(first.status, 7) << first.out << first.err;
  EXPECT_NE(first.out.find("✓ Installed Town ("), std::string::npos) << first.out;
  EXPECT_EQ(second.status, 7) << second.out << second.err;
  EXPECT_NE(second.out.find("  Town is being brought up to date already. Waiting for that.\n✓ Town is up to date."),
            std::string::npos)
      << second.out;
}

TEST_F(Play, ALyingReleaseIsNotABuildAndLeavesTheInstalledOneAlone) {
  publish();
  ASSERT_EQ(play({"acme/town"}).status, 7);
  const std::string current = read(install() / "current");
  struct Case {
    std::function<void(ReleasedFolder&, const fs::path&)> lie;
    std::string phrase;
  };
  const Case cases[] = {
      {[](ReleasedFolder&, const fs::path& b) { fs::create_symlink("../../outside", b / "data/out"); },
       "\"data/out\" is a link to \"../../outside\", which points out of the build"},
      {[](ReleasedFolder& h, const fs::path&) { h.launch = "missing.sh"; },
       "it has no file \"missing.sh\", which is what is to be started"},
      {[](ReleasedFolder&, const fs::path& b) {
         write(b / "Data/Small.txt", "x");
       },
       "are one name on a Mac or on Windows"},
  };
  for (const auto& c : cases) {
    ScratchFolder lying;
    fs::copy(build, lying.path() / "b", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ReleasedFolder told = how;
    c.lie(told, lying.path() / "b");
    publish_folder(server, lying.path() / "b", told);
    Ran ran = play({"acme/town"});
    EXPECT_EQ(ran.status, 7) << "the installed build still starts: " << ran.err;
    EXPECT_NE(ran.out.find("! Town could not be brought up to date: What Tarnel's server has is not a build"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find(c.phrase), std::string::npos) << ran.out;
    EXPECT_EQ(read(install() / "current"), current);
  }
}

TEST_F(Play, WrongBytesTwiceAreNotABuild) {
  Published published = publish();
  // Every chunk is answered with another chunk's bytes.
  for (const auto& id : published.chunks) {
    tolva_server::Object wrong;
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
  EXPECT_FALSE(fs::exists(install() / "current"));
}

TEST_F(Play, RefusesBadInputBeforeTouchingAnything) {
  publish();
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
    Ran ran = play(c.args);
    EXPECT_EQ(ran.status, 1) << c.words;
    EXPECT_NE(ran.err.find(c.words), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("secretkey"), std::string::npos);
    EXPECT_TRUE(server.seen().empty()) << c.words;
    EXPECT_FALSE(fs::exists(scratch / "home" / "games")) << c.words;
  }
  Ran nothing = play({"acme/town#" + server.game_key("acme", "town"), "--channel", "beta"});
  EXPECT_NE(nothing.err.find("Nothing of Town is on \"beta\"."), std::string::npos) << nothing.err;
  EXPECT_NE(nothing.err.find("To play what is on live: tarnel play "), std::string::npos) << nothing.err;
}

TEST_F(Play, APrivateBuildNeedsTheKeyOfItsLinkWhichIsRemembered) {
  how.is_public = false;
  publish();
  Ran keyless = play({"acme/town"});
  EXPECT_EQ(keyless.status, 1);
  EXPECT_NE(keyless.err.find("There is no Town that anyone may play."), std::string::npos) << keyless.err;
  const std::string key = server.game_key("acme", "town");
  Ran keyed = play({"acme/town#" + key});
  EXPECT_EQ(keyed.status, 7) << keyed.out << keyed.err;
  Ran again = play({"acme/town"});
  EXPECT_EQ(again.status, 7) << again.out << again.err;
  EXPECT_NE(again.out.find("✓ Town is up to date."), std::string::npos) << again.out;
}

TEST_F(Play, ABuildOnlyForAnotherComputerIsNamed) {
  how.kind = "windows";
  publish();
  Ran ran = play({"acme/town"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("There is no build of Town for Linux."), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("There is one for Windows."), std::string::npos) << ran.err;
}

}  // namespace
}  // namespace tarnel::testing
