// `tarnel lock` and `tarnel unlock` in hosted game folders: the built
// program holds files and parts of scenes on the coordination server, and
// of two computers asking for one thing at once exactly one gets it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process/process.h"
#include "support/built_paths.h"
#include "support/tarnel_program.h"
#include "verbs/ossel/locks/lock_team.h"

namespace tarnel::cli {
namespace {

using namespace std::chrono_literals;
using tarnel::testing::tolva_server::Computer;
using verbs::ossel::locks::testing::LockTeam;

// Each command runs as a process of its own in the folder and home of computer A or B, and its
// effect is read back from the server's locks through team_.
class HostedLockCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a team that is not ready gives a
    // skip with its reason, not a failure.
    if (auto why = team_.not_ready()) GTEST_SKIP() << *why;
    team_.ship_and_join();
    team_.join_a();
  }

  // An empty in_folder stands for the computer's own folder; a test passes another one to run the
  // command from a subfolder.
  testing::Ran run(const Computer& computer, const std::vector<std::string>& args,
                   const std::filesystem::path& in_folder = {}) {
    process::Command command = testing::tarnel_command(
        args, in_folder.empty() ? computer.folder : in_folder, computer.home);
    // The computer is told by its home and the name goes with it, which is why a refusal met on A
    // can speak of Bo.
    command.set_env("TARNEL_NAME",
                    computer.home == team_.team.computers.team.a.home ? "Ana" : "Bo");
    return testing::run_captured(command, std::nullopt, 120s);
  }

  const Computer& a() { return team_.team.computers.team.a; }
  const Computer& b() { return team_.team.computers.team.b; }

  LockTeam team_;
};

TEST_F(HostedLockCommands, TwoComputersRacingForOneThingExactlyOneHoldsIt) {
  // Each round asks for overlapping targets: the same file, or a scene
  // against a part of it.
  const std::vector<std::pair<std::string, std::string>> asked = {
      {"levels/main.tscn", "levels/main.tscn"},
      {"levels/main.tscn", "levels/main.tscn#Main/MobPath"},
      {"levels/main.tscn#Main/MobPath/MobSpawnLocation", "levels/main.tscn#Main/MobPath"},
      {"art/sky.png", "art/sky.png"},
  };
  // Twelve rounds over four pairs give each pair three races: round 5, say, takes 5 % 4 = 1, the
  // scene against its MobPath part.
  for (int round = 0; round < 12; ++round) {
    const auto& [for_a, for_b] = asked[round % asked.size()];
    SCOPED_TRACE("round " + std::to_string(round) + ": " + for_a + " / " + for_b);
    // Each thread writes only its own result, and both are joined before either is read. The joins
    // also come before the first ASSERT, whose early return would destroy a joinable thread and
    // end the program.
    testing::Ran on_a;
    testing::Ran on_b;
    std::thread racing_a([&] { on_a = run(a(), {"lock", for_a}); });
    std::thread racing_b([&] { on_b = run(b(), {"lock", for_b}); });
    racing_a.join();
    racing_b.join();

    ASSERT_TRUE(on_a.status && on_b.status);
    // A sum of 0 would mean that both were refused, and 2 that both hold overlapping targets.
    ASSERT_EQ((*on_a.status == 0) + (*on_b.status == 0), 1) << on_a.out << on_a.err << on_b.out << on_b.err;
    const testing::Ran& lost = *on_a.status == 0 ? on_b : on_a;
    EXPECT_EQ(lost.status, 1);
    EXPECT_NE(lost.err.find("Not locked: "), std::string::npos) << lost.err;
    EXPECT_NE(lost.err.find("Nothing was locked."), std::string::npos) << lost.err;
    ASSERT_EQ(team_.server_locks().size(), 1u);

    const bool a_won = *on_a.status == 0;
    // The winner lets go by the name it asked with, since the two names of a round may differ. The
    // server must be empty again before the next race.
    testing::Ran let_go = run(a_won ? a() : b(), {"unlock", a_won ? for_a : for_b});
    ASSERT_EQ(let_go.status, 0) << let_go.err;
    ASSERT_TRUE(team_.server_locks().empty());
  }
}

TEST_F(HostedLockCommands, APartNamedFromASubfolderIsHeldAndATeammatesHoldNeedsItsIdAndYes) {
  // Run from inside levels, the name main.tscn means levels/main.tscn, as the full path in the
  // reply shows.
  testing::Ran held = run(b(), {"lock", "main.tscn#Main/HUD"}, b().folder / "levels");
  ASSERT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out,
            "✓ You now hold levels/main.tscn#Main/HUD for \"Sword\".\n"
            "  No other work can ship a change to it until this work ships.\n"
            "  To let go sooner: tarnel unlock and its name\n");

  testing::Ran blocked = run(a(), {"lock", "levels/main.tscn"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("Not locked: Bo holds levels/main.tscn#Main/HUD for "), std::string::npos)
      << blocked.err;

  // Nobody at a terminal to say yes: nothing goes, and the hint names the
  // lock by its id.
  testing::Ran asked = run(a(), {"unlock", "levels/main.tscn"});
  EXPECT_EQ(asked.status, 1) << asked.out << asked.err;
  EXPECT_NE(asked.err.find("  That work is not on the server: it has shipped, or nothing was ever saved on it.\n"
                           "Letting it go means anyone can change it. If that work is still changing it, "
                           "somebody's changes will have to be redone.\n\n"),
            std::string::npos)
      << asked.err;
  const std::string go_ahead = "Nothing was changed. To go ahead: tarnel unlock ";
  const std::size_t at = asked.err.find(go_ahead);
  // Without this stop, npos plus the hint's length would wrap round to a small number and the id
  // would be cut from the wrong place.
  ASSERT_NE(at, std::string::npos) << asked.err;
  const std::string id = asked.err.substr(at + go_ahead.size(), 7);
  // Finding --yes straight after the seven characters shows that they reach to the id's end and
  // are not a piece of a longer one.
  EXPECT_NE(asked.err.find(id + " --yes"), std::string::npos) << asked.err;
  EXPECT_EQ(team_.server_locks().size(), 1u);

  testing::Ran by_id = run(a(), {"unlock", id, "--yes"});
  ASSERT_EQ(by_id.status, 0) << by_id.err;
  EXPECT_NE(by_id.out.find("✓ Bo no longer holds levels/main.tscn#Main/HUD for "), std::string::npos) << by_id.out;
  EXPECT_TRUE(team_.server_locks().empty());
}

}  // namespace
}  // namespace tarnel::cli
