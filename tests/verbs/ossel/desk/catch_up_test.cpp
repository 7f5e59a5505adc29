#include "verbs/ossel/desk/catch_up.h"

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/desk/ships.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using tarnel::ossel::CommitKind;
using testing::DeskTeam;
using testing::open_desk;
using Files = std::map<std::string, std::optional<std::string>>;

constexpr std::string_view kWork = "ana/level";

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

// B works on "ana/level", started from main's first ship, with its files
// laid; A and a third computer (A's handle again) save and ship around it.
class BringingInMain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    main0_ = team_.ship_on_a({{"level.txt", bytes_of("one\n")}});
    team_.join_b_with_files(main0_);
    context_.emplace(team_.open_b());
    desk_.emplace(open_desk(*context_));
    // Records the work and makes it the folder's current one. It has a base but no head, which is
    // how a work without saves looks.
    Work work;
    work.title = "Level";
    work.base = main0_;
    desk().local.works[std::string(kWork)] = work;
    desk().local.work = std::string(kWork);
    ASSERT_TRUE(desk().save_local_state("start"));
  }

  Desk& desk() { return *desk_; }
  // Indexing creates an empty record when the name is missing, so this relies on SetUp having
  // stored the work.
  Work& work() { return desk().local.works[std::string(kWork)]; }

  // A save of B's work holding `files`, as saving the folder leaves it.
  cas::Hash32 save_on_b(const Files& files) {
    Commit record;
    record.kind = CommitKind::Save;
    record.work = std::string(kWork);
    record.base = work().base;
    // The tip is the parent here and also the tree the files are written onto, so the save adds to
    // what the work already holds.
    record.parents = {desk().local.tip()};
    const cas::Hash32 id = DeskTeam::commit_files(desk().ossel, files, desk().local.tip(), record);
    const cas::Hash32 root = desk().ossel.tree_root_of(id).value();
    // The files are already in the folder, so the journal has to stand on the saved tree;
    // otherwise they would count as unsaved changes. The scan that follows must come back empty.
    desk().journal.set_base(root);
    EXPECT_TRUE(desk().ossel.changes(desk().journal, root).value().empty());
    // Only head moves. No ref is moved on the server, so the server has no copy of the work until
    // a test calls move_ref.
    work().head = id;
    EXPECT_TRUE(desk().save_local_state("save"));
    return id;
  }

  // A save of the same work made on another computer on top of `parent`.
  cas::Hash32 save_elsewhere(const Files& files, const cas::Hash32& parent) {
    tarnel::ossel::Ossel other = team_.computers.open_on(team_.computers.team.a);
    Commit record;
    record.kind = CommitKind::Save;
    record.work = std::string(kWork);
    record.base = main0_;
    record.parents = {parent};
    const cas::Hash32 id = DeskTeam::commit_files(other, files, parent, record);
    // The commit was made through A's handle; the tests go on with B's desk and need B's home
    // again.
    tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
    return id;
  }

  CatchUp bring_in(bool loud = true) {
    auto caught = bring_in_main(desk(), kWork, loud);
    EXPECT_TRUE(caught) << caught.error();
    // After a failed call the test goes on with an empty CatchUp, so its later checks fail as well
    // instead of reading a value that is not there.
    return caught.value_or(CatchUp{});
  }

  std::string b_text(const std::string& path) {
    auto read = platform::read_file(team_.b_folder() / path);
    return read ? *read : "<none>";
  }

  Commit commit(const cas::Hash32& id) { return desk().ossel.commit(id).value(); }

  DeskTeam team_;
  cas::Hash32 main0_;
  std::optional<context::Context> context_;
  std::optional<Desk> desk_;
};

TEST_F(BringingInMain, AWorkOnTheNewestMainThatNobodyTouchedBringsNothing) {
  CatchUp caught = bring_in();
  EXPECT_TRUE(caught.reached);
  EXPECT_FALSE(caught.changed);
  EXPECT_TRUE(caught.brought_in.empty());
}

TEST_F(BringingInMain, AWorkWithoutSavesIsLaidOntoTheNewestMain) {
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.a);
  // The ship on A is made after B opened its desk, so the desk can learn of it only by asking the
  // server.
  const cas::Hash32 main1 = team_.ship_on_a({{"art.txt", bytes_of("art\n")}}, main0_);
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
  CatchUp caught = bring_in();
  EXPECT_TRUE(caught.changed);
  EXPECT_EQ(caught.brought_in, (std::vector<Pulled>{{"Ana", "Files"}}));
  EXPECT_EQ(b_text("art.txt"), "art\n");
  EXPECT_EQ(work().base, main1);
  // With no saves there is nothing to combine: the base moves to the new main and no commit is
  // made for the work.
  EXPECT_FALSE(work().head);
}

TEST_F(BringingInMain, ASavedWorkCombinesMainInAsACombineSave) {
  const cas::Hash32 mine = save_on_b({{"mine.txt", "mine\n"}});
  const cas::Hash32 main1 = team_.ship_on_a({{"art.txt", bytes_of("art\n")}}, main0_);
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
  CatchUp caught = bring_in();
  EXPECT_TRUE(caught.changed);
  ASSERT_TRUE(work().head);
  const Commit combined = commit(*work().head);
  EXPECT_EQ(combined.kind, CommitKind::Combine);
  EXPECT_EQ(combined.message, "Bring in the latest from main");
  // The order of the parents is part of the rule: the work's own save comes first, the version
  // brought in second.
  EXPECT_EQ(combined.parents, (std::vector<cas::Hash32>{mine, main1}));
  EXPECT_EQ(combined.base, main1);
  EXPECT_EQ(work().base, main1);
  EXPECT_EQ(b_text("mine.txt"), "mine\n");
  EXPECT_EQ(b_text("art.txt"), "art\n");
  // The file from main0_ belongs to both sides, and combining must not drop it.
  EXPECT_EQ(b_text("level.txt"), "one\n");
}

TEST_F(BringingInMain, AServerCopyAheadOfThisComputerIsLaidForwardWithoutACombine) {
  const cas::Hash32 mine = save_on_b({{"mine.txt", "mine\n"}});
  // Made on top of B's own save, so the server's copy already holds all that B has, and the head
  // can simply move forward.
  const cas::Hash32 ahead = save_elsewhere({{"extra.txt", "extra\n"}}, mine);
  team_.move_ref("refs/works/ana/level", std::nullopt, ahead);
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
  CatchUp caught = bring_in();
  EXPECT_TRUE(caught.changed);
  // Only ships of main are told as brought in; saves of the same work are not.
  EXPECT_TRUE(caught.brought_in.empty());
  // The head is the server's commit itself; a combine would have given a new id.
  EXPECT_EQ(work().head, ahead);
  EXPECT_EQ(b_text("extra.txt"), "extra\n");
  EXPECT_EQ(b_text("mine.txt"), "mine\n");
}

TEST_F(BringingInMain, TwoComputersSavingOneWorkAreCombined) {
  const cas::Hash32 mine = save_on_b({{"mine.txt", "mine\n"}});
  // Made on main0_ and not on B's save, so neither copy holds the other and the two have to be
  // combined.
  const cas::Hash32 theirs = save_elsewhere({{"other.txt", "other\n"}}, main0_);
  team_.move_ref("refs/works/ana/level", std::nullopt, theirs);
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
  CatchUp caught = bring_in();
  EXPECT_TRUE(caught.changed);
  ASSERT_TRUE(work().head);
  const Commit combined = commit(*work().head);
  EXPECT_EQ(combined.message, "Bring in the other copy of this work");
  EXPECT_EQ(combined.parents, (std::vector<cas::Hash32>{mine, theirs}));
  // What is recorded as sent is the copy found on the server, not the new combined save, which is
  // the head.
  EXPECT_EQ(work().sent, theirs);
  EXPECT_EQ(b_text("mine.txt"), "mine\n");
  EXPECT_EQ(b_text("other.txt"), "other\n");
}

TEST_F(BringingInMain, AWorkShippedWholeLeavesTheFolderOnMainWithNoSavesOfItsOwn) {
  const cas::Hash32 mine = save_on_b({{"mine.txt", "mine\n"}});
  tarnel::ossel::Ossel a = team_.computers.open_on(team_.computers.team.a);
  Commit ship;
  ship.kind = CommitKind::Ship;
  ship.work = std::string(kWork);
  // The ship has the old main as first parent and the work's only save as second, and its tree
  // carries that save's file, so nothing of the work is left unshipped.
  ship.parents = {main0_, mine};
  ship.number = 2;
  ship.message = "Level";
  const cas::Hash32 shipped = DeskTeam::commit_files(a, {{"mine.txt", "mine\n"}}, main0_, ship);
  team_.move_ref("refs/main", main0_, shipped);
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);

  CatchUp caught = bring_in();
  EXPECT_EQ(caught.brought_in, (std::vector<Pulled>{{"Ana", "Level"}}));
  // No head together with a shipped commit is the state in which current_work no longer counts a
  // work as current.
  EXPECT_FALSE(work().head);
  EXPECT_EQ(work().shipped, shipped);
  EXPECT_EQ(work().base, shipped);
  // The folder itself now stands on the ship as well, so at, base and shipped all name one commit.
  EXPECT_EQ(desk().local.at, shipped);
}

// The server lists each ship with its commit's message; a ship listed
// without one is told by its commit's own title, never as a bare name.
TEST_F(BringingInMain, ShipsAreToldByTheirTitles) {
  tarnel::ossel::Ossel a = team_.computers.open_on(team_.computers.team.a);
  Commit ship;
  ship.kind = CommitKind::Ship;
  ship.work = "ana/walls";
  ship.parents = {main0_};
  ship.number = 2;
  ship.message = "Paint the walls\n\nBlue, as agreed.";
  const cas::Hash32 shipped = DeskTeam::commit_files(a, {{"walls.txt", "blue\n"}}, main0_, ship);
  // The swap is written out because move_ref names a work only for refs under refs/works/, and
  // this move of main has to name "ana/walls".
  tolva_client::SwapRequest request;
  request.ref_name = "refs/main";
  request.owner = "Ana";
  request.work = "ana/walls";
  request.expected_old = main0_;
  request.new_commit = shipped;
  auto client = a.need_server();
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE((*client)->swap(request));
  auto state = (*client)->state();
  ASSERT_TRUE(state) << state.error();
  ASSERT_FALSE(state->recent_ships.empty());
  // The server keeps the whole message, body included; cutting it down to the title is left to
  // ships_since.
  EXPECT_EQ(state->recent_ships.front().message, ship.message);

  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
  // Two rounds over the same ship, first listed with its full message, then with none. Both must
  // give "Paint the walls", the first line of the commit's message.
  for (const std::string& listed : {ship.message, std::string()}) {
    SCOPED_TRACE("listed as \"" + listed + "\"");
    tolva_client::ShipRecord record = state->recent_ships.front();
    record.message = listed;
    // The desk is given the listing and the new main by hand, so that the message listed is the
    // one thing that differs between the rounds.
    desk().seen.recent_ships = {record};
    desk().local.main = shipped;
    auto told = ships_since(desk(), main0_);
    ASSERT_TRUE(told) << told.error();
    EXPECT_EQ(*told, (std::vector<Pulled>{{"Ana", "Paint the walls"}}));
  }
}

// A server whose main went back to a version before the folder's: what
// the folder has is not taken away, nor are the ships since the first
// version told as brought in.
TEST_F(BringingInMain, AMainMovedBackBringsNothingIn) {
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.a);
  const cas::Hash32 main1 = team_.ship_on_a({{"art.txt", bytes_of("art\n")}}, main0_);
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
  bring_in();
  ASSERT_EQ(work().base, main1);
  const tolva_client::Address& game = team_.computers.team.address();
  // Sets the ref on the server directly, with no swap from an expected old value, to put main back
  // from main1 to main0_.
  team_.computers.team.server().set_ref(game.org, game.game, "refs/main", main0_);

  // Called directly because the bring_in helper expects success.
  auto caught = bring_in_main(desk(), kWork, true);
  ASSERT_FALSE(caught);
  EXPECT_EQ(caught.error().message(),
            "Main on Tarnel's server no longer holds the version this folder is on, so nothing was brought in.");
  EXPECT_EQ(b_text("art.txt"), "art\n");
  EXPECT_EQ(work().base, main1);
}

TEST_F(BringingInMain, ChangesOfDifferentLinesCombineAndOfTheSameLineLeaveATextClash) {
  const std::string script = "extends Node\nvar speed = 1\nvar lives = 3\nvar coins = 0\nvar jump = 2\n";
  team_.computers.open_on(team_.computers.team.a);
  const cas::Hash32 with_script = team_.ship_on_a(
      {{"player.gd", bytes_of(script)}, {"notes.txt", bytes_of("first\n")}}, main0_);
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
  // Lays A's version first, so that both sides then change the same known text.
  bring_in();
  ASSERT_EQ(b_text("player.gd"), script);

  // B changes the speed line and A, below, the jump line. Two untouched lines lie between them, so
  // the script combines to speed 5 and jump 9. In notes.txt both sides replace the only line.
  save_on_b({{"player.gd", "extends Node\nvar speed = 5\nvar lives = 3\nvar coins = 0\nvar jump = 2\n"},
             {"notes.txt", "mine\n"}});
  // Built on with_script, so this ship knows nothing of B's save.
  team_.ship_on_a({{"player.gd", bytes_of("extends Node\nvar speed = 1\nvar lives = 3\nvar coins = 0\nvar jump = 9\n")},
                   {"notes.txt", bytes_of("theirs\n")}},
                  with_script);
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
  bring_in();

  EXPECT_EQ(b_text("player.gd"), "extends Node\nvar speed = 5\nvar lives = 3\nvar coins = 0\nvar jump = 9\n");
  const Commit combined = commit(*work().head);
  // A clash does not make the call fail: the combined save is still made and lists the path, while
  // the script, which combined, is not listed.
  ASSERT_EQ(combined.clashes.size(), 1u);
  EXPECT_EQ(combined.clashes[0].path, "notes.txt");
  EXPECT_EQ(combined.clashes[0].kind, ClashKind::SameLines);
  const std::string notes = b_text("notes.txt");
  // Both versions of the line must be in the file so that a person can choose; the text around
  // them is left open here.
  EXPECT_NE(notes.find("mine\n"), std::string::npos) << notes;
  EXPECT_NE(notes.find("theirs\n"), std::string::npos) << notes;
}

TEST_F(BringingInMain, AnUnreachableServerIsAnErrorOnlyWhenLoud) {
  tarnel::testing::tolva_server::Fault overloaded;
  overloaded.path_contains = "/state";
  overloaded.status = 503;
  overloaded.code = "overloaded";
  // The faults have to last through both calls below, including requests the client may repeat.
  overloaded.times = 20;
  team_.computers.team.server().fail_next(overloaded);
  // When quiet, an unreachable server is a normal result with reached false; the loud call turns
  // the same state into an error.
  CatchUp quiet = bring_in(false);
  EXPECT_FALSE(quiet.reached);
  EXPECT_FALSE(quiet.changed);
  auto loud = bring_in_main(desk(), kWork, true);
  ASSERT_FALSE(loud);
  EXPECT_EQ(loud.error().message(), "Could not reach Tarnel.");
}

TEST_F(BringingInMain, AFolderTurnedToAnotherWorkIsLeftAlone) {
  // The work's record stays, so the refusal can still give its title; only the folder's current
  // work is another one.
  desk().local.work = "ana/other";
  auto refused = bring_in_main(desk(), kWork, true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("\"Level\" was left as it was"), std::string::npos);
}

}  // namespace
}  // namespace tarnel::verbs::ossel::desk
