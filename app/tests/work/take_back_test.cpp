// A take-back made from the window of a hosted game: the news the window
// shows afterwards counts no ship to bring in, as the person already has
// what their own take-back brings.
#include <gtest/gtest.h>


#include "app/work/work.h"
#include "support/releasing_maker.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"

namespace tarnel::app::work {
namespace {

namespace fs = std::filesystem;

std::string problem_of(const Outcome& outcome) {
  return outcome.problem ? outcome.problem->message : "";
}

// With nothing else changed, and with an unsaved edit of a file the ship
// did not touch, which the take-back leaves alone.
class HostedTakeBackInTheWindow : public ::testing::TestWithParam<bool> {};

TEST_P(HostedTakeBackInTheWindow, LeavesNoNewShipToBringIn) {
  testing::tolva_server::TolvaServer server;
  if (!server.listening()) GTEST_SKIP() << "the test server did not start";
  testing::ScratchFolder scratch;
  const std::string session = server.add_person({"ana", "Ana", "ana@example.com"});
  server.make_game("acme", "town", "ana");
  testing::ReleasingMaker maker(server, scratch.path() / "maker", "acme", "town", session);
  scratch.write("build/run.sh", "#!/bin/sh\necho hi\n");
  const testing::Ran begun = maker.release(scratch.path() / "build");
  ASSERT_EQ(begun.status, 0) << begun.out << begun.err;
  const fs::path folder = scratch.path() / "maker" / "maker-game";
  testing::ScopedEnv env;
  env.set("TARNEL_HOME", (scratch.path() / "maker" / "maker-home").string());
  env.unset("TARNEL_TOLVA_LINK");

  testing::ScratchFolder::write_file(folder / "level.txt", "a level\n");
  const Outcome shipped = run_with(folder, Shipping{.message = "A level", .details = ""});
  ASSERT_FALSE(shipped.problem) << problem_of(shipped);
  ASSERT_TRUE(shipped.look && !shipped.look->ships.empty()) << problem_of(shipped);
  const bool edited = GetParam();
  if (edited) testing::ScratchFolder::write_file(folder / "tarnel.json", "{}\n");

  const Outcome taken = run_with(folder, TakingBack{.ship = shipped.look->ships[0].id});
  ASSERT_FALSE(taken.problem) << problem_of(taken);
  ASSERT_TRUE(taken.look);
  // The work comes back into a folder that had nothing of its own since;
  // one with an edit elsewhere has main with the take-back.
  EXPECT_EQ(fs::exists(folder / "level.txt"), !edited);
  EXPECT_TRUE(taken.look->behind.empty()) << taken.look->behind.size() << " to bring in";
  EXPECT_EQ(taken.look->ships.at(0).subject.starts_with("Undo"), true)
      << taken.look->ships.at(0).subject;
}

INSTANTIATE_TEST_SUITE_P(Edits, HostedTakeBackInTheWindow, ::testing::Bool(), [](const auto& info) {
  return info.param ? "AnEditElsewhereUnsaved" : "NothingUnsaved";
});

}  // namespace
}  // namespace tarnel::app::work
