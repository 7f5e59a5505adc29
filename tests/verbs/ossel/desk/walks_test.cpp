#include "verbs/ossel/desk/walks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "verbs/ossel/desk/changed_targets.h"
#include "verbs/ossel/desk/history_team.h"
#include "verbs/ossel/desk/ships.h"
#include "verbs/ossel/desk/work_names.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using tarnel::ossel::CommitKind;
using testing::bytes_of;
using testing::HistoryTeam;
using testing::main_commit;
using testing::open_desk;
using testing::save_of;
using testing::ship_of;

// A game whose main went m0 -> m1 (ships ana/sky's s2) -> m2 (ships
// ben/cave's c1) -> m3 (takes m1 back) -> m4 (ships ana/sky's s3, a save
// made after the first ship), made on A with every ref moved on the server;
// B joined at m0 and has taken the server's state. r0 <- r1 is a history
// of its own that shares nothing with the game's.
class WalksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"level.txt", bytes_of("one\n")}}, std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    team_.join_b(m0_);

    s1_ = team_.commit_on_a(save_of("ana/sky", m0_, {m0_}, "Blue sky"),
                            {{"sky.txt", bytes_of("blue\n")}}, m0_);
    s2_ = team_.commit_on_a(save_of("ana/sky", m0_, {s1_}, "Blue sky"),
                            {{"sky.txt", bytes_of("bluer\n")}}, s1_);
    m1_ = team_.commit_on_a(ship_of("ana/sky", {m0_, s2_}, 2, "Ana", "Sky\nwith clouds"), {}, s2_);
    team_.move_ref("refs/main", m0_, m1_, "ana/sky", "Ana");
    c1_ =
        team_.commit_on_a(save_of("ben/cave", m0_, {m0_}), {{"cave.txt", bytes_of("dark\n")}}, m0_);
    m2_ = team_.commit_on_a(ship_of("ben/cave", {m1_, c1_}, 3, "Ben", "Cave"),
                            {{"cave.txt", bytes_of("dark\n")}}, m1_);
    team_.move_ref("refs/main", m1_, m2_, "ben/cave", "Ben");
    Commit undo = main_commit(CommitKind::Undo, {m2_}, 4, "Ana", "Take back Sky");
    undo.undoes = m1_;
    m3_ = team_.commit_on_a(undo, {}, m2_);
    team_.move_ref("refs/main", m2_, m3_);
    s3_ = team_.commit_on_a(save_of("ana/sky", m1_, {s2_}, "Blue sky"),
                            {{"sky.txt", bytes_of("bluest\n")}}, s2_);
    m4_ = team_.commit_on_a(ship_of("ana/sky", {m3_, s3_}, 5, "Ana", "Sky again"), {}, s3_);
    team_.move_ref("refs/main", m3_, m4_, "ana/sky", "Ana");
    team_.move_ref("refs/works/ana/sky", std::nullopt, s3_);
    team_.move_ref("refs/works/ben/cave", std::nullopt, c1_);

    r0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Cy", "Elsewhere"), {},
                            std::nullopt);
    r1_ = team_.commit_on_a(save_of("cy/other", r0_, {r0_}), {{"other.txt", bytes_of("x\n")}}, r0_);
  }

  // A Desk on B that has taken the server's state.
  Desk desk(context::Context& context) {
    Desk opened = open_desk(context);
    auto reached = opened.server_state();
    EXPECT_TRUE(reached && *reached);
    return opened;
  }

  static std::vector<cas::Hash32> ids_of(const std::vector<IdCommit>& commits) {
    std::vector<cas::Hash32> ids;
    for (const auto& [id, commit] : commits) ids.push_back(id);
    return ids;
  }

  HistoryTeam team_;
  cas::Hash32 m0_, m1_, m2_, m3_, m4_, s1_, s2_, s3_, c1_, r0_, r1_;
};

TEST_F(WalksTest, CommitsSinceWalkMainsFirstParentsNewestFirst) {
  context::Context context = team_.open_b();
  Desk d = desk(context);
  ASSERT_EQ(d.local.main, m4_);

  auto since_begin = commits_since(d, m0_);
  ASSERT_TRUE(since_begin) << since_begin.error();
  EXPECT_EQ(ids_of(*since_begin), (std::vector<cas::Hash32>{m4_, m3_, m2_, m1_}));
  EXPECT_EQ(since_begin->front().second.message, "Sky again");

  auto since_main = commits_since(d, m4_);
  ASSERT_TRUE(since_main);
  EXPECT_TRUE(since_main->empty());

  // A commit off main's first-parent line: the whole line down to its
  // first commit, never a save of a work.
  auto since_save = commits_since(d, s2_);
  ASSERT_TRUE(since_save);
  EXPECT_EQ(ids_of(*since_save), (std::vector<cas::Hash32>{m4_, m3_, m2_, m1_, m0_}));
}

TEST_F(WalksTest, ShipsSinceUseTheRecentShipsWhenTheyReachBackElseWalkMain) {
  context::Context context = team_.open_b();
  Desk d = desk(context);
  // The server keeps a record of each ship of a work (the undo m3 moved
  // main without one), newest first, with the shipper as author and the
  // ship's message.
  ASSERT_EQ(d.seen.recent_ships.size(), 3u);

  auto quick = ships_since(d, m1_);
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ(*quick, (std::vector<Pulled>{{"Ana", "Sky again"}, {"Ben", "Cave"}}));

  // m0 is older than the server's list: every commit of main since it, by
  // its author and the first line of its message.
  auto walked = ships_since(d, m0_);
  ASSERT_TRUE(walked) << walked.error();
  EXPECT_EQ(*walked,
            (std::vector<Pulled>{
                {"Ana", "Sky again"}, {"Ana", "Take back Sky"}, {"Ben", "Cave"}, {"Ana", "Sky"}}));

  // A list that does not begin at the main this folder knows is not used.
  d.local.main = m3_;
  auto stale = ships_since(d, m1_);
  ASSERT_TRUE(stale);
  EXPECT_EQ(*stale, (std::vector<Pulled>{{"Ana", "Take back Sky"}, {"Ben", "Cave"}}));
}

TEST_F(WalksTest, AnUndoSinceACommitTookItBack) {
  context::Context context = team_.open_b();
  Desk d = desk(context);
  struct Case {
    cas::Hash32 target;
    bool taken_back;
  };
  for (const Case& c : {Case{m1_, true}, Case{m2_, false}, Case{m4_, false}}) {
    auto taken = commit_ids_since(d, c.target);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(*taken, c.taken_back) << c.target.to_hex();
  }
}

TEST_F(WalksTest, IsAncestorWalksThroughSavesAndStopsAtMain) {
  context::Context context = team_.open_b();
  Desk d = desk(context);
  cas::Hash32 nowhere;
  nowhere.bytes.fill(0x77);
  struct Case {
    const char* what;
    cas::Hash32 target;
    cas::Hash32 start;
    bool answer;
  };
  const std::vector<Case> cases = {
      {"a save before the start", s1_, s3_, true},
      {"the main a work began from", m0_, s1_, true},
      // Equal ids answer before anything is read: this one is nowhere.
      {"the start itself", nowhere, nowhere, true},
      {"another work's save", c1_, s3_, false},
      // s2 is m1's second parent, but a commit of main is not walked past.
      {"behind a commit of main", s2_, m1_, false},
      {"an unrelated history", r0_, s3_, false},
  };
  for (const Case& c : cases) {
    auto answer = is_ancestor(d, c.target, c.start);
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.what;
  }
}

TEST_F(WalksTest, CommonAncestorIsTheFirstSharedCommitFromTheSecondSide) {
  context::Context context = team_.open_b();
  Desk d = desk(context);
  struct Case {
    const char* what;
    cas::Hash32 a;
    cas::Hash32 b;
    std::optional<cas::Hash32> answer;
  };
  const std::vector<Case> cases = {
      {"one save in the other's history", s3_, s2_, s2_},
      {"two works begun from one main", c1_, s3_, m0_},
      {"the same commit", s1_, s1_, s1_},
      {"unrelated histories", r1_, s3_, std::nullopt},
  };
  for (const Case& c : cases) {
    auto answer = common_ancestor(d, c.a, c.b);
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.what;
  }
}

TEST_F(WalksTest, LaterCommitGivesTheOneWithTheSmallerNumber) {
  context::Context context = team_.open_b();
  Desk d = desk(context);
  EXPECT_EQ(later_commit(d, m2_, m1_).value(), m1_);
  EXPECT_EQ(later_commit(d, m1_, m2_).value(), m1_);
  EXPECT_EQ(later_commit(d, s2_, s1_).value(), s2_);
  cas::Hash32 nowhere;
  nowhere.bytes.fill(0x66);
  auto unknown = later_commit(d, m1_, nowhere);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Tarnel does not know that version.");
}

TEST_F(WalksTest, ShipsOfAWorkAndWhetherItsHeadShipped) {
  context::Context context = team_.open_b();
  Desk d = desk(context);
  using Pairs = std::vector<ShippedPair>;

  // m0 is older than the server's list of ships, so main is walked.
  EXPECT_EQ(ships_of_work_since(d, "ana/sky", m0_).value(), (Pairs{{m1_, s2_}, {m4_, s3_}}));
  EXPECT_EQ(ships_of_work_since(d, "ben/cave", m0_).value(), (Pairs{{m2_, c1_}}));
  EXPECT_EQ(ships_of_work_since(d, "ana/sky", m4_).value(), Pairs{});
  // Since m2 the server's list names ana/sky (m4): walked.
  EXPECT_EQ(ships_of_work_since(d, "ana/sky", m2_).value(), (Pairs{{m4_, s3_}}));
  // Since m2 the list names no ben/cave ship: no commit needs reading.
  d.ossel.commits().clear();
  std::filesystem::remove_all(d.ossel.store().root() / "commits");
  team_.computers.requests();
  EXPECT_EQ(ships_of_work_since(d, "ben/cave", m2_).value(), Pairs{});
  EXPECT_TRUE(team_.computers.requests().empty());

  cas::Hash32 s4 =
      team_.commit_on_a(save_of("ana/sky", m4_, {s3_}), {{"sky.txt", bytes_of("night\n")}}, s3_);
  struct Case {
    const char* what;
    std::string work;
    cas::Hash32 head;
    bool shipped;
  };
  const std::vector<Case> cases = {
      {"a save a ship took", "ana/sky", s2_, true},
      {"a save in the history of one a ship took", "ana/sky", s1_, true},
      {"the save the second ship took", "ana/sky", s3_, true},
      {"a save after the last ship", "ana/sky", s4, false},
      {"another work's shipped save", "ben/cave", c1_, true},
      {"a head without a base", "ana/sky", m2_, false},
  };
  for (const Case& c : cases) {
    auto shipped = start_state(d, c.work, c.head);
    ASSERT_TRUE(shipped) << c.what << ": " << shipped.error();
    EXPECT_EQ(*shipped, c.shipped) << c.what;
  }
}

TEST_F(WalksTest, SavesTheServerLetGoEndALineButMainsCommitsMustBeRead) {
  context::Context context = team_.open_b();
  Desk d = desk(context);
  // Only what a ref points to stays: m4, s3 and c1 (and B has m0, where
  // it stands).
  team_.server().clear_out(team_.computers.team.address().org, team_.computers.team.address().game);

  auto through_gone_save = is_ancestor(d, s1_, s3_);
  ASSERT_TRUE(through_gone_save) << through_gone_save.error();
  EXPECT_FALSE(*through_gone_save);
  auto shared = common_ancestor(d, c1_, s3_);
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(*shared, std::nullopt);

  auto line = commits_since(d, m0_);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().message(), "That version is no longer kept.");
}

// One chain of saves longer than every bound, x0 -> x1 -> ... (each the
// parent of the one before), ending in a first commit, held in the
// handle's memory, where the walks look first; and y, a save whose parent
// is one of them.
TEST_F(WalksTest, EveryWalkStopsAtItsBound) {
  context::Context context = team_.open_b();
  Desk d = desk(context);
  auto x = [](std::uint32_t n) {
    cas::Hash32 id;
    id.bytes.fill(0xa5);
    std::memcpy(id.bytes.data(), &n, sizeof n);
    return id;
  };
  const std::uint32_t length = kMaxMainWalk + 5;
  for (std::uint32_t n = 0; n + 1 < length; ++n)
    d.ossel.commits().emplace(x(n), save_of("ana/long", m0_, {x(n + 1)}));
  d.ossel.commits().emplace(x(length - 1), main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"));
  cas::Hash32 y;
  y.bytes.fill(0x5a);

  d.local.main = x(0);
  auto line = commits_since(d, r0_);
  ASSERT_TRUE(line) << line.error();
  ASSERT_EQ(line->size(), kMaxMainWalk);
  EXPECT_EQ(line->back().first, x(kMaxMainWalk - 1));

  struct Case {
    std::uint32_t depth;
    bool found;
  };
  for (const Case& c : {Case{kMaxAncestorWalk, true}, Case{kMaxAncestorWalk + 1, false}}) {
    auto answer = is_ancestor(d, x(c.depth), x(0));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.found) << c.depth;
  }
  for (const Case& c : {Case{kMaxCommonWalk, true}, Case{kMaxCommonWalk + 1, false}}) {
    d.ossel.commits()[y] = save_of("ana/long", m0_, {x(c.depth)});
    auto answer = common_ancestor(d, x(0), y);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.found ? std::optional(x(c.depth)) : std::nullopt) << c.depth;
  }
}

TEST_F(WalksTest, ChangedTargetsAreWhatTheWorkChangedSinceItsBase) {
  context::Context context = team_.open_b();
  Desk d = desk(context);
  Work work;
  work.base = m0_;
  d.local.works["bea/art"] = work;
  auto none = changed_targets(d, "bea/art");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, tarnel::ossel::Touched{});

  platform::Bytes png = bytes_of("\x89PNG\r\n");
  png.push_back(0);
  const cas::Hash32 head =
      team_.record(d.ossel, save_of("bea/art", m0_, {m0_}),
                   {{"level.txt", bytes_of("two\n")}, {"art/hero.png", png}}, m0_);
  d.local.works["bea/art"].head = head;
  auto touched = changed_targets(d, "bea/art");
  ASSERT_TRUE(touched) << touched.error();
  // A text file is combined, never held; a picture must be held.
  EXPECT_EQ(touched->modified, (std::vector<std::string>{"art/hero.png", "level.txt"}));
  EXPECT_EQ(touched->holds, std::vector<std::string>{"art/hero.png"});

  auto unknown = changed_targets(d, "bea/nothing");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Nothing is known of \"bea/nothing\".");
}

TEST_F(WalksTest, NewWorkNamesAndTheirTitles) {
  context::Context context = team_.open_b();
  Desk d = desk(context);
  team_.move_ref("refs/works/ben/cookie-jar", std::nullopt, c1_);
  ASSERT_TRUE(d.server_state().value());

  struct Case {
    const char* text;
    NewWorkName answer;
  };
  const std::vector<Case> cases = {
      {"  cookie jar ", {"me/cookie-jar", "Cookie jar", "ben/cookie-jar", false}},
      {"Boss fight", {"me/boss-fight", "Boss fight", std::nullopt, false}},
      // A work the server knows: its title from the work's commit.
      {"ana/sky", {"ana/sky", "Blue sky", std::nullopt, true}},
      // One whose commit has no title: the name made into words.
      {"ben/cave", {"ben/cave", "Cave", std::nullopt, true}},
  };
  for (const Case& c : cases) {
    auto named = name_new_work(d, c.text, "me");
    ASSERT_TRUE(named) << c.text << ": " << named.error();
    EXPECT_EQ(*named, c.answer) << c.text;
  }

  Work mine;
  mine.title = "Cookie jar";
  mine.base = m4_;
  d.local.works["me/cookie-jar"] = mine;
  for (const char* text : {"me/cookie-jar", "cookie jar"}) {
    auto named = name_new_work(d, text, "me");
    ASSERT_TRUE(named) << text;
    EXPECT_EQ(*named, (NewWorkName{"me/cookie-jar", "Cookie jar", std::nullopt, true})) << text;
  }

  for (const char* text : {"?!", "  ", "---"}) {
    auto refused = name_new_work(d, text, "me");
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().message(),
              "That name has no letters or numbers in it. Try a few plain words.");
  }

  EXPECT_EQ(title_of_work(d, "ana/sky"), "Blue sky");
  EXPECT_EQ(title_of_work(d, "cy/new-boss-level"), "New boss level");
}

}  // namespace
}  // namespace tarnel::verbs::ossel::desk
