/*
 * Starts works on a hosted game and checks the lines said, the files in B's folder and the state
 * kept there. Team A records commits and moves refs on the test server, while B acts through the
 * start and save helpers, which open a fresh context for each call. What one run leaves for the
 * next therefore goes through B's folder and the server, and the tests read it back with local()
 * and read().
 */
#include "verbs/ossel/start/start.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ossel/content.h"
#include "ossel/local.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/history_team.h"
#include "verbs/save.h"
#include "verbs/start.h"

namespace tarnel::verbs::ossel::start {
namespace {

using desk::testing::bytes_of;
using desk::testing::CommitKind;
using desk::testing::HistoryTeam;
using desk::testing::main_commit;

// Expected after a new work is started by itself; a start made from a save leaves it out.
const std::string kClosing =
    "Make your changes, then tarnel save as often as you like. When it is ready for everyone: tarnel ship.";

std::string all_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// B joined main's m0 with its files laid, signs as Bea Fisher, and is on
// no work.
class HostedStartTest : public ::testing::Test {
 protected:
  // m0_ has to be recorded before refs/main can point at it, and B joins last so that the folder
  // holds main's files.
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"level.txt", bytes_of("one\ntwo\nthree\n")}, {"notes.txt", bytes_of("notes\n")}},
                            std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    team_.join_b_with_files(m0_);
  }

  void write(const std::string& path, std::string_view text) {
    desk::testing::write_aged(team_.b_folder() / path, bytes_of(text));
  }
  std::string read(const std::string& path) {
    return platform::read_file(team_.b_folder() / path).value_or("<none>");
  }

  // One run of the program: a context and a Desk of their own.
  TarnelResult<Started> start(std::string_view text, bool from_save = false) {
    // Clearing here makes said() and the line comparisons see the latest start alone. Lines from
    // setup or an earlier run would otherwise count too.
    team_.lines.clear();
    context::Context context = team_.open_b();
    desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
    // The qualified name is needed because the member start hides the free function. Here ossel
    // means verbs::ossel, which is why the state types are spelled tarnel::ossel.
    return ossel::start::start(desk, text, from_save);
  }
  // A failed start is reported with the lines said, then an empty Started is returned, so the test
  // goes on to its own comparisons instead of stopping.
  Started started(std::string_view text, bool from_save = false) {
    auto made = start(text, from_save);
    EXPECT_TRUE(made) << made.error() << "\n" << all_lines(team_.lines);
    return made.value_or(Started{});
  }
  // The assertion leaves this helper only; a calling test runs on after a failed save.
  void save() {
    context::Context context = team_.open_b();
    auto saved = verbs::save(context, {});
    ASSERT_TRUE(saved) << saved.error();
  }

  bool said(std::string_view line) const { return std::ranges::find(team_.lines, line) != team_.lines.end(); }

  // Reads the folder anew on each call. A copy a test holds on to keeps the older state, which is
  // how heads before and after a run are compared.
  tarnel::ossel::Local local() { return tarnel::ossel::Local::read(team_.b_folder()).value(); }

  HistoryTeam team_;
  cas::Hash32 m0_;
};

TEST_F(HostedStartTest, NamesThatNameNothingAreRefused) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  for (const Case& c : {Case{"", "Give the work a short name."}, Case{"  ", "Give the work a short name."},
                        Case{"?!…", "That name has no letters or numbers in it. Try a few plain words."}}) {
    auto refused = start(c.text);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().message(), c.message) << c.text;
  }
  EXPECT_FALSE(local().work);
  EXPECT_TRUE(local().works.empty());
}

TEST_F(HostedStartTest, ANewWorkStartsOnMainAndSaysWhatComesNext) {
  // The first line alone gives the title and the name: "cookie jar" becomes "Cookie jar" and,
  // under B's signing name, "bea/cookie-jar". The second line shows in neither.
  const Started made = started("cookie jar\nA jar that holds cookies");
  EXPECT_EQ(made, (Started{"bea/cookie-jar", "Cookie jar", true}));
  EXPECT_EQ(team_.lines, (std::vector<std::string>{"✓ Started \"Cookie jar\".", "", kClosing}));
  const tarnel::ossel::Local state = local();
  ASSERT_EQ(state.work, "bea/cookie-jar");
  const tarnel::ossel::Work& work = state.works.at("bea/cookie-jar");
  EXPECT_EQ(work.title, "Cookie jar");
  EXPECT_EQ(work.base, m0_);
  EXPECT_FALSE(work.head);

  // Again: only that the folder is on it already.
  EXPECT_EQ(started("Cookie Jar"), (Started{"bea/cookie-jar", "Cookie jar", false}));
  EXPECT_EQ(team_.lines, std::vector<std::string>{"• You are already working on \"Cookie jar\"."});
}

TEST_F(HostedStartTest, CalledByTheSaveItSaysOnlyItsOwnLines) {
  started("cookie jar", true);
  EXPECT_EQ(team_.lines, std::vector<std::string>{"✓ Started \"Cookie jar\"."});
}

TEST_F(HostedStartTest, OfflineItStartsFromWhatWasLastDownloaded) {
  // The next state request is answered with 503. The start must warn and carry on with what B
  // already holds.
  team_.computers.refuse_next("GET", "/state", 503, "overloaded");
  started("cookie jar");
  EXPECT_TRUE(said("! Could not reach Tarnel, so this starts from what was last downloaded."))
      << all_lines(team_.lines);
  EXPECT_EQ(local().work, "bea/cookie-jar");
}

TEST_F(HostedStartTest, LeavingAWorkSavesAndSendsItsChangesAndPickingItUpBringsThemBack) {
  started("first");
  write("level.txt", "first's\n");
  const Started second = started("second");
  EXPECT_TRUE(second.is_new);
  EXPECT_TRUE(said("✓ Saved your work on \"First\" first.")) << all_lines(team_.lines);
  // The changes belonged to "First" and were saved there, so the new work begins with main's
  // files.
  EXPECT_FALSE(said("  The changes you had already made came along."));
  EXPECT_EQ(read("level.txt"), "one\ntwo\nthree\n");
  const tarnel::ossel::Work first = local().works.at("bea/first");
  ASSERT_TRUE(first.head);
  // Equal hashes mean the save made on leaving was also sent, not just kept locally.
  EXPECT_EQ(first.sent, first.head);

  const Started back = started("first");
  EXPECT_FALSE(back.is_new);
  EXPECT_TRUE(said("✓ Picked \"First\" back up where it was left.")) << all_lines(team_.lines);
  EXPECT_EQ(read("level.txt"), "first's\n");
  EXPECT_EQ(local().work, "bea/first");
  // Picking a work up again adds no save: the head is the one it was left with.
  EXPECT_EQ(local().works.at("bea/first").head, first.head);
}

TEST_F(HostedStartTest, UnsavedChangesOnMainComeAlong) {
  // No work is current here, so there is none to save the change to; it stays in the folder and
  // goes with the new work.
  write("notes.txt", "mine\n");
  started("cookie jar");
  EXPECT_TRUE(said("  The changes you had already made came along.")) << all_lines(team_.lines);
  EXPECT_EQ(read("notes.txt"), "mine\n");
}

// Main moved while the folder held unsaved changes to a file the ship
// changed too: the folder stays where it stood, and the work is based on
// that version, so its first save combines main in instead of recording
// the teammate's change as undone.
TEST_F(HostedStartTest, ChangesInTheWayOfMainKeepTheWorkOnTheVersionTheFolderHolds) {
  // Main changes line one and B changes line three of the same file. That blocks moving the folder
  // to m1, yet the lines can still be combined by the later save.
  const cas::Hash32 m1 = team_.commit_on_a(main_commit(CommitKind::Ship, {m0_}, 2, "Ana", "Ana's fix"),
                                           {{"level.txt", bytes_of("ONE\ntwo\nthree\n")}}, m0_);
  team_.move_ref("refs/main", m0_, m1);
  write("level.txt", "one\ntwo\nTHREE\n");

  started("cookie jar");
  EXPECT_TRUE(said("  The changes you had already made came along.")) << all_lines(team_.lines);
  EXPECT_EQ(read("level.txt"), "one\ntwo\nTHREE\n");
  EXPECT_EQ(local().works.at("bea/cookie-jar").base, m0_);

  save();
  // The save joins m1's "ONE" with B's "THREE" and moves the base from m0_ to m1.
  EXPECT_EQ(read("level.txt"), "ONE\ntwo\nTHREE\n");
  const tarnel::ossel::Work work = local().works.at("bea/cookie-jar");
  EXPECT_EQ(work.base, m1);
  context::Context context = team_.open_b();
  desk::Desk desk = desk::testing::open_desk(context);
  auto changed = desk.ossel.differences(desk.ossel.tree_root_of(m1).value(), desk.ossel.tree_root_of(*work.head).value());
  ASSERT_TRUE(changed) << changed.error();
  ASSERT_EQ(changed->size(), 1u);
  EXPECT_EQ((*changed)[0].path, "level.txt");
}

// A teammate's work name may hold what a shell reads; the hint to join it
// hands the name over whole.
TEST_F(HostedStartTest, ATeammatesWorkOfTheSameTitleIsNamedForTheShell) {
  // Both names end in the slug "cookie-jar". The second holds a space, ";", "|" and "&", which a
  // shell would split on without quotes. It also sorts first, since a space comes before the "a"
  // in "ana".
  for (const std::string theirs : {"ana/cookie-jar", "an a;b|c&d/cookie-jar"}) {
    team_.move_ref("refs/works/" + theirs, std::nullopt, m0_, theirs);
  }
  started("cookie jar");
  // The first of the same slug, in name order.
  EXPECT_TRUE(said("• A teammate already has work called that: an a;b|c&d/cookie-jar. To join theirs "
                   "instead: tarnel start \"an a;b|c&d/cookie-jar\""))
      << all_lines(team_.lines);
}

// This goes through verbs::start, which takes a context instead of a desk. For a hosted game its
// branch field carries the work's name.
TEST_F(HostedStartTest, TheGitKeptStartHandsAHostedGameOver) {
  context::Context context = team_.open_b();
  auto made = verbs::start(context, "cookie jar");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->branch, "bea/cookie-jar");
  EXPECT_EQ(made->title, "Cookie jar");
  EXPECT_TRUE(made->is_new);
  EXPECT_EQ(local().work, "bea/cookie-jar");
}

}  // namespace
}  // namespace tarnel::verbs::ossel::start
