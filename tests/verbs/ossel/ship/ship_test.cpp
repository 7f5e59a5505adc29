/*
 * Ships B's work end to end against a test server and checks the outcome, the lines told, B's own
 * state and the server's refs. A ship saves and backs up the changes, runs the project's check and
 * then swaps refs/main to a new commit; if main has moved, it brings that in and checks again, for
 * four attempts at most. Tests steer it from outside: fail.txt makes the check fail, SHIP_MARK and
 * SHIP_GO hold it open, and faults queued on the server answer chosen requests.
 */
#include "verbs/ossel/ship/ship.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "json/json.h"
#include "tolva_client/keys.h"
#include "support/scratch_folder.h"
#include "verbs/save.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/history_team.h"

namespace tarnel::verbs::ossel::ship {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desk::testing::bytes_of;
using desk::testing::CommitKind;
using desk::testing::HistoryTeam;
using desk::testing::main_commit;
using tarnel::testing::tolva_server::Fault;
using tarnel::testing::tolva_server::Request;

constexpr std::string_view kWork = "bea/blue-sky";

// The project's one check: it fails with forty lines while fail.txt is in
// the folder; with SHIP_MARK and SHIP_GO set it marks that it runs and
// waits for the go-ahead.
constexpr std::string_view kCheck =
    "[ -n \"$SHIP_MARK\" ] && touch \"$SHIP_MARK\"\n"
    "if [ -n \"$SHIP_GO\" ]; then while [ ! -f \"$SHIP_GO\" ]; do sleep 0.05; done; fi\n"
    "if [ -f fail.txt ]; then seq 1 40; exit 1; fi\n"
    "exit 0\n";

std::string all_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// B joined main's m0, which holds a level, the project file naming the
// check above, and the check; B signs as Bea Fisher.
class HostedShipTest : public ::testing::Test {
 protected:
  // Opens no context: ship() does so for each run, and a test that calls the verbs directly has to
  // open one first.
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"level.txt", bytes_of("one\n")},
                             {"tarnel.json", bytes_of(R"({"checks": [{"name": "Build", "run": "sh check.sh"}]})")},
                             {"check.sh", bytes_of(kCheck)}},
                            std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    team_.join_b_with_files(m0_);
  }

  void write(const std::string& path, std::string_view text) {
    desk::testing::write_aged(team_.b_folder() / path, bytes_of(text));
  }

  // Each ship in a context of its own, as each run of the program has.
  TarnelResult<ShipOutcome> ship(ShipArgs args, context::Mode mode = context::Mode::CommandLine) {
    context_.reset();
    context_.emplace(team_.open_b(mode));
    team_.lines.clear();
    return verbs::ship(*context_, args);
  }
  ShipOutcome shipped(ShipArgs args, context::Mode mode = context::Mode::CommandLine) {
    auto outcome = ship(std::move(args), mode);
    EXPECT_TRUE(outcome) << outcome.error() << "\n" << all_lines(team_.lines);
    return outcome.value_or(ShipOutcome{});
  }
  static ShipArgs titled(std::string message) {
    ShipArgs args;
    args.message = std::move(message);
    return args;
  }

  tarnel::ossel::Local local() { return tarnel::ossel::Local::read(team_.b_folder()).value(); }

  tolva_client::State server_state() {
    const auto game = team_.server().game(team_.computers.team.address().org, team_.computers.team.address().game);
    tolva_client::State state;
    for (const auto& [ref, id] : game.refs) {
      if (ref == "refs/main") state.main_commit = id;
      // "refs/works/" is 11 characters, so refs/works/bea/blue-sky is stored as bea/blue-sky.
      if (ref.starts_with("refs/works/")) state.works[ref.substr(11)] = id;
    }
    return state;
  }

  // The files of main on the server, read as B.
  std::map<std::string, std::string> main_files() {
    context::Context context = team_.open_b();
    desk::Desk desk = desk::testing::open_desk(context);
    // Starts from the server's main, so the files are what teammates would get whatever B's own
    // state says; main has to exist, as SetUp sees to.
    return desk::testing::texts_under(desk.ossel, desk.ossel.tree_root_of(*server_state().main_commit).value());
  }

  // A commit read as B; the Desk is dropped at once, as a ship needs the folder.
  tarnel::ossel::Commit commit_of(const cas::Hash32& id) {
    context::Context context = team_.open_b();
    desk::Desk desk = desk::testing::open_desk(context);
    return desk.ossel.commit(id).value();
  }

  bool said(std::string_view line) const { return std::ranges::find(team_.lines, line) != team_.lines.end(); }
  std::size_t times_said(std::string_view line) const {
    return static_cast<std::size_t>(std::ranges::count(team_.lines, line));
  }

  // The main swaps answer `code` `times` times; each attempt's backup swap
  // goes through.
  void main_swaps_answer(const std::string& code, int times, bool each_attempt) {
    for (int i = 0; i < (each_attempt ? times : 1); ++i) {
      Fault fault;
      fault.method = "POST";
      fault.path_contains = "/cas-ref";
      fault.status = 409;
      // The status is the same for both uses; the code tells the ship whether main moved
      // (cas_mismatch) or the commit has to be sent once more (send_again).
      fault.code = code;
      // Backup and main swaps go to the same path, so the first match is let through. With
      // each_attempt and times 3, three faults each pass a backup and fail a main swap; without
      // it, one fault passes one backup and fails three main swaps in a row.
      fault.skip = 1;
      fault.times = each_attempt ? 1 : times;
      team_.server().fail_next(fault);
    }
  }

  std::vector<Json> main_swaps_asked() {
    std::vector<Json> swaps;
    for (const Request& request : team_.server().seen()) {
      if (request.method != "POST" || request.path.find("/cas-ref") == std::string::npos) continue;
      auto body = Json::parse(request.body_text());
      // Backup swaps arrive at the same path, so only the ref named in the body tells the two
      // apart; a body that is no JSON or names no ref is passed over.
      if (body && body->get("ref_name") && *body->get("ref_name")->if_string() == "refs/main") swaps.push_back(*body);
    }
    return swaps;
  }

  HistoryTeam team_;
  cas::Hash32 m0_;
  std::optional<context::Context> context_;
};

// Told when an attempt loses the swap and another follows, so its count is the number of repeated
// attempts.
const char* const kTeammateShipped = "• A teammate shipped while the checks ran. Bringing that in and checking again.";

TEST_F(HostedShipTest, ANamedChangeOnMainIsStartedSavedAndShippedInOneCommitOnMain) {
  write("sky.txt", "blue\n");
  // The first line becomes the title, while the commit keeps the whole message.
  const ShipOutcome outcome = shipped(titled("Blue sky\n\nA sky for the level."));
  ASSERT_TRUE(outcome.shipped) << all_lines(team_.lines);
  EXPECT_EQ(outcome.work, kWork);
  EXPECT_EQ(outcome.files, std::vector<std::string>{"sky.txt"});
  EXPECT_EQ(outcome.title, "Blue sky");
  EXPECT_FALSE(outcome.more_elsewhere);
  EXPECT_EQ(outcome.pull_request, std::nullopt);

  const tolva_client::State server = server_state();
  ASSERT_TRUE(outcome.commit);
  EXPECT_EQ(server.main_commit->to_hex(), *outcome.commit);
  EXPECT_FALSE(server.works.contains(std::string(kWork))) << "the ship takes the work's backup with it";
  EXPECT_EQ(main_files().at("sky.txt"), "blue\n");

  const tarnel::ossel::Commit ship_commit = commit_of(*server.main_commit);
  // The first parent is the main that was replaced, the second the work's last save. Main had not
  // moved, so the ship's tree is that save's tree, and the number follows m0's 1.
  ASSERT_EQ(ship_commit.parents.size(), 2u);
  EXPECT_EQ(ship_commit.parents.front(), m0_);
  EXPECT_EQ(ship_commit.tree_root, commit_of(ship_commit.parents.back()).tree_root);
  EXPECT_EQ(ship_commit.kind, CommitKind::Ship);
  EXPECT_EQ(ship_commit.number, 2u);
  EXPECT_EQ(ship_commit.work, std::string(kWork));
  EXPECT_EQ(ship_commit.author, "Bea Fisher");
  EXPECT_EQ(ship_commit.base, std::nullopt);
  EXPECT_EQ(ship_commit.message, "Blue sky\n\nA sky for the level.");

  const tarnel::ossel::Local after = local();
  // main, at and the work's base all move to the ship's commit. An empty head beside a filled
  // shipped marks the work as done, though it stays the current one.
  EXPECT_EQ(after.main, *server.main_commit);
  EXPECT_EQ(after.at, *server.main_commit);
  EXPECT_EQ(after.work, std::string(kWork));
  const tarnel::ossel::Work& work = after.works.at(std::string(kWork));
  EXPECT_EQ(work.head, std::nullopt);
  EXPECT_EQ(work.base, *server.main_commit);
  EXPECT_EQ(work.shipped, *server.main_commit);

  EXPECT_TRUE(said("✓ Shipped \"Blue sky\" to main (1 file).")) << all_lines(team_.lines);
  EXPECT_TRUE(said("  Teammates get it the next time they save. To take it back: tarnel undo"));
  EXPECT_TRUE(said("  Next piece of work: tarnel start \"what is next\""));

  // Shipped whole, the work has nothing more to ship.
  const ShipOutcome again = shipped(ShipArgs{});
  // The outcome is compared whole: only the work is filled in, and main keeps its commit, so a
  // ship with nothing new makes no empty one.
  EXPECT_EQ(again, ShipOutcome{.work = std::string(kWork)});
  EXPECT_TRUE(said("• Nothing new to ship: main already has all of this.")) << all_lines(team_.lines);
  EXPECT_EQ(server_state().main_commit, server.main_commit);
}

// Signed in as a person: a maker ships; the same person made a player may
// not, and main stays where it was.
TEST_F(HostedShipTest, AMemberMadeAPlayerMayNotShip) {
  tarnel::testing::tolva_server::TolvaServer& server = team_.computers.team.server();
  const std::string bea = server.add_person({"bea", "Bea Fisher", "bea@example.com"});
  server.set_member("team", "bea", "maker");
  tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
  ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) { keys.set_session_at(server.base(), bea); }));

  write("sky.txt", "blue\n");
  ASSERT_TRUE(shipped(titled("Blue sky")).shipped) << all_lines(team_.lines);
  const std::optional<cas::Hash32> main = server_state().main_commit;

  // Only the role on the server changes; B keeps the same session, so the refusal rests on what
  // the server now allows this member.
  server.set_member("team", "bea", "player");
  write("sky.txt", "grey\n");
  auto refused = ship(titled("Grey sky"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "The key this computer has may not do that in this game.");
  EXPECT_EQ(server_state().main_commit, main);
}

TEST_F(HostedShipTest, PullRequestsAreRefusedBeforeAnythingIsTouched) {
  write("sky.txt", "blue\n");
  const tarnel::ossel::Local before = local();
  ShipArgs args = titled("Blue sky");
  args.pr = true;
  for (bool by_project : {false, true}) {
    // The project's setting goes straight into an open context, since ship() would open a new one
    // without it. Both ways of asking have to meet the same refusal.
    auto refused = by_project ? [&] {
      context_.reset();
      context_.emplace(team_.open_b());
      context_->config.ship = project::ShipBy::PullRequest;
      return verbs::ship(*context_, titled("Blue sky"));
    }()
                              : ship(args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "A game on Tarnel Ossel has no pull requests: what is shipped is part of the game at once.");
    EXPECT_EQ(refused.error().hints(),
              std::vector<std::string>{"Take \"ship\": \"pr\" out of tarnel.json, and ship without --pr."});
  }
  // Not even a work was started or a save made, so the refusal comes before the ship's first step.
  EXPECT_EQ(local(), before);
  EXPECT_EQ(server_state().main_commit, m0_);
}

TEST_F(HostedShipTest, AFailingCheckRefusesWithTheEndOfItsOutputAndLeavesTheWorkBackedUp) {
  write("fail.txt", "x\n");
  auto refused = ship(titled("Blue sky"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Not shipped: the Build check did not pass.");
  EXPECT_EQ(refused.error().kind(), ErrorKind::CheckFailed);
  // The check prints forty lines and the last 25 are kept, 16 to 40, below an ellipsis for the
  // rest.
  std::string tail = "--- Build ---\n\u2026";
  for (int line = 16; line <= 40; ++line) tail += "\n" + std::to_string(line);
  EXPECT_EQ(text::trim(refused.error().details()), tail);
  EXPECT_EQ(server_state().main_commit, m0_);
  // The work is saved and backed up before the checks run, so the server's branch is at the local
  // head even after the refusal.
  EXPECT_EQ(server_state().works.at(std::string(kWork)), local().works.at(std::string(kWork)).head);
}

TEST_F(HostedShipTest, AgentMadeWorkWaitsForAPersonsLook) {
  write("sky.txt", "blue\n");
  auto refused = ship(titled("Blue sky"), context::Mode::Agent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Not shipped: an agent made this work, and nobody has looked it over yet.");
  EXPECT_EQ(refused.error().kind(), ErrorKind::NeedsPerson);
  ASSERT_EQ(refused.error().hints().size(), 3u);
  EXPECT_EQ(refused.error().hints()[0], "It changes sky.txt.");
  EXPECT_EQ(refused.error().hints()[2], "Nothing was shipped, and main is untouched.");
  EXPECT_EQ(server_state().main_commit, m0_);

  // Saved through the agent's call, the work still waits when a person
  // ships from the command line without saying they looked.
  context_.reset();
  context_.emplace(team_.open_b(context::Mode::Agent));
  SaveArgs save;
  save.message = "Blue sky";
  ASSERT_TRUE(verbs::save(*context_, save));
  ShipArgs looked;
  looked.looked = true;
  // The agent's mark stays with the saved work, so shipping it from the command line changes
  // nothing until looked is given.
  auto from_person = ship(ShipArgs{});
  ASSERT_FALSE(from_person);
  EXPECT_EQ(from_person.error().kind(), ErrorKind::NeedsPerson);
  EXPECT_EQ(from_person.error().hints()[1], "Look it over, then: tarnel ship --looked");
  EXPECT_EQ(server_state().main_commit, m0_);

  team_.server().forget_seen();
  const ShipOutcome outcome = shipped(looked);
  EXPECT_TRUE(outcome.shipped);
  const std::vector<Json> swaps = main_swaps_asked();
  ASSERT_EQ(swaps.size(), 1u);
  // The swap tells the server both things: that somebody looked, and that an agent made the work
  // although a person ships it.
  EXPECT_EQ(*swaps.front().get("looked")->if_bool(), true);
  EXPECT_EQ(*swaps.front().get("agent")->if_string(), "an agent");
}

TEST_F(HostedShipTest, InTheWindowThePersonIsAskedAboutAgentMadeWork) {
  context_.emplace(team_.open_b(context::Mode::Agent));
  write("sky.txt", "blue\n");
  SaveArgs save;
  save.message = "Blue sky";
  ASSERT_TRUE(verbs::save(*context_, save));

  // No has to come first: it leaves the work and main as they are, so the same work can be asked
  // about again, while a yes would leave nothing to ship.
  for (std::uint8_t answer : {context::kNo, context::kYes}) {
    SCOPED_TRACE(answer == context::kYes ? "yes" : "no");
    tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
    std::vector<std::string> asked;
    context::ContextSetup setup;
    setup.folder = team_.b_folder();
    setup.mode = context::Mode::Window;
    setup.out = [this](std::string_view line) { team_.lines.emplace_back(line); };
    setup.confirm = [&](std::string_view question) {
      asked.emplace_back(question);
      return answer;
    };
    context_.reset();
    context_.emplace(context::Context::open(std::move(setup)).value());
    team_.lines.clear();
    auto outcome = verbs::ship(*context_, ShipArgs{});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(asked, std::vector<std::string>{"Have you looked it over?"});
    EXPECT_TRUE(said("• An agent made this work. It changes sky.txt.")) << all_lines(team_.lines);
    EXPECT_EQ(outcome->shipped, answer == context::kYes);
    if (answer == context::kNo) {
      EXPECT_TRUE(said("Nothing was shipped."));
      EXPECT_EQ(*outcome, ShipOutcome{.work = std::string(kWork)});
      EXPECT_EQ(server_state().main_commit, m0_);
    }
  }
  // ShipArgs said nothing of looking, so the yes in the window is what put looked into the swap.
  EXPECT_EQ(*main_swaps_asked().back().get("looked")->if_bool(), true);
}

// The server's state tells of a teammate's hold that its swaps do not
// enforce (as when the file was taken after the work was backed up): the
// ship refuses before its checks run.
TEST_F(HostedShipTest, ATeammatesHoldOnAChangedFileRefusesBeforeTheChecks) {
  tolva_client::State held;
  held.main_commit = m0_;
  held.locks.push_back(cas::LockSpec{"lock-1", "sky.txt", "ana/cave", "Ana", false, tolva_client::now_secs()});
  Fault fault;
  fault.method = "GET";
  fault.path_contains = "/state";
  fault.status = 200;
  fault.body = held.to_json().to_string();
  // Stays in force over repeated reads of the state, so no later read shows it without the hold.
  fault.times = 100;
  team_.server().fail_next(fault);
  write("sky.txt", "blue\n");
  // Were the checks run first, this file would turn the refusal into CheckFailed, so the kind
  // below proves the order.
  write("fail.txt", "the checks must not run\n");
  auto refused = ship(titled("Blue sky"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Not shipped: Ana holds sky.txt for \"Cave\" (taken just now).");
  EXPECT_EQ(refused.error().kind(), ErrorKind::HeldByTeammate);
  EXPECT_EQ(refused.error().hints(), std::vector<std::string>{
                                         "Your work is saved, and main is untouched. Ask Ana, or wait until that work "
                                         "ships."});
  EXPECT_EQ(server_state().main_commit, m0_);
}

TEST_F(HostedShipTest, ATeammatesShipDuringTheChecksIsBroughtInAndBothReachMain) {
  write("sky.txt", "blue\n");
  const fs::path mark = team_.computers.scratch.path() / "checking";
  const fs::path go = team_.computers.scratch.path() / "go";
  // Set before the ship starts so that the check's shell inherits them: it touches the mark as it
  // begins and then waits for go, which leaves a sure moment to move main.
  team_.computers.env.set("SHIP_MARK", mark.string());
  team_.computers.env.set("SHIP_GO", go.string());
  context_.emplace(team_.open_b());
  TarnelResult<ShipOutcome> outcome = ShipOutcome{};
  std::thread b_ships([&] { outcome = verbs::ship(*context_, titled("Blue sky")); });
  // Waits two minutes at most (2400 times 50 ms) for the check to begin.
  for (int i = 0; i < 2400 && !fs::exists(mark); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(mark));

  // A teammate ships a change to another file while B's checks run.
  tarnel::ossel::Commit cave = main_commit(CommitKind::Ship, {m0_}, 2, "Ana", "Cave");
  cave.work = "ana/cave";
  const cas::Hash32 m1 = team_.commit_on_a(cave, {{"cave.txt", bytes_of("dark\n")}}, m0_);
  team_.move_ref("refs/main", m0_, m1, "ana/cave");
  // The go file stays, so the second run of the check, after Ana's change is in, does not wait.
  tarnel::testing::ScratchFolder::write_file(go, "");
  b_ships.join();

  // outcome is written by the other thread, so it is read only after the join.
  ASSERT_TRUE(outcome) << outcome.error() << "\n" << all_lines(team_.lines);
  EXPECT_TRUE(outcome->shipped);
  EXPECT_EQ(times_said(kTeammateShipped), 1u) << all_lines(team_.lines);
  const std::map<std::string, std::string> files = main_files();
  EXPECT_EQ(files.at("sky.txt"), "blue\n");
  EXPECT_EQ(files.at("cave.txt"), "dark\n");
  // A first parent of m1 and not m0_ shows that the ship's commit was made anew over Ana's.
  EXPECT_EQ(commit_of(*server_state().main_commit).parents.front(), m1);
}

TEST_F(HostedShipTest, MainMovingAtEverySwapEndsAfterFourAttempts) {
  write("sky.txt", "blue\n");
  // Three attempts lose their swap and the fourth gets through, so the line is told three times.
  main_swaps_answer("cas_mismatch", 3, true);
  const ShipOutcome outcome = shipped(titled("Blue sky"));
  EXPECT_TRUE(outcome.shipped);
  EXPECT_EQ(times_said(kTeammateShipped), 3u) << all_lines(team_.lines);

  write("more.txt", "more\n");
  // With four lost swaps the last ends in the refusal instead of another round, so the line is
  // again told three times.
  main_swaps_answer("cas_mismatch", 4, true);
  auto refused = ship(titled("More"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Could not ship: main kept changing while Tarnel was bringing it in.");
  EXPECT_EQ(times_said(kTeammateShipped), 3u) << all_lines(team_.lines);
}

TEST_F(HostedShipTest, TheCommitIsSentAgainWhileTheServerAsksAtMostFourTimes) {
  write("sky.txt", "blue\n");
  // Sending the same commit again is no new attempt: no backup swap comes between, so one fault
  // that fails three in a row is used up and the fourth send gets through.
  main_swaps_answer("send_again", 3, false);
  EXPECT_TRUE(shipped(titled("Blue sky")).shipped);

  write("more.txt", "more\n");
  // The fourth send is refused too, which ends the ship with the server's reason.
  main_swaps_answer("send_again", 4, false);
  auto refused = ship(titled("More"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Tarnel's server was clearing out old content.");
}

}  // namespace
}  // namespace tarnel::verbs::ossel::ship
