// `tarnel ship` in hosted game folders: the built program ships a work to
// main, refuses what a hosted game cannot do, and two computers shipping at
// once both reach main.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ossel/two_computers.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/desk/desk_work.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnel::testing::tolva_server::Computer;
using verbs::ossel::desk::testing::DeskTeam;
using verbs::ossel::desk::testing::open_desk;

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

// Checks mark that they run and wait for the go-ahead when told to, and
// fail while fail.txt is in the folder.
constexpr std::string_view kCheck =
    "[ -n \"$SHIP_MARK\" ] && touch \"$SHIP_MARK\"\n"
    "if [ -n \"$SHIP_GO\" ]; then while [ ! -f \"$SHIP_GO\" ]; do sleep 0.05; done; fi\n"
    "if [ -f fail.txt ]; then seq 1 40; exit 1; fi\n"
    "exit 0\n";

// Main's m0 holds a level, the project file and its check. B joined it
// with its files laid; so did A, in a game folder of its own beside the
// folder A's versions are written in.
class HostedShipCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.ship_on_a({{"level.txt", bytes_of("one\n")},
                           {"tarnel.json", bytes_of(R"({"checks": [{"name": "Build", "run": "sh check.sh"}]})")},
                           {"check.sh", bytes_of(kCheck)}});
    a_game_ = Computer{team_.computers.team.a.home, team_.computers.scratch.path() / "a-second-game"};
    team_.join_with_files(a_game_, m0_);
    team_.join_b_with_files(m0_);
  }

  process::Command ship_command(const Computer& computer, std::string name, std::vector<std::string> args) {
    process::Command command;
    command.program = testing::tarnel_program();
    command.args = {"ship"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.in_folder(computer.folder)
        .set_env("TARNEL_HOME", computer.home.string())
        .set_env("TARNEL_NAME", std::move(name));
    if (auto bundle = team_.computers.team.ca_bundle()) command.set_env("CURL_CA_BUNDLE", bundle->string());
    return command;
  }

  static testing::Ran run(const process::Command& command) {
    return testing::run_captured(command, std::nullopt, 300s);
  }

  static void write(const Computer& computer, const std::string& path, std::string_view text) {
    verbs::ossel::desk::testing::write_aged(computer.folder / path, bytes_of(text));
  }

  Computer b() const { return team_.computers.team.b; }

  // Main's files on the server, read as B.
  std::map<std::string, std::string> main_files() {
    tarnel::ossel::Ossel handle = team_.computers.open_on(b());
    const auto game =
        team_.computers.team.server().game(team_.computers.team.address().org, team_.computers.team.address().game);
    return verbs::ossel::desk::testing::texts_under(handle,
                                                    handle.tree_root_of(game.refs.at("refs/main")).value());
  }

  DeskTeam team_;
  cas::Hash32 m0_;
  Computer a_game_;
};

TEST_F(HostedShipCommand, TwoComputersShippingAtOnceBothReachMain) {
  write(b(), "sky.txt", "blue\n");
  write(a_game_, "cave.txt", "dark\n");
  const fs::path mark = team_.computers.scratch.path() / "b-checking";
  const fs::path go = team_.computers.scratch.path() / "go";
  process::Command b_ship = ship_command(b(), "Bea Fisher", {"-m", "Blue sky"});
  b_ship.set_env("SHIP_MARK", mark.string()).set_env("SHIP_GO", go.string());
  testing::Ran b_ran;
  std::thread b_ships([&] { b_ran = run(b_ship); });
  for (int i = 0; i < 6000 && !fs::exists(mark); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(mark));

  // A ships while B's checks run; then B's checks end.
  const testing::Ran a_ran = run(ship_command(a_game_, "Ana Lee", {"-m", "Dark cave"}));
  testing::ScratchFolder::write_file(go, "");
  b_ships.join();

  ASSERT_EQ(a_ran.status, 0) << a_ran.out << a_ran.err;
  EXPECT_NE(a_ran.out.find("✓ Shipped \"Dark cave\" to main (1 file)."), std::string::npos) << a_ran.out;
  ASSERT_EQ(b_ran.status, 0) << b_ran.out << b_ran.err;
  EXPECT_NE(b_ran.out.find("• A teammate shipped while the checks ran. Bringing that in and checking again."),
            std::string::npos)
      << b_ran.out;
  EXPECT_NE(b_ran.out.find("✓ Shipped \"Blue sky\" to main (1 file)."), std::string::npos) << b_ran.out;
  const std::map<std::string, std::string> files = main_files();
  EXPECT_EQ(files.at("sky.txt"), "blue\n");
  EXPECT_EQ(files.at("cave.txt"), "dark\n");
  EXPECT_EQ(files.at("level.txt"), "one\n");
}

TEST_F(HostedShipCommand, RefusalsEndWithStatusOneAndLeaveMainAlone) {
  write(b(), "sky.txt", "blue\n");
  const testing::Ran pr = run(ship_command(b(), "Bea Fisher", {"-m", "Blue sky", "--pr"}));
  EXPECT_EQ(pr.status, 1);
  EXPECT_NE(pr.err.find("A game on Tarnel Ossel has no pull requests"), std::string::npos) << pr.err;

  write(b(), "fail.txt", "x\n");
  const testing::Ran failed = run(ship_command(b(), "Bea Fisher", {"-m", "Blue sky"}));
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Not shipped: the Build check did not pass."), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("    40"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find("    15\n"), std::string::npos) << failed.err;

  const auto game = team_.computers.team.server().game(team_.computers.team.address().org, team_.computers.team.address().game);
  EXPECT_EQ(game.refs.at("refs/main"), m0_);
}

}  // namespace
}  // namespace tarnel::cli
